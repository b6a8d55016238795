// The cloud drive view. Signed out it shows the sign-in gate; signed in it
// browses the drive folder by folder (each folder's listing kept for the
// life of the view), searches it, filters and sorts what it shows, runs the
// file actions on the selection and opens playable files. The page renders;
// its parts live in a `CloudSession`, whose lifetimes the effects here bind
// to the page's.
import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

import { CloudActionDialogs } from "./CloudActionDialogs";
import { CloudContent, CloudSearchSummary } from "./CloudContent";
import { CloudContextMenu, CloudSelectionToolbar } from "./CloudFileActions";
import { CloudGate } from "./CloudGate";
import { CloudBreadcrumb, CloudPageActions } from "./CloudNavigation";
import { CloudViewSettings } from "./CloudViewSettings";
import { CLOUD_PAGE_COMMANDS, type CloudPageProps, CloudSession } from "./cloud-session";

export type { CloudPageProps } from "./cloud-session";

export function CloudPage(props: CloudPageProps) {
  const { login, viewMode } = props;
  const latest = useRef(props);
  latest.current = props;
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const session = useMemo(() => new CloudSession(() => latest.current, CLOUD_PAGE_COMMANDS, () => redraw(0)), []);
  const { listing, search, selection, notice, overlays, actions, preferences } = session;
  const signedIn = session.signedIn;
  const { path, key } = listing;

  // ---- the folder, the search and what they leave behind ----
  useEffect(() => session.showFolder(), [key, signedIn]);
  useEffect(() => () => session.dispose(), []);
  useEffect(() => session.searchRequested(), [props.searchRequests]);
  useEffect(() => session.searchTextChanged(), [props.searchText]);
  useEffect(() => session.scopeChanged(), [props.searchScope]);
  useEffect(() => session.viewMoved(), [key, search.page?.offset]);
  useEffect(() => overlays.closeMenu(), [viewMode]);

  // ---- what the page shows ----
  const searchMode = session.searchMode;
  const visible = session.visible();
  const selectedItems = session.selectedItems();
  const menu = overlays.menu;
  const running = actions.running;

  return (
    <div class={signedIn ? "content-page cloud-page" : "content-page cloud-page is-guest"}>
      <header class="page-head">
        <div class="page-head-text">
          <h1 class="page-title">QelLumo</h1>
          <p class="page-note">搜索、管理和播放网盘中的媒体文件。</p>
        </div>
        {signedIn ? (
          <CloudPageActions
            viewMode={viewMode}
            refreshDisabled={listing.loading || search.searching || Boolean(running)}
            settingsOpen={Boolean(overlays.settingsAnchor)}
            onCreateFolder={() => overlays.openDialog({ kind: "create" })}
            onViewMode={props.onViewMode}
            onRefresh={() => void session.refresh()}
            onSettings={(button) => overlays.toggleSettings(button)}
          />
        ) : null}
      </header>
      {signedIn ? (
        <div class="cloud-directory-view">
          {selection.count > 0 ? (
            <CloudSelectionToolbar
              count={selectedItems.length}
              running={running}
              onAction={(name) => actions.act(name, selectedItems)}
              onCancel={() => selection.clear()}
            />
          ) : null}
          <CloudBreadcrumb path={path} onNavigate={(next) => session.navigate(next)} />
          <CloudSearchSummary search={search} searchMode={searchMode} onPage={(offset) => session.runSearch(offset)} />
          <CloudContent
            search={search}
            listing={listing}
            viewMode={viewMode}
            onRetrySearch={() => session.runSearch(0)}
            onRefresh={() => void session.refresh()}
            items={{
              visible,
              isSelected: (id) => selection.has(id),
              allSelected: selection.allOf(visible),
              covers: preferences.showCovers,
              searchMode,
              onOpen: (item) => session.open(item),
              onToggle: (item) => selection.toggle(item.id),
              onToggleAll: () => selection.toggleAll(visible),
              onMenu: (item, at) => session.openMenu(item, at),
            }}
          />
        </div>
      ) : (
        <CloudGate login={login} onOpenAccount={props.onOpenAccount} />
      )}
      {notice.text ? (
        <div class="cloud-action-notice" role="status">
          {notice.text}
        </div>
      ) : null}
      {overlays.settingsAnchor ? (
        <CloudViewSettings
          anchor={overlays.settingsAnchor}
          preferences={preferences}
          viewMode={viewMode}
          onViewMode={props.onViewMode}
          onChange={(next) => session.changePreferences(next)}
          onClose={() => overlays.closeSettings()}
        />
      ) : null}
      {menu ? (
        <CloudContextMenu
          name={menu.item.name}
          count={session.menuCount(menu)}
          x={menu.x}
          y={menu.y}
          running={running}
          onAction={(name) => actions.act(name, session.menuItems(menu))}
          onClose={overlays.closeMenu}
        />
      ) : null}
      <CloudActionDialogs session={session} />
    </div>
  );
}
