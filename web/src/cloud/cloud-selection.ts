// The ids of the selected items, in the order they were chosen.
export class CloudSelection {
  ids: string[] = [];

  constructor(private readonly onChange: () => void) {}

  get count(): number {
    return this.ids.length;
  }

  has(id: string): boolean {
    return this.ids.includes(id);
  }

  // The selected ones among `items`, in the items' order.
  of<T extends { id: string }>(items: T[]): T[] {
    return items.filter((item) => this.ids.includes(item.id));
  }

  // Whether every one of the visible items is selected (none visible: no).
  allOf(visible: { id: string }[]): boolean {
    return visible.length > 0 && visible.every((item) => this.ids.includes(item.id));
  }

  toggle(id: string): void {
    this.set(this.has(id) ? this.ids.filter((chosen) => chosen !== id) : [...this.ids, id]);
  }

  // The head's box: all of the visible items, or none when all were.
  toggleAll(visible: { id: string }[]): void {
    this.set(this.allOf(visible) ? [] : visible.map((item) => item.id));
  }

  set(ids: string[]): void {
    this.ids = ids;
    this.onChange();
  }

  clear(): void {
    this.set([]);
  }
}
