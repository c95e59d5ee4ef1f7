// The Architecture tab: the modules of a reading in layers (every line
// pointing down) or as a context map of one place, the findings panel with
// the picked module's card, the hotspots and the main-sequence plot, and the
// source panel for a place in the code. One component over an
// `ArchitectureSource`; the checkout's source reads the checkout at HEAD.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText, useApp } from "../state/app";
import { openStartDialog } from "../state/dialogs";
import { hljs } from "../lib/highlight";
import { readKey, writeKey } from "../lib/storage";
import {
  KIND_NAMES, ReadingCache, cardWidth, countsText, drawn, factsLine, findingTitle, hiddenText, isTestKind, layOut,
  listedFindings, mergeCode, mergeCrap, num, points, pushBack, route, rowCapacity, verdict, crapFacts, crapLine, crapOf,
  crapScoreText, reportLine, stepLine, type ArchitectureView, type CodeView, type CrapRuns, type CrapView, type Finding, type Mode,
  type ModuleView, type Place, type ProgressRecord,
} from "../lib/architecture";
import "./architecture.css";

export interface ArchitectureSource {
  key: string;
  mode: Mode;
  load: () => Promise<ArchitectureView>;
  code?: () => Promise<CodeView>;
  inside?: (module: string) => Promise<ArchitectureView>;
  file?: (path: string) => Promise<string | null>;
  progress?: () => Promise<ProgressRecord | null>;
  // The CRAP scores of the whole project (null) or of one module's nodes.
  crap?: (module: string | null) => Promise<CrapView>;
  // Opens the Languages dialog of the checkout, when the client lists languages.
  languages?: () => void;
}

// Shared by every tab of the page: 8 views, the code views and insides.
const views = new ReadingCache<ArchitectureView>(8);
const codes = new ReadingCache<CodeView>(64);
const craps = new ReadingCache<CrapView>(64);

interface Where { module: string | null }

export function CheckoutArchitecture() {
  const app = useApp();
  const ws = app.nav.workspace ?? "";
  const [head, setHead] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    app.backend.call<any>("workspace_status", { workspace: ws }).then((st) => { if (live) setHead(st?.head ?? null); },
      () => { if (live) setHead(null); });
    return () => { live = false; };
  }, [app.backend, ws, app.nav.wsState?.digest]);
  const source = useMemo<ArchitectureSource | null>(() => head === undefined ? null : {
    key: `${ws}:architecture:head:${head ?? "none"}`,
    mode: "whole",
    load: () => app.backend.call<ArchitectureView>("checkout_architecture", { workspace: ws }),
    code: () => app.backend.call<CodeView>("checkout_architecture_code", { workspace: ws }),
    inside: (module) => app.backend.call<ArchitectureView>("checkout_architecture_inside", { workspace: ws, module }),
    file: (path) => app.backend.call<string | null>("checkout_architecture_file", { workspace: ws, path }),
    progress: app.backend.offers("architecture_progress") ? () => app.backend.call<ProgressRecord | null>("architecture_progress", {}) : undefined,
    crap: app.backend.offers("checkout_architecture_crap") ? (module) => app.backend.call<CrapView>("checkout_architecture_crap", { workspace: ws, module }) : undefined,
    languages: app.backend.offers("languages") ? () => openStartDialog({ kind: "languages", workspace: ws }) : undefined,
  }, [app.backend, ws, head]);
  if (!source) return <div className="arch-tab"><p className="muted arch-waiting">Reading the checkout…</p></div>;
  return <ArchitectureTab source={source} />;
}

