// The top bar of the main window: back, the TV drawer button, the search
// box with its results, the account chip and the application menu.
import { useEffect, useRef } from "preact/hooks";

import { AccountChip } from "../cloud/AccountChip";
import type { CloudLoginState } from "../cloud/account-commands";
import { placeholderPoster, resolveImageAddress } from "../media/media-model";
import { AppIcon } from "../ui/AppIcon";
import { useImageCandidates } from "../ui/image-candidates";
import { type SearchItem, searchItems } from "./global-search";
import type { ViewName } from "./views";

export type SearchScope = "all" | "current";

export interface TopBarProps {
  view: ViewName;
  tvMode: boolean;
  backLabel: string;
  onBack: () => void;
  onOpenDrawer: () => void;
  searchText: string;
  onSearchText: (text: string) => void;
  onCloudSearch: () => void;
  searchScope: SearchScope;
  onSearchScope: (scope: SearchScope) => void;
  searchItems: SearchItem[];
  libraryLoaded: boolean;
  onSearchResult: (item: SearchItem) => void;
  login: CloudLoginState;
  onOpenAccount: () => void;
  menuOpen: boolean;
  onMenuOpen: (open: boolean) => void;
  onHelp: () => void;
  onSettings: () => void;
  onMouseDown?: (event: MouseEvent) => void;
}

function ResultPoster({ item }: { item: SearchItem }) {
  const candidates = [...new Set([...item.posters, item.poster].filter((poster) => poster))]
    .map(resolveImageAddress)
    .concat(placeholderPoster(item.kind));
  // The kind's placeholder, last, stays when it fails too.
  const { index, fail } = useImageCandidates(candidates);
  const shown = Math.min(index, candidates.length - 1);
  return (
    <img
      class="global-search-poster"
      src={candidates[shown]}
      alt=""
      draggable={false}
      onError={() => fail(shown)}
    />
  );
}

export function TopBar(props: TopBarProps) {
  const menuButton = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const cloud = props.view === "cloud";
  const music = props.view === "music-library";
  const results = !cloud && !music && props.searchText !== "" ? searchItems(props.searchItems, props.searchText) : null;

  useEffect(() => {
    if (!props.menuOpen) return undefined;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node;
      if (menu.current?.contains(target) || menuButton.current?.contains(target)) return;
      props.onMenuOpen(false);
    };
    document.addEventListener("pointerdown", onPress, true);
    return () => document.removeEventListener("pointerdown", onPress, true);
  }, [props.menuOpen]);

  const placeholder = cloud ? "搜索网盘内的文件" : music ? "搜索歌曲、艺人或专辑" : "搜索文件、URL 或片名";
  return (
    <header class="topbar" data-drag-region="" onMouseDown={props.onMouseDown}>
      <button type="button" class="desktop-top-back" aria-label={props.backLabel} title={props.backLabel} onClick={props.onBack}>
        <AppIcon name="back" />
      </button>
      {props.tvMode ? (
        <button type="button" class="topbar-button" aria-label="打开导航" onClick={props.onOpenDrawer}>
          <AppIcon name="menu" />
        </button>
      ) : null}
      <div class={cloud ? "search-box cloud-global-search-box" : "search-box"} role={cloud ? "search" : undefined}>
        <AppIcon name="search" size={16} />
        <input
          type="search"
          placeholder={placeholder}
          aria-label={placeholder}
          value={props.searchText}
          onInput={(event) => props.onSearchText(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Escape") {
              event.preventDefault();
              props.onSearchText("");
            } else if (event.key === "Enter" && cloud && props.searchText.trim() !== "") {
              props.onCloudSearch();
            }
          }}
        />
        {cloud && props.searchText !== "" ? (
          <button type="button" class="search-clear" aria-label="清空搜索" onClick={() => props.onSearchText("")}>
            <AppIcon name="x" size={14} />
          </button>
        ) : null}
        {cloud ? (
          <div class="search-scope" role="radiogroup" aria-label="搜索范围">
            {(["all", "current"] as const).map((scope) => (
              <button
                type="button"
                role="radio"
                key={scope}
                aria-checked={props.searchScope === scope}
                class={props.searchScope === scope ? "is-active" : ""}
                onClick={() => props.onSearchScope(scope)}
              >
                {scope === "all" ? "全盘" : "当前目录"}
              </button>
            ))}
          </div>
        ) : null}
        {results ? (
          <div class="global-search-results" role="listbox" aria-label="搜索结果">
            {results.length > 0 ? (
              results.map((item) => (
                <button type="button" class="global-search-result" key={item.id} onClick={() => props.onSearchResult(item)}>
                  <ResultPoster item={item} />
                  <span class="global-search-text">
                    <strong>{item.title}</strong>
                    <span>{`${item.kind} · ${item.source}`}</span>
                  </span>
                </button>
              ))
            ) : (
              <div class="global-search-empty">
                {props.libraryLoaded ? "没有匹配的文件、URL 或片名" : "正在读取媒体索引..."}
              </div>
            )}
          </div>
        ) : null}
      </div>
      <div class="topbar-spacer" />
      <AccountChip login={props.login} onOpen={props.onOpenAccount} />
      <div class="topbar-menu">
        <button
          ref={menuButton}
          type="button"
          class="topbar-button"
          aria-label="菜单"
          title="菜单"
          aria-expanded={props.menuOpen}
          aria-haspopup="menu"
          onClick={() => props.onMenuOpen(!props.menuOpen)}
        >
          <AppIcon name="menu" />
        </button>
        {props.menuOpen ? (
          <div ref={menu} class="menu-popover is-open" role="menu" aria-label="应用菜单">
            <button type="button" role="menuitem" onClick={props.onHelp}>
              <AppIcon name="info" />
              帮助中心
            </button>
            <button type="button" role="menuitem" onClick={props.onSettings}>
              <AppIcon name="settings" />
              设置
            </button>
          </div>
        ) : null}
      </div>
    </header>
  );
}
