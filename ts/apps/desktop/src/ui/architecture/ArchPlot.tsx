// The main-sequence plot: a small card in the side panel and the same plot
// larger in a dialog, with the picked module's card beside it.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { Mode } from "../../lib/architecture";
import {
  LARGE, SMALL, near, placeNames, pointText, px, py, whatLine, type Frame, type PlotPoint,
} from "../../lib/archPlot";

export function Sequence({ points, mode, picked, held, onPick, card }: {
  points: PlotPoint[]; mode: Mode; picked: string | null; held: (id: string) => boolean; onPick: (p: PlotPoint) => void;
  // The picked module's card for the larger dialog; its buttons close the dialog first.
  card: (close: () => void) => ReactNode;
}) {
  const [help, setHelp] = useState(false);
  const [big, setBig] = useState(false);
  const what = whatLine(points, mode);
  return (
    <figure className="card arch-sequence" aria-label="Main sequence">
      <figcaption className="row">
        Main sequence
        <button className="icon arch-help-badge" aria-label="How to read the main sequence" aria-expanded={help} onClick={() => setHelp(!help)}>?</button>
        <button className="icon" aria-label="Show the main sequence larger" onClick={() => setBig(true)}>⤢</button>
      </figcaption>
      <div className="muted small">{what}</div>
      {help ? <Help what={what} onClose={() => setHelp(false)} /> : null}
      <Plot frame={SMALL} points={points} mode={mode} picked={picked} held={held} onPick={onPick} onBackground={() => setBig(true)} />
      <Key points={points} mode={mode} held={held} />
      {big ? <BigPlot points={points} mode={mode} picked={picked} held={held} onPick={onPick} what={what} card={card} onClose={() => setBig(false)} /> : null}
    </figure>
  );
}

