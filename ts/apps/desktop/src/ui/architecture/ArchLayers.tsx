// The layers diagram: the cards of one level in bands (every line pointing
// down), lines routed between them, panned and zoomed by pointer, wheel and
// keys, with a minimap and a legend.
import { useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { readKey, writeKey } from "../../lib/storage";
import { crapLine, crapOf, drawn, ownCode, type ArchitectureView, type Finding, type Mode } from "../../lib/architecture";
import type { Level, Link, Node } from "../../lib/archGroups";
import {
  CARD_HEIGHT, cardHead, cardWidth, compared, memberRowCount, memberRows, factsOf, fitsChars, kindWord, shortFacts, shortName, shortPath, whereLine,
} from "../../lib/archCards";
import {
  bandLabelBox, clearLayerNames, joinedAtBottom, labelWidth, layerNames, layOut, lifts, suggestedLine, lineLook, placeLabels, rowCapacity, routeAll, standings, type Bundle, type Layout, type LabelWant, type Pt, type Route,
} from "../../lib/archLayout";
import { FirstPressed, useCanvas, useFirstPress, useGlide } from "./archCanvas";
import { Badge } from "./ArchBadge";
import { boxInSight, canvasKey, cardsInView, fitBox, glideTarget, LEGEND_ROOM, miniMap, zoomAbout, type Camera } from "../../lib/archCamera";
import type { ArchPlace } from "../../lib/archPlace";

const MARGIN_X = 60;
const MARGIN_Y = 20;
const FAR = 0.55;

export function Layers({ level, view, target, listed, names, pickedFinding, onPickFinding, mode, bands, findings, crap, members, picked, marked, inside, came, up, note, onUp, onBack, onPick, onOpen }: {
  level: Level; view: ArchitectureView; target: { id: string } | null; listed: Finding[]; names: Map<string, string>; pickedFinding: Finding | null; onPickFinding: (f: Finding) => void; mode: Mode; bands: boolean; findings: boolean; crap: boolean; members: boolean; picked: string | null;
  marked: string[]; inside: boolean; came: string | null; up: { name: string; to: Partial<ArchPlace> } | null;
  // The opened module's note over the drawing (in Diff, where the drawing still shows its lines).
  note?: string[];
  onUp: (to: Partial<ArchPlace>) => void; onBack?: () => void; onPick: (id: string | null) => void; onOpen: (n: Node) => void;
}) {
  const { canvas, size } = useCanvas();
  const press = useFirstPress();
  const [hover, setHover] = useState<string | null>(null);
  const [cam, setCam] = useState<Camera>({ x: 0, y: 0, k: 1 });
  const [dragging, setDragging] = useState(false);
  const moved = useRef(false);
  const [legend, setLegendShown] = useStoredLegend();

  const nodes = useMemo(() => level.nodes.filter((n) => drawn(n.change, mode) && !(mode === "whole" && n.change === "removed")), [level, mode]);
  const ids = useMemo(() => new Set(nodes.map((n) => n.id)), [nodes]);
  const links = useMemo(() => {
    const out = level.links.filter((l) => ids.has(l.from) && ids.has(l.to) && drawn(l.change, mode) && !(mode === "whole" && l.change === "removed"));
    const use = findings && pickedFinding ? suggestedLine(pickedFinding, (id) => level.cardOf.get(id)) : null;
    return use && ids.has(use.from) && ids.has(use.to) ? [...out, use] : out;
  }, [level, ids, mode, findings, pickedFinding]);
  const capacity = rowCapacity(size.w);
  const layout = useMemo<Layout>(() => {
    // With members shown, a type card is as wide as its longest member row.
    const widthOf = (n: Node) => {
      const w = cardWidth(n, crap);
      const rows = members && n.code ? memberRows(n, "diff", crap).concat(memberRows(n, "after", crap)) : [];
      return rows.length ? Math.max(w, Math.min(360, Math.max(...rows.map((r) => r.length)) * 6.6 + 28)) : w;
    };
    const sized = nodes.map((n) => ({ id: n.id, level: n.level, w: widthOf(n), h: cardHeight(n, members) }));
    const laid = layOut(sized, links, capacity);
    // The layer names are obstacles the lines' channels keep off.
    const levelOf = new Map(nodes.map((n) => [n.id, n.level]));
    const texts = layerNames(laid.bands.map((b) => b.level), joinedAtBottom(laid.bands, links, (id) => levelOf.get(id)), laid.width + 80);
    const names = bands ? laid.bands.map((b, i) => bandLabelBox(b, texts[i]!)) : [];
    return routeAll(laid, links, names);
  }, [nodes, links, capacity, crap, members, bands]);
  const byId = useMemo(() => new Map(nodes.map((n) => [n.id, n])), [nodes]);
  const W = layout.width + 2 * MARGIN_X;
  const H = layout.height + 2 * MARGIN_Y;
  const markedCards = useMemo(() => new Set(marked.map((m) => level.cardOf.get(m) ?? m)), [marked, level]);
  const cameCard = came ? (level.cardOf.get(came) ?? nodes.find((n) => n.id === `group:${came}` || n.dir === came)?.id ?? null) : null;

  // Fit when the level changes, and on size changes while the user has not moved.
  // The height fitted into leaves the room of the overlays at the canvas's
  // bottom (legend, its button, minimap), so that they cover no card.
  const [room, setRoom] = useState<number | null>(null);
  useLayoutEffect(() => {
    const c = canvas.current;
    if (!c) return;
    const bottom = c.getBoundingClientRect().bottom;
    const tops = [...c.querySelectorAll(".arch-legend, .arch-legend-button, .arch-minimap")].map((e) => bottom - e.getBoundingClientRect().top);
    const r = tops.length ? Math.max(...tops) + 12 : null;
    if (r !== null && r !== room) setRoom(r);
  });
  const fitH = room === null ? size.h - (size.w < 1100 ? 100 : 64) : Math.max(200, size.h - room);
  // A new place opens at no less than the far zoom; Fit shows the whole drawing.
  // A fit kept on a change of size or of the overlays' room is fitted again
  // as it was made: after Fit, opening the legend keeps the whole drawing in
  // view rather than going back to the far zoom.
  const fittedWhole = useRef(false);
  // A drawing wider than the canvas at the far zoom starts at its bands' left
  // edge rather than centred, so that the layer names there read whole.
  const fitAll = (floor = true) => {
    fittedWhole.current = !floor;
    const c = fitBox({ x: 0, y: 0, w: W, h: H }, size.w, fitH, 40, 1.2, floor);
    setCam({ ...c, x: Math.max(c.x, -(MARGIN_X - 40) * c.k) });
  };
  const fitWhole = () => { fitAll(false); };
  const levelKey = nodes.map((n) => n.id).join("\u0000");
  useLayoutEffect(() => { moved.current = false; fitAll(); }, [levelKey]); // eslint-disable-line react-hooks/exhaustive-deps
  useLayoutEffect(() => { if (!moved.current) fitAll(!fittedWhole.current); }, [size.w, size.h, W, H, fitH]); // eslint-disable-line react-hooks/exhaustive-deps
  // A picked finding's cards, or a card picked in a list, come into view in a 320 ms glide.
  const { glide } = useGlide(cam, setCam, size.w, size.h - 64);
  const glideTo = (ids: string[]) => {
    const boxes = ids.map((id) => layout.boxes.get(id)).filter((b): b is NonNullable<typeof b> => !!b)
      .map((b) => ({ ...b, x: b.x + MARGIN_X, y: b.y + MARGIN_Y }));
    const to = glideTarget(boxes, size.w, size.h - 64);
    if (!to) return;
    moved.current = true;
    glide(to, 320);
  };
  useEffect(() => { if (markedCards.size) glideTo([...markedCards]); }, [markedCards]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    const id = target?.id ? (level.cardOf.get(target.id) ?? target.id) : null;
    if (id) glideTo([id]);
  }, [target]); // eslint-disable-line react-hooks/exhaustive-deps

  // Shown by default while the whole drawing is near enough to read and
  // leaves the legend's room below it, so that the legend covers no card.
  const wholeFit = fitBox({ x: 0, y: 0, w: W, h: H }, size.w, size.h - 64, 40, 1.2).k;
  const legendShown = legend ?? (wholeFit >= FAR && H * wholeFit <= size.h - 64 - LEGEND_ROOM);

  const focus = hover;
  const lit = (l: Link) => (picked !== null && (l.from === picked || l.to === picked)) || (markedCards.size > 0 && markedCards.has(l.from) && markedCards.has(l.to))
    || (picked === null && !markedCards.size && cameCard !== null && (l.from === cameCard || l.to === cameCard));
  const hot = (l: Link) => focus !== null && (l.from === focus || l.to === focus);
  // Each card's listed findings, for its badge.
  const held = new Map<string, Finding[]>();
  if (findings) for (const f of listed) for (const c of new Set([...f.modules, ...(f.nodes ?? [])].map((m) => level.cardOf.get(m)))) {
    if (c === undefined) continue;
    if (!held.has(c)) held.set(c, []);
    held.get(c)!.push(f);
  }
  const bandNames = useMemo(() => clearLayerNames(layerNames(layout.bands.map((b) => b.level), joinedAtBottom(layout.bands, links, (id) => byId.get(id)?.level), layout.width + 80),
    layout.bands, layout.routes), [layout, links, byId]);
  // The far drawing and the culling follow the camera once it has rested 120 ms.
  const [rested, setRested] = useState(cam);
  useEffect(() => { const t = setTimeout(() => setRested(cam), 120); return () => clearTimeout(t); }, [cam]);
  const far = rested.k < FAR;
  const anyPick = picked !== null || markedCards.size > 0;

  const zoomBy = (f: number) => { moved.current = true; setCam((c) => zoomAbout(c, f, size.w / 2, size.h / 2)); };
  const onWheel = (e: React.WheelEvent) => {
    const r = canvas.current!.getBoundingClientRect();
    moved.current = true;
    setCam((c) => zoomAbout(c, Math.exp(-0.0015 * e.deltaY), e.clientX - r.left, e.clientY - r.top));
  };
  const drag = useRef<{ x: number; y: number; cx: number; cy: number; on: boolean; id: number } | null>(null);
  const dragged = useRef(false);
  const down = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    drag.current = { x: e.clientX, y: e.clientY, cx: cam.x, cy: cam.y, on: false, id: e.pointerId };
    dragged.current = false;
  };
  const move = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    if (!d.on && Math.hypot(dx, dy) > 3) { d.on = true; dragged.current = true; setDragging(true); canvas.current?.setPointerCapture(d.id); }
    if (d.on) { moved.current = true; setCam((c) => ({ ...c, x: d.cx + dx, y: d.cy + dy })); }
  };
  const up_ = () => { drag.current = null; setDragging(false); };
  const key = (e: React.KeyboardEvent) => {
    const pan = (dx: number, dy: number) => { moved.current = true; setCam((c) => ({ ...c, x: c.x + dx, y: c.y + dy })); };
    if (canvasKey(e.key, { zoom: zoomBy, fit: fitWhole, pan, back: onBack })) e.preventDefault();
  };
  // The cards' one keyboard stop: the picked card, else the first in reading order.
  const stopId = useMemo(() => {
    if (picked !== null && layout.boxes.has(picked)) return picked;
    let first: string | null = null;
    for (const [id, b] of layout.boxes) {
      const f = first === null ? null : layout.boxes.get(first)!;
      if (!f || b.y < f.y || (b.y === f.y && b.x < f.x)) first = id;
    }
    return first;
  }, [layout, picked]);
  // A card the keyboard goes to comes into sight whole, the zoom kept.
  const intoView = (id: string) => {
    const b = layout.boxes.get(id);
    if (!b) return;
    setCam((c) => {
      const to = boxInSight(c, { ...b, x: b.x + MARGIN_X, y: b.y + MARGIN_Y }, size.w, size.h);
      if (to !== c) moved.current = true;
      return to;
    });
  };
  const blank = (t: Element) => t.closest(".arch-module, .arch-overlay, .arch-badge, button, a, .arch-edge-hit") === null;

  // Each line's standing among the listed findings, for its look.
  const standing = useMemo(() => standings(links, listed, (id) => level.cardOf.get(id), pickedFinding), [links, listed, level, pickedFinding]);
  const labelFor = (l: Link) => lineLook(l, mode, findings, standing.get(l));
  // Past 300 cards only those near the view are drawn, and the lines with an end among them.
  const inView = cardsInView(layout.boxes, rested, size.w, size.h, MARGIN_X, MARGIN_Y);
  const seen = (r: { line: Link }) => !inView || inView.has(r.line.from) || inView.has(r.line.to);
  const lifted = (r: Route) => lifts(labelFor(r.line), r.line, findings, standing.get(r.line));
  const edge = (r: Route) => {
    const look = labelFor(r.line);
    return (
      <path key={`${r.line.from}>${r.line.to}`} d={r.path} className={`arch-edge ${look.tone}${look.quiet ? " quiet" : ""}${lit(r.line) ? " lit" : ""}${hot(r.line) ? " hot" : ""}${mode === "diff" && look.tone === "muted" && !look.label ? " still" : ""}`}
        strokeDasharray={look.dash === "dashed" ? "5 4" : look.dash === "dotted" ? "2 4" : undefined} markerEnd={arrowEnd("arch-arrow", r.line, look.tone)}
        data-from={r.line.from} data-to={r.line.to} />
    );
  };
  // Each label's spot off the cards, the layer names and the labels placed before it.
  const spots = useMemo(() => {
    const wants: LabelWant[] = [];
    layout.routes.forEach((r, i) => {
      const look = lineLook(r.line, mode, findings, standing.get(r.line));
      const text = look.label ?? (r.line.count > 1 && !r.bundled ? String(r.line.count) : null);
      if (text !== null) wants.push({ id: `r${i}`, points: r.points, w: labelWidth(look.label, r.line.count), mid: r.mid });
    });
    layout.bundles.forEach((b, i) => b.marks.forEach((m, j) => {
      const run = b.runs.find((x) => Math.abs((x.a.x + x.b.x) / 2 - m.at.x) < 0.01 && Math.abs((x.a.y + x.b.y) / 2 - m.at.y) < 0.01);
      wants.push({ id: `b${i}:${j}`, points: run ? [run.a, run.b] : [m.at, m.at], w: labelWidth(null, m.count, true), mid: m.at });
    }));
    const names = bands ? layout.bands.map((b, i) => bandLabelBox(b, bandNames[i]!)) : [];
    return placeLabels(wants, [...layout.boxes.values()], names, layout.routes.map((r) => r.points));
  }, [layout, mode, findings, bands, bandNames, standing]);
  return (
    <div ref={canvas} className={`arch-canvas${dragging ? " dragging" : ""}`} tabIndex={0}
      aria-label="Modules and their dependencies: drag to move, wheel or + and − to zoom, 0 to fit"
      onWheel={onWheel} onPointerDown={(e) => { (e.currentTarget as HTMLElement).focus(); down(e); }} onPointerMove={move} onPointerUp={up_} onPointerCancel={up_} onKeyDown={key}
      onMouseDownCapture={press.onMouseDownCapture} onDoubleClick={press.onDoubleClick}
      onClick={(e) => { if (dragged.current) { dragged.current = false; return; } if (blank(e.target as Element)) onPick(null); }}>
      <FirstPressed.Provider value={press.first}>
        <svg role="group" aria-label="Architecture diagram" className={`arch-scene${hover ? " hovering" : ""}${anyPick ? " picking" : ""}${links.length > 40 ? " dense" : ""}`}
          width={size.w} height={size.h}>
          <Arrowheads prefix="arch-arrow" />
          <g className="arch-world" transform={`translate(${cam.x},${cam.y}) scale(${cam.k})`}>
            <g transform={`translate(${MARGIN_X},${MARGIN_Y})`}>
              {bands ? layout.bands.map((b, i) => (
                <rect key={b.level} className={`arch-band${i % 2 ? " odd" : ""}`} x={-40} y={b.y} width={layout.width + 80} height={b.h} rx={10} />
              )) : null}
              <BundleRuns bundles={layout.bundles} />
              {layout.routes.filter((r) => seen(r) && !lifted(r)).map(edge)}
              {nodes.map((n) => {
                const box = layout.boxes.get(n.id);
                if (!box || (inView && !inView.has(n.id))) return null;
                const reach = (focus !== null && links.some((l) => (l.from === focus && l.to === n.id) || (l.to === focus && l.from === n.id)))
                  || (picked !== null && links.some((l) => (l.from === picked && l.to === n.id) || (l.to === picked && l.from === n.id)));
                const mine = n.id === picked || markedCards.has(n.id);
                return (
                  <Card key={n.id} n={n} box={box} mode={mode} crap={crap} members={members} far={far} zoom={rested.k} found={held.get(n.id) ?? []} names={names} pickedFinding={pickedFinding} onPickFinding={onPickFinding}
                    picked={mine} reach={reach} away={anyPick && !mine && !reach}
                    onEnter={() => setHover(n.id)} onLeave={() => setHover(null)}
                    stop={n.id === stopId} onFocus={() => intoView(n.id)}
                    onClick={() => { if (!dragged.current) onPick(n.id); }} onOpen={() => onOpen(n)} />
                );
              })}
              {layout.routes.filter((r) => seen(r) && lifted(r)).map(edge)}
              {layout.routes.map((r, i) => {
                if (!seen(r)) return null;
                const look = labelFor(r.line);
                const text = look.label ?? (r.line.count > 1 && !r.bundled ? String(r.line.count) : null);
                if (!text) return null;
                const w = look.label ? text.length * 6.6 + 16 : 10 + 7 * text.length;
                const at = spots.get(`r${i}`) ?? r.mid;
                return <Pill key={`label:${r.line.from}>${r.line.to}`} at={at} w={w} text={text} className={`arch-edge-label ${look.labelTone ?? look.tone}${look.label ? "" : " arch-count"}`} />;
              })}
              {layout.bundles.map((b, i) => b.marks.map((m, j) => {
                const text = String(m.count);
                const w = text.length * 7 + 10;
                const at = spots.get(`b${i}:${j}`) ?? m.at;
                return <Pill key={`bm:${i}:${j}`} at={at} w={w} text={text} className="arch-edge-label arch-count" />;
              }))}
              {nodes.length > 1 && links.length === 0 && layout.bands.length ? (
                <text className="arch-no-lines" x={layout.width / 2} y={layout.height - 10} textAnchor="middle">
                  {mode === "diff" ? "The change makes, ends and changes no use between these." : "None of these uses another."}
                </text>
              ) : null}
              {bands ? layout.bands.map((b, i) => (
                <text key={`name:${b.level}`} className="arch-layer-name" x={-32} y={b.y + 14}>{bandNames[i]}</text>
              )) : null}
            </g>
          </g>
        </svg>
      </FirstPressed.Provider>
      {up ? <button className="small arch-overlay arch-up" title="Up a level" onClick={() => onUp(up.to)}>↑ {up.name}</button> : null}
      {note?.length ? <div className="arch-overlay arch-map-note small" role="status">{note.map((l, i) => <p key={i}>{l}</p>)}</div> : null}
      <div className="arch-overlay arch-zoom row">
        <button className="small" aria-label="Zoom in" onClick={() => zoomBy(1.25)}>+</button>
        <button className="small" aria-label="Zoom out" onClick={() => zoomBy(0.8)}>−</button>
        <button className="small" onClick={fitWhole}>Fit</button>
        <span className="muted small arch-zoom-value">{Math.round(cam.k * 100)}%</span>
      </div>
      <Minimap cam={cam} view={size} rects={nodes.flatMap((n) => {
        const b = layout.boxes.get(n.id);
        return b ? [{ key: n.id, x: b.x + MARGIN_X, y: b.y + MARGIN_Y, w: b.w, h: b.h, letter: miniLetter(mode, n.change) }] : [];
      })} />
      {legendShown ? <Legend mode={mode} findings={findings} crap={crap} inside={inside} codeLines={[...standing.values()].some((x) => !!x.code)} onHide={() => setLegendShown(false)} />
        : <button className="small arch-overlay arch-legend-button" onClick={() => setLegendShown(true)}>Legend</button>}
    </div>
  );
}

