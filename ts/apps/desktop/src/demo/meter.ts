// The metered bridge of the demo: every answer comes after a zero-delay timer
// and passes through JSON text, as over the desktop bridge, and its length is
// counted on the window as corvaneIpc {bytes, calls}.

interface Meter { bytes: number; calls: Record<string, number> }

function meter(): Meter {
  const w = globalThis as unknown as { corvaneIpc?: Meter };
  w.corvaneIpc ??= { bytes: 0, calls: {} };
  return w.corvaneIpc;
}

export async function meteredCall(op: string, work: () => Promise<unknown>): Promise<unknown> {
  await new Promise((r) => setTimeout(r, 0));
  const result = await work();
  const text = JSON.stringify(result ?? null);
  const m = meter();
  m.bytes += text.length;
  m.calls[op] = (m.calls[op] ?? 0) + 1;
  return JSON.parse(text);
}