export function ArchitectureTab({ source }: { source: ArchitectureSource }) {
  const [view, setView] = useState<ArchitectureView | null>(() => views.get(source.key) ?? null);
  const [error, setError] = useState<string | null>(null);
  const [slow, setSlow] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const [code, setCode] = useState<CodeView | null>(null);
  const [codeError, setCodeError] = useState<string | null>(null);
  const [drawing, setDrawing] = useState<"layers" | "map">(() => readKey("arch-drawing") === "map" ? "map" : "layers");
  const [bands, setBands] = useState(true);
  const [showFindings, setShowFindings] = useState(true);
  const [tests, setTests] = useState(false);
  const [showCrap, setShowCrap] = useState(false);
  const [crap, setCrap] = useState<CrapView | null>(null);
  const [where, setWhere] = useState<Where>({ module: null });
  const [back, setBack] = useState<Where[]>([]);
  const [inside, setInside] = useState<ArchitectureView | null>(null);
  const [insideError, setInsideError] = useState<string | null>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const [pickedFinding, setPickedFinding] = useState<number | null>(null);
  const [reading, setReading] = useState<{ path: string; line?: number } | null>(null);
  const mode = source.mode;

  useEffect(() => { setWhere({ module: null }); setBack([]); setPicked(null); setPickedFinding(null); setReading(null); }, [source.key]);

  useEffect(() => {
    let live = true;
    setError(null);
    setSlow(false);
    const hit = views.get(source.key);
    if (hit) { setView(hit); return; }
    setView(null);
    const timer = setTimeout(() => { if (live) setSlow(true); }, 60000);
    views.load(source.key, source.load).then((v) => { if (live) { setView(v); setSlow(false); } },
      (e) => { if (live) { setError(errorText(e)); setSlow(false); } }).finally(() => clearTimeout(timer));
    return () => { live = false; clearTimeout(timer); };
  }, [source, attempt]);

  useEffect(() => {
    if (!view || !source.code) return;
    let live = true;
    setCodeError(null);
    setCode(codes.get(source.key) ?? null);
    codes.load(source.key, source.code).then((c) => { if (live) setCode(c); }, (e) => { if (live) setCodeError(errorText(e)); });
    return () => { live = false; };
  }, [view, source]);

  useEffect(() => {
    setInside(null);
    setInsideError(null);
    if (!where.module || !source.inside) return;
    let live = true;
    const read = source.inside;
    const module = where.module;
    views.load(`${source.key}:inside:${module}`, () => read(module)).then((v) => { if (live) setInside(v); },
      (e) => { if (live) setInsideError(errorText(e)); });
    return () => { live = false; };
  }, [where.module, source, attempt]);

  // CRAP scores are read once shown; a failed reading only leaves them out.
  useEffect(() => {
    setCrap(null);
    if (!view || !showCrap || !source.crap) return;
    let live = true;
    const read = source.crap;
    const module = where.module;
    craps.load(`${source.key}:crap:${module ?? ""}`, () => read(module)).then((c) => { if (live) setCrap(c); }, () => {});
    return () => { live = false; };
  }, [view, source, showCrap, where.module]);

  const merged = useMemo(() => view ? mergeCrap(mergeCode(view, code), where.module ? null : crap) : null, [view, code, crap, where.module]);
  const insideCrap = useMemo(() => inside && where.module ? mergeCrap(inside, crap) : inside, [inside, crap, where.module]);
  const shown = where.module ? insideCrap : merged;
  const names = useMemo(() => new Map((merged?.modules ?? []).concat(inside?.modules ?? []).map((m) => [m.id, m.name])), [merged, inside]);

  const go = useCallback((next: Where) => {
    setBack((b) => pushBack(b, where));
    setWhere(next);
    setPicked(null);
    setPickedFinding(null);
    setReading(null);
  }, [where]);
  const goBack = useCallback(() => {
    setReading(null);
    setBack((b) => {
      if (!b.length) return b;
      setWhere(b[b.length - 1]);
      return b.slice(0, -1);
    });
  }, []);

  const openFile = useCallback((p: Place) => { if (source.file) setReading({ path: p.path, line: p.line }); }, [source]);

  if (!view) {
    return (
      <div className="arch-tab">
        {error !== null ? (
          <div className="notice warn arch-error" role="alert">{error} <button className="link" onClick={() => setAttempt((n) => n + 1)}>Try again</button></div>
        ) : slow ? (
          <div className="notice warn arch-error" role="alert">Reading the project's build files is taking long; it shows when it is done.</div>
        ) : (
          <ProgressStrip text="Reading the project's build files…" read={source.progress} />
        )}
      </div>
    );
  }

  const rootName = view.repositories.length ? "All repositories" : "All modules";
  const moduleName = where.module ? (names.get(where.module) ?? where.module) : null;
  const setDrawn = (d: "layers" | "map") => { setDrawing(d); writeKey("arch-drawing", d); };
  const listed = shown ? listedFindings(shown.findings, mode, false) : [];

  return (
    <div className="arch-tab">
      <div className="arch-toolbar row">
        <span className="muted small">Drawn as</span>
        <div className="arch-tabs" role="group" aria-label="Drawn as">
          <button aria-pressed={drawing === "layers"} title="Each level in layers, every dependency pointing down" onClick={() => setDrawn("layers")}>Layers</button>
          <button aria-pressed={drawing === "map"} title="One place at a time: what it holds, and what it uses and is used by beside it" onClick={() => setDrawn("map")}>Context</button>
        </div>
        <span className="muted small">Show</span>
        {drawing === "layers" ? <button className="small arch-toggle" aria-pressed={bands} title="Each layer's band and name" onClick={() => setBands(!bands)}>Bands</button> : null}
        <button className="small arch-toggle" aria-pressed={showFindings} onClick={() => setShowFindings(!showFindings)}>Findings</button>
        <button className="small arch-toggle" aria-pressed={tests} title="Tests, examples, benchmarks and fixtures" onClick={() => setTests(!tests)}>Tests</button>
        {source.crap ? <button className="small arch-toggle" aria-pressed={showCrap} title="Each card's worst CRAP score and how much of its code the tests run, from the project's test runs" onClick={() => setShowCrap(!showCrap)}>CRAP</button> : null}
        {source.languages ? <button className="small arch-languages" onClick={source.languages}>Languages…</button> : null}
      </div>
      <div className="arch-summary small row">
        <button className="small" title="Back the way you came (Backspace)" disabled={!back.length} onClick={goBack}>← Back</button>
        <nav aria-label="Where" className="arch-crumbs">
          {where.module || reading ? <button className="link" onClick={() => { if (where.module) go({ module: null }); else setReading(null); }}>{rootName}</button> : <span>{rootName}</span>}
          {moduleName ? <> › {reading ? <button className="link" onClick={() => setReading(null)}>{moduleName}</button> : <span>{moduleName}</span>}</> : null}
          {reading ? <> › <span>{reading.path.slice(reading.path.lastIndexOf("/") + 1)}{reading.line ? `:${reading.line}` : ""}</span></> : null}
        </nav>
        {shown ? <span className="arch-counts">{countsText(shown, mode, tests, where.module ? "card" : "module")}</span> : null}
        {shown ? <span className="muted">{hiddenText(shown, tests)}</span> : null}
      </div>
      <div className="arch-body">
        <div className={`arch-stage${reading ? " reading" : ""}`}>
          {where.module && !inside ? (
            insideError !== null
              ? <div className="notice warn arch-error" role="alert">{insideError} <button className="link" onClick={() => setAttempt((n) => n + 1)}>Try again</button></div>
              : <ProgressStrip text={`Reading the code of ${moduleName}…`} read={source.progress} />
          ) : shown && shown.modules.length === 0 ? (
            <div className="arch-nothing"><h3>{rootName}</h3><p className="arch-empty muted">No modules to show: Corvane found no build files it reads here, and no folders with code.</p></div>
          ) : shown && drawing === "layers" ? (
            <Layers view={shown} mode={mode} tests={tests} bands={bands} findings={showFindings} crap={showCrap} picked={picked}
              marked={pickedFinding !== null ? (listed[pickedFinding]?.modules.concat(listed[pickedFinding]?.nodes ?? []) ?? []) : []}
              onPick={(id) => { setPicked(id === picked ? null : id); setPickedFinding(null); }}
              onOpen={(m) => { if (!where.module && source.inside && !m.code) go({ module: m.codeOfId ?? m.id }); }} />
          ) : shown ? (
            <ContextMap view={shown} tests={tests} picked={picked ?? shown.modules.find((m) => !isTestKind(m.kind))?.id ?? null}
              onPick={(id) => { setPicked(id); setPickedFinding(null); }} />
          ) : null}
          {reading && source.file ? <SourcePanel path={reading.path} line={reading.line} read={source.file} onClose={() => setReading(null)} /> : null}
        </div>
        {shown ? (
          <Side view={shown} mode={mode} crap={showCrap} runs={shown.crap ?? null} names={names} listed={listed} picked={picked} pickedFinding={pickedFinding}
            codeNote={!where.module && source.code ? (codeError !== null ? `The types could not be read: ${codeError}` : code ? null : "Reading the types inside the modules…") : null}
            canOpen={!where.module && !!source.inside} canRead={!!source.file}
            onUnpick={() => setPicked(null)}
            onPickFinding={(i) => { setPickedFinding(i === pickedFinding ? null : i); setPicked(null); }}
            onPick={(id) => { setPicked(id); setPickedFinding(null); }}
            onOpen={(m) => go({ module: m.codeOfId ?? m.id })} onShow={openFile} />
        ) : null}
      </div>
    </div>
  );
}