function cardHeight(n: Node, members: boolean): number {
  if (!members || !n.code?.members?.length) return CARD_HEIGHT;
  return CARD_HEIGHT + memberRowCount(n) * 16 + 6;
}

// A card's clickable shape: the button, named by its label with its title as the
// description. The text drawn over it (the card's face, aria-hidden) is for the
// eye, so that what the button holds is no other name than its label.
// The keyboard reaches the cards as one stop (the picked card, else the
// first): Enter or Space picks as a click does, the arrow keys go to the
// nearest card that way, and the drawing's own keys work from a card too.
export function CardShell({ label, box, classes, title, stack, fileLike, rx, stop, pressed, onEnter, onLeave, onClick, onOpen, onFocus, children }: {
  label: string; box: { x: number; y: number; w: number; h: number }; classes: string; title: string; stack: boolean; fileLike: boolean; rx: number;
  stop: boolean; pressed: boolean;
  onEnter: () => void; onLeave: () => void; onClick: () => void; onOpen: () => void; onFocus?: () => void; children?: React.ReactNode;
}) {
  const first = useContext(FirstPressed);
  const key = (e: React.KeyboardEvent<SVGGElement>) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      e.stopPropagation();
      onClick();
      return;
    }
    const next = nextCard(e.currentTarget, e.key);
    if (next === undefined) return;
    e.preventDefault();
    e.stopPropagation();
    next?.focus({ preventScroll: true });
  };
  return (
    <g role="button" aria-label={label} aria-pressed={pressed} transform={`translate(${box.x},${box.y})`} className={classes} tabIndex={stop ? 0 : -1} data-card=""
      onMouseEnter={onEnter} onMouseLeave={onLeave} onClick={(e) => { e.stopPropagation(); onClick(); }}
      onMouseDown={(e) => { if (e.detail <= 1) first.open = onOpen; }}
      onKeyDown={key} onFocus={onFocus}>
      <title>{title}</title>
      {stack ? <rect className="arch-card arch-stack" x={4} y={-4} width={box.w} height={box.h} rx={8} /> : null}
      {fileLike
        ? <path className="arch-card" d={`M0,0 H${box.w - 12} L${box.w},12 V${box.h} H0 Z`} />
        : <rect className="arch-card" width={box.w} height={box.h} rx={rx} />}
      {children}
    </g>
  );
}

