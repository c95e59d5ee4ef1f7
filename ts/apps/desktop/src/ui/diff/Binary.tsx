// Binary files and drawings of the diff view: images side by side with
// their sizes, a full-window viewer to look closer, and a byte-by-byte
// comparison that reads both blobs in chunks and steps from one differing
// range to the next.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { errorText, useApp } from "../../state/app";
import {
  addRange, byteRow, CHUNK, CHUNKS_KEPT, chunksFor, DRAWING_TYPE, firstShown, imageType, LARGEST_IMAGE, nextKnown, previousKnown,
  ROW_BYTES, ROW_HEIGHT, ROWS_ABOVE, ROWS_SHOWN, rowBytes, scrollFor, scrollHeight, sizeText, stepStatus, type Range,
} from "../../lib/bytes";
import type { FileDiff } from "../../lib/diffModel";

type Side = "old" | "new";
interface Bytes { size: number; bytes: Uint8Array }

// Reading a blob's bytes and finding where two blobs differ, when the
// program offers it.
function useByteSource(file: FileDiff, addr: Record<string, string>) {
  const app = useApp();
  const read = useCallback((blob: string, offset: number, length: number) =>
    app.backend.call<Bytes>("file_bytes", { ...addr, submodule: file.submodule, blob, offset, length }), [app.backend, addr, file.submodule]);
  const find = useCallback((from: number) =>
    app.backend.call<Range | null>("file_change", { ...addr, submodule: file.submodule, old: file.oldBlob, new: file.newBlob, from }),
  [app.backend, addr, file.submodule, file.oldBlob, file.newBlob]);
  return { offered: app.backend.offers("file_bytes"), read, canFind: app.backend.offers("file_change"), find };
}

const baseName = (p: string) => p.slice(p.lastIndexOf("/") + 1);
const sideBlob = (file: FileDiff, side: Side) => (side === "old" ? (file.op === "A" ? null : file.oldBlob) : (file.op === "D" ? null : file.newBlob));

// The binary file of a block: its images, or its bytes.
export function BinaryBlock({ file, addr, near }: { file: FileDiff; addr: Record<string, string>; near: boolean }) {
  const source = useByteSource(file, addr);
  const type = imageType(file.path);
  const [view, setView] = useState<"image" | "bytes">("image");
  // Drawn once the block has come near the view, and kept drawn.
  const [seen, setSeen] = useState(near);
  useEffect(() => { if (near) setSeen(true); }, [near]);
  if (!source.offered || (!sideBlob(file, "old") && !sideBlob(file, "new"))) return <p className="muted small binary-note">Binary file changed.</p>;
  if (!type) return <ByteCompare file={file} source={source} />;
  return (
    <div className="binary-block">
      <Toggles label="Show" value={view} onChange={setView} options={[["image", "Image"], ["bytes", "Bytes"]]} />
      {!seen ? null : view === "image"
        ? <ImagePair file={file} source={source} type={type} other="Show its bytes" onOther={() => setView("bytes")} />
        : <ByteCompare file={file} source={source} />}
    </div>
  );
}

// A drawing with stored versions: as images, or as its text lines.
export function DrawingToggle({ wantText, text, file, addr, near }: { wantText: boolean; text: ReactNode; file: FileDiff; addr: Record<string, string>; near: boolean }) {
  const source = useByteSource(file, addr);
  const [view, setView] = useState<"image" | "text">(wantText ? "text" : "image");
  useEffect(() => { if (wantText) setView("text"); }, [wantText]);
  if (!source.offered || (!sideBlob(file, "old") && !sideBlob(file, "new"))) return <>{text}</>;
  return (
    <div className="binary-block">
      <Toggles label="Show" value={view} onChange={setView} options={[["image", "Image"], ["text", "Text"]]} />
      {view === "text" ? text : near
        ? <ImagePair file={file} source={source} type={DRAWING_TYPE} other="Show its text" onOther={() => setView("text")} />
        : <p className="muted small binary-note">Drawing changed.</p>}
    </div>
  );
}

function Toggles<T extends string>({ label, value, onChange, options }: { label: string; value: T; onChange: (v: T) => void; options: [T, string][] }) {
  return (
    <div className="toggles row" role="group" aria-label={label}>
      {options.map(([v, name]) => (
        <button key={v} className={`chip-toggle small${value === v ? " on" : ""}`} aria-pressed={value === v} onClick={() => onChange(v)}>{name}</button>
      ))}
    </div>
  );
}