// Shown after 150 ms; the record read every 100 ms while it is shown.
function ProgressStrip({ text, read }: { text: string; read?: () => Promise<ProgressRecord | null> }) {
  const [shown, setShown] = useState(false);
  const [record, setRecord] = useState<ProgressRecord | null>(null);
  useEffect(() => {
    const t = setTimeout(() => setShown(true), 150);
    return () => clearTimeout(t);
  }, []);
  useEffect(() => {
    if (!shown || !read) return;
    let live = true;
    const poll = () => read().then((r) => { if (live) setRecord(r); }, () => {});
    poll();
    const timer = setInterval(poll, 100);
    return () => { live = false; clearInterval(timer); };
  }, [shown, read]);
  if (!shown) return null;
  const pct = record ? Math.floor(record.overall * 100) : null;
  const label = pct !== null ? `${text} ${pct}%` : text;
  return (
    <div className="arch-progress" role="status" aria-label={label}>
      <div>{label}</div>
      <progress max={1} value={record ? record.overall : undefined} />
      {record ? <div className="muted small">{stepLine(record)}</div> : null}
    </div>
  );
}

// --- layers diagram --------------------------------------------------------------

function Layers({ view, mode, tests, bands, findings, crap, picked, marked, onPick, onOpen }: {
  view: ArchitectureView; mode: Mode; tests: boolean; bands: boolean; findings: boolean; crap: boolean; picked: string | null; marked: string[];
  onPick: (id: string | null) => void; onOpen: (m: ModuleView) => void;
}) {
  const canvas = useRef<HTMLDivElement | null>(null);
  const [width, setWidth] = useState(1000);
  const [hover, setHover] = useState<string | null>(null);
  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth || 1000));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const cards = useMemo(() => view.modules.filter((m) => (tests || !isTestKind(m.kind)) && drawn(m.change, mode)), [view, tests, mode]);
  const ids = useMemo(() => new Set(cards.map((c) => c.id)), [cards]);
  const lines = useMemo(() => view.edges.filter((e) => ids.has(e.from) && ids.has(e.to) && e.from !== e.to && drawn(e.change, mode)), [view, ids, mode]);
  const layout = useMemo(() => layOut(cards.map((c) => ({ id: c.id, level: c.level, w: cardWidth(c.name) })), rowCapacity(width)), [cards, width]);
  const levels = layout.bands.map((b) => b.level);
  const top = Math.max(...levels);
  const bottom = Math.min(...levels);
  const fits = new Set(marked);
  const focus = picked ?? hover;
  const counts = new Map<string, number>();
  if (findings) for (const f of view.findings) if (f.status !== "resolved") for (const m of new Set([...(f.modules ?? []), ...(f.nodes ?? [])])) counts.set(m, (counts.get(m) ?? 0) + 1);
  const W = layout.width + 120;
  const H = layout.height + 40;
  return (
    <div ref={canvas} className="arch-canvas" tabIndex={0} aria-label="Modules and their dependencies: drag to move, wheel or + and − to zoom, 0 to fit"
      onClick={(e) => { if ((e.target as Element).closest(".arch-module") === null) onPick(null); }}>
      <svg role="img" aria-label="Architecture diagram" className={`arch-scene${hover ? " hovering" : ""}${picked ? " picking" : ""}`} viewBox={`0 0 ${W} ${H}`} width={W} height={H}>
        <defs>
          <marker id="arch-arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" markerHeight="7" orient="auto-start-reverse"><path d="M0,0 L10,5 L0,10 z" className="arch-arrowhead" /></marker>
        </defs>
        <g transform="translate(60,20)">
          {bands ? layout.bands.map((b, i) => (
            <g key={b.level}>
              <rect className={`arch-band${i % 2 ? " odd" : ""}`} x={-40} y={b.y} width={layout.width + 80} height={b.h} rx={10} />
              <text className="arch-layer-name" x={-32} y={b.y + 14}>{layerName(b.level, top, bottom, layout.bands.length, lines.some((l) => cards.find((c) => c.id === l.from)?.level === bottom && cards.find((c) => c.id === l.to)?.level === bottom))}</text>
            </g>
          )) : null}
          {lines.map((l) => {
            const a = layout.boxes.get(l.from);
            const b = layout.boxes.get(l.to);
            if (!a || !b) return null;
            const r = route(a, b);
            const tone = findings && l.cycle ? "warn" : findings && l.unstable ? "danger" : "muted";
            const lit = focus !== null && (l.from === focus || l.to === focus);
            const label = findings && l.cycle && l.from < l.to ? "cycle" : findings && l.unstable ? "towards less stable" : null;
            return (
              <g key={`${l.from}>${l.to}:${l.kind ?? ""}`}>
                <path d={r.d} className={`arch-edge ${tone}${lit ? " lit hot" : ""}${l.kind === "indirect" || l.kind === "unused" ? " quiet" : ""}`}
                  strokeDasharray={l.kind === "undeclared" ? "5 4" : l.kind === "indirect" ? "2 4" : undefined} markerEnd="url(#arch-arrow)" data-from={l.from} data-to={l.to} />
                {label ? <text className="arch-edge-label" x={r.mid.x} y={r.mid.y - 4} textAnchor="middle">{label}</text> : null}
              </g>
            );
          })}
          {cards.map((m) => {
            const box = layout.boxes.get(m.id)!;
            const reach = focus !== null && lines.some((l) => (l.from === focus && l.to === m.id) || (l.to === focus && l.from === m.id));
            const away = (picked !== null || fits.size > 0) && m.id !== picked && !fits.has(m.id) && !reach;
            const n = counts.get(m.id) ?? 0;
            const kind = m.code ? m.code.word : m.kind;
            const scored = crap ? crapLine(m, mode) : null;
            const over = (crapOf(m, mode)?.over ?? 0) > 0;
            return (
              <g key={m.id} role="button" aria-label={`${m.name}, ${kind}`} transform={`translate(${box.x},${box.y})`}
                className={`arch-module${m.kind !== "library" ? ` ${m.kind}` : ""}${m.id === picked || fits.has(m.id) ? " picked" : ""}${reach ? " reach" : ""}${away ? " away" : ""}${over ? " crap-over" : ""}`}
                onMouseEnter={() => setHover(m.id)} onMouseLeave={() => setHover(null)}
                onClick={(e) => { e.stopPropagation(); onPick(m.id); }} onDoubleClick={() => onOpen(m)}>
                <title>{`${m.name} · ${kind}\n${m.code ? m.code.file : `${m.dir}/`}\n${factsLine(m, mode)}`}</title>
                <rect className="arch-card" width={box.w} height={box.h} rx={m.code ? 3 : 8} />
                {m.kind === "app" ? <rect className="arch-app-bar" width={box.w} height={3} /> : null}
                <text className="arch-name" x={14} y={22}>{m.name}</text>
                <text className="arch-kind" x={box.w - 10} y={22} textAnchor="end">{kind}</text>
                <text className="arch-where" x={14} y={39}>{m.code ? m.code.file : m.dir ? `${m.dir}/` : "the project's top folder"}</text>
                <text className="arch-facts" x={14} y={58}>
                  {scored ? <tspan className={`arch-crap-line${scored.tone ? ` ${scored.tone}` : ""}`}>{scored.text} · </tspan> : null}
                  {factsLine(m, mode)}
                </text>
                {n ? <g className="arch-badge" transform={`translate(${box.w - 12},-9)`}><rect width={Math.max(18, 7 * String(n).length + 10)} height={18} rx={9} /><text x={Math.max(18, 7 * String(n).length + 10) / 2} y={13} textAnchor="middle">{n > 99 ? "99+" : n}</text></g> : null}
              </g>
            );
          })}
          {cards.length > 1 && lines.length === 0 && layout.bands.length ? (
            <text className="arch-no-lines" x={layout.width / 2} y={layout.height - 10} textAnchor="middle">None of these uses another.</text>
          ) : null}
        </g>
      </svg>
    </div>
  );
}

