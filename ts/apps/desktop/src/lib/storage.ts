// Guarded access to the window's localStorage: a read that fails is absent, a
// write of null removes the key, and a write that fails is dropped.

export function readKey(key: string): string | null {
  try { return window.localStorage.getItem(key); } catch { return null; }
}

export function writeKey(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch { /* storage off or full: the page works with its defaults */ }
}

export function readJson<T>(key: string, fallback: T, accept: (v: unknown) => v is T): T {
  const raw = readKey(key);
  if (raw === null) return fallback;
  try {
    const v = JSON.parse(raw);
    return accept(v) ? v : fallback;
  } catch {
    return fallback;
  }
}