type Shown = { state: "loading" } | { state: "failed"; error: string } | { state: "large"; size: number } | { state: "ready"; url: string; size: number };
interface Natural { w: number; h: number }

// The two versions side by side, each read whole (up to 16 MiB) and shown
// from an object address of its bytes.
function ImagePair({ file, source, type, other, onOther }: {
  file: FileDiff; source: ReturnType<typeof useByteSource>; type: string; other: string; onOther: () => void;
}) {
  const sides = (["old", "new"] as Side[]).filter((s) => !!sideBlob(file, s));
  const [shown, setShown] = useState<Record<Side, Shown>>({ old: { state: "loading" }, new: { state: "loading" } });
  const [natural, setNatural] = useState<Partial<Record<Side, Natural | "broken">>>({});
  const [attempt, setAttempt] = useState(0);
  const [closer, setCloser] = useState<Side | null>(null);
  useEffect(() => {
    let alive = true;
    const made: string[] = [];
    setShown({ old: { state: "loading" }, new: { state: "loading" } });
    setNatural({});
    for (const side of sides) {
      source.read(sideBlob(file, side)!, 0, LARGEST_IMAGE).then((got) => {
        if (!alive) return;
        if (got.size > LARGEST_IMAGE) { setShown((s) => ({ ...s, [side]: { state: "large", size: got.size } })); return; }
        const url = objectAddress(got.bytes, type);
        if (url.startsWith("blob:")) made.push(url);
        setShown((s) => ({ ...s, [side]: { state: "ready", url, size: got.size } }));
      }, (e) => { if (alive) setShown((s) => ({ ...s, [side]: { state: "failed", error: errorText(e) } })); });
    }
    return () => { alive = false; made.forEach((u) => URL.revokeObjectURL(u)); };
  }, [source.read, file.oldBlob, file.newBlob, type, attempt]); // eslint-disable-line react-hooks/exhaustive-deps
  // Images that grow above the view while they load keep what is in view
  // where it was.
  const frame = useRef<HTMLDivElement>(null);
  const lastHeight = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = frame.current;
    if (!el) return;
    const h = el.getBoundingClientRect().height;
    const was = lastHeight.current;
    lastHeight.current = h;
    const scroller = el.closest(".diff-main");
    if (was === null || !scroller || h === was) return;
    if (el.getBoundingClientRect().bottom <= scroller.getBoundingClientRect().top) scroller.scrollTop += h - was;
  });
  const name = baseName(file.path);
  const ready = sides.filter((s) => shown[s].state === "ready" && natural[s] && natural[s] !== "broken");
  return (
    <div className="image-compare" ref={frame}>
      {sides.map((side) => {
        const s = shown[side];
        const n = natural[side];
        const caption = [side === "old" ? "Before" : "After", n && n !== "broken" ? `${n.w} × ${n.h}` : null, s.state === "ready" || s.state === "large" ? sizeText(s.size) : null]
          .filter(Boolean).join(" · ");
        return (
          <figure key={side} className="image-side">
            <div className="image-frame">
              {s.state === "loading" ? <p className="muted small">Loading…</p> : null}
              {s.state === "failed" ? <p className="error-text small">Could not load it: {s.error} <button className="link small" onClick={() => setAttempt((a) => a + 1)}>Try again</button></p> : null}
              {s.state === "large" || n === "broken" ? (
                <p className="muted small">{s.state === "large" ? `Too large to show as an image (${sizeText(s.size)}).` : "This image cannot be shown."}{" "}
                  <button className="link small" onClick={onOther}>{other}</button></p>
              ) : null}
              {s.state === "ready" && n !== "broken" ? (
                <button className="image-button" title="Look closer" aria-label={`Look closer at ${name}, ${side === "old" ? "before" : "after"}`} onClick={() => setCloser(side)}>
                  <img alt="" src={s.url} onLoad={(e) => { const i = e.currentTarget; setNatural((m) => ({ ...m, [side]: { w: i.naturalWidth, h: i.naturalHeight } })); }}
                    onError={() => setNatural((m) => ({ ...m, [side]: "broken" }))} />
                </button>
              ) : null}
            </div>
            <figcaption className="small muted">{caption}</figcaption>
          </figure>
        );
      })}
      {closer ? createPortal(
        <ImageViewer name={name} images={ready.map((side) => ({ side, url: (shown[side] as { url: string }).url, natural: natural[side] as Natural }))}
          start={closer} onClose={() => setCloser(null)} />, document.body,
      ) : null}
    </div>
  );
}