function layerName(level: number, top: number, bottom: number, count: number, joinedAtBottom: boolean): string {
  if (count <= 1) return `LAYER ${level}`;
  if (level === top) return `LAYER ${level} · TOP`;
  if (level === bottom) return joinedAtBottom ? `LAYER ${level} · BOTTOM` : `LAYER ${level} · DEPENDS ON NOTHING HERE`;
  return `LAYER ${level}`;
}

// --- context map --------------------------------------------------------------------

function ContextMap({ view, tests, picked, onPick }: { view: ArchitectureView; tests: boolean; picked: string | null; onPick: (id: string) => void }) {
  const mods = view.modules.filter((m) => tests || !isTestKind(m.kind));
  const centre = mods.find((m) => m.id === picked) ?? mods[0];
  if (!centre) return null;
  const byId = new Map(mods.map((m) => [m.id, m]));
  const uses = view.edges.filter((e) => e.from === centre.id && byId.has(e.to)).map((e) => byId.get(e.to)!);
  const usedBy = view.edges.filter((e) => e.to === centre.id && byId.has(e.from)).map((e) => byId.get(e.from)!);
  const column = (label: string, list: ModuleView[]) => (
    <section className="arch-map-column" aria-label={label}>
      <h4 className="muted small">{label}</h4>
      {list.length ? list.map((m) => <button key={m.id} className="arch-map-card" onClick={() => onPick(m.id)}>{m.name}</button>) : <p className="muted small">None</p>}
    </section>
  );
  return (
    <div className="arch-map" role="group" aria-label="Context map">
      {column("Used by", usedBy)}
      <section className="arch-map-centre" aria-label={`${centre.name}, here`}><strong>{centre.name}</strong><div className="muted small">{centre.dir}/</div></section>
      {column("Uses", uses)}
    </div>
  );
}

