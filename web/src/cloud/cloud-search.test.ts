import { describe, expect, it, vi } from "vitest";

import { deferred } from "../shell/fake-shell";
import type { CloudSearchPage } from "./cloud-commands";
import { CloudSearch } from "./cloud-search";

const pageAt = (offset: number): CloudSearchPage => ({ items: [{ id: `f${offset}`, name: "a.mkv", itemType: "file" }], total: 90, offset, limit: 30 });
const request = (offset = 0) => ({ query: "a", parentId: undefined, offset, options: { order: "file_name", ascending: true } });
const settle = () => new Promise((wake) => setTimeout(wake, 0));

function rig() {
  const answers: ReturnType<typeof deferred<CloudSearchPage>>[] = [];
  const searchFiles = vi.fn(() => {
    const answer = deferred<CloudSearchPage>();
    answers.push(answer);
    return answer.promise;
  });
  const failed = vi.fn();
  const search = new CloudSearch({ searchFiles, failed, onChange: () => {} });
  return { search, answers, searchFiles, failed };
}

describe("the cloud search", () => {
  it("sends the request as asked and shows its page", async () => {
    const { search, answers, searchFiles } = rig();
    search.run({ query: "disc", parentId: "100", offset: 30, options: { order: "file_size", ascending: false } });
    expect(searchFiles).toHaveBeenCalledWith("disc", "100", 30, { order: "file_size", ascending: false });
    expect(search.searching).toBe(true);
    answers[0].resolve(pageAt(30));
    await settle();
    expect([search.page, search.searching]).toEqual([pageAt(30), false]);
  });

  it("shows a failure in place of the results", async () => {
    const { search, answers, failed } = rig();
    search.run(request());
    answers[0].resolve(pageAt(0));
    await settle();
    search.run(request(30));
    const refusal = { code: "cloud_request_failed", message: "搜索服务不可用" };
    answers[1].reject(refusal);
    await settle();
    expect(failed).toHaveBeenCalledWith(refusal);
    expect([search.page, search.error, search.searching]).toEqual([null, "搜索服务不可用", false]);
    search.run(request());
    expect(search.error).toBe("");
  });

  // Each row: what happens while the first search runs, and which answer shows.
  it.each([
    { between: "a second search", forget: false, again: true, shown: 30 },
    { between: "a forget", forget: true, again: false, shown: null },
    { between: "a forget and a new search", forget: true, again: true, shown: 30 },
  ])("drops the older answer after $between", async ({ forget, again, shown }) => {
    const { search, answers } = rig();
    search.run(request(0));
    if (forget) search.forget();
    if (again) search.run(request(30));
    if (again) answers[1].resolve(pageAt(30));
    answers[0].resolve(pageAt(0));
    await settle();
    expect(search.page?.offset ?? null).toBe(shown);
    expect(search.searching).toBe(false);
  });

  it("drops a late failure after a forget, though it still reports it", async () => {
    const { search, answers, failed } = rig();
    search.run(request());
    search.forget();
    answers[0].reject(new Error("late"));
    await settle();
    expect(failed).toHaveBeenCalled();
    expect(search.error).toBe("");
  });
});
