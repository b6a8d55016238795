// One cloud page's parts, made once and wired to each other: the folder
// and its listing, the search, the selection, the file actions, the notice
// and what opens over the page, with the view preferences. The page
// renders their fields, binds their lifetimes to its own and passes what
// the user does to them; `onChange` redraws it. The commands come in as
// `CloudPageCommands`, the real ones by default.
import { isPlayableName } from "../media/file-kinds";
import { openUrl } from "../shell/shell-commands";
import { ActionNotice } from "./action-notice";
import { type CloudLoginState, errorCode, getQelSession } from "./account-commands";
import { type ActionCommands, CloudActions } from "./cloud-actions";
import {
  type CloudFileItem,
  type CloudSearchOptions,
  type CloudSearchPage,
  type CloudShareResult,
  copyQelFiles,
  createQelFolder,
  createQelShare,
  deleteQelFiles,
  listQelFiles,
  moveQelFiles,
  renameQelFile,
  resolveQelFileUrl,
  searchQelFilesAdvanced,
  setQelFilesStar,
} from "./cloud-commands";
import { CloudListing } from "./cloud-listing";
import { type CloudMenu, CloudOverlays, type Viewport } from "./cloud-overlays";
import { CloudSearch } from "./cloud-search";
import { CloudSelection } from "./cloud-selection";
import {
  type CloudViewPreferences,
  type PathSegment,
  cloudSearchOptions,
  readCloudViewPreferences,
  visibleCloudItems,
  writeCloudViewPreferences,
  type CloudSearchScope as SearchScope,
  type CloudViewMode as ViewMode,
} from "./cloud-view";

export interface CloudPageProps {
  login: CloudLoginState;
  onLogin: (login: CloudLoginState) => void;
  onOpenAccount: () => void;
  viewMode: ViewMode;
  onViewMode: (mode: ViewMode) => void;
  // Opens a playable file with the visible items as its play list.
  onOpenFile: (item: CloudFileItem, visible: CloudFileItem[]) => void;
  searchText: string;
  onSearchText: (text: string) => void;
  // Advanced by the search box's Enter.
  searchRequests: number;
  searchScope: SearchScope;
}

// A failure with this code means the session must be read again.
const REAUTHORIZE = "cloud_reauthorization_required";

export interface CloudPageCommands extends ActionCommands {
  listFiles(parentId: string | undefined, forceRefresh: boolean, includeHidden: boolean): Promise<CloudFileItem[]>;
  searchFiles(query: string, parentId: string | undefined, offset: number, options: CloudSearchOptions): Promise<CloudSearchPage>;
  readSession(): Promise<CloudLoginState>;
  createShare(fileIds: string[]): Promise<CloudShareResult>;
  copyText(text: string): Promise<void>;
  viewport(): Viewport;
  readPreferences(): CloudViewPreferences;
  writePreferences(preferences: CloudViewPreferences): void;
}

export const CLOUD_PAGE_COMMANDS: CloudPageCommands = {
  listFiles: listQelFiles,
  searchFiles: searchQelFilesAdvanced,
  readSession: getQelSession,
  resolveFileUrl: resolveQelFileUrl,
  openUrl: (url) => openUrl(url),
  setStar: setQelFilesStar,
  deleteFiles: deleteQelFiles,
  moveFiles: moveQelFiles,
  copyFiles: copyQelFiles,
  renameFile: renameQelFile,
  createFolder: createQelFolder,
  createShare: createQelShare,
  confirm: (text) => window.confirm(text),
  copyText: (text) => navigator.clipboard.writeText(text),
  viewport: () => ({ width: window.innerWidth, height: window.innerHeight }),
  readPreferences: readCloudViewPreferences,
  writePreferences: writeCloudViewPreferences,
};

export class CloudSession {
  readonly listing: CloudListing;
  readonly search: CloudSearch;
  readonly selection: CloudSelection;
  readonly notice: ActionNotice;
  readonly overlays: CloudOverlays;
  readonly actions: CloudActions;
  preferences: CloudViewPreferences;
  // The props last acted on: a change of them is what the page's effects report.
  private seenRequests: number;
  private seenText: string;
  private seenScope: SearchScope;

  constructor(
    private readonly props: () => CloudPageProps,
    readonly commands: CloudPageCommands,
    private readonly onChange: () => void,
  ) {
    const failed = (failure: unknown) => this.failed(failure);
    this.listing = new CloudListing({ listFiles: (...args) => commands.listFiles(...args), failed, onChange });
    this.search = new CloudSearch({ searchFiles: (...args) => commands.searchFiles(...args), failed, onChange });
    this.selection = new CloudSelection(onChange);
    this.notice = new ActionNotice(onChange);
    this.overlays = new CloudOverlays(() => commands.viewport(), onChange);
    this.actions = new CloudActions({
      commands,
      selection: this.selection,
      notice: this.notice,
      overlays: this.overlays,
      folderId: () => this.listing.folderId,
      selectedItems: () => this.selectedItems(),
      refresh: () => this.refresh(),
      showError: (message) => this.showError(message),
      failed,
      onChange,
    });
    this.preferences = commands.readPreferences();
    const { searchRequests, searchText, searchScope } = props();
    this.seenRequests = searchRequests;
    this.seenText = searchText;
    this.seenScope = searchScope;
  }