// --- side panel -----------------------------------------------------------------------

function Side({ view, mode, crap, runs, names, listed, picked, pickedFinding, codeNote, canOpen, canRead, onUnpick, onPickFinding, onPick, onOpen, onShow }: {
  view: ArchitectureView; mode: Mode; crap: boolean; runs: CrapRuns | null; names: Map<string, string>; listed: Finding[]; picked: string | null; pickedFinding: number | null;
  codeNote: string | null; canOpen: boolean; canRead: boolean;
  onUnpick: () => void; onPickFinding: (i: number) => void; onPick: (id: string) => void; onOpen: (m: ModuleView) => void; onShow: (p: Place) => void;
}) {
  const card = picked ? view.modules.find((m) => m.id === picked) ?? null : null;
  const pts = points(view, mode);
  const empty = !card && !listed.length && !codeNote && !pts.length;
  return (
    <aside className={`arch-side${empty ? " empty" : ""}`} aria-label="Findings">
      {card ? <ModuleCard m={card} view={view} mode={mode} crap={crap} runs={runs} names={names} listed={listed} canOpen={canOpen} canRead={canRead}
        onClose={onUnpick} onOpen={onOpen} onShow={onShow} onPickFinding={(f) => onPickFinding(listed.indexOf(f))} /> : null}
      <div className="arch-findings-head row">
        <strong>Findings</strong>
        <span className="muted">{pickedFinding !== null ? `${pickedFinding + 1} of ${listed.length}` : listed.length}</span>
        {listed.length ? <button className="small" disabled={listed.length === 1 && pickedFinding === 0}
          onClick={() => onPickFinding(pickedFinding === null ? 0 : (pickedFinding + 1) % listed.length)}>Next finding</button> : null}
      </div>
      {!listed.length ? <p className="muted small">None: no cycle between modules, none on a less stable one, and the code keeps its modules apart.</p> : null}
      {codeNote ? <p className="muted small arch-code-note" role="status">{codeNote}</p> : null}
      {listed.map((f, i) => (
        <div key={i}>
          <button className={`arch-finding ${f.kind}${i === pickedFinding ? " on" : ""}`} aria-pressed={i === pickedFinding} onClick={() => onPickFinding(i)}>
            <span className="arch-finding-kind">{KIND_NAMES[f.kind] ?? f.kind}</span>
            {f.status === "new" && mode !== "whole" ? <span className="tag ok"> new</span> : null}
            <span className="arch-finding-title"> {findingTitle(f, names)}</span>
            <span className="muted small arch-finding-message">{f.message}</span>
          </button>
          {i === pickedFinding ? (
            f.at ? (
              <div className="arch-place small" aria-label="Where the code says it">
                <PlaceLink p={f.at} canRead={canRead} onShow={onShow} />
                {f.fix ? <p>Fix: {f.fix}</p> : null}
              </div>
            ) : (
              <div className="arch-place small" aria-label="Where it is declared">
                {view.edges.filter((e) => f.modules.includes(e.from) && f.modules.includes(e.to)).map((e) => (
                  <div key={`${e.from}>${e.to}`}>{names.get(e.from) ?? e.from} → {names.get(e.to) ?? e.to} {e.at ? <PlaceLink p={e.at} canRead={canRead} onShow={onShow} /> : "Where it is declared is not known."}</div>
                ))}
              </div>
            )
          ) : null}
        </div>
      ))}
      {view.hotspots && view.hotspots.length ? (
        <section className="arch-hotspots small" aria-label="Hotspots">
          <h4>Hotspots</h4>
          <p className="muted">The most first: how often each changed times how complex its functions are.</p>
          <ul>{view.hotspots.slice(0, 10).map((h) => (
            <li key={h.path}>{canRead ? <button className="link" title={h.path} onClick={() => onShow({ path: h.path })}>{h.path}</button> : <span title={h.path}>{h.path}</span>} · {plural(h.churn, "commit")} · complexity {h.complexity}</li>
          ))}</ul>
        </section>
      ) : null}
      {crap && runs ? <CrapRunsPanel runs={runs} /> : null}
      {pts.length ? <Sequence view={view} mode={mode} picked={picked} onPick={onPick} /> : null}
    </aside>
  );
}

