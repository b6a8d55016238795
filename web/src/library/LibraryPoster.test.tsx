import { fireEvent, render } from "@testing-library/preact";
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
});
