// The context map: one place at a time as a large frame holding its cards
// in level bands, the places that use it in a column on its left and those
// it uses on its right. Double-click goes into a card, "↑" up a level.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ArchitectureView, Finding, Mode } from "../../lib/architecture";
import type { Level, Link, Node } from "../../lib/archGroups";
import { compared, factsOf, fitsChars, kindWord, shortFacts, shortName, shortOther } from "../../lib/archCards";
import { Tracks, bundles, joinedAtBottom, kindKey, labelWidth, layOut, lineLook, pathText, placeLabels, routeAll, type Box, type LabelWant, type Layout, type Pt } from "../../lib/archLayout";
import {
  BESIDE_H, BESIDE_W, FrameTree, besideCards, frameAround, lineLit, mapLevel, pushColumns, besideLine, frameCapacity, frameLines, frameNote, LETTER_X, NAME_X, mapCardLook, mapCardSize, mapLayerNames, mapEdges, mapStereotype, memberChanges, outerPoints, whereText,
  type Beside, type Frame, type MapLink,
} from "../../lib/archMap";
import type { ArchPlace } from "../../lib/archPlace";
import { FirstPressed, useCanvas, useFirstPress, useGlide } from "./archCanvas";
import { Badge } from "./ArchBadge";
import { Arrowheads, BundleRuns, CardShell, ChangeLetter, Legend, Minimap, Pill, arrowEnd, miniLetter, useStoredLegend } from "./ArchLayers";
import { boxInSight, canvasKey, clampCamera, fitGrown, LEGEND_ROOM, lineCamera, type Camera } from "../../lib/archCamera";

const TOP_PAD = 34;
const BOTTOM_PAD = 16;
const COLUMN_GAP = 120;

// The picked card, its level, and where its way (the side panel's button) goes.
export interface MapPick { card: Node; level: Level; into: Partial<ArchPlace> | null }

