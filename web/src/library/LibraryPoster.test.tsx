import { act, fireEvent, render } from "@testing-library/preact";
import { render as preactRender } from "preact";
import { describe, expect, it } from "vitest";

import { LibraryPoster, distinctCandidates } from "./LibraryPoster";

describe("library posters", () => {
  it("tries each distinct candidate, then shows the placeholder", () => {
    expect(distinctCandidates([" https://a/x.jpg", "https://a/x.jpg", "", null, "/p/y.jpg"])).toEqual([
      "https://a/x.jpg",
      "/p/y.jpg",
    ]);
    const { container } = render(
      <LibraryPoster candidates={["https://a/x.jpg", "https://a/x.jpg", "data:image/png;base64,AA"]} alt="" placeholderClass="ph" />,
    );
    expect(container.querySelector("img")!.getAttribute("src")).toBe("https://a/x.jpg");
    fireEvent.error(container.querySelector("img")!);
    expect(container.querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,AA");
    fireEvent.error(container.querySelector("img")!);
    expect(container.querySelector(".ph")).not.toBeNull();
  });

  it("a candidate that fails before the poster's first effects have run is not tried again", () => {
    const root = document.createElement("div");
    document.body.append(root);
    act(() => {
      preactRender(<LibraryPoster candidates={["http://a/refused.jpg", "https://a/y.jpg"]} alt="" placeholderClass="ph" />, root);
      fireEvent.error(root.querySelector("img")!);
    });
    expect(root.querySelector("img")!.getAttribute("src")).toBe("https://a/y.jpg");
    // The same failure told twice moves on once.
    act(() => {
      fireEvent.error(root.querySelector("img")!);
      fireEvent.error(root.querySelector("img")!);
    });
    expect(root.querySelector(".ph")).not.toBeNull();
    act(() => preactRender(<LibraryPoster candidates={["https://a/z.jpg"]} alt="" placeholderClass="ph" />, root));
    expect(root.querySelector("img")!.getAttribute("src")).toBe("https://a/z.jpg");
    act(() => preactRender(null, root));
    root.remove();
  });
});