// The card an arrow key goes to from `from`: the nearest whose centre lies
// that way (within about 63 degrees of it), by distance on screen; null when none
// does, undefined for a key that is no arrow.
function nextCard(from: SVGGElement, key: string): SVGGElement | null | undefined {
  const dir = ({ ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] } as Record<string, [number, number]>)[key];
  if (!dir) return undefined;
  const centre = (el: Element) => { const r = el.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; };
  const [fx, fy] = centre(from);
  let best: SVGGElement | null = null;
  let bestD = Infinity;
  for (const el of from.ownerSVGElement?.querySelectorAll<SVGGElement>("[data-card]") ?? []) {
    if (el === from) continue;
    const [x, y] = centre(el);
    const along = (x - fx) * dir[0] + (y - fy) * dir[1];
    const across = Math.abs((x - fx) * dir[1] - (y - fy) * dir[0]);
    if (along <= 0 || across > 2 * along) continue;
    const d = along + 2 * across;
    if (d < bestD) { bestD = d; best = el; }
  }
  return best;
}

export function ChangeLetter({ change, letter }: { change: string | undefined; letter: string }) {
  return <g className={`arch-letter ${change}`} transform="translate(12,9)"><rect width={16} height={16} rx={3} /><text x={8} y={12} textAnchor="middle">{letter}</text></g>;
}

