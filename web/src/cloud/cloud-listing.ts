// The folder the cloud page is in and its listing. Each folder's listing
// is kept for the life of the page: a visited folder shows from it at once
// while the service is asked again behind it, and keeps it when that fails.
import { errorMessage } from "../shell/transport";
import type { CloudFileItem } from "./cloud-commands";
import { type PathSegment, folderKey } from "./cloud-view";

const LIST_FAILED = "Qel 云端目录读取失败";

export interface ListingHost {
  listFiles(parentId: string | undefined, forceRefresh: boolean, includeHidden: boolean): Promise<CloudFileItem[]>;
  // Every failure of a command, for the re-sign-in it may ask for.
  failed(failure: unknown): void;
  onChange(): void;
}

export class CloudListing {
  path: PathSegment[] = [];
  items: CloudFileItem[] = [];
  loading = false;
  error = "";
  private readonly cache = new Map<string, CloudFileItem[]>();

  constructor(private readonly host: ListingHost) {}

  get folderId(): string | undefined {
    return this.path.length > 0 ? this.path[this.path.length - 1].id : undefined;
  }

  get key(): string {
    return folderKey(this.folderId);
  }

  moveTo(path: PathSegment[]): void {
    this.path = path;
    this.host.onChange();
  }

  // The current folder, from the cache at once and from the service
  // behind. The returned function drops the answer (the folder or the
  // sign-in changed before it came).
  show(): () => void {
    const { folderId, key } = this;
    const cached = this.cache.get(key);
    this.items = cached ?? [];
    this.loading = !cached;
    this.error = "";
    this.host.onChange();
    let current = true;
    this.host.listFiles(folderId, false, false).then(
      (items) => {
        this.cache.set(key, items);
        if (current && this.key === key) this.items = items;
        if (current) this.loading = false;
        this.host.onChange();
      },
      (failure) => {
        this.host.failed(failure);
        if (current && this.key === key && !cached) {
          this.items = [];
          this.error = errorMessage(failure, LIST_FAILED);
        }
        if (current) this.loading = false;
        this.host.onChange();
      },
    );
    return () => {
      current = false;
    };
  }

  // The current folder asked again past the service's cache; a failure
  // empties it and shows its message.
  async reload(): Promise<void> {
    const { folderId, key } = this;
    this.loading = true;
    this.error = "";
    this.host.onChange();
    try {
      const items = await this.host.listFiles(folderId, true, false);
      this.cache.set(key, items);
      this.items = items;
    } catch (failure) {
      this.host.failed(failure);
      this.items = [];
      this.error = errorMessage(failure, LIST_FAILED);
    } finally {
      this.loading = false;
      this.host.onChange();
    }
  }

  // A failed file action shows its message in place of the listing.
  showError(message: string): void {
    this.error = message;
    this.host.onChange();
  }

  // Signed out: nothing of the drive stays.
  forget(): void {
    this.cache.clear();
    this.items = [];
    this.error = "";
    this.host.onChange();
  }

  dispose(): void {
    this.cache.clear();
  }
}
