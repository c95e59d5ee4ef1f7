// Binary files in the diff view: which are images or drawings, how sizes
// are written, the rows of the byte comparison (offsets, hex, characters and
// which bytes differ), which rows a scroll position shows when the whole
// height is capped, the chunks those rows need, and stepping from one
// differing range to the next. Pure.

export const LARGEST_IMAGE = 16 * 1024 * 1024;
export const ROW_BYTES = 16;
export const ROW_HEIGHT = 18;
export const ROWS_SHOWN = 24;
export const CHUNK = 16384;
export const CHUNKS_KEPT = 64;
export const ROWS_ABOVE = 3;
export const MOST_HEIGHT = 4_000_000;

const IMAGE_TYPES: Record<string, string> = {
  png: "image/png", apng: "image/apng", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif",
  webp: "image/webp", avif: "image/avif", bmp: "image/bmp", ico: "image/x-icon",
};
const extension = (path: string) => path.slice(path.lastIndexOf("/") + 1).split(".").slice(1).pop()?.toLowerCase() ?? "";

// The image type of a picture by its extension, else null. A drawing (SVG)
// is not among them: it has text lines too.
export function imageType(path: string): string | null { return IMAGE_TYPES[extension(path)] ?? null; }
export function isDrawing(path: string): boolean { return extension(path) === "svg"; }
export const DRAWING_TYPE = "image/svg+xml";

// "1 byte", "512 bytes", "9.5 KB", "10 KB", "20.0 MB".
export function sizeText(n: number): string {
  if (n < 1024) return n === 1 ? "1 byte" : `${n} bytes`;
  if (n < 1024 * 1024) {
    const kb = n / 1024;
    return kb < 10 ? `${kb.toFixed(1)} KB` : `${Math.floor(kb)} KB`;
  }
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

export const offsetText = (n: number) => n.toString(16).padStart(8, "0");
const hex = (b: number) => b.toString(16).padStart(2, "0");

// One row of bytes: its offset, its 16 bytes in hexadecimal (two blanks
// after the eighth), its characters (printable ones as themselves), and the
// places where the other side's byte at the same offset differs. A row not
// read yet is null bytes, shown as placeholders.
export interface ByteRow { offset: string; cells: string[]; text: string; differs: boolean[]; any: boolean }
export function byteRow(row: number, shown: Uint8Array | null, other: Uint8Array | null, comparing: boolean): ByteRow {
  const cells: string[] = [];
  const differs: boolean[] = [];
  let text = "";
  if (!shown) return { offset: offsetText(row * ROW_BYTES), cells: Array(ROW_BYTES).fill("··"), text: "", differs: Array(ROW_BYTES).fill(false), any: false };
  for (let i = 0; i < ROW_BYTES; i++) {
    if (i >= shown.length) { cells.push("  "); differs.push(comparing && !!other && i < other.length); text += " "; continue; }
    const b = shown[i];
    cells.push(hex(b));
    text += b >= 32 && b <= 126 ? String.fromCharCode(b) : "·";
    differs.push(comparing && (!other || i >= other.length || other[i] !== b));
  }
  return { offset: offsetText(row * ROW_BYTES), cells, text, differs, any: differs.some(Boolean) };
}

// The first row shown and how far into it the view starts, for a scroll
// offset: row by row while the whole fits under the cap, else the offset
// maps onto the rows in proportion.
export function firstShown(scrollTop: number, rows: number): { row: number; within: number } {
  const view = Math.min(rows, ROWS_SHOWN) * ROW_HEIGHT;
  const whole = rows * ROW_HEIGHT;
  if (whole <= MOST_HEIGHT) return { row: Math.min(Math.floor(scrollTop / ROW_HEIGHT), Math.max(0, rows - 1)), within: scrollTop % ROW_HEIGHT };
  const room = MOST_HEIGHT - view;
  const last = rows - ROWS_SHOWN;
  return { row: Math.min(last, Math.max(0, Math.round((scrollTop / room) * last))), within: 0 };
}

// The scroll offset that shows a row first.
export function scrollFor(row: number, rows: number): number {
  const view = Math.min(rows, ROWS_SHOWN) * ROW_HEIGHT;
  const whole = rows * ROW_HEIGHT;
  const top = Math.max(0, Math.min(row, rows - Math.min(rows, ROWS_SHOWN)));
  if (whole <= MOST_HEIGHT) return top * ROW_HEIGHT;
  return ((MOST_HEIGHT - view) * top) / (rows - ROWS_SHOWN);
}

// The height of the scrolled area: the rows', capped.
export const scrollHeight = (rows: number) => Math.min(rows * ROW_HEIGHT, MOST_HEIGHT);

// The chunks (by index) that hold rows first … first + count − 1.
export function chunksFor(first: number, count: number): number[] {
  const from = Math.floor((first * ROW_BYTES) / CHUNK);
  const to = Math.floor(((first + count) * ROW_BYTES - 1) / CHUNK);
  const out: number[] = [];
  for (let c = from; c <= to; c++) out.push(c);
  return out;
}

// A row's bytes from the chunks held: null while its chunk is not held, an
// empty row past the side's end.
export function rowBytes(row: number, size: number, chunks: ReadonlyMap<number, Uint8Array>): Uint8Array | null {
  const at = row * ROW_BYTES;
  if (at >= size) return new Uint8Array();
  const chunk = chunks.get(Math.floor(at / CHUNK));
  if (!chunk) return null;
  const from = at % CHUNK;
  return chunk.subarray(from, Math.min(from + ROW_BYTES, chunk.length));
}

export type Range = [number, number];

// Known ranges kept sorted by start, each once.
export function addRange(known: Range[], r: Range): Range[] {
  if (known.some((k) => k[0] === r[0])) return known;
  return [...known, r].sort((a, b) => a[0] - b[0]);
}

// The next known range after the current one (or after a byte offset when
// none is current), or null when none is known there.
export function nextKnown(known: Range[], current: Range | null, from: number): Range | null {
  const after = current ? current[1] : from;
  return known.find((k) => k[0] >= after) ?? null;
}

export function previousKnown(known: Range[], current: Range | null, from: number): Range | null {
  const before = current ? current[0] : from;
  for (let i = known.length - 1; i >= 0; i--) if (known[i][0] < before) return known[i];
  return null;
}

// What the step bar says: none at all, the change it is on (and that
// nothing follows it), or nothing after the place it stands.
export function stepStatus(same: boolean, current: Range | null, nothingAfter: number | null): string {
  if (same) return "The bytes are the same in both.";
  if (current) return `Change at ${offsetText(current[0])}, ${sizeText(current[1] - current[0])}${nothingAfter !== null && nothingAfter <= current[1] ? ". No more after it." : ""}`;
  if (nothingAfter !== null) return "No more changes after this.";
  return "";
}