const plural = (n: number, w: string) => `${n} ${w}${n === 1 ? "" : "s"}`;

function CrapRunsPanel({ runs }: { runs: CrapRuns }) {
  const now = Date.now();
  return (
    <section className="arch-crap-runs small" aria-label="CRAP">
      <h4>CRAP</h4>
      {!runs.reports.length ? (
        <p className="muted">No coverage report is named yet: the policy's <code>[crap]</code> says where the project's test runs leave theirs. Ask the agent to set CRAP up in the project (<code>corvane-crap-setup</code>).</p>
      ) : (
        <ul>{runs.reports.map((r) => <li key={r.path}>{reportLine(r, now)}</li>)}</ul>
      )}
      {runs.reports.length && runs.command ? <p className="muted"><code>{runs.command}</code> brings them up to date.</p> : null}
    </section>
  );
}

function PlaceLink({ p, canRead, onShow }: { p: Place; canRead: boolean; onShow: (p: Place) => void }) {
  const at = p.line ? `${p.path}:${p.line}` : p.path;
  return (
    <span className="arch-place-line">
      {p.text ? <code title={p.text}>{p.text}</code> : null}{" "}
      {canRead ? <button className="link arch-code-path arch-ellipsis" title={`Show ${at} in the code`} onClick={() => onShow(p)}>{at}</button> : <span>{at}</span>}
      {canRead ? <> <button className="small" onClick={() => onShow(p)}>Show in code</button></> : <span className="muted"> not changed here</span>}
    </span>
  );
}

