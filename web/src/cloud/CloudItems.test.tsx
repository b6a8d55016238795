import { fireEvent, render } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";

import { CloudItems } from "./CloudItems";
import type { CloudFileItem } from "./cloud-commands";

const films: CloudFileItem = { id: "100", name: "电影", itemType: "folder", parentId: "0" };

describe("a cloud item's main button", () => {
  it("opens on a click or a key, and not again on a double click's second click", () => {
    const onOpen = vi.fn();
    const view = render(
      <CloudItems
        viewMode="list"
        visible={[films]}
        isSelected={() => false}
        allSelected={false}
        covers={false}
        searchMode={false}
        onOpen={onOpen}
        onToggle={() => {}}
        onToggleAll={() => {}}
        onMenu={() => {}}
      />,
    );
    const main = view.container.querySelector(".cloud-row-main")!;
    fireEvent.click(main, { detail: 1 });
    fireEvent.click(main, { detail: 2 });
    expect(onOpen).toHaveBeenCalledTimes(1);
    // Enter or Space on the button clicks it with no count.
    fireEvent.click(main, { detail: 0 });
    expect(onOpen).toHaveBeenCalledTimes(2);
    view.unmount();
  });
});