function BigPlot({ points, mode, picked, held, onPick, what, card, onClose }: {
  points: PlotPoint[]; mode: Mode; picked: string | null; held: (id: string) => boolean; onPick: (p: PlotPoint) => void; what: string;
  card: (close: () => void) => ReactNode; onClose: () => void;
}) {
  const [help, setHelp] = useState(false);
  const close = useRef<HTMLButtonElement | null>(null);
  const room = useRef<HTMLDivElement | null>(null);
  const [size, setSize] = useState({ w: 640, h: 500 });
  useEffect(() => { close.current?.focus(); }, []);
  useEffect(() => {
    const key = (e: KeyboardEvent) => { if (e.key === "Escape") { e.stopPropagation(); onClose(); } };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [onClose]);
  useEffect(() => {
    const el = room.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setSize({ w: Math.max(640, el.clientWidth), h: Math.max(360, el.clientHeight) }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const frame: Frame = { ...LARGE, w: Math.max(LARGE.w, size.w), h: Math.max(360, Math.min(size.h, 700)) };
  return (
    <>
      <div className="arch-plot-backdrop" onClick={onClose} />
      <div className="card arch-plot-big" role="dialog" aria-modal="true" aria-label="Main sequence, larger">
        <div className="row arch-plot-big-head">
          <strong>Main sequence</strong> <span className="muted">· {what}</span>
          <button className="icon arch-help-badge" aria-label="How to read the main sequence" aria-expanded={help} onClick={() => setHelp(!help)}>?</button>
          <button ref={close} className="icon arch-plot-close" aria-label="Close" onClick={onClose}>×</button>
        </div>
        <div className="arch-plot-big-body">
          <div className="arch-plot-room" ref={room}>
            <Plot frame={frame} points={points} mode={mode} picked={picked} held={held} onPick={onPick} large />
            <Key points={points} mode={mode} held={held} />
          </div>
          <div className="arch-plot-beside">
            {help ? <Help what={what} onClose={() => setHelp(false)} /> : null}
            {picked && points.some((p) => p.id === picked) ? card(onClose) : <p className="muted small">Click a point for its card.</p>}
          </div>
        </div>
      </div>
    </>
  );
}

function Plot({ frame: f, points, mode, picked, held, onPick, onBackground, large = false }: {
  frame: Frame; points: PlotPoint[]; mode: Mode; picked: string | null; held: (id: string) => boolean; onPick: (p: PlotPoint) => void;
  onBackground?: () => void; large?: boolean;
}) {
  const [hover, setHover] = useState<PlotPoint | null>(null);
  const [chooser, setChooser] = useState<{ at: PlotPoint; list: PlotPoint[] } | null>(null);
  const x = (i: number) => px(f, i);
  const y = (a: number) => py(f, a);
  const labels = placeNames(points, f, picked, large ? points.length : 5);
  const byId = new Map(points.map((p) => [p.id, p]));
  const click = (p: PlotPoint) => {
    const others = near(points, f, p);
    if (others.length) setChooser({ at: p, list: [p, ...others] });
    else onPick(p);
  };
  const tipFor = (p: PlotPoint) => {
    const others = near(points, f, p);
    const also = others.length ? ` · also here: ${others.slice(0, 6).map((o) => o.name).join(", ")}${others.length > 6 ? ` and ${others.length - 6} more` : ""} · click to choose` : "";
    return `${p.name} · ${pointText(p)}${also}`;
  };
  const r = large ? { hit: 11, ring: 8, dot: 4.5 } : { hit: 8, ring: 6.5, dot: 3.5 };
  return (
    <div className="arch-plot-wrap">
      <svg viewBox={`0 0 ${f.w} ${f.h}`} width={f.w} height={f.h} className="arch-plot"
        onClick={(e) => { if ((e.target as Element).closest(".point")) return; if (chooser) setChooser(null); else onBackground?.(); }}>
        <defs>
          {["ok", "warn"].map((t) => <marker key={t} id={`arch-plot-arrow-${t}${large ? "-l" : ""}`} viewBox="0 0 10 10" refX="9" refY="5" markerWidth="6" markerHeight="6" orient="auto"><path d="M0,0 L10,5 L0,10 z" className={`move-head ${t}`} /></marker>)}
        </defs>
        <rect className="ground" x={x(0)} y={y(1)} width={x(1) - x(0)} height={y(0) - y(1)} />
        <polygon className="zone pain" points={`${x(0)},${y(0)} ${x(0.35)},${y(0)} ${x(0)},${y(0.35)}`} />
        <polygon className="zone useless" points={`${x(1)},${y(1)} ${x(0.65)},${y(1)} ${x(1)},${y(0.65)}`} />
        <text className="zone-name" x={x(0.02)} y={y(0.04)}>pain</text>
        <text className="zone-name" x={x(0.98)} y={y(0.9)} textAnchor="end">useless</text>
        {large ? <><line className="grid" x1={x(0.5)} y1={y(0)} x2={x(0.5)} y2={y(1)} /><line className="grid" x1={x(0)} y1={y(0.5)} x2={x(1)} y2={y(0.5)} /></> : null}
        <line className="axis-line" x1={x(0)} y1={y(0)} x2={x(1)} y2={y(0)} /><line className="axis-line" x1={x(0)} y1={y(0)} x2={x(0)} y2={y(1)} />
        <line className="main-sequence" x1={x(0)} y1={y(1)} x2={x(1)} y2={y(0)} strokeDasharray="5 4" />
        <text className="axis" x={x(0)} y={y(0) + 14} textAnchor="middle">0</text><text className="axis" x={x(0.5)} y={y(0) + 14} textAnchor="middle">.5</text><text className="axis" x={x(1)} y={y(0) + 14} textAnchor="middle">1</text>
        <text className="axis" x={x(0) - 4} y={y(0.5) + 4} textAnchor="end">.5</text><text className="axis" x={x(0) - 4} y={y(1) + 4} textAnchor="end">1</text>
        <text className="axis" x={x(1)} y={f.h - 4} textAnchor="end">{large ? "I instability: depends on others →" : "I →"}</text>
        <text className="axis" x={4} y={y(1) - 2}>{large ? "A abstractness ↑" : "A ↑"}</text>
        {points.filter((p) => (p.change === "nearer" || p.change === "away") && p.was && Math.hypot(x(p.i) - x(p.was.i), y(p.a) - y(p.was.a)) >= 14).map((p) => {
          const t = p.change === "nearer" ? "ok" : "warn";
          return <line key={`mv:${p.id}`} className={`move ${t}`} x1={x(p.was!.i)} y1={y(p.was!.a)} x2={x(p.i)} y2={y(p.a)} markerEnd={`url(#arch-plot-arrow-${t}${large ? "-l" : ""})`} />;
        })}
        {points.map((p) => {
          const on = p.id === picked;
          const h = held(p.id);
          return (
            <g key={p.id} className={`point ${p.change}${h ? " held" : ""}${on ? " on" : ""}`} onClick={() => click(p)}
              onMouseEnter={() => setHover(p)} onMouseLeave={() => setHover(null)}>
              <title>{`${p.name}: ${pointText(p)}`}</title>
              <circle className="hit" cx={x(p.i)} cy={y(p.a)} r={r.hit} />
              {h ? <circle className="ring" cx={x(p.i)} cy={y(p.a)} r={r.ring} /> : null}
              <circle className="dot" cx={x(p.i)} cy={y(p.a)} r={on ? 5.5 : r.dot} />
            </g>
          );
        })}
        {labels.map((l) => <text key={`n:${l.id}`} className="point-name" x={l.x} y={l.y} textAnchor={l.anchor}>{byId.get(l.id)!.name}</text>)}
      </svg>
      {hover && !chooser ? (
        <div className="arch-plot-hover small" role="tooltip"
          style={{ left: x(hover.i) > f.w * 0.6 ? undefined : x(hover.i) + 10, right: x(hover.i) > f.w * 0.6 ? f.w - x(hover.i) + 10 : undefined,
            top: y(hover.a) > f.h * 0.7 ? undefined : y(hover.a) + 10, bottom: y(hover.a) > f.h * 0.7 ? f.h - y(hover.a) + 10 : undefined }}>
          {tipFor(hover)}
        </div>
      ) : null}
      {chooser ? (
        <div className="card arch-plot-chooser small" role="menu" aria-label="Points here" style={{ left: Math.min(x(chooser.at.i), f.w - 160), top: y(chooser.at.a) + 10 }}>
          <div className="row">{chooser.list.length} here <button className="icon" aria-label="Close" onClick={() => setChooser(null)}>×</button></div>
          {chooser.list.map((p) => <button key={p.id} role="menuitem" className="link" onClick={() => { setChooser(null); onPick(p); }}>{p.name}</button>)}
        </div>
      ) : null}
    </div>
  );
}

function Key({ points, mode, held }: { points: PlotPoint[]; mode: Mode; held: (id: string) => boolean }) {
  const cmp = mode === "after" || mode === "diff";
  const anyHeld = points.some((p) => held(p.id));
  if (!cmp && !anyHeld) return null;
  return (
    <ul className="arch-plot-key small" aria-label="What the marks are">
      {cmp ? <>
        <li><span className="mark added" /> added</li>
        <li><span className="mark nearer" /> moved nearer the line</li>
        <li><span className="mark away" /> moved away from it</li>
        <li><span className="mark same" /> as before</li>
      </> : null}
      {anyHeld ? <li><span className="mark held" /> holds findings</li> : null}
    </ul>
  );
}

function Help({ what, onClose }: { what: string; onClose: () => void }) {
  return (
    <div className="card arch-plot-help small" role="note" aria-label="How to read the main sequence">
      <div className="row"><strong>How to read the main sequence</strong><button className="icon" aria-label="Close" onClick={onClose}>×</button></div>
      <p>Each point is a module where you are{what ? ` (here ${what})` : ""}: inside a module, it and those beside it. The main sequence is a module's: a class is abstract or not, so on its own it says nothing here.</p>
      <p><b>Across, instability I</b> = what it depends on over all its dependencies, in and out: 0 when only others depend on it (stable), 1 when it only depends on others. <b>Up, abstractness A</b> = its abstract types (interfaces, traits, abstract classes) over all its types, enums left out as they can only be concrete.</p>
      <p><b>The dashed line is the main sequence</b>, A + I = 1: what much depends on should be abstract, so it can stay while what implements it changes; what depends on much can be concrete. <b>D</b>, the distance from the line, is |A + I − 1|.</p>
      <p><b>Lower left, the zone of pain:</b> stable and concrete, hard to change as much depends on it. <b>Upper right, the zone of uselessness:</b> abstract, and little depends on it.</p>
      <p>In <b>Diff</b>, green points are added, and an arrow shows how the change moved a point: green when nearer to the line, amber when away from it. A red ring: a finding is about the module.</p>
      <p className="muted">Point at a dot to see what it is, click it for the card it is drawn as; click the plot to see it larger.</p>
    </div>
  );
}