function ModuleCard({ m, view, mode, crap, runs, names, listed, canOpen, canRead, onClose, onOpen, onShow, onPickFinding }: {
  m: ModuleView; view: ArchitectureView; mode: Mode; crap: boolean; runs: CrapRuns | null; names: Map<string, string>; listed: Finding[]; canOpen: boolean; canRead: boolean;
  onClose: () => void; onOpen: (m: ModuleView) => void; onShow: (p: Place) => void; onPickFinding: (f: Finding) => void;
}) {
  const side = mode === "before" ? m.before : m.after;
  const abs = mode === "before" ? m.abstractness?.before : m.abstractness?.after;
  const pt = side && abs && abs.types > 0 && !isTestKind(m.kind) ? { i: side.instability, a: abs.abstracts / abs.types } : null;
  const v = pt ? verdict(pt.i, pt.a) : null;
  const dependsOn = view.edges.filter((e) => e.from === m.id).map((e) => names.get(e.to) ?? e.to);
  const usedBy = view.edges.filter((e) => e.to === m.id).map((e) => names.get(e.from) ?? e.from);
  const mine = listed.filter((f) => f.modules.includes(m.id) || (f.nodes ?? []).includes(m.id));
  const kindText = m.code ? m.code.word : `${m.kind} · ${m.ecosystem}`;
  const scores = crap ? crapOf(m, mode) : null;
  const tone = scores ? (scores.over > 0 ? "danger" : scores.high > 0 ? "warn" : "") : "";
  const facts = scores ? crapFacts(scores, runs?.freeUpTo ?? 8) : null;
  return (
    <section className="card arch-point-card arch-module-facts" aria-label={`${m.name}, picked`}>
      <div className="row arch-card-head">
        <strong title={m.name}>{m.name}</strong> <span className="muted small">{kindText}</span>
        <button className="icon" aria-label="Close" onClick={onClose}>×</button>
      </div>
      <div className="small">{m.code ? <PlaceLink p={{ path: m.code.file, line: m.code.line }} canRead={canRead} onShow={onShow} /> : <span className="muted">{m.dir ? `${m.dir}/` : "the project's top folder"}</span>}</div>
      {v && pt ? (
        <div className={`arch-point-verdict ${v.tone} small`}><strong>{v.title}</strong> {v.text}
          <div className="muted">I {num(pt.i)} · A {num(pt.a)} · D {num(Math.abs(pt.a + pt.i - 1))}</div></div>
      ) : null}
      <dl className="small arch-point-facts">
        {abs ? <><dt>Types</dt><dd>{plural(abs.types, "type")}, {abs.abstracts} abstract</dd></> : null}
        <dt>Depends on</dt><dd>{dependsOn.length ? dependsOn.slice(0, 12).join(", ") : "nothing here"}</dd>
        <dt>Used by</dt><dd>{usedBy.length ? usedBy.slice(0, 12).join(", ") : "nothing here"}</dd>
      </dl>
      {scores && facts ? (
        <dl className="arch-point-facts small arch-crap">
          <dt>CRAP</dt><dd className={tone}>{crapScoreText(scores.worst)} {scores.worstName} ({scores.worstFile}:{scores.worstLine})</dd>
          <dt>Tested</dt><dd>{facts.tested}</dd>
          <dt>Functions</dt><dd>{facts.functions}</dd>
          {scores.stale ? <><dt>Measured</dt><dd>by an older run of its code{runs?.command ? <>: <code>{runs.command}</code> brings it up to date</> : null}</dd></> : null}
        </dl>
      ) : null}
      {mine.length ? (
        <div className="small">
          <div className="muted">Findings in it · {mine.length}</div>
          {mine.map((f, i) => <button key={i} className={`arch-point-finding ${f.kind}`} onClick={() => onPickFinding(f)}>{KIND_NAMES[f.kind] ?? f.kind} {findingTitle(f, names)}</button>)}
        </div>
      ) : null}
      <div className="row">
        {canOpen && !m.code ? <button className="small primary" title="Look inside: or double-click the card" onClick={() => onOpen(m)}>Look inside</button> : null}
        {m.code && canRead ? <button className="small" onClick={() => onShow({ path: m.code!.file, line: m.code!.line })}>View code</button> : null}
      </div>
    </section>
  );
}

// --- main-sequence plot ---------------------------------------------------------------------

