import { act, cleanup, fireEvent, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { PlayerTimeline, type PlayerTimelineProps } from "./PlayerTimeline";
import { PreviewCache, bufferRatio, keyTarget, pointerRatio, previewKey, previewPosition } from "./timeline-model";

describe("timeline arithmetic", () => {
  it("snaps previews to 0.5 s and keys them with one decimal", () => {
    expect(previewPosition(61.26, 100)).toBe(61.5);
    expect(previewKey("/m/a.mp4", previewPosition(61.26, 100))).toBe("/m/a.mp4:61.5");
    expect(previewPosition(61.4, 100)).toBe(61.5);
    expect(previewPosition(99.9, 99.8)).toBe(99.8);
  });

  it("evicts the first stored preview with the 33rd, and a hit does not refresh it", () => {
    const cache = new PreviewCache();
    for (let i = 0; i < 32; i += 1) cache.put(`k:${i}`, `img${i}`);
    expect(cache.get("k:0")).toBe("img0");
    cache.put("k:32", "img32");
    expect(cache.get("k:0")).toBeUndefined();
    expect(cache.get("k:1")).toBe("img1");
    expect(cache.size).toBe(32);
  });

  it("clamps pointer, buffer and key positions", () => {
    expect(pointerRatio(-20, 10, 200)).toBe(0);
    expect(pointerRatio(110, 10, 200)).toBe(0.5);
    expect(pointerRatio(5, 0, 0)).toBe(1);
    expect(bufferRatio(10, 30, 60)).toBe(0.5);
    expect(bufferRatio(40, 30, 60)).toBeCloseTo(2 / 3);
    expect(bufferRatio(10, null, 60)).toBe(0);
    expect(keyTarget("ArrowRight", false, 58, 60)).toBe(60);
    expect(keyTarget("ArrowLeft", true, 30, 60)).toBe(20);
    expect(keyTarget("End", false, 3, 60)).toBe(60);
    expect(keyTarget("ArrowRight", false, 3, 0)).toBeNull();
  });
});

describe("PlayerTimeline", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  function mount(overrides: Partial<PlayerTimelineProps> = {}) {
    const events: string[] = [];
    const fetchPreview = vi.fn(async (position: number) => (position === 61.5 ? "data:image/jpeg;base64,AA" : null));
    const props: PlayerTimelineProps = {
      duration: 100,
      value: 10,
      playing: false,
      rate: 1,
      bufferedUntil: null,
      audio: false,
      mediaKey: "/m/a.mp4",
      mediaPath: "/m/a.mp4",
      onInteraction: () => events.push("interaction"),
      onScrubStart: () => events.push("start"),
      onScrub: (p) => events.push(`scrub ${p}`),
      onCommit: (p) => events.push(`commit ${p}`),
      fetchPreview,
      ...overrides,
    };
    const view = render(<PlayerTimeline {...props} />);
    const bar = view.container.querySelector<HTMLElement>(".timeline-scrubber")!;
    bar.getBoundingClientRect = () => ({ left: 0, width: 200, top: 0, height: 10, right: 200, bottom: 10, x: 0, y: 0, toJSON() {} }) as DOMRect;
    return { ...view, bar, events, fetchPreview, props };
  }

  it("steps with the keyboard and reports interaction, start, scrub and commit in order", () => {
    const { bar, events } = mount();
    fireEvent.keyDown(bar, { key: "ArrowRight" });
    fireEvent.keyDown(bar, { key: "ArrowLeft", shiftKey: true });
    fireEvent.keyDown(bar, { key: "Home" });
    expect(events).toEqual([
      "interaction", "start", "scrub 15", "commit 15",
      "interaction", "start", "scrub 0", "commit 0",
      "interaction", "start", "scrub 0", "commit 0",
    ]);
    expect(bar.getAttribute("aria-valuetext")).toBe("00:00 / 01:40");
  });

  it("neither scrubs nor previews nor takes keys without a duration", () => {
    const { bar, events, fetchPreview } = mount({ duration: 0 });
    fireEvent.keyDown(bar, { key: "ArrowRight" });
    fireEvent.pointerDown(bar, { button: 0, clientX: 100, pointerId: 1 });
    fireEvent.pointerMove(bar, { clientX: 120, pointerId: 1 });
    vi.advanceTimersByTime(500);
    expect(events).toEqual([]);
    expect(fetchPreview).not.toHaveBeenCalled();
  });

  it("commits the position under the pointer at release and previews the snapped position", async () => {
    const { bar, container, events, fetchPreview } = mount();
    fireEvent.pointerDown(bar, { button: 0, clientX: 122.52, pointerId: 7 });
    expect(container.querySelector(".timeline-preview.is-loading")).not.toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(72);
    });
    expect(fetchPreview).toHaveBeenCalledWith(61.5);
    expect(container.querySelector(".timeline-preview.is-ready img")?.getAttribute("src")).toBe("data:image/jpeg;base64,AA");
    fireEvent.pointerUp(bar, { clientX: 400, pointerId: 7 });
    expect(events.at(-1)).toBe("commit 100");
    expect(bar.classList.contains("is-scrubbing")).toBe(false);
  });

  it("shows an unavailable preview without caching it, and never previews music", async () => {
    const { bar, container, fetchPreview } = mount();
    fireEvent.pointerDown(bar, { button: 0, clientX: 20, pointerId: 1 });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(container.querySelector(".timeline-preview-unavailable")?.textContent).toBe("当前格式暂无帧预览");
    fireEvent.pointerUp(bar, { clientX: 20, pointerId: 1 });
    fireEvent.pointerLeave(bar);
    fireEvent.pointerDown(bar, { button: 0, clientX: 20, pointerId: 2 });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(fetchPreview).toHaveBeenCalledTimes(2);

    const music = mount({ audio: true });
    fireEvent.pointerDown(music.bar, { button: 0, clientX: 50, pointerId: 3 });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(music.fetchPreview).not.toHaveBeenCalled();
    expect(music.events).toContain("scrub 25");
  });
});