function Card({ n, box, mode, crap, members, far, zoom, found, names, pickedFinding, onPickFinding, picked, reach, away, stop, onEnter, onLeave, onClick, onOpen, onFocus }: {
  n: Node; box: { x: number; y: number; w: number; h: number }; mode: Mode; crap: boolean; members: boolean; far: boolean; zoom: number;
  found: Finding[]; names: Map<string, string>; pickedFinding: Finding | null; onPickFinding: (f: Finding) => void;
  picked: boolean; reach: boolean; away: boolean; stop: boolean; onEnter: () => void; onLeave: () => void; onClick: () => void; onOpen: () => void; onFocus: () => void;
}) {
  const kind = kindWord(n);
  const facts = factsOf(n, mode);
  const scored = crap ? crapLine(n, mode) : null;
  const where = whereLine(n);
  const cmp = compared(mode);
  const letter = miniLetter(mode, n.change) || null;
  const nameX = letter ? 34 : 14;
  const head = cardHead(n.name, kind, box.w, nameX);
  const name = head.name;
  const over = (crapOf(n, mode)?.over ?? 0) > 0;
  const fileLike = n.code?.word === "file" || n.group?.place === "file";
  const own = !!ownCode(n);
  const classes = ["arch-module", cmp ? `change-${n.change}` : "", picked ? "picked" : "", reach ? "reach" : "", away ? "away" : "",
    n.kind !== "library" ? n.kind : "", n.group ? "group" : "", n.outside ? "outside" : "", own ? (n.code!.word === "file" ? "file" : "type") : "",
    n.code?.abstract ? "abstract" : "", over ? "crap-over" : "", far ? "far" : ""].filter(Boolean).join(" ");
  const f = Math.min(4, Math.max(1, Math.ceil((12 / (13 * zoom)) * 2) / 2));
  const shownMembers = members && n.code ? memberRows(n, mode, crap) : [];
  return (
    <>
      <CardShell label={`${n.name}, ${kind}${cmp ? `, ${n.change}` : ""}`} box={box} classes={classes} title={`${n.name} · ${kind}\n${where}\n${scored ? `${scored.text} · ` : ""}${facts.text}`}
        stack={!!n.group} fileLike={fileLike} rx={n.code ? 3 : 8} stop={stop} pressed={picked} onEnter={onEnter} onLeave={onLeave} onClick={onClick} onOpen={onOpen} onFocus={onFocus}>
        {n.kind === "app" ? <rect className="arch-app-bar" width={box.w} height={3} /> : null}
      </CardShell>
      <g className={`${classes} arch-face`} transform={`translate(${box.x},${box.y})`} aria-hidden="true">
        {letter ? <ChangeLetter change={n.change} letter={letter} /> : null}
        {far ? (
          <text className="arch-name" x={box.w / 2} y={box.h / 2 + 5} textAnchor="middle" style={{ fontSize: `${13 * f}px` }}>{shortName(n.name, fitsChars(box.w - 16, 13 * f))}</text>
        ) : (
          <>
            <text className="arch-name" x={nameX} y={22}>{name}</text>
            {head.kind ? <text className="arch-kind" x={box.w - 10} y={22} textAnchor="end">{kind}</text> : null}
            <text className="arch-where" x={14} y={39}>{shortPath(where, fitsChars(box.w - 28, 10))}</text>
            <text className={`arch-facts${facts.tone ? ` ${facts.tone}` : ""}`} x={14} y={58}>
              {scored ? <tspan className={`arch-crap-line${scored.tone ? ` ${scored.tone}` : ""}`}>{scored.text} · </tspan> : null}
              {shortFacts(facts.text, fitsChars(box.w - 28, 11) - (scored ? scored.text.length + 3 : 0))}
            </text>
            {shownMembers.length ? (
              <g className="arch-members">
                <line x1={8} x2={box.w - 8} y1={CARD_HEIGHT - 6} y2={CARD_HEIGHT - 6} />
                {shownMembers.map((m, i) => <text key={i} x={14} y={84 + i * 16}>{m}</text>)}
              </g>
            ) : null}
          </>
        )}
        <Badge found={found} x={box.w - 12} names={names} picked={pickedFinding} onPick={onPickFinding} />
      </g>
    </>
  );
}

