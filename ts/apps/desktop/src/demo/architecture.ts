// The demo's architecture answers: readings recorded from the real program
// (scripts/record-architecture.mjs), read once and kept. A stream's reading
// goes by its turn (its first turn t1, its second t2), else by the demo's
// stage (the whole branch once approved, else t1); a checkout's by its head.
import recordedUrl from "./guideArchitecture.json.gz?url";
import type { Op } from "./world";

interface Reading {
  view: unknown; code: unknown; insides: Record<string, unknown>; crap: Record<string, unknown>;
  files: Record<string, string | null | { before: string | null; after: string | null }>;
}
export interface Recorded { stream: Record<"t1" | "t2" | "branch", Reading>; checkout: Record<"first" | "branch" | "main", Reading> }

const EMPTY_VIEW = {
  modules: [], edges: [], findings: [], repositories: [],
  summary: { before: { modules: 0, edges: 0, cycles: 0 }, after: { modules: 0, edges: 0, cycles: 0 }, modulesAdded: 0, modulesRemoved: 0, modulesChanged: 0, edgesAdded: 0, edgesRemoved: 0, newFindings: 0 },
};

// The asset, gunzipped when it starts with the gzip magic bytes.
export async function parseRecorded(bytes: Uint8Array): Promise<Recorded> {
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) {
    const stream = new Blob([bytes as BlobPart]).stream().pipeThrough(new DecompressionStream("gzip"));
    return JSON.parse(await new Response(stream).text());
  }
  return JSON.parse(new TextDecoder().decode(bytes));
}

// A small asset comes inlined as a data URL, which the page's policy does
// not let it fetch: it is decoded here instead.
async function bytesOf(url: string): Promise<Uint8Array> {
  if (url.startsWith("data:")) return Uint8Array.from(atob(url.slice(url.indexOf(",") + 1)), (c) => c.charCodeAt(0));
  return new Uint8Array(await (await fetch(url)).arrayBuffer());
}

let recorded: Promise<Recorded> | null = null;
function readings(): Promise<Recorded> {
  if (!recorded) {
    recorded = bytesOf(recordedUrl).then(parseRecorded);
    recorded.catch(() => { recorded = null; });
  }
  return recorded;
}

export interface DemoPlace {
  // 0 for a stream's first turn, 1 for its second, -1 for another or none.
  turnIndex: (stream: string, turn: string | null) => number;
  approved: () => boolean;
  // "first", "branch" or "main" for a workspace's head.
  headOf: (workspace: string) => "first" | "branch" | "main";
}

export function architectureOps(place: DemoPlace): Record<string, Op> {
  const ofStream = async (a: any) => {
    const r = await readings();
    const i = place.turnIndex(String(a.stream), a.turn ?? null);
    return r.stream[i === 0 ? "t1" : i === 1 ? "t2" : place.approved() ? "branch" : "t1"];
  };
  const ofCheckout = async (a: any) => (await readings()).checkout[place.headOf(String(a.workspace))];
  // One family of answers per source: the view, its code, insides, CRAP and files.
  const family = (prefix: string, read: (a: any) => Promise<Reading>, file: (f: Reading["files"][string] | undefined, a: any) => string | null): Record<string, Op> => ({
    [`${prefix}_architecture`]: async (a) => (await read(a)).view,
    [`${prefix}_architecture_code`]: async (a) => (await read(a)).code,
    [`${prefix}_architecture_inside`]: async (a) => (await read(a)).insides[String(a.module)] ?? EMPTY_VIEW,
    [`${prefix}_architecture_crap`]: async (a) => { const c = (await read(a)).crap; return c[a.module ? String(a.module) : ""] ?? c[""]; },
    [`${prefix}_architecture_file`]: async (a) => file((await read(a)).files[String(a.path)], a),
  });
  return {
    ...family("stream", ofStream, (f, a) => (f && typeof f === "object" ? (a.before ? f.before : f.after) : null)),
    ...family("checkout", ofCheckout, (f) => (typeof f === "string" ? f : null)),
  };
}
