import { describe, expect, it, vi } from "vitest";

import { deferred } from "../shell/fake-shell";
import type { CloudFileItem } from "./cloud-commands";
import { CloudListing } from "./cloud-listing";

const file = (id: string): CloudFileItem => ({ id, name: `${id}.mkv`, itemType: "file" });
const ROOT = [file("a"), file("b")];
const MOVIES = [file("m")];

// A listing whose every request waits for the test to answer it.
function rig() {
  const answers: { parentId: string | undefined; forceRefresh: boolean; answer: ReturnType<typeof deferred<CloudFileItem[]>> }[] = [];
  const failed = vi.fn();
  const listing = new CloudListing({
    listFiles: (parentId, forceRefresh) => {
      const answer = deferred<CloudFileItem[]>();
      answers.push({ parentId, forceRefresh, answer });
      return answer.promise;
    },
    failed,
    onChange: () => {},
  });
  return { listing, answers, failed };
}

const settle = () => new Promise((wake) => setTimeout(wake, 0));

describe("the cloud folder listing", () => {
  it("keys the root as root and a folder by its trimmed id", () => {
    const { listing } = rig();
    expect([listing.folderId, listing.key]).toEqual([undefined, "root"]);
    listing.moveTo([{ id: "100", name: "电影" }, { id: " 101 ", name: "第一层" }]);
    expect([listing.folderId, listing.key]).toEqual([" 101 ", "101"]);
  });

  it("loads a first visit, then shows the folder from its cache while it is asked again", async () => {
    const { listing, answers } = rig();
    listing.show();
    expect([listing.loading, listing.items]).toEqual([true, []]);
    expect(answers[0]).toMatchObject({ parentId: undefined, forceRefresh: false });
    answers[0].answer.resolve(ROOT);
    await settle();
    expect([listing.loading, listing.items]).toEqual([false, ROOT]);

    listing.moveTo([{ id: "100", name: "电影" }]);
    listing.show();
    answers[1].answer.resolve(MOVIES);
    await settle();
    listing.moveTo([]);
    listing.show();
    expect([listing.loading, listing.items]).toEqual([false, ROOT]);
    answers[2].answer.resolve([...ROOT, file("c")]);
    await settle();
    expect(listing.items.map((item) => item.id)).toEqual(["a", "b", "c"]);
  });

  // Each row: whether the folder was visited, and what a failing answer leaves.
  it.each([
    { visited: false, items: [], error: "目录读取失败了" },
    { visited: true, items: ROOT, error: "" },
  ])("a failing answer with the folder visited: $visited", async ({ visited, items, error }) => {
    const { listing, answers, failed } = rig();
    if (visited) {
      listing.show();
      answers[0].answer.resolve(ROOT);
      await settle();
    }
    listing.show();
    const refusal = { code: "cloud_request_failed", message: "目录读取失败了" };
    answers.at(-1)!.answer.reject(refusal);
    await settle();
    expect(failed).toHaveBeenCalledWith(refusal);
    expect([listing.items, listing.error, listing.loading]).toEqual([items, error, false]);
  });

  it("drops the answer of a folder the page has left, keeping it in the cache", async () => {
    const { listing, answers } = rig();
    const stop = listing.show();
    listing.moveTo([{ id: "100", name: "电影" }]);
    stop();
    listing.show();
    answers[0].answer.resolve(ROOT);
    await settle();
    expect([listing.items, listing.loading]).toEqual([[], true]);
    answers[1].answer.resolve(MOVIES);
    await settle();
    expect(listing.items).toEqual(MOVIES);
    listing.moveTo([]);
    listing.show();
    expect([listing.items, listing.loading]).toEqual([ROOT, false]);
  });

  it("drops a late failure of a folder the page has left", async () => {
    const { listing, answers } = rig();
    listing.show();
    listing.moveTo([{ id: "100", name: "电影" }]);
    answers[0].answer.reject(new Error("gone"));
    await settle();
    expect(listing.error).toBe("");
  });

  it("reloads past the service's cache; a failure empties the folder with its message", async () => {
    const { listing, answers } = rig();
    const reloaded = listing.reload();
    expect([listing.loading, answers[0].forceRefresh]).toEqual([true, true]);
    answers[0].answer.resolve(ROOT);
    await reloaded;
    expect([listing.items, listing.loading]).toEqual([ROOT, false]);

    const failing = listing.reload();
    answers[1].answer.reject({ code: "x", message: "目录服务暂时不可用" });
    await failing;
    expect([listing.items, listing.error, listing.loading]).toEqual([[], "目录服务暂时不可用", false]);
  });

  it("forgets every folder when signed out", async () => {
    const { listing, answers } = rig();
    listing.show();
    answers[0].answer.resolve(ROOT);
    await settle();
    listing.forget();
    expect(listing.items).toEqual([]);
    listing.show();
    expect(listing.loading).toBe(true);
  });
});