export function ContextMap({ view, inside, module, place, rootName, mode, note = "", findings, listed, names, picked, marked, pickedFinding, target, onGo, onPick, onBack, onPickFinding }: {
  view: ArchitectureView; inside: ArchitectureView | null; module: string | null; place: ArchPlace; rootName: string; mode: Mode;
  // The lines (one text, "\n" between them) drawn centred in the frame when
  // it holds no cards.
  note?: string; findings: boolean;
  listed: Finding[]; names: Map<string, string>; picked: string | null; marked: string[]; pickedFinding: Finding | null; target?: { id: string } | null;
  onGo: (to: Partial<ArchPlace>) => void; onPick: (pick: MapPick | null) => void; onBack?: () => void; onPickFinding: (f: Finding) => void;
}) {
  const { canvas, size } = useCanvas();
  const press = useFirstPress();
  const [hover, setHover] = useState<string | null>(null);
  const [tip, setTip] = useState<{ x: number; y: number; text: string } | null>(null);
  const [cam, setCamAt] = useState<Camera>({ x: 0, y: 0, k: 1 });
  // Every camera keeps the whole in view.
  const setCam = (to: Camera | ((c: Camera) => Camera)) => setCamAt((c) => {
    const next = typeof to === "function" ? to(c) : to;
    return size.w > 0 && size.h > 0 ? clampCamera(next, whole, size.w, size.h) : next;
  });
  // The cards' looks follow the camera once it has rested 120 ms.
  const [rested, setRested] = useState(cam);
  useEffect(() => { const t = setTimeout(() => setRested(cam), 120); return () => clearTimeout(t); }, [cam]);
  const [dragging, setDragging] = useState(false);
  const moved = useRef(false);

  const tree = useMemo(() => new FrameTree({ view, rootName, module, inside }), [view, rootName, module, inside]);
  const focus = useMemo(() => tree.focusOf(place), [tree, place]);
  const kids = useMemo(() => tree.children(focus), [tree, focus]);
  const edges = useMemo(() => mapEdges(view, module, inside), [view, module, inside]);
  const lines = useMemo(() => frameLines(tree, focus, edges), [tree, focus, edges]);
  const besideBase = useMemo(() => besideCards(lines, focus.uid), [lines, focus]);
  const columns = (besideBase.some((b) => b.column === "usedBy") ? 1 : 0) + (besideBase.some((b) => b.column === "uses") ? 1 : 0);
  const capacity = frameCapacity(size.w, columns);

  // The frame's cards laid out in bands (or a plain grid when the bands would be too narrow).
  const geo = useMemo(() => {
    const kidNodes = kids.map((k) => k.node);
    const sized = kidNodes.map((n) => {
      const widest = Math.max(...(["before", "after", "diff"] as Mode[]).map((m) => factsOf(n, m).text.length));
      return { id: n.id, level: n.level, ...mapCardSize(n, widest) };
    });
    const nameW = focus.node.name.length * 7.2 + 130;
    const noteLines = kids.length || !note ? [] : note.split("\n");
    const empty = frameNote(noteLines);
    const around = (l: Layout) => frameAround(l, kids.length ? nameW : empty.w);
    // Bands span the frame's inner width; in the layout's units here.
    const bandsOf = (l: Layout): Box[] => { const f = around(l); return l.bands.map((b) => ({ x: 16 - f.ox, y: b.y - 6, w: f.w - 32, h: b.h })); };
    const levelOf = new Map(kidNodes.map((n) => [n.id, n.level]));
    const joined = (l: Layout) => l.bands.length > 0 && joinedAtBottom(l.bands, lines.inner, (id) => levelOf.get(id));
    // The layer names are obstacles the inner lines keep off, placed from the
    // layout before routing spreads it, at any zoom.
    const laid = layOut(sized, lines.inner, capacity);
    let layout: Layout = routeAll(laid, lines.inner, mapLayerNames(bandsOf(laid), joined(laid)).map((n) => n.box));
    if (layout.width < layout.height / 4 && sized.length > capacity) layout = grid(sized, capacity, kidNodes);
    const { w, ox } = around(layout);
    const h = kids.length ? layout.height + TOP_PAD + BOTTOM_PAD : empty.h;
    const bands = bandsOf(layout).map((b) => ({ ...b, x: b.x + ox, y: b.y + TOP_PAD }));
    return { layout, w, h, ox, oy: TOP_PAD, bands, joined: joined(layout), noteLines, noteYs: empty.ys };
  }, [kids, lines.inner, capacity, focus, note]);

  // The columns follow the camera down a tall frame once it rests.
  const besides = useMemo(() => pushColumns(besideBase, geo.h, rested), [besideBase, geo.h, rested]);
  const frameBox: Box = { x: 0, y: 0, w: geo.w, h: geo.h };
  const besideBox = (b: Beside): Box => ({ x: b.column === "usedBy" ? -COLUMN_GAP - BESIDE_W : geo.w + COLUMN_GAP, y: b.y, w: BESIDE_W, h: BESIDE_H });
  const childBox = (id: string): Box | null => {
    const b = geo.layout.boxes.get(id);
    return b ? { x: b.x + geo.ox, y: b.y + geo.oy, w: b.w, h: b.h } : null;
  };

  // Outer and fan lines: out of the leaving card's side, along a rail 20
  // outside the beside card, into its side.
  const outerRoutes = useMemo(() => {
    const perColumn = new Map<string, number>();
    const order = (col: Beside["column"]) => besides.filter((b) => b.column === col);
    for (const col of ["uses", "usedBy"] as const) order(col).forEach((b, i) => perColumn.set(`${col}:${b.frame.uid}`, i));
    const tracks = new Tracks();
    const cards = [...geo.layout.boxes.keys()].map(childBox).filter((b): b is Box => !!b);
    const rows = geo.layout.rows.map((r) => ({ top: r.top + geo.oy, bottom: r.bottom + geo.oy }));
    const route = (l: Link & { beside: string }, fromChild: string | null) => {
      const towardsUses = l.from === focus.uid || (fromChild !== null && l.from === fromChild);
      const col: Beside["column"] = towardsUses ? "uses" : "usedBy";
      const b = besides.find((x) => x.frame.uid === l.beside && x.column === col);
      if (!b) return null;
      const bb = besideBox(b);
      const n = order(col).length;
      const i = perColumn.get(`${col}:${b.frame.uid}`) ?? 0;
      const spread = Math.min(6, 36 / (n + 1));
      const leave = fromChild ? childBox(kids.find((k) => k.uid === fromChild)?.node.id ?? "") : frameBox;
      if (!leave) return null;
      const rail = col === "uses" ? bb.x - 20 - (fromChild ? spread * (i + 1) : 0) : bb.x + bb.w + 20 + (fromChild ? spread * (i + 1) : 0);
      Object.assign(tracks, { key: kindKey(l), a: l.from, b: l.to });
      const pts: Pt[] = outerPoints({ leave, frame: !fromChild, towardsUses, beside: bb, rail }, cards, rows, tracks);
      tracks.add(pts);
      // A line into the frame's column starts at the beside card.
      const points = towardsUses ? pts : [...pts].reverse();
      return { line: l, points, ...pathText(points), beside: b.frame.uid, child: fromChild };
    };
    return {
      outer: lines.outer.map((l) => route(l, null)).filter((r): r is NonNullable<typeof r> => !!r),
      fan: lines.fan.map((l) => route(l, l.child)).filter((r): r is NonNullable<typeof r> => !!r),
    };
  }, [lines, besides, focus, kids, geo]); // eslint-disable-line react-hooks/exhaustive-deps

  // The settled fit: the frame and the beside cards in the canvas, zoom within 0.7 and 1.
  const whole = useMemo(() => {
    const boxes = [{ ...frameBox, y: frameBox.y - 24, h: frameBox.h + 24 }, ...besideBase.map((b) => { const x = besideBox(b); return { ...x, y: x.y - 24, h: x.h + 44 }; })];
    const x0 = Math.min(...boxes.map((b) => b.x)), y0 = Math.min(...boxes.map((b) => b.y));
    const x1 = Math.max(...boxes.map((b) => b.x + b.w)), y1 = Math.max(...boxes.map((b) => b.y + b.h));
    return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
  }, [geo, besideBase]); // eslint-disable-line react-hooks/exhaustive-deps
  const settled = (entire: boolean): Camera => {
    const roomH = size.h - 64;
    let k = Math.min(1, Math.max(0.7, Math.min((size.w - 48) / whole.w, (roomH - 48) / whole.h)));
    if (entire) k = Math.min(k, (size.w - 48) / whole.w, (size.h - 40 - 48) / whole.h);
    const fitsX = whole.w * k <= size.w - 24;
    const fitsY = whole.h * k <= roomH;
    const x = fitsX ? (size.w - whole.w * k) / 2 - whole.x * k : 12 - whole.x * k;
    const y = (fitsY ? 52 + (roomH - whole.h * k) / 2 : entire ? 64 : 64) - whole.y * k;
    return { x, y, k };
  };
  const zoomRange = () => {
    const s = settled(false).k, e = settled(true).k;
    return [Math.min(s / 2, e), Math.max(4, 4 * s)] as const;
  };
  // Hidden by default unless the whole fits the canvas at the settled zoom
  // with the legend's room at its bottom left, so that it covers no card.
  const [legend, setLegendShown] = useStoredLegend();
  const fits = (() => { const k = settled(false).k; return whole.w * k <= size.w - 48 && whole.h * k <= size.h - 40 - 48 - LEGEND_ROOM; })();
  const legendShown = legend ?? fits;
  const frameKey = `${focus.uid}:${kids.length}:${Math.round(geo.w)}x${Math.round(geo.h)}`;
  useLayoutEffect(() => { moved.current = false; setCam(settled(false)); }, [frameKey]); // eslint-disable-line react-hooks/exhaustive-deps
  useLayoutEffect(() => { if (!moved.current) setCam(settled(false)); }, [size.w, size.h]); // eslint-disable-line react-hooks/exhaustive-deps

  const zoomAt = (factor: number, px: number, py: number) => {
    moved.current = true;
    setCam((c) => {
      const [lo, hi] = zoomRange();
      const k = Math.min(hi, Math.max(lo, c.k * factor));
      const r = k / c.k;
      return { k, x: px - (px - c.x) * r, y: py - (py - c.y) * r };
    });
  };
  const { glide } = useGlide(cam, setCam, size.w, size.h);
  const fitBoxes = (boxes: Box[], grow: number) => {
    const to = fitGrown(boxes, grow, size.w, size.h, zoomRange());
    if (!to) return;
    moved.current = true;
    glide(to, 340);
  };

  // Which frames a module or entry id falls in, for badges, lit lines and the picked finding.
  const holderOf = useMemo(() => {
    const cache = new Map<string, Set<string>>();
    return (id: string) => {
      let s = cache.get(id);
      if (!s) cache.set(id, s = new Set(tree.pathOf(id).map((f) => f.uid)));
      return s;
    };
  }, [tree]);
  const within = (uid: string, ids: string[]) => ids.some((id) => holderOf(id).has(uid));
  const badgeOf = (uid: string) => listed.filter((f) => within(uid, [...f.modules, ...(f.nodes ?? [])]));
  const pickedFrame = picked ? (kids.find((k) => k.node.id === picked) ?? besides.find((b) => b.frame.node.id === picked)?.frame ?? null) : null;
  // The cards' one keyboard stop: the picked card where it is drawn, else
  // the first card drawn.
  const drawnKids = kids.filter((k) => !!childBox(k.node.id));
  const pickedDrawn = !!picked && (drawnKids.some((k) => k.node.id === picked) || besides.some((b) => b.frame.node.id === picked));
  const stopCard = pickedDrawn ? picked : drawnKids[0]?.node.id ?? besides[0]?.frame.node.id ?? null;
  const stopBeside = besides.find((b) => b.frame.node.id === stopCard && !drawnKids.some((k) => k.node.id === stopCard)) ?? null;
  // A card the keyboard goes to comes into sight whole, the zoom kept.
  const intoView = (b: Box) => setCam((c) => {
    const to = boxInSight(c, b, size.w, size.h);
    if (to !== c) moved.current = true;
    return to;
  });
  const markedFrames = marked.length ? new Set(marked.flatMap((id) => [...holderOf(id)])) : null;
  // A picked finding's frames, or a card picked in a list, come into view
  // in a glide: their boxes grown by a tenth of their size, a single box by
  // its whole size.
  const glideToFrames = (uids: Set<string>) => {
    let boxes = [
      ...kids.filter((k) => uids.has(k.uid)).map((k) => childBox(k.node.id)),
      ...besides.filter((b) => uids.has(b.frame.uid)).map((b) => besideBox(b)),
    ].filter((b): b is Box => !!b);
    if (!boxes.length && uids.has(focus.uid)) boxes = [frameBox];
    if (boxes.length) fitBoxes(boxes, boxes.length === 1 ? 1 : 0.1);
  };
  const markedKey = markedFrames ? [...markedFrames].sort().join("\u0000") : "";
  useEffect(() => { if (markedFrames) glideToFrames(markedFrames); }, [markedKey]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => { if (target?.id) glideToFrames(holderOf(target.id)); }, [target]); // eslint-disable-line react-hooks/exhaustive-deps
  const frameOf = (end: string) => tree.get(end) ?? kids.find((k) => k.node.id === end);
  const lit = (l: Link) => lineLit(l as MapLink, frameOf, (uid, id) => holderOf(id).has(uid), pickedFrame, markedFrames);
  const hoverFrame = hover ? (kids.find((k) => k.uid === hover) ?? besides.find((b) => b.frame.uid === hover)?.frame ?? null) : null;
  const hot = (from: string, to: string) => !!hoverFrame && (from === hoverFrame.uid || to === hoverFrame.uid || from === hoverFrame.node.id || to === hoverFrame.node.id);
  const shownFan = outerRoutes.fan.filter((r) => lit(r.line) || (hoverFrame && r.child === hoverFrame.uid) || (pickedFrame && r.child === pickedFrame.uid));
  const fanReach = new Set(shownFan.map((r) => r.beside));
  const shownOuter = outerRoutes.outer.filter((r) => !fanReach.has(r.beside));
  // Shown outer lines of one kind sharing a track run together; unchanged
  // ones show one count on their fullest run instead of their own.
  const outerShown = [...shownOuter, ...shownFan].map((r) => ({ ...r, key: kindKey(r.line), bundled: false }));
  const outerBundles = bundles(outerShown);
  // The far ends of the pointed card's lines.
  const reach = new Set<string>();
  if (hoverFrame) {
    for (const l of [...geo.layout.routes, ...outerShown].map((r) => r.line)) {
      if (hot(l.from, l.to)) for (const end of [l.from, l.to]) if (end !== hoverFrame.uid && end !== hoverFrame.node.id) reach.add(end);
    }
  }
  const reaches = (f: Frame) => reach.has(f.uid) || reach.has(f.node.id);
  // Label spots: the inner lines' first, then the outer and fan lines', off
  // the cards and the labels placed before.
  const labels = useMemo(() => {
    const inner = geo.layout.routes.map((r) => ({ ...r, points: r.points.map((p) => ({ x: p.x + geo.ox, y: p.y + geo.oy })), mid: { x: r.mid.x + geo.ox, y: r.mid.y + geo.oy } }));
    const all = [...inner, ...outerShown];
    const wants: LabelWant[] = [];
    const texts = new Map<string, { text: string; w: number; cls: string }>();
    all.forEach((r, i) => {
      const look = lineLook(r.line, mode, findings);
      const text = look.label ?? (r.line.count > 1 && !r.bundled ? String(r.line.count) : null);
      if (text === null) return;
      wants.push({ id: `l${i}`, points: r.points, w: labelWidth(look.label, r.line.count), mid: r.mid });
      texts.set(`l${i}`, { text, w: look.label ? text.length * 6.6 + 16 : 10 + 7 * text.length, cls: `arch-edge-label ${look.labelTone ?? look.tone}${look.label ? "" : " arch-count"}` });
    });
    const shift = (p: Pt, dx: number, dy: number) => ({ x: p.x + dx, y: p.y + dy });
    const marks = [...geo.layout.bundles.map((b) => [b, geo.ox, geo.oy] as const), ...outerBundles.map((b) => [b, 0, 0] as const)];
    marks.forEach(([b, dx, dy], i) => b.marks.forEach((m, j) => {
      const run = b.runs.find((x) => Math.abs((x.a.x + x.b.x) / 2 - m.at.x) < 0.01 && Math.abs((x.a.y + x.b.y) / 2 - m.at.y) < 0.01);
      const text = String(m.count);
      wants.push({ id: `b${i}:${j}`, points: run ? [shift(run.a, dx, dy), shift(run.b, dx, dy)] : [shift(m.at, dx, dy)], w: labelWidth(null, m.count, true), mid: shift(m.at, dx, dy) });
      texts.set(`b${i}:${j}`, { text, w: 10 + 7 * text.length, cls: "arch-edge-label arch-count" });
    }));
    const cards = [...kids.map((k) => childBox(k.node.id)), ...besides.map(besideBox)].filter((b): b is Box => !!b);
    const spots = placeLabels(wants, cards, mapLayerNames(geo.bands, geo.joined).map((n) => n.box), all.map((r) => r.points));
    return [...texts].map(([id, t]) => ({ id, at: spots.get(id)!, ...t }));
  }, [geo, outerShown, outerBundles, mode, findings, kids, besides]); // eslint-disable-line react-hooks/exhaustive-deps

  const down = useRef<{ x: number; y: number; cx: number; cy: number; on: boolean; id: number } | null>(null);
  const dragged = useRef(false);
  const cmp = compared(mode);
  const nameOf = (f: Frame) => f.node.name;
  const where = (pickedFrame && pickedFrame !== focus ? pickedFrame : null) ?? (hoverFrame && hoverFrame !== focus ? hoverFrame : null);
  const pickWith = (f: Frame | null) => {
    if (!f) { onPick(null); return; }
    const ids = [...view.modules.map((m) => m.id), ...(inside?.modules ?? []).map((m) => m.id)];
    const level = mapLevel(tree, kids, besides.map((b) => b.frame), lines, ids);
    onPick({ card: f.node, level, into: f.into });
  };
  const goInto = (f: Frame) => {
    if (f.into) onGo(f.into);
  };
  const up = focus.parent;
  const scale = cam.k;
  const lineTip = (l: Link, e: React.MouseEvent) => {
    const r = canvas.current!.getBoundingClientRect();
    const fromF = tree.get(l.from) ?? kids.find((k) => k.node.id === l.from);
    const toF = tree.get(l.to) ?? kids.find((k) => k.node.id === l.to);
    const verb = l.kind === "inherits" ? "extends" : l.kind === "implements" ? "implements" : l.kind === "uses" ? "uses" : "depends on";
    const text = `${fromF ? whereText(fromF, nameOf) || fromF.node.name : l.from} ${verb} ${toF ? whereText(toF, nameOf) || toF.node.name : l.to}${l.count > 1 ? `, ${l.count} times` : ""}`;
    let x = e.clientX - r.left + 14, y = e.clientY - r.top + 16;
    x = Math.min(x, r.width - 330);
    if (y > r.height - 80) y = e.clientY - r.top - 60;
    setTip({ x, y, text });
  };
  const clickLine = (a: string, b: string) => {
    const boxOf = (id: string): Box | null => {
      if (id === focus.uid) return frameBox;
      const c = kids.find((k) => k.uid === id || k.node.id === id);
      if (c) return childBox(c.node.id);
      const bs = besides.find((x) => x.frame.uid === id);
      return bs ? besideBox(bs) : null;
    };
    const to = lineCamera([boxOf(a), boxOf(b)].filter((x): x is Box => !!x), cam, size.w, size.h, zoomRange());
    if (!to) return;
    moved.current = true;
    glide(to, 340);
  };

  const drawLine = (key: string, l: Link, path: string, cls: string, from: string, to: string) => {
    const look = lineLook(l, mode, findings);
    const dash = look.dash === "dashed" ? "5 4" : look.dash === "dotted" ? "2 4" : undefined;
    return (
      <g key={key} className={`arch-map-line${hot(from, to) ? " pointed" : ""}`}>
        <path d={path} className={`arch-edge ${look.tone}${look.quiet ? " quiet" : ""}${lit(l) ? " lit" : ""}${hot(from, to) ? " hot" : ""} ${cls}`}
          strokeDasharray={dash} markerEnd={arrowEnd("arch-map-arrow", l, look.tone)} data-from={from} data-to={to} />
        <path d={path} className="arch-map-line-hit" onMouseMove={(e) => lineTip(l, e)} onMouseLeave={() => setTip(null)}
          onClick={(e) => { e.stopPropagation(); clickLine(from, to); }} />
      </g>
    );
  };

  return (
    <div ref={canvas} className={`arch-canvas arch-map${dragging ? " dragging" : ""}`} tabIndex={0}
      aria-label="Where you are, in its context: drag to move, wheel or + and − to zoom, 0 to fit"
      onWheel={(e) => { const r = canvas.current!.getBoundingClientRect(); zoomAt(Math.exp(-0.0015 * e.deltaY), e.clientX - r.left, e.clientY - r.top); }}
      onPointerDown={(e) => { if (e.button !== 0) return; (e.currentTarget as HTMLElement).focus(); down.current = { x: e.clientX, y: e.clientY, cx: cam.x, cy: cam.y, on: false, id: e.pointerId }; dragged.current = false; }}
      onPointerMove={(e) => {
        const d = down.current;
        if (!d) return;
        const dx = e.clientX - d.x, dy = e.clientY - d.y;
        if (!d.on && Math.hypot(dx, dy) > 3) { d.on = true; dragged.current = true; setDragging(true); canvas.current?.setPointerCapture(d.id); }
        if (d.on) { moved.current = true; setCam((c) => ({ ...c, x: d.cx + dx, y: d.cy + dy })); }
      }}
      onPointerUp={() => { down.current = null; setDragging(false); }} onPointerCancel={() => { down.current = null; setDragging(false); }}
      onKeyDown={(e) => {
        const pan = (dx: number, dy: number) => { moved.current = true; setCam((c) => ({ ...c, x: c.x + dx, y: c.y + dy })); };
        const fit = () => { moved.current = false; setCam(settled(true)); };
        if (canvasKey(e.key, { zoom: (f) => zoomAt(f, size.w / 2, size.h / 2), fit, pan, back: onBack })) e.preventDefault();
      }}
      onMouseDownCapture={press.onMouseDownCapture} onDoubleClick={press.onDoubleClick}
      onClick={(e) => {
        if (dragged.current) { dragged.current = false; return; }
        if ((e.target as Element).closest(".arch-module, .arch-overlay, .arch-badge, button, a, .arch-map-line-hit") === null) pickWith(null);
      }}>
      <FirstPressed.Provider value={press.first}>
        <svg role="group" aria-label="Where you are, in its context" className={`arch-scene${hover ? " hovering" : ""}${picked || marked.length ? " picking" : ""}`} width={size.w} height={size.h}>
          <Arrowheads prefix="arch-map-arrow" />
          <g className="arch-world" transform={`translate(${cam.x},${cam.y}) scale(${scale})`}>
            <g className={`arch-place-frame arch-map-${focus.role} change-${cmp ? focus.node.change : "same"}`} aria-label={`${focus.node.name}, here`}>
              <rect className="arch-card" width={geo.w} height={geo.h} rx={8} />
              {geo.bands.length > 1 ? geo.bands.map((b, i) => (
                <rect key={i} className={`arch-band${i % 2 ? " odd" : ""}`} x={b.x} y={b.y} width={b.w} height={b.h} rx={8} />
              )) : null}
              <text className="arch-name arch-frame-name" x={4} y={-8}>{shortName(focus.node.name, fitsChars(geo.w - 80, 12))}</text>
              {geo.w > 200 ? <text className="arch-kind" x={geo.w - 4} y={-8} textAnchor="end">{focus.role === "top" ? "" : kindWord(focus.node)}</text> : null}
              <Badge found={badgeOf(focus.uid)} x={geo.w - 12} names={names} picked={pickedFinding} onPick={onPickFinding} />
            </g>
            <g transform={`translate(${geo.ox},${geo.oy})`}>
              <BundleRuns bundles={geo.layout.bundles} />
              {geo.layout.routes.map((r) => drawLine(`in:${r.line.from}>${r.line.to}`, r.line, r.path, "arch-map-inner", r.line.from, r.line.to))}
            </g>
            {kids.length > 1 && geo.layout.routes.length === 0 ? (
              <text className="arch-no-lines" x={geo.w / 2} y={geo.h - 4} textAnchor="middle">
                {mode === "diff" ? "The change makes, ends and changes no use between these." : "None of these uses another."}
              </text>
            ) : null}
            {mapLayerNames(geo.bands, geo.joined, scale).map((n, i) => (
              <text key={`ln:${i}`} className="arch-layer-name" x={n.x} y={n.y}>{n.text}</text>
            ))}
            {kids.map((k) => {
              const b = childBox(k.node.id);
              if (!b) return null;
              return (
                <MapCard key={k.uid} f={k} box={b} zoom={rested.k} mode={mode} picked={picked === k.node.id} stop={k.node.id === stopCard} onFocus={() => intoView(b)} reach={reaches(k)} away={!!picked && picked !== k.node.id}
                  found={badgeOf(k.uid)} names={names} pickedFinding={pickedFinding} onEnter={() => setHover(k.uid)} onLeave={() => setHover(null)}
                  onClick={() => { if (!dragged.current) pickWith(picked === k.node.id ? null : k); }} onOpen={() => goInto(k)} onPickFinding={onPickFinding} />
              );
            })}
            {(["usedBy", "uses"] as const).map((col) => besides.some((b) => b.column === col) ? (
              <text key={col} className="arch-map-column-head small" x={col === "usedBy" ? -COLUMN_GAP - BESIDE_W : geo.w + COLUMN_GAP} y={besides.find((b) => b.column === col)!.y - 18}>{col === "usedBy" ? "Used by" : "Uses"}</text>
            ) : null)}
            <BundleRuns bundles={outerBundles} />
            {shownOuter.map((r) => drawLine(`out:${r.line.from}>${r.line.to}`, r.line, r.path, "arch-map-outer", r.line.from, r.line.to))}
            {shownFan.map((r) => drawLine(`fan:${r.line.from}>${r.line.to}`, r.line, r.path, "arch-map-fan", r.line.from, r.line.to))}
            {besides.map((b) => {
              const box = besideBox(b);
              const users = (hoverFrame === b.frame || pickedFrame === b.frame) ? outerRoutes.fan.filter((r) => r.beside === b.frame.uid) : [];
              return (
                <g key={`${b.column}:${b.frame.uid}`}>
                  <MapCard f={b.frame} box={box} zoom={rested.k} mode={mode} picked={picked === b.frame.node.id} stop={b === stopBeside} onFocus={() => intoView(box)} reach={reaches(b.frame)} away={!!picked && picked !== b.frame.node.id} beside
                    found={badgeOf(b.frame.uid)} names={names} pickedFinding={pickedFinding} onEnter={() => setHover(b.frame.uid)} onLeave={() => setHover(null)}
                    onClick={() => { if (!dragged.current) pickWith(picked === b.frame.node.id ? null : b.frame); }} onOpen={() => goInto(b.frame)} onPickFinding={onPickFinding} />
                  <text className="arch-beside-line small" x={box.x} y={box.y + box.h + 14}>{shortOther(besideLine(b), fitsChars(BESIDE_W, 10))}</text>
                  {users.map((r) => {
                    const cb = childBox(kids.find((k) => k.uid === r.child)?.node.id ?? "");
                    if (!cb) return null;
                    const text = b.column === "uses" ? (r.line.count === 1 ? "1 use" : `${r.line.count} uses`) : `used ${r.line.count}×`;
                    return <text key={`u:${r.child}`} className="arch-place-uses small" x={cb.x + cb.w} y={cb.y + cb.h + 12} textAnchor="end">{text}</text>;
                  })}
                </g>
              );
            })}
            {labels.map((x) => <Pill key={x.id} at={x.at} w={x.w} text={x.text} className={x.cls} />)}
            {geo.noteLines.map((l, i) => (
              <text key={i} className="arch-map-note-text" x={geo.w / 2} y={geo.noteYs[i]} textAnchor="middle">{l}</text>
            ))}
          </g>
        </svg>
      </FirstPressed.Provider>
      {up ? <button className="small arch-overlay arch-up" title="Up a level" onClick={() => onGo(up.into ?? { outer: null, module: null, inner: null })}>↑ {up.node.name}</button> : null}
      {where ? <div className="arch-overlay arch-map-where small" aria-live="polite">{whereText(where, nameOf)}</div> : null}
      <div className="arch-overlay arch-zoom row">
        <button className="small" aria-label="Zoom in" onClick={() => zoomAt(1.25, size.w / 2, size.h / 2)}>+</button>
        <button className="small" aria-label="Zoom out" onClick={() => zoomAt(0.8, size.w / 2, size.h / 2)}>−</button>
        <button className="small" onClick={() => { moved.current = false; setCam(settled(true)); }}>Fit</button>
        <span className="muted small arch-zoom-value">{Math.round(cam.k * 100)}%</span>
      </div>
      <Minimap cam={cam} view={size} rects={[
        { key: focus.uid, ...frameBox, letter: "" },
        ...kids.flatMap((k) => { const b = childBox(k.node.id); return b ? [{ key: k.uid, ...b, letter: miniLetter(mode, k.node.change) }] : []; }),
        ...besides.map((b) => ({ key: `${b.column}:${b.frame.uid}`, ...besideBox(b), letter: miniLetter(mode, b.frame.node.change) })),
      ]} />
      {legendShown ? <Legend mode={mode} findings={findings} crap={false} inside={!!module} codeLines={false}
        note="Double-click a card to go into it · point at a card for its lines · in: used by · out: uses" onHide={() => setLegendShown(false)} />
        : <button className="small arch-overlay arch-legend-button" onClick={() => setLegendShown(true)}>Legend</button>}
      {tip ? (
        <div className="arch-overlay arch-line-tip small" role="tooltip" style={{ left: tip.x, top: tip.y }}>
          <div>{tip.text}</div><div className="muted">Click to see both ends</div>
        </div>
      ) : null}
    </div>
  );
}

