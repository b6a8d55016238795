// The cloud page's search: the page of results shown, whether a search
// runs and its failure. Each search is numbered, and forgetting moves the
// number on, so an answer arriving after it (a refresh after an action,
// say) cannot bring back results the user has already left.
import { errorMessage } from "../shell/transport";
import type { CloudSearchOptions, CloudSearchPage } from "./cloud-commands";

const SEARCH_FAILED = "Qel 云端搜索失败";

export interface SearchRequest {
  query: string;
  parentId: string | undefined;
  offset: number;
  options: CloudSearchOptions;
}

export interface SearchHost {
  searchFiles(query: string, parentId: string | undefined, offset: number, options: CloudSearchOptions): Promise<CloudSearchPage>;
  failed(failure: unknown): void;
  onChange(): void;
}

export class CloudSearch {
  page: CloudSearchPage | null = null;
  searching = false;
  error = "";
  private round = 0;

  constructor(private readonly host: SearchHost) {}

  run({ query, parentId, offset, options }: SearchRequest): void {
    const round = ++this.round;
    this.error = "";
    this.searching = true;
    this.host.onChange();
    this.host.searchFiles(query, parentId, offset, options).then(
      (page) => {
        if (round !== this.round) return;
        this.page = page;
        this.searching = false;
        this.host.onChange();
      },
      (failure) => {
        this.host.failed(failure);
        if (round !== this.round) return;
        this.page = null;
        this.error = errorMessage(failure, SEARCH_FAILED);
        this.searching = false;
        this.host.onChange();
      },
    );
  }

  // Drops the answer of the search running, if any.
  forget(): void {
    this.round += 1;
    this.searching = false;
    this.host.onChange();
  }

  clearResults(): void {
    this.page = null;
    this.host.onChange();
  }

  clearError(): void {
    this.error = "";
    this.host.onChange();
  }

  // A failed file action on search results shows its message here.
  showError(message: string): void {
    this.error = message;
    this.host.onChange();
  }
}
