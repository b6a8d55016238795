import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { render as preactRender } from "preact";
import { afterEach, describe, expect, it, vi } from "vitest";

import { AlbumCard, ArtistCard, MusicCoverImage, PagedRegion } from "./MusicParts";
import type { MusicAlbum, MusicArtist } from "./music-records";

const album = (id: number, title: string): MusicAlbum => ({ id, title, artist: "A", artistId: 9, trackCount: 2 });
const artist: MusicArtist = { id: 9, name: "A", trackCount: 2, albumCount: 1 };

// The page's hit test, which the test sets for each release.
let underPointer: Element | null = null;
(document as { elementFromPoint?: (x: number, y: number) => Element | null }).elementFromPoint = () => underPointer;

afterEach(() => {
  cleanup();
  underPointer = null;
});

function press(element: Element, x: number, y: number) {
  fireEvent.pointerDown(element, { button: 0, clientX: x, clientY: y });
}
function moveTo(x: number, y: number) {
  document.dispatchEvent(new MouseEvent("pointermove", { clientX: x, clientY: y, bubbles: true }) as PointerEvent);
}
function release(x: number, y: number) {
  document.dispatchEvent(new MouseEvent("pointerup", { clientX: x, clientY: y, bubbles: true }) as PointerEvent);
}

describe("card ordering", () => {
  function setup() {
    const reorder = vi.fn();
    const open = vi.fn();
    const view = render(
      <div>
        <AlbumCard album={album(1, "One")} featured={false} onOpen={open} onToggleFeatured={() => {}} onContextMenu={() => {}} dragKind="album" onReorder={reorder} />
        <AlbumCard album={album(2, "Two")} featured={false} onOpen={() => {}} onToggleFeatured={() => {}} onContextMenu={() => {}} dragKind="album" onReorder={reorder} />
        <ArtistCard artist={artist} onOpen={() => {}} onContextMenu={() => {}} dragKind="artist" onReorder={reorder} />
      </div>,
    );
    const shells = view.container.querySelectorAll<HTMLElement>(".music-entity-card-shell");
    return { reorder, open, shells };
  }

  it("a drop on a card of another kind reorders nothing; on the same kind it reorders", () => {
    const { reorder, shells } = setup();
    underPointer = shells[2]!;
    press(shells[0]!.querySelector(".music-entity-card")!, 10, 10);
    moveTo(30, 10);
    release(30, 10);
    expect(reorder).not.toHaveBeenCalled();
    underPointer = shells[1]!.querySelector(".music-entity-overlay")!;
    press(shells[0]!.querySelector(".music-entity-card")!, 10, 10);
    moveTo(30, 10);
    release(30, 10);
    expect(reorder).toHaveBeenCalledWith("album", "1", "2");
  });

  it("a move under 7 px is no drag; a press on the featured button never starts one", () => {
    const { reorder, shells } = setup();
    underPointer = shells[1]!;
    press(shells[0]!.querySelector(".music-entity-card")!, 10, 10);
    moveTo(16, 10);
    release(16, 10);
    expect(reorder).not.toHaveBeenCalled();
    expect(shells[0]!.classList.contains("is-dragging")).toBe(false);
    press(shells[0]!.querySelector(".music-card-feature")!, 10, 10);
    moveTo(60, 10);
    release(60, 10);
    expect(reorder).not.toHaveBeenCalled();
  });
});

describe("covers and paged regions", () => {
  it("a cover that fails to load shows the placeholder and stays there", () => {
    const view = render(<MusicCoverImage src="https://img.example/a.jpg" alt="A" />);
    const image = view.container.querySelector("img")!;
    expect(image.getAttribute("data-ambient-src")).toBe("https://img.example/a.jpg");
    fireEvent.error(image);
    expect(image.classList.contains("is-fallback")).toBe(true);
    expect(image.getAttribute("src")).toContain("music-cover-placeholder");
    expect(image.hasAttribute("data-ambient-src")).toBe(false);
  });

  it("a cover that fails before its first effects have run stays on the placeholder until its address changes", () => {
    const root = document.createElement("div");
    document.body.append(root);
    // The failure comes within the commit that mounts the cover, as for an
    // address the page's policy refuses.
    act(() => {
      preactRender(<MusicCoverImage src="http://img.example/refused.jpg" alt="A" />, root);
      fireEvent.error(root.querySelector("img")!);
    });
    // act() has run the cover's effects by now.
    const image = root.querySelector("img")!;
    expect(image.classList.contains("is-fallback")).toBe(true);
    expect(image.getAttribute("src")).toContain("music-cover-placeholder");
    act(() => preactRender(<MusicCoverImage src="https://img.example/b.jpg" alt="A" />, root));
    expect(root.querySelector("img")!.getAttribute("src")).toBe("https://img.example/b.jpg");
    act(() => preactRender(null, root));
    root.remove();
  });

  it("61 items give 3 pages; 30 items at page 3 clamp to page 1; a new reset key returns to page 1", async () => {
    const pages: number[] = [];
    const items = Array.from({ length: 61 }, (_, n) => n);
    const region = (list: number[], key: string) => (
      <PagedRegion items={list} resetKey={key} listClass="list" unit="首" label="曲目" emptyText="none" render={(n) => <i key={n}>{n}</i>} onPageChange={(page) => pages.push(page)} />
    );
    const view = render(region(items, "a"));
    expect(view.container.textContent).toContain("第 1 / 3 页");
    fireEvent.click(view.getByRole("button", { name: "3" }));
    expect(view.container.querySelectorAll("i")).toHaveLength(1);
    view.rerender(region(items.slice(0, 30), "a"));
    await Promise.resolve();
    expect(pages.at(-1)).toBe(1);
    expect(view.container.querySelectorAll("i")).toHaveLength(30);
    view.rerender(region(items, "a"));
    fireEvent.click(view.getByRole("button", { name: "2" }));
    expect(view.container.textContent).toContain("第 2 / 3 页");
    view.rerender(region(items, "b"));
    await Promise.resolve();
    expect(view.container.textContent).toContain("第 1 / 3 页");
  });
});