  // ---- what the page shows ----

  get signedIn(): boolean {
    return this.props().login.state === "signedIn";
  }

  // Results, a search running or failed, or a text typed: the page shows
  // the search instead of the folder.
  get searchMode(): boolean {
    const { page, searching, error } = this.search;
    return Boolean(page) || searching || Boolean(error) || this.props().searchText.trim() !== "";
  }

  items(): CloudFileItem[] {
    return this.search.page ? this.search.page.items : this.searchMode ? [] : this.listing.items;
  }

  visible(): CloudFileItem[] {
    return visibleCloudItems(this.items(), this.preferences);
  }

  selectedItems(): CloudFileItem[] {
    return this.selection.of(this.items());
  }

  // The context menu acts on the selection when its item is in it, else
  // on its item alone.
  menuCount(menu: CloudMenu): number {
    return this.selection.has(menu.item.id) ? this.selection.count : 1;
  }

  menuItems(menu: CloudMenu): CloudFileItem[] {
    return this.selection.has(menu.item.id) ? this.selectedItems() : [menu.item];
  }

  // ---- what the page's effects report ----

  // The folder or the sign-in changed: signed out, nothing of the drive
  // stays; signed in, the folder is shown (the returned function drops
  // its answer).
  showFolder(): (() => void) | undefined {
    if (!this.signedIn) {
      this.listing.forget();
      this.search.clearResults();
      this.selection.clear();
      return undefined;
    }
    return this.listing.show();
  }

  // The search box's Enter.
  searchRequested(): void {
    const { searchRequests } = this.props();
    if (searchRequests === this.seenRequests) return;
    this.seenRequests = searchRequests;
    if (searchRequests > 0) this.runSearch(0);
  }

  // A new text leaves the results; an empty one leaves the failure too.
  searchTextChanged(): void {
    const { searchText } = this.props();
    if (searchText === this.seenText) return;
    this.seenText = searchText;
    this.search.forget();
    this.selection.clear();
    this.search.clearResults();
    if (!searchText.trim()) this.search.clearError();
  }

  scopeChanged(): void {
    const { searchScope } = this.props();
    if (searchScope === this.seenScope) return;
    this.seenScope = searchScope;
    this.search.forget();
    this.search.clearResults();
    this.search.clearError();
    this.selection.clear();
  }

  // Another folder or another page of results: nothing stays selected.
  viewMoved(): void {
    this.selection.clear();
    this.overlays.closeMenu();
  }

  // ---- what the user does ----

  runSearch(offset: number): void {
    const { searchText, searchScope } = this.props();
    const query = searchText.trim();
    if (!query || !this.signedIn) return;
    this.selection.clear();
    this.search.run({
      query,
      parentId: searchScope === "current" ? this.listing.folderId : undefined,
      offset,
      options: cloudSearchOptions(this.preferences),
    });
  }

  // The search's page again, else the folder past the service's cache.
  async refresh(): Promise<void> {
    if (!this.signedIn) return;
    const page = this.search.page;
    if (page) {
      this.runSearch(page.offset);
      return;
    }
    await this.listing.reload();
  }

  // Going to a folder leaves the search and its text.
  navigate(path: PathSegment[]): void {
    this.search.forget();
    this.listing.moveTo(path);
    this.search.clearResults();
    this.search.clearError();
    this.props().onSearchText("");
  }

  // A folder opens in the page, a playable file with the visible items as
  // its play list; other files do nothing. The folder the page is already
  // in is not entered again (the second click of a double click).
  open(item: CloudFileItem): void {
    if (item.itemType === "folder") {
      if (this.listing.folderId === item.id) return;
      this.navigate([...this.listing.path, { id: item.id, name: item.name }]);
      return;
    }
    if (isPlayableName(item.name)) this.props().onOpenFile(item, this.visible());
  }

  // A menu on an item outside the selection selects that item alone.
  openMenu(item: CloudFileItem, at: { x: number; y: number }): void {
    if (!this.selection.has(item.id)) this.selection.set([item.id]);
    this.overlays.openMenu(item, at);
  }

  changePreferences(next: CloudViewPreferences): void {
    this.preferences = next;
    this.commands.writePreferences(next);
    this.selection.clear();
    this.onChange();
  }

  dispose(): void {
    this.listing.dispose();
    this.notice.dispose();
  }

  private failed(failure: unknown): void {
    if (errorCode(failure) !== REAUTHORIZE) return;
    this.commands.readSession().then(
      (login) => this.props().onLogin(login),
      () => {},
    );
  }

  // A failed action's message: over the results when they show, else
  // over the folder.
  private showError(message: string): void {
    if (this.search.page) {
      this.search.showError(message);
      this.listing.showError("");
    } else {
      this.listing.showError(message);
    }
  }
}