// Cards in rows of the capacity, highest level first then by name, 72 apart, no bands.
function grid(cards: { id: string; level: number; w: number; h: number }[], perRow: number, nodes: Node[]): Layout {
  const name = new Map(nodes.map((n) => [n.id, n.name]));
  const sorted = [...cards].sort((a, b) => (b.level - a.level) || (name.get(a.id) ?? "").localeCompare(name.get(b.id) ?? ""));
  const boxes = new Map<string, Box>();
  let y = 0, width = 0;
  const rows: Layout["rows"] = [];
  for (let i = 0; i < sorted.length; i += perRow) {
    const row = sorted.slice(i, i + perRow);
    let x = 0, tall = 0;
    for (const c of row) { boxes.set(c.id, { x, y, w: c.w, h: c.h }); x += c.w + 72; tall = Math.max(tall, c.h); }
    width = Math.max(width, x - 72);
    rows.push({ top: y, bottom: y + tall, ids: row.map((c) => c.id) });
    y += tall + 72;
  }
  return { boxes, bands: [], width, height: Math.max(0, y - 72), rows, routes: [], bundles: [] };
}

function MapCard({ f, box, zoom, mode, picked, reach = false, away, beside = false, stop, found, names, pickedFinding, onEnter, onLeave, onClick, onOpen, onFocus, onPickFinding }: {
  f: Frame; box: Box; zoom: number; mode: Mode; picked: boolean; reach?: boolean; away: boolean; beside?: boolean; stop: boolean; found: Finding[]; names: Map<string, string>; pickedFinding: Finding | null;
  onEnter: () => void; onLeave: () => void; onClick: () => void; onOpen: () => void; onFocus: () => void; onPickFinding: (f: Finding) => void;
}) {
  const n = f.node;
  const cmp = compared(mode);
  const kind = kindWord(n);
  const facts = factsOf(n, mode);
  const letter = miniLetter(mode, n.change) || null;
  const changes = cmp && n.change === "changed" ? memberChanges(n) : null;
  // What shows goes by the card's size on screen.
  const sw = box.w * zoom, sh = box.h * zoom;
  const look = mapCardLook(f.role, box, zoom, { name: n.name, kind, stereo: f.role === "type" ? mapStereotype(n) : null, changes, letter: !!letter, opens: !!f.into });
  const classes = ["arch-module", `arch-map-${f.role}`, cmp ? `change-${n.change}` : "", picked ? "picked" : "", reach ? "reach" : "", away ? "away" : "", beside ? "outside" : ""].filter(Boolean).join(" ");
  const nx = look.letter ? LETTER_X : NAME_X;
  const factsCls = `arch-facts${facts.tone ? ` ${facts.tone}` : ""}`;
  const wide = look.name && look.name.px > 10;
  return (
    <>
      <CardShell label={`${n.name}, ${kind}${cmp ? `, ${n.change}` : ""}`} box={box} classes={classes} title={`${n.name} · ${kind}\n${facts.text}`}
        stack={!!look.stack} fileLike={f.role === "file"} rx={f.role === "type" ? 3 : 8} stop={stop} pressed={picked} onEnter={onEnter} onLeave={onLeave} onClick={onClick}
        onOpen={onOpen} onFocus={onFocus} />
      <g className={`${classes} arch-face`} transform={`translate(${box.x},${box.y})`} aria-hidden="true">
        {f.role === "type" ? (
          <>
            {look.stereo ? <text className="arch-kind" x={box.w / 2} y={14} textAnchor="middle">{mapStereotype(n)}</text> : null}
            {look.name ? <text className="arch-name" style={{ fontSize: look.name.px }} x={box.w / 2} y={look.stereo ? 30 : look.changes ? 22 : box.h / 2 + 4} textAnchor="middle">{shortName(n.name, look.name.chars)}</text> : null}
            {look.changes ? <text className="arch-facts accent" x={box.w / 2} y={(look.stereo ? 30 : 22) + 18} textAnchor="middle">{shortOther(changes!, look.factsChars)}</text> : null}
          </>
        ) : wide ? (
          <>
            {look.letter && letter ? <ChangeLetter change={n.change} letter={letter} /> : null}
            <text className="arch-name" style={{ fontSize: look.name!.px }} x={nx} y={22}>{shortName(n.name, look.name!.chars)}</text>
            {look.kind ? <text className="arch-kind" x={box.w - 10} y={22} textAnchor="end">{kind}</text> : null}
            {look.facts ? <text className={factsCls} x={NAME_X} y={44}>{shortFacts(facts.text, look.factsChars)}</text> : null}
            {look.hint ? <text className="arch-hint muted" x={NAME_X} y={box.h - 10}>{look.hint}</text> : null}
          </>
        ) : (
          <>
            {look.name ? <text className="arch-name" style={{ fontSize: 10 }} x={8} y={look.facts ? box.h / 2 - 2 : box.h / 2 + 4}>{shortName(n.name, look.name.chars)}</text> : null}
            {look.facts ? <text className={factsCls} style={{ fontSize: 10 }} x={8} y={box.h / 2 + 12}>{shortFacts(facts.text, look.factsChars)}</text> : null}
          </>
        )}
        {sw >= 60 && sh >= 30 ? <Badge found={found} x={box.w - 12} names={names} picked={pickedFinding} onPick={onPickFinding} />
          : found.length && sw >= 12 && sh >= 12 ? <circle className="arch-map-dot" cx={box.w} cy={0} r={3 / zoom} /> : null}
      </g>
    </>
  );
}
