import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ActionNotice, NOTICE_MS } from "./action-notice";

describe("the action notice", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("goes after its time, a new text taking a new time", () => {
    const changes = vi.fn();
    const notice = new ActionNotice(changes);
    notice.show("一");
    vi.advanceTimersByTime(NOTICE_MS - 100);
    notice.show("二");
    vi.advanceTimersByTime(NOTICE_MS - 100);
    expect(notice.text).toBe("二");
    vi.advanceTimersByTime(100);
    expect(notice.text).toBe("");
    expect(changes).toHaveBeenCalledTimes(3);
  });

  it("keeps the time of the text already shown", () => {
    const notice = new ActionNotice(() => {});
    notice.show("一");
    vi.advanceTimersByTime(NOTICE_MS - 100);
    notice.show("一");
    vi.advanceTimersByTime(100);
    expect(notice.text).toBe("");
  });

  it("stops its timer when the page goes", () => {
    const notice = new ActionNotice(() => {});
    notice.show("一");
    notice.dispose();
    vi.advanceTimersByTime(NOTICE_MS);
    expect(notice.text).toBe("一");
  });
});