function Sequence({ view, mode, picked, onPick }: { view: ArchitectureView; mode: Mode; picked: string | null; onPick: (id: string) => void }) {
  const pts = points(view, mode);
  const [w, h, left, bottom, top, right] = [300, 230, 30, 26, 12, 14];
  const x = (i: number) => left + i * (w - left - right);
  const y = (a: number) => h - bottom - a * (h - bottom - top);
  return (
    <figure className="card arch-sequence" aria-label="Main sequence">
      <figcaption>Main sequence <span className="muted small">{plural(pts.length, "module")}</span></figcaption>
      <svg viewBox={`0 0 ${w} ${h}`} width={w} height={h} className="arch-plot">
        <rect className="ground" x={x(0)} y={y(1)} width={x(1) - x(0)} height={y(0) - y(1)} />
        <polygon className="zone pain" points={`${x(0)},${y(0)} ${x(0.35)},${y(0)} ${x(0)},${y(0.35)}`} />
        <polygon className="zone useless" points={`${x(1)},${y(1)} ${x(0.65)},${y(1)} ${x(1)},${y(0.65)}`} />
        <text className="zone-name" x={x(0.02)} y={y(0.04)}>pain</text>
        <text className="zone-name" x={x(0.98)} y={y(0.9)} textAnchor="end">useless</text>
        <line className="main-sequence" x1={x(0)} y1={y(1)} x2={x(1)} y2={y(0)} strokeDasharray="5 4" />
        <text className="axis" x={x(0)} y={h - 8}>0</text><text className="axis" x={x(0.5)} y={h - 8}>.5</text><text className="axis" x={x(1)} y={h - 8}>1</text>
        <text className="axis" x={x(0.85)} y={h - 8}>I →</text><text className="axis" x={4} y={y(0.9)}>A ↑</text>
        {pts.map((p) => (
          <g key={p.id} className={`point same${p.id === picked ? " on" : ""}`} onClick={() => onPick(p.id)}>
            <title>{`${p.name}: I ${num(p.i)} · A ${num(p.a)} · D ${num(Math.abs(p.a + p.i - 1))}`}</title>
            <circle className="hit" cx={x(p.i)} cy={y(p.a)} r={8} />
            <circle className="dot" cx={x(p.i)} cy={y(p.a)} r={p.id === picked ? 5.5 : 3.5} />
          </g>
        ))}
      </svg>
    </figure>
  );
}

// --- source panel ------------------------------------------------------------------------------

function SourcePanel({ path, line, read, onClose }: { path: string; line?: number; read: (path: string) => Promise<string | null>; onClose: () => void }) {
  const [text, setText] = useState<string | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const at = useRef<HTMLLIElement | null>(null);
  useEffect(() => {
    let live = true;
    setText(undefined);
    setError(null);
    read(path).then((t) => { if (live) setText(t); }, (e) => { if (live) setError(errorText(e)); });
    return () => { live = false; };
  }, [path, read]);
  useEffect(() => { at.current?.scrollIntoView({ block: "center" }); }, [text, line]);
  const lang = languageOf(path);
  // Only the highlighter's output, which escapes the text, goes in as markup.
  const lines = useMemo(() => (text ?? "").split("\n").map((l) => lang ? hljs.highlight(l, { language: lang, ignoreIllegals: true }).value : null), [text, lang]);
  const raw = (text ?? "").split("\n");
  return (
    <section className="arch-source card" aria-label={`The code of ${path}`}>
      <div className="row arch-source-head"><code>{path}{line ? `:${line}` : ""}</code><button className="icon" aria-label="Close" onClick={onClose}>×</button></div>
      {error !== null ? <p className="notice warn" role="alert">{error}</p>
        : text === undefined ? <p className="muted">Reading {path}…</p>
          : text === null ? <p className="muted">{path} is not in this reading.</p>
            : (
              <ol className="arch-source-lines">
                {raw.map((l, i) => (
                  <li key={i} ref={i + 1 === line ? at : undefined} className={i + 1 === line ? "at" : undefined}>
                    <span className="arch-line-no">{i + 1}</span>
                    {lines[i] !== null ? <code dangerouslySetInnerHTML={{ __html: lines[i]! }} /> : <code>{l}</code>}
                  </li>
                ))}
              </ol>
            )}
    </section>
  );
}

const EXT_LANG: Record<string, string> = {
  rs: "rust", go: "go", py: "python", js: "javascript", jsx: "javascript", mjs: "javascript", ts: "typescript", tsx: "typescript",
  java: "java", kt: "kotlin", cs: "csharp", c: "c", h: "cpp", cc: "cpp", cpp: "cpp", hpp: "cpp", toml: "ini", json: "json", xml: "xml",
};

function languageOf(path: string): string | null {
  const ext = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
  const lang = EXT_LANG[ext];
  return lang && hljs.getLanguage(lang) ? lang : null;
}