// Bottom right: every card (in world units, the drawing grown by 60), and
// the window the canvas shows.
export interface MiniRect { key: string; x: number; y: number; w: number; h: number; letter: string }
export function Minimap({ rects, cam, view }: { rects: MiniRect[]; cam: Camera; view: { w: number; h: number } }) {
  if (!rects.length) return null;
  const { at, win } = miniMap(rects, cam, view, 160, 100, 60);
  return (
    <svg className="arch-overlay arch-minimap" width={160} height={100} aria-hidden="true">
      {rects.map((r) => { const b = at(r); return <rect key={r.key} className={`mini${r.letter ? ` ${r.letter}` : ""}`} x={b.x} y={b.y} width={Math.max(1, b.w)} height={Math.max(1, b.h)} />; })}
      <rect className="mini-window" x={win.x} y={win.y} width={win.w} height={win.h} />
    </svg>
  );
}

export const miniLetter = (mode: Mode, change: string) =>
  compared(mode) ? (change === "added" ? "A" : change === "changed" ? "M" : change === "removed" ? "D" : "") : "";

// The legend; the context map gives its own closing note.
// A line's label: a pill 18 high with rounded ends, centred on its spot.
export function Pill({ at, w, text, className }: { at: Pt; w: number; text: string; className: string }) {
  return (
    <g className={className} transform={`translate(${at.x - w / 2},${at.y - 9})`}>
      <rect width={w} height={18} rx={9} /><text x={w / 2} y={13} textAnchor="middle">{text}</text>
    </g>
  );
}

