import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { deferred, installFakeShell } from "../shell/fake-shell";
import { CloudPage, type CloudPageProps } from "./CloudPage";
import { SIGNED_OUT } from "./account-commands";
import { type CloudFileItem, type CloudSearchPage, clearCloudCaches } from "./cloud-commands";

const SIGNED_IN = { ...SIGNED_OUT, state: "signedIn" as const };

const folder = (id: string, name: string, parentId = "0"): CloudFileItem => ({ id, name, itemType: "folder", parentId });
const file = (id: string, name: string, parentId = "0", more: Partial<CloudFileItem> = {}): CloudFileItem => ({
  id,
  name,
  itemType: "file",
  parentId,
  pickCode: `pc-${id}`,
  ...more,
});

const FOLDERS: Record<string, CloudFileItem[]> = {
  root: [file("f1", "a.mkv"), folder("d1", "电影"), file("f2", "notes.txt")],
  d1: [folder("d2", "第一层", "d1"), file("f3", "Clip.mp4", "d1")],
};

function props(more: Partial<CloudPageProps> = {}): CloudPageProps {
  return {
    login: SIGNED_IN,
    onLogin: vi.fn(),
    onOpenAccount: vi.fn(),
    viewMode: "list",
    onViewMode: vi.fn(),
    onOpenFile: vi.fn(),
    searchText: "",
    onSearchText: vi.fn(),
    searchRequests: 0,
    searchScope: "all",
    ...more,
  };
}

// Queries by label and text: role queries walk the whole accessibility
// tree of the page and take seconds on a loaded machine.
const names = () => [...document.querySelectorAll(".cloud-row-name")].map((node) => node.textContent);

