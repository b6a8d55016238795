// Short-lived answers of native commands: requests still in flight shared
// by key, and answers kept for a while.

// One request per key while it runs. A settled request leaves its slot only
// if the slot still holds it (a later request may have replaced it).
export class InFlight<V> {
  private readonly running = new Map<string, Promise<V>>();

  get(key: string): Promise<V> | undefined {
    return this.running.get(key);
  }

  // Starts the request and puts it into the slot of `key`.
  start(key: string, request: () => Promise<V>): Promise<V> {
    const promise = request();
    this.running.set(key, promise);
    const leave = () => {
      if (this.running.get(key) === promise) this.running.delete(key);
    };
    promise.then(leave, leave);
    return promise;
  }

  // The request in flight for `key`, else a new one.
  share(key: string, request: () => Promise<V>): Promise<V> {
    return this.running.get(key) ?? this.start(key, request);
  }

  clear(): void {
    this.running.clear();
  }

  get size(): number {
    return this.running.size;
  }
}

// Answers by key, each valid for `ttlMs` after it was stored.
export class TimedCache<V> {
  private readonly entries = new Map<string, { value: V; storedAt: number }>();

  constructor(
    private readonly ttlMs: number,
    private readonly now: () => number = () => Date.now(),
  ) {}

  get(key: string): { value: V } | undefined {
    const entry = this.entries.get(key);
    if (!entry) return undefined;
    if (this.now() - entry.storedAt >= this.ttlMs) {
      this.entries.delete(key);
      return undefined;
    }
    return { value: entry.value };
  }

  set(key: string, value: V): void {
    this.entries.set(key, { value, storedAt: this.now() });
  }

  delete(key: string): void {
    this.entries.delete(key);
  }

  clear(): void {
    this.entries.clear();
  }
}