// An object address of the bytes with the image type, else a data address.
function objectAddress(bytes: Uint8Array, type: string): string {
  try {
    return URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
  } catch {
    let s = "";
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return `data:${type};base64,${btoa(s)}`;
  }
}

// The image viewer: one image over the whole window, fitted or at full
// size, panned by dragging; Escape closes, the arrows pick before or after.
function ImageViewer({ name, images, start, onClose }: {
  name: string; images: { side: Side; url: string; natural: Natural }[]; start: Side; onClose: () => void;
}) {
  const [side, setSide] = useState<Side>(images.some((i) => i.side === start) ? start : images[0]?.side ?? start);
  const [full, setFull] = useState(false);
  const stage = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState({ w: 0, h: 0 });
  const image = images.find((i) => i.side === side) ?? images[0];
  const drag = useRef<{ x: number; y: number; left: number; top: number; moved: number } | null>(null);
  const dragged = useRef(false);
  useLayoutEffect(() => {
    const el = stage.current;
    if (!el) return;
    const measure = () => setBox({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const seen = new ResizeObserver(measure);
    seen.observe(el);
    return () => seen.disconnect();
  }, []);
  const scale = image && box.w && box.h ? Math.min(1, box.w / image.natural.w, box.h / image.natural.h) : 1;
  const scaledDown = scale < 1;
  const toggle = (at?: { x: number; y: number }) => {
    if (!scaledDown && !full) return;
    const el = stage.current;
    if (!full && el && at && image) {
      // The clicked point stays under the pointer at full size.
      const r = el.getBoundingClientRect();
      const shownW = image.natural.w * scale;
      const shownH = image.natural.h * scale;
      const px = (at.x - r.left - (r.width - shownW) / 2) / scale;
      const py = (at.y - r.top - (r.height - shownH) / 2) / scale;
      setFull(true);
      requestAnimationFrame(() => { el.scrollLeft = px - (at.x - r.left); el.scrollTop = py - (at.y - r.top); });
      return;
    }
    setFull(!full);
  };
  // The viewer takes the keys before anything else on the page.
  const given = useRef<Element | null>(null);
  useEffect(() => {
    given.current = document.activeElement;
    dialog.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      e.stopImmediatePropagation();
      if (e.key === "Escape") { e.preventDefault(); onClose(); }
      else if (e.key === "ArrowLeft" && images.length > 1) { e.preventDefault(); setSide(images[0].side); }
      else if (e.key === "ArrowRight" && images.length > 1) { e.preventDefault(); setSide(images[images.length - 1].side); }
      else if (e.key === " " && !(document.activeElement instanceof HTMLButtonElement)) { e.preventDefault(); stageToggle.current(); }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      if (given.current instanceof HTMLElement) given.current.focus();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  const stageToggle = useRef(() => toggle());
  stageToggle.current = () => toggle();
  if (!image) return null;
  const label = `${name}, ${side === "old" ? "before" : "after"}`;
  return (
    <div className="image-viewer" role="dialog" aria-modal="true" aria-label={label} tabIndex={-1} ref={dialog}>
      <div className="image-viewer-bar row">
        <b className="file-name">{name}</b>
        {images.length > 1 ? (
          <div className="toggles row" role="group" aria-label="Which version">
            {images.map((i) => <button key={i.side} className={`chip-toggle small${i.side === side ? " on" : ""}`} aria-pressed={i.side === side}
              onClick={() => setSide(i.side)}>{i.side === "old" ? "Before" : "After"}</button>)}
          </div>
        ) : null}
        <span className="muted small">{image.natural.w} × {image.natural.h}{!full && scaledDown ? `, shown at ${Math.round(scale * 100)}%` : ""}</span>
        <span className="grow" />
        <button className="small" disabled={!scaledDown && !full} onClick={() => toggle()}>{full ? "Fit" : "Full size"}</button>
        <button className="icon" aria-label="Close" title="Close (Esc)" onClick={onClose}>×</button>
      </div>
      <div className={`image-stage${full ? " full" : ""}`} ref={stage}
        onPointerDown={(e) => {
          dragged.current = false;
          if (!full || e.button !== 0 || !stage.current) return;
          drag.current = { x: e.clientX, y: e.clientY, left: stage.current.scrollLeft, top: stage.current.scrollTop, moved: 0 };
          stage.current.setPointerCapture(e.pointerId);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d || !stage.current) return;
          d.moved = Math.abs(e.clientX - d.x) + Math.abs(e.clientY - d.y);
          if (d.moved > 3) dragged.current = true;
          stage.current.scrollLeft = d.left - (e.clientX - d.x);
          stage.current.scrollTop = d.top - (e.clientY - d.y);
        }}
        onPointerUp={() => { drag.current = null; }}
        onClick={(e) => {
          if (dragged.current) { dragged.current = false; return; }
          if (e.target === e.currentTarget) onClose();
        }}>
        <img src={image.url} alt={label} draggable={false}
          title={full ? "Click to fit, drag to pan" : scaledDown ? "Click for full size" : undefined}
          style={full ? { width: image.natural.w, height: image.natural.h } : { width: image.natural.w * scale, height: image.natural.h * scale }}
          onClick={(e) => { e.stopPropagation(); if (dragged.current) { dragged.current = false; return; } toggle({ x: e.clientX, y: e.clientY }); }} />
      </div>
    </div>
  );
}

// The bytes of a binary file: the new side (or the old one), compared with
// the other at the same offsets, read in chunks as they come into view.
function ByteCompare({ file, source }: { file: FileDiff; source: ReturnType<typeof useByteSource> }) {
  const has = { old: sideBlob(file, "old"), new: sideBlob(file, "new") };
  const comparing = !!has.old && !!has.new;
  const stepping = comparing && source.canFind;
  const [side, setSide] = useState<Side>(has.new ? "new" : "old");
  const [sizes, setSizes] = useState<Partial<Record<Side, number>>>({});
  const chunks = useRef<Record<Side, Map<number, Uint8Array>>>({ old: new Map(), new: new Map() });
  const asked = useRef<Record<Side, Set<number>>>({ old: new Set(), new: new Set() });
  const [failure, setFailure] = useState<string | null>(null);
  const [held, setHeld] = useState(0);
  const [top, setTop] = useState(0);
  const view = useRef<HTMLDivElement>(null);

  const readChunk = useCallback((s: Side, c: number) => {
    const blob = has[s];
    if (!blob || asked.current[s].has(c)) return;
    asked.current[s].add(c);
    source.read(blob, c * CHUNK, CHUNK).then((got) => {
      const kept = chunks.current[s];
      kept.set(c, got.bytes);
      while (kept.size > CHUNKS_KEPT) {
        const oldest = kept.keys().next().value as number;
        kept.delete(oldest);
        asked.current[s].delete(oldest);
      }
      setSizes((z) => (z[s] === got.size ? z : { ...z, [s]: got.size }));
      setHeld((n) => n + 1);
    }, (e) => { setFailure(errorText(e)); });
  }, [source, has.old, has.new]); // eslint-disable-line react-hooks/exhaustive-deps
  // The first chunk of each side tells its size.
  const [attempt, setAttempt] = useState(0);
  useEffect(() => { (["old", "new"] as Side[]).forEach((s) => readChunk(s, 0)); }, [readChunk, attempt]);
  const known = (["old", "new"] as Side[]).filter((s) => has[s]).every((s) => sizes[s] !== undefined);
  const rows = known ? Math.ceil(Math.max(sizes.old ?? 0, sizes.new ?? 0) / ROW_BYTES) : 0;
  const first = firstShown(top, rows);
  const count = Math.min(rows, ROWS_SHOWN);
  // 60 ms after the first row shown changes, the chunks under it are read.
  useEffect(() => {
    if (!known || failure) return;
    const t = setTimeout(() => {
      for (const c of chunksFor(first.row, count + 1)) (["old", "new"] as Side[]).forEach((s) => readChunk(s, c));
    }, 60);
    return () => clearTimeout(t);
  }, [first.row, known, count, failure, readChunk]);

  // Stepping through the differing ranges.
  const [ranges, setRanges] = useState<Range[]>([]);
  const [current, setCurrent] = useState<Range | null>(null);
  const [nothingAfter, setNothingAfter] = useState<number | null>(null);
  const [same, setSame] = useState(false);
  const [looking, setLooking] = useState(false);
  const goTo = (r: Range) => {
    setCurrent(r);
    const row = Math.max(0, Math.floor(r[0] / ROW_BYTES) - ROWS_ABOVE);
    const y = scrollFor(row, rows);
    if (view.current) view.current.scrollTop = y;
    setTop(y);
  };
  const ask = async (from: number, opening: boolean) => {
    setLooking(true);
    try {
      const r = await source.find(from);
      if (r) { setRanges((k) => addRange(k, r)); goTo(r); } else if (opening) setSame(true); else setNothingAfter(from);
    } catch (e) { setFailure(errorText(e)); } finally { setLooking(false); }
  };
  const firstAsked = useRef(false);
  useEffect(() => {
    if (!stepping || !known || firstAsked.current) return;
    firstAsked.current = true;
    void ask(0, true);
  }, [stepping, known]); // eslint-disable-line react-hooks/exhaustive-deps
  const fromHere = (first.row + ROWS_ABOVE) * ROW_BYTES;
  const onRange = current;
  const next = () => {
    const k = nextKnown(ranges, onRange, fromHere);
    if (k) { goTo(k); return; }
    const from = onRange ? onRange[1] : fromHere;
    if (nothingAfter !== null && nothingAfter <= from) return;
    void ask(from, false);
  };
  const previous = () => { const k = previousKnown(ranges, onRange, fromHere); if (k) goTo(k); };
  const nothingFollows = onRange ? !nextKnown(ranges, onRange, fromHere) && nothingAfter !== null && nothingAfter <= onRange[1] : nothingAfter !== null;
  const status = stepStatus(same, onRange, nothingFollows ? (onRange ? onRange[1] : nothingAfter) : null);

  const retry = () => {
    setFailure(null);
    asked.current = { old: new Set(chunks.current.old.keys()), new: new Set(chunks.current.new.keys()) };
    if (stepping && !ranges.length && !same) firstAsked.current = false;
    setAttempt((a) => a + 1);
  };
  const name = baseName(file.path);
  const drawn = useMemo(() => {
    const out: { row: number; shown: ReturnType<typeof byteRow>; other: Uint8Array | null }[] = [];
    if (!known) return out;
    const otherSide: Side = side === "new" ? "old" : "new";
    for (let r = first.row; r < Math.min(rows, first.row + count + 1); r++) {
      const mine = rowBytes(r, sizes[side] ?? 0, chunks.current[side]);
      const theirs = comparing ? rowBytes(r, sizes[otherSide] ?? 0, chunks.current[otherSide]) : null;
      out.push({ row: r, shown: byteRow(r, mine, theirs, comparing && theirs !== null), other: theirs });
    }
    return out;
  }, [known, first.row, rows, count, side, sizes, held, comparing]); // eslint-disable-line react-hooks/exhaustive-deps
  const kind = side === "new" ? "add" : "del";
  return (
    <div className="byte-compare">
      <p className="small muted">{!known ? null : comparing ? `${sizeText(sizes.old ?? 0)} → ${sizeText(sizes.new ?? 0)}, compared at the same offsets.` : sizeText(sizes[side] ?? 0)}</p>
      {comparing ? (
        <div className="byte-nav row">
          <Toggles label="Which version" value={side} onChange={setSide} options={[["old", "Before"], ["new", "After"]]} />
          {stepping ? (
            <>
              <button className="small" disabled={looking || !known} onClick={previous}>Previous change</button>
              <button className="small" disabled={looking || !known} onClick={next}>{looking ? "Looking…" : "Next change"}</button>
            </>
          ) : null}
          {status ? <span className="small" role="status">{status}</span> : null}
        </div>
      ) : null}
      {failure ? <p className="error-text small">Could not load the bytes: {failure} <button className="link small" onClick={retry}>Try again</button></p> : null}
      {!known && !failure ? <p className="muted small">Loading…</p> : null}
      {known ? (
        <div className="byte-view" ref={view} tabIndex={0} role="region" aria-label={`The bytes of ${name}`}
          style={{ height: count * ROW_HEIGHT }} onScroll={(e) => setTop(e.currentTarget.scrollTop)}>
          <div style={{ height: scrollHeight(rows), position: "relative" }}>
            <div className="byte-rows" style={{ transform: `translateY(${top - first.within}px)` }}>
              {drawn.map(({ row, shown, other }) => {
                const marked = comparing ? shown.any : true;
                const tip = comparing && shown.any && other ? `${side === "new" ? "Before" : "After"}: ${Array.from(other, (b) => b.toString(16).padStart(2, "0")).join(" ")}` : undefined;
                return (
                  <div key={row} className={`byte-row ${marked ? kind : "ctx"}`} title={tip}>
                    <span className="byte-offset">{shown.offset}</span>{"  "}
                    <span className="byte-hex">{shown.cells.map((c, i) => (
                      <span key={i}>{i === 8 ? "  " : i ? " " : ""}<span className={shown.differs[i] ? "byte-diff" : undefined}>{c}</span></span>
                    ))}</span>{"  "}
                    <span className="byte-text">{shown.text}</span>
                  </div>
                );
              })}
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}