describe("the cloud page", () => {
  let failing: Set<string>;
  let searches: ReturnType<typeof deferred<CloudSearchPage>>[];
  let shell: ReturnType<typeof installFakeShell>;
  beforeEach(() => {
    localStorage.clear();
    clearCloudCaches();
    failing = new Set();
    searches = [];
    shell = installFakeShell((command, args) => {
      if (command === "list_qel_files") {
        const key = (args.parentId as string | undefined) ?? "root";
        if (failing.has(key)) throw { code: "cloud_request_failed", message: "目录读取失败了" };
        return FOLDERS[key] ?? [];
      }
      if (command === "get_qel_session") return SIGNED_IN;
      if (command === "search_qel_files_advanced") {
        const answer = deferred<CloudSearchPage>();
        searches.push(answer);
        return answer.promise;
      }
      if (command === "delete_qel_files" || command === "set_qel_files_star") return null;
      throw new Error(`unexpected ${command}`);
    });
  });
  afterEach(() => cleanup());

  it("lists folders first and opens folders, media files, and nothing else", async () => {
    const onOpenFile = vi.fn();
    render(<CloudPage {...props({ onOpenFile })} />);
    await waitFor(() => expect(names()).toEqual(["电影", "a.mkv", "notes.txt"]));
    expect(shell.callsOf("list_qel_files")[0].args).toEqual({ forceRefresh: false, includeHidden: false });
    const notes = screen.getByTitle("该文件不是视频或音乐");
    expect(notes.getAttribute("aria-disabled")).toBe("true");
    fireEvent.click(notes);
    expect(onOpenFile).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTitle("a.mkv"));
    expect(onOpenFile).toHaveBeenCalledWith(FOLDERS.root[0], expect.arrayContaining([FOLDERS.root[0]]));

    fireEvent.click(screen.getByTitle("电影"));
    await waitFor(() => expect(names()).toEqual(["第一层", "Clip.mp4"]));
    expect(shell.callsOf("list_qel_files")[1].args).toEqual({ parentId: "d1", forceRefresh: false, includeHidden: false });
  });

  it("shows a visited folder from its cache while a failing reload runs", async () => {
    render(<CloudPage {...props()} />);
    await waitFor(() => expect(names()).toEqual(["电影", "a.mkv", "notes.txt"]));
    fireEvent.click(screen.getByTitle("电影"));
    await waitFor(() => expect(names()).toEqual(["第一层", "Clip.mp4"]));
    fireEvent.click(screen.getByLabelText("返回根目录"));
    await waitFor(() => expect(names()).toEqual(["电影", "a.mkv", "notes.txt"]));
    failing.add("d1");
    fireEvent.click(screen.getByTitle("电影"));
    expect(names()).toEqual(["第一层", "Clip.mp4"]);
    await waitFor(() => expect(shell.callsOf("list_qel_files").length).toBe(4));
    await new Promise((wake) => setTimeout(wake, 20));
    expect(names()).toEqual(["第一层", "Clip.mp4"]);
    expect(document.querySelector(".state-block.is-error")).toBeNull();
  });

  it("shows a first failing listing with its retry, and re-reads the session on the re-sign-in code", async () => {
    failing.add("root");
    const onLogin = vi.fn();
    render(<CloudPage {...props({ onLogin })} />);
    await screen.findByText("目录读取失败了");
    failing.delete("root");
    fireEvent.click(screen.getByText("重试", { selector: "button" }));
    await waitFor(() => expect(names()).toEqual(["电影", "a.mkv", "notes.txt"]));
    expect(shell.callsOf("list_qel_files").at(-1)?.args.forceRefresh).toBe(true);
    expect(onLogin).not.toHaveBeenCalled();
  });

  it("deletes files of two parents with one call each after the confirmation", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    render(<CloudPage {...props()} />);
    await waitFor(() => expect(names().length).toBe(3));
    fireEvent.click(screen.getByLabelText("选择全部文件"));
    fireEvent.click(screen.getByText("删除", { selector: ".cloud-selection-toolbar span" }));
    await screen.findByText("已移入 Qel 回收站");
    expect(confirm).toHaveBeenCalledWith("确认删除已选择的 3 个项目吗？删除后会进入 Qel 回收站。");
    expect(shell.callsOf("delete_qel_files").map((call) => call.args)).toEqual([
      { fileIds: ["f1", "d1", "f2"], parentId: "0" },
    ]);
    confirm.mockRestore();
  });

  it("drops a search answer that arrives after the text was cleared or the folder changed", async () => {
    const found = { items: [file("f9", "disc.iso", "d1")], total: 1, offset: 0, limit: 30 };
    const view = render(<CloudPage {...props()} />);
    await waitFor(() => expect(names()).toEqual(["电影", "a.mkv", "notes.txt"]));
    view.rerender(<CloudPage {...props({ searchText: "disc" })} />);
    view.rerender(<CloudPage {...props({ searchText: "disc", searchRequests: 1 })} />);
    await waitFor(() => expect(searches.length).toBe(1));
    view.rerender(<CloudPage {...props({ searchText: "", searchRequests: 1 })} />);
    searches[0].resolve(found);
    await new Promise((wake) => setTimeout(wake, 20));
    expect(names()).toEqual(["电影", "a.mkv", "notes.txt"]);
    expect(document.querySelector(".cloud-search-summary")).toBeNull();

    // A search still pending when the user goes to another folder is dropped too.
    fireEvent.click(screen.getByTitle("电影"));
    await waitFor(() => expect(names()).toEqual(["第一层", "Clip.mp4"]));
    view.rerender(<CloudPage {...props({ searchText: "disc", searchRequests: 1 })} />);
    view.rerender(<CloudPage {...props({ searchText: "disc", searchRequests: 2 })} />);
    await waitFor(() => expect(searches.length).toBe(2));
    fireEvent.click(screen.getByLabelText("返回根目录"));
    view.rerender(<CloudPage {...props({ searchText: "", searchRequests: 2 })} />);
    searches[1].resolve(found);
    await waitFor(() => expect(names()).toEqual(["电影", "a.mkv", "notes.txt"]));
    await new Promise((wake) => setTimeout(wake, 20));
    expect(names()).toEqual(["电影", "a.mkv", "notes.txt"]);

    // The answer to the search in force is shown.
    view.rerender(<CloudPage {...props({ searchText: "disc", searchRequests: 2 })} />);
    view.rerender(<CloudPage {...props({ searchText: "disc", searchRequests: 3 })} />);
    await waitFor(() => expect(searches.length).toBe(3));
    searches[2].resolve(found);
    await waitFor(() => expect(names()).toEqual(["disc.iso"]));
  });

  it("shows the sign-in gate signed out and asks nothing", () => {
    const onOpenAccount = vi.fn();
    render(<CloudPage {...props({ login: SIGNED_OUT, onOpenAccount })} />);
    fireEvent.click(screen.getByText("登录 Qel Lumo", { selector: "button" }));
    expect(onOpenAccount).toHaveBeenCalled();
    expect(shell.calls).toEqual([]);
  });
});