// The runs of bundles: one stroke per run, wider the more lines run in it.
export function BundleRuns({ bundles }: { bundles: Bundle[] }) {
  return <>{bundles.map((b, i) => b.runs.map((r, j) => (
    <line key={`${i}:${j}`} className={`arch-bundle ${b.tone}`} x1={r.a.x} y1={r.a.y} x2={r.b.x} y2={r.b.y} strokeWidth={Math.min(7, 1.3 + 1.2 * Math.log2(r.n))} />
  )))}</>;
}

export function Legend({ mode, findings, crap, inside, codeLines, note, onHide }: {
  mode: Mode; findings: boolean; crap: boolean; inside: boolean; codeLines: boolean; note?: string; onHide: () => void;
}) {
  const cmp = compared(mode);
  // A swatch of the line's look; the lines of extends and implements end
  // in a hollow triangle there as on the drawing.
  const row = (cls: string, text: string, dash?: string, hollow = false) => (
    <li key={text}><svg width={28} height={10} aria-hidden="true"><line x1={2} y1={5} x2={hollow ? 19 : 26} y2={5} className={`arch-edge ${cls}`} strokeDasharray={dash} />
      {hollow ? <path d="M19,1 L27,5 L19,9 z" className={`arch-arrowhead hollow ${cls}`} /> : null}</svg> {text}</li>
  );
  const notes = [
    "A number on a line: how many dependencies it stands for · a thicker line: lines of one kind running together · ",
    cmp ? "A M D on a card: added, changed, removed · " : "",
    "a red count: the findings in it",
    mode === "diff" ? " · a white card: as it was, there for a line the change makes · a faint line: one the change leaves as it was" : "",
  ].join("");
  return (
    <section className="arch-overlay arch-legend small" aria-label="Legend">
      <button className="link small arch-legend-hide" onClick={onHide}>Hide</button>
      <ul>
        {inside ? <>
          <li className="muted">Lines</li>
          {row("muted", "uses")}
          {row("muted", "extends", undefined, true)}
          {row("muted", "implements", "5 4", true)}
          <li className="muted">Colours</li>
        </> : <>
          {row("muted", "depends on")}
          {row("muted", "used by the code, declared in no build file", "5 4")}
          {row("muted quiet", "used by the code, declared through another module", "2 4")}
          {row("muted quiet", "declared, not used by the code")}
        </>}
        {cmp ? <>{row("ok", "added")}{row("danger", "removed", "5 4")}<li>+n −n: dependencies it adds to a line there before, or takes from it</li></> : null}
        {findings ? <>{row("warn", "cycle")}{row("danger", "on a less stable module")}</> : null}
        {findings && codeLines ? row("peer", "a concrete type where an interface would do, or reaching inside") : null}
        {findings && codeLines && inside ? row("peer", "use instead", "2 4") : null}
        {cmp ? row("warn quiet", "a finding there before") : null}
      </ul>
      <p className="muted">{notes}</p>
      {crap ? <p className="muted">CRAP 14.2 · 81%: the worst score of the card's functions and how much of them the tests run; amber: above the free threshold, red and a red outline: over the limit; old run: measured on an older version of its code</p> : null}
      <p className="muted">{note ?? `${inside ? "in: used by · out: uses" : "I instability · A abstractness · in: used by · out: depends on"} · a pale card: outside what is opened, drawn for its lines`}</p>
    </section>
  );
}

// Whether the legend is shown, as stored (null: as the drawing's crowding says).
export function useStoredLegend(): [boolean | null, (v: boolean) => void] {
  const [legend, setLegend] = useState<boolean | null>(() => { const v = readKey("arch-legend"); return v === "shown" ? true : v === "hidden" ? false : null; });
  return [legend, (v: boolean) => { setLegend(v); writeKey("arch-legend", v ? "shown" : "hidden"); }];
}

// Arrowheads per tone: filled, and hollow triangles for the lines by which a
// type implements or inherits another.
const TONES = ["muted", "ok", "danger", "warn", "accent", "peer"];
export function Arrowheads({ prefix }: { prefix: string }) {
  return (
    <defs>
      {TONES.map((t) => (
        <marker key={t} id={`${prefix}-${t}`} viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 z" className={`arch-arrowhead ${t}`} /></marker>
      ))}
      {TONES.map((t) => (
        <marker key={`h${t}`} id={`${prefix}-hollow-${t}`} viewBox="0 0 12 12" refX="11" refY="6" markerWidth="9" markerHeight="9" orient="auto-start-reverse"><path d="M1,1 L11,6 L1,11 z" className={`arch-arrowhead hollow ${t}`} /></marker>
      ))}
    </defs>
  );
}
export const arrowEnd = (prefix: string, l: { kind?: string }, tone: string) =>
  `url(#${prefix}-${l.kind === "implements" || l.kind === "inherits" ? "hollow-" : ""}${tone})`;
