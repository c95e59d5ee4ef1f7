// The Architecture tab: the modules of a reading in layers (every line
// pointing down) or as a context map of one place, the findings panel with
// the picked module's card, the hotspots and the main-sequence plot, and the
// source panel for a place in the code. One component over an
// `ArchitectureSource`: the checkout's reads the checkout at HEAD (nothing
// compared), a stream's compares before and after its change.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText, useApp } from "../../state/app";
import { openStartDialog } from "../../state/dialogs";
import { readKey, writeKey } from "../../lib/storage";
import {
  ReadingCache, countsText, hiddenText, listedFindings, mergeCode, mergeCrap, pushBack,
  type ArchitectureView, type CodeView, type CrapView, type Finding, type Mode, type ModuleView, type Place, type ProgressRecord,
} from "../../lib/architecture";
import {
  chain, cleanInsideNames, diffFilter, insideGrouped, insideLevel, openGroup, overview, plainLevel, testsFilter, type Level,
  type Node,
} from "../../lib/archGroups";
import { changedOnlyInTests, diffEmptyLines, drawnCounts, findingScope, insideCardsText, insideNote, movedPlace, sideWidth, type ArchPlace } from "../../lib/archPlace";
import { Layers } from "./ArchLayers";
import { ContextMap } from "./ArchMap";
import { Side } from "./ArchSide";
import { SourcePanel } from "./ArchSource";
import { ProgressStrip } from "./ProgressStrip";
import { Resizer } from "../common/Resizer";
import "./architecture.css";

export interface ArchitectureSource {
  key: string;
  // `whole` for a checkout; a stream's tab starts at the stored end.
  mode: Mode;
  load: () => Promise<ArchitectureView>;
  code?: () => Promise<CodeView>;
  inside?: (module: string) => Promise<ArchitectureView>;
  // A stream's file before its change when `before`, else after.
  file?: (path: string, before: boolean) => Promise<string | null>;
  progress?: () => Promise<ProgressRecord | null>;
  // The CRAP scores of the whole project (null) or of one module's nodes.
  crap?: (module: string | null) => Promise<CrapView>;
  // Opens the Languages dialog of the checkout, when the client lists languages.
  languages?: () => void;
  // A stream's: whether a file is among the change's files, and showing it in the diff's code.
  changed?: (path: string) => boolean;
  showChange?: (path: string, line?: number, before?: boolean) => void;
}

// Shared by every tab of the page: 8 views, the code views and insides.
const views = new ReadingCache<ArchitectureView>(8);
const codes = new ReadingCache<CodeView>(64);
const craps = new ReadingCache<CrapView>(64);

// Reads a view into the cache ahead of its showing; errors are dropped.
export function readAhead(source: ArchitectureSource): void {
  if (views.has(source.key)) return;
  views.load(source.key, source.load).catch(() => {});
}

export const storedMode = (): Mode => {
  const m = readKey("arch-mode");
  return m === "before" || m === "after" || m === "diff" ? m : "diff";
};

// What a hidden tab keeps for its key, so that showing it again shows the
// same place and pick.
interface Kept { place: ArchPlace; back: ArchPlace[]; picked: string | null }
const kept = new Map<string, Kept>();
const NOWHERE: ArchPlace = { outer: null, module: null, inner: null, came: null };

export function CheckoutArchitecture() {
  const app = useApp();
  const ws = app.nav.workspace ?? "";
  const [head, setHead] = useState<string | null | undefined>(undefined);
  // Read at every word of the checkout, as the History tab reads it.
  useEffect(() => {
    let live = true;
    app.backend.call<any>("workspace_status", { workspace: ws }).then((st) => { if (live) setHead(st?.head ?? null); },
      () => { if (live) setHead(null); });
    return () => { live = false; };
  }, [app.backend, ws, app.nav.wsState]);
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
  return (
    <div className="checkout-architecture">
      {source ? <ArchitectureTab source={source} /> : <div className="arch-tab"><p className="muted arch-waiting">Reading the checkout…</p></div>}
    </div>
  );
}

const END_TITLES: Record<"before" | "after" | "diff", string> = {
  before: "The whole architecture before the change",
  after: "The whole architecture after the change, the change and its new findings marked",
  diff: "The change alone: what it touches, what its dependencies and new findings join, and where they are",
};

export function ArchitectureTab({ source }: { source: ArchitectureSource }) {
  const [view, setView] = useState<ArchitectureView | null>(() => views.get(source.key) ?? null);
  const [error, setError] = useState<string | null>(null);
  const [slow, setSlow] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const [code, setCode] = useState<CodeView | null>(null);
  const [codeError, setCodeError] = useState<string | null>(null);
  const [drawing, setDrawing] = useState<"layers" | "map">(() => readKey("arch-drawing") === "map" ? "map" : "layers");
  const [chosen, setChosen] = useState<Mode>(() => source.mode === "whole" ? "whole" : storedMode());
  // The end shown for this showing: Diff of a change the drawing cannot show reads as After.
  const [override, setOverride] = useState<Mode | null>(null);
  const [bands, setBands] = useState(true);
  const [showFindings, setShowFindings] = useState(true);
  const [tests, setTests] = useState(false);
  const [members, setMembers] = useState(false);
  const [showCrap, setShowCrap] = useState(false);
  const [withKept, setWithKept] = useState(false);
  const [crap, setCrap] = useState<CrapView | null>(null);
  const [place, setPlace] = useState<ArchPlace>(() => kept.get(source.key)?.place ?? NOWHERE);
  const [back, setBack] = useState<ArchPlace[]>(() => kept.get(source.key)?.back ?? []);
  const [inside, setInside] = useState<ArchitectureView | null>(null);
  const [insideError, setInsideError] = useState<string | null>(null);
  const [picked, setPicked] = useState<string | null>(() => kept.get(source.key)?.picked ?? null);
  const [pickedFinding, setPickedFinding] = useState<Finding | null>(null);
  const [reading, setReading] = useState<{ path: string; line?: number } | null>(null);
  const [side, setSide] = useState(() => Number(readKey("arch-side-width")) || 300);
  const body = useRef<HTMLDivElement | null>(null);
  const mode: Mode = source.mode === "whole" ? "whole" : override ?? chosen;

  const lastKey = useRef(source.key);
  useEffect(() => {
    if (lastKey.current === source.key) return;
    lastKey.current = source.key;
    const k = kept.get(source.key);
    setPlace(k?.place ?? NOWHERE); setBack(k?.back ?? []); setPicked(k?.picked ?? null);
    setPickedFinding(null); setReading(null); setOverride(null);
  }, [source.key]);
  useEffect(() => { kept.set(source.key, { place, back, picked }); }, [source.key, place, back, picked]);

  useEffect(() => {
    let live = true;
    setError(null);
    setSlow(false);
    const arrived = (v: ArchitectureView) => {
      setView(v);
      if (source.mode === "whole" || chosen !== "diff") return;
      const s = v.summary;
      if (!s.modulesAdded && !s.modulesRemoved && !s.modulesChanged && !s.edgesAdded && !s.edgesRemoved) setOverride("after");
      else if (changedOnlyInTests(v)) setTests(true);
    };
    const hit = views.get(source.key);
    if (hit) { arrived(hit); return; }
    setView(null);
    const timer = setTimeout(() => { if (live) setSlow(true); }, 60000);
    views.load(source.key, source.load).then((v) => { if (live) { arrived(v); setSlow(false); } },
      (e) => { if (live) { setError(errorText(e)); setSlow(false); } }).finally(() => clearTimeout(timer));
    return () => { live = false; clearTimeout(timer); };
    // The stored end is read when the view arrives, not on every choice.
    // eslint-disable-next-line react-hooks/exhaustive-deps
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
    if (!place.module || !source.inside) return;
    let live = true;
    const read = source.inside;
    const module = place.module;
    views.load(`${source.key}:inside:${module}`, () => read(module)).then((v) => { if (live) setInside(cleanInsideNames(v)); },
      (e) => { if (live) setInsideError(errorText(e)); });
    return () => { live = false; };
  }, [place.module, source, attempt]);

  // CRAP scores are read once shown; a failed reading only leaves them out.
  useEffect(() => {
    setCrap(null);
    if (!view || !showCrap || !source.crap) return;
    let live = true;
    const read = source.crap;
    const module = place.module;
    craps.load(`${source.key}:crap:${module ?? ""}`, () => read(module)).then((c) => { if (live) setCrap(c); }, () => {});
    return () => { live = false; };
  }, [view, source, showCrap, place.module]);

  const merged = useMemo(() => view ? mergeCrap(mergeCode(view, code), place.module ? null : crap) : null, [view, code, crap, place.module]);
  const insideCrap = useMemo(() => inside && place.module ? mergeCrap(inside, crap) : inside, [inside, crap, place.module]);
  const shown = place.module ? insideCrap : merged;
  // What the drawing stands on: the Tests filter, and in Diff the change alone.
  const filters = useCallback((v: ArchitectureView) => {
    const t = testsFilter(v, tests);
    return mode === "diff" ? diffFilter(t) : t;
  }, [tests, mode]);
  const filtered = useMemo(() => (shown ? filters(shown) : null), [shown, filters]);
  // The context map stands on the project with the opened module's inside in it.
  const projectFiltered = useMemo(() => (merged ? (place.module ? filters(merged) : filtered) : null), [merged, place.module, filters, filtered]);
  const [mapCard, setMapCard] = useState<Node | null>(null);
  const [mapInto, setMapInto] = useState<Partial<ArchPlace> | null>(null);
  // A card picked in a list (the side panel or the plot), for the drawing to glide to.
  const [target, setTarget] = useState<{ id: string } | null>(null);
  const sideProject = useMemo(() => (projectFiltered && merged ? { drawn: projectFiltered, all: merged, inside: place.module ? filtered : null } : null),
    [projectFiltered, merged, filtered, place.module]);
  const level = useMemo<Level | null>(() => {
    if (!filtered) return null;
    if (place.module) return insideGrouped(filtered) ? insideLevel(filtered, place.inner) : plainLevel(filtered);
    return place.outer ? openGroup(filtered, place.outer) : overview(filtered);
  }, [filtered, place.module, place.inner, place.outer]);
  const names = useMemo(() => new Map((merged?.modules ?? []).concat(inside?.modules ?? []).concat(level?.nodes ?? []).map((m) => [m.id, m.name])), [merged, inside, level]);

  const go = useCallback((fields: Partial<ArchPlace>) => {
    setBack((b) => pushBack(b, place));
    setPlace(movedPlace(place, fields));
    setPicked(null);
    setPickedFinding(null);
    setReading(null);
  }, [place]);
  const goBack = useCallback(() => {
    setReading(null);
    if (!back.length) return;
    setPlace(back[back.length - 1]);
    setBack(back.slice(0, -1));
  }, [back]);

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
  const moduleName = place.module ? (names.get(place.module) ?? place.module) : null;
  const setDrawn = (d: "layers" | "map") => { setDrawing(d); writeKey("arch-drawing", d); };
  const chooseEnd = (m: "before" | "after" | "diff") => { setChosen(m); setOverride(null); writeKey("arch-mode", m); };
  const away = !!(place.outer || place.module);
  const listed = shown && level ? findingScope(listedFindings(shown.findings, mode, withKept), level, away) : [];
  const keptHere = shown && level && mode !== "whole" && mode !== "before" ? findingScope(shown.findings.filter((f) => f.status === "kept"), level, away) : [];
  const resolved = shown ? shown.findings.filter((f) => f.status === "resolved").length : 0;
  const pickFinding = (f: Finding | null) => {
    setPicked(null);
    setPickedFinding(f === pickedFinding ? null : f);
    if (!f || f === pickedFinding || !level?.folded || place.module) return;
    const cards = new Set(f.modules.map((m) => level.cardOf.get(m)));
    const only = cards.size === 1 ? [...cards][0] : undefined;
    if (only?.startsWith("group:")) go({ outer: only.slice(6) });
  };
  const crumbs: { name: string; to: Partial<ArchPlace> | null }[] = [{ name: rootName, to: { outer: null, module: null, inner: null } }];
  if (!place.module && place.outer && filtered) for (const c of chain(filtered, place.outer)) crumbs.push({ name: c.name, to: { outer: c.key } });
  if (place.module) {
    crumbs.push({ name: moduleName!, to: { inner: null } });
    if (place.inner) {
      const segs = place.inner.split("/");
      segs.forEach((s, i) => crumbs.push({ name: s, to: { inner: segs.slice(0, i + 1).join("/") } }));
    }
  }
  if (reading) crumbs.push({ name: `${reading.path.slice(reading.path.lastIndexOf("/") + 1)}${reading.line ? `:${reading.line}` : ""}`, to: null });
  const lastCrumb = crumbs.length - 1;
  const ownLeft = level ? level.nodes.filter((n) => !n.outside) : [];
  const testsOnly = mode === "diff" && shown ? changedOnlyInTests(shown) : false;
  // An empty place's note: a block in place of the layers diagram (in Diff,
  // an opened module's over it, the change's lines still drawn), or drawn in
  // the context map's frame (which shows it when the frame holds no cards).
  // No hook here: this runs only once the view is there.
  const insideLines = place.module && inside
    ? insideNote(merged?.modules.find((m) => m.id === place.module) ?? { id: place.module, name: moduleName ?? "module" }, inside, tests, mode === "diff" && merged ? merged : undefined) : null;
  const diffEmpty = mode === "diff" && !place.module && ownLeft.length === 0 && shown ? diffEmptyLines(shown, testsOnly && !tests) : null;
  const resize = (x: number) => {
    const el = body.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    keepSide(r.right - x, r.width);
  };
  const keepSide = (w: number, total: number) => { const v = sideWidth(w, total); setSide(v); writeKey("arch-side-width", String(v)); };

  return (
    <div className="arch-tab">
      <div className="arch-toolbar row">
        {source.mode !== "whole" ? (
          <div className="arch-tabs" role="group" aria-label="Which end">
            {(["before", "after", "diff"] as const).map((m) => (
              <button key={m} aria-pressed={mode === m} title={END_TITLES[m]} onClick={() => chooseEnd(m)}>{m === "before" ? "Before" : m === "after" ? "After" : "Diff"}</button>
            ))}
          </div>
        ) : null}
        <span className="muted small">Drawn as</span>
        <div className="arch-tabs" role="group" aria-label="Drawn as">
          <button aria-pressed={drawing === "layers"} title="Each level in layers, every dependency pointing down" onClick={() => setDrawn("layers")}>Layers</button>
          <button aria-pressed={drawing === "map"} title="One place at a time: what it holds, and what it uses and is used by beside it" onClick={() => setDrawn("map")}>Context</button>
        </div>
        <span className="muted small">Show</span>
        {drawing === "layers" ? <button className="small arch-toggle" aria-pressed={bands} title="Each layer's band and name" onClick={() => setBands(!bands)}>Bands</button> : null}
        <button className="small arch-toggle" aria-pressed={showFindings} onClick={() => setShowFindings(!showFindings)}>Findings</button>
        <button className="small arch-toggle" aria-pressed={tests} title="Tests, examples, benchmarks and fixtures" onClick={() => setTests(!tests)}>Tests</button>
        {drawing === "layers" && place.module ? <button className="small arch-toggle" aria-pressed={members} title="Each type's methods and fields" onClick={() => setMembers(!members)}>Members</button> : null}
        {source.crap ? <button className="small arch-toggle" aria-pressed={showCrap} title="Each card's worst CRAP score and how much of its code the tests run, from the project's test runs" onClick={() => setShowCrap(!showCrap)}>CRAP</button> : null}
        {source.languages ? <button className="small arch-languages" onClick={source.languages}>Languages…</button> : null}
      </div>
      <div className="arch-summary small row">
        <button className="small" title="Back the way you came (Backspace)" disabled={!back.length} onClick={goBack}>← Back</button>
        <nav aria-label="Where" className="arch-crumbs">
          {crumbs.map((c, i) => (
            <span key={i}>{i ? " › " : ""}{i < lastCrumb && c.to ? <button className="link" onClick={() => { setReading(null); if (i < lastCrumb - (reading ? 1 : 0)) go(c.to!); }}>{c.name}</button> : <span>{c.name}</span>}</span>
          ))}
        </nav>
        {filtered ? <span className="arch-counts">{level && level.folded && (place.module ? place.inner : place.outer)
          ? countsText(drawnCounts(filtered, level), mode, true, place.module ? "card" : "module", true)
          : countsText(filtered, mode, true, place.module ? "card" : "module")}{level ? insideCardsText(filtered, level, mode) : ""}</span> : null}
        {shown ? <span className="muted">{hiddenText(mode === "diff" ? diffFilter(shown) : shown, tests)}</span> : null}
      </div>
      <div className="arch-body" ref={body} style={{ ["--arch-side" as string]: `${side}px` }}>
        <div className={`arch-stage${reading ? " reading" : ""}`}>
          {place.module && !inside ? (
            insideError !== null
              ? <div className="notice warn arch-error" role="alert">{insideError} <button className="link" onClick={() => setAttempt((n) => n + 1)}>Try again</button></div>
              : <ProgressStrip text={`Reading the code of ${moduleName ?? "module"}…`} read={source.progress} />
          ) : !place.module && shown && shown.modules.length === 0 ? (
            <Nothing head={rootName} lines={[["arch-empty muted", "No modules to show: Corvane found no build files it reads here, and no folders with code."]]} />
          ) : insideLines && ownLeft.length === 0 && drawing === "layers" && mode !== "diff" ? (
            <Nothing head={moduleName ?? rootName} lines={insideLines.map((l) => ["muted arch-map-note", l])} />
          ) : diffEmpty && drawing === "layers" ? (
            <Nothing head={rootName} lines={diffEmpty.map((l) => ["muted", l])} />
          ) : level && drawing === "layers" ? (
            <Layers level={level} view={filtered!} target={target} listed={listed} names={names} pickedFinding={pickedFinding} onPickFinding={(f) => pickFinding(f)} mode={mode} bands={bands} findings={showFindings} crap={showCrap} members={members} picked={picked}
              inside={!!place.module} came={place.came} note={mode === "diff" && insideLines && ownLeft.length === 0 ? insideLines : undefined}
              marked={pickedFinding ? pickedFinding.modules.concat(pickedFinding.nodes ?? []) : []}
              up={upOf(place, filtered!, rootName, moduleName)}
              onUp={(to) => go(to)} onBack={back.length ? goBack : undefined}
              onPick={(id) => { setPicked(id === null || id === picked ? null : id); setPickedFinding(null); }}
              onOpen={(n) => openCard(n)} />
          ) : projectFiltered && filtered ? (
            <ContextMap view={projectFiltered} inside={place.module ? filtered : null} module={place.module} place={place} rootName={rootName} mode={mode} note={(insideLines ?? diffEmpty ?? []).join("\n")}
              findings={showFindings} listed={listed} names={names} picked={picked} pickedFinding={pickedFinding} target={target}
              marked={pickedFinding ? pickedFinding.modules.concat(pickedFinding.nodes ?? []) : []}
              onGo={(to) => go(to)} onBack={back.length ? goBack : undefined} onPickFinding={(f) => pickFinding(f)}
              onPick={(p) => { setPicked(p ? p.card.id : null); setMapCard(p ? p.card : null); setMapInto(p ? p.into : null); setPickedFinding(null); }} />
          ) : null}
          {reading && source.file ? <SourcePanel path={reading.path} line={reading.line} end={mode === "whole" ? "whole" : mode === "before" ? "before" : "after"}
            marked={(mode === "after" || mode === "diff") && (!source.changed || source.changed(reading.path))} read={source.file}
            showChange={source.showChange && source.changed?.(reading.path) ? () => source.showChange!(reading.path, reading.line, mode === "before") : undefined}
            onClose={() => setReading(null)} /> : null}
        </div>
        {shown ? <Resizer label="Resize the findings" className="arch-side-resizer" value={side} onDrag={resize}
          onKey={(k) => keepSide(side + (k === "ArrowLeft" ? 24 : -24), body.current?.getBoundingClientRect().width ?? 1200)} /> : null}
        {shown && level ? (
          <Side view={shown} level={level} project={sideProject} pickedNode={drawing === "map" && mapCard?.id === picked ? mapCard : null} mode={mode} crap={showCrap} runs={shown.crap ?? null} names={names} listed={listed} picked={picked} pickedFinding={pickedFinding}
            kept={keptHere.length} withKept={withKept} onKept={() => setWithKept(!withKept)} resolved={resolved} away={away}
            codeNote={!place.module && source.code ? (codeError !== null ? `The types could not be read: ${codeError}` : code ? (code.notes?.join(" · ") || null) : "Reading the types inside the modules…") : null}
            progress={!place.module && source.code && !code && codeError === null ? source.progress : undefined}
            canOpen={!!source.inside} canRead={!!source.file} changed={source.changed}
            onUnpick={() => setPicked(null)}
            onPickFinding={pickFinding}
            onPick={(id) => { setPicked(id); setPickedFinding(null); setReading(null); setTarget({ id }); }}
            onOpen={(n) => { if (drawing === "map" && mapCard?.id === picked && mapInto) go(mapInto); else openCard(n); }} onShow={openFile} />
        ) : null}
      </div>
    </div>
  );

  // A card's first way: a group opens, a module's inside is read, an outside
  // module goes to its folder's group.
  function openCard(n: ModuleView & { group?: unknown; outside?: boolean }) {
    const key = n.id.startsWith("group:") ? n.id.slice(6) : null;
    if (place.module) {
      if (key && key.startsWith("~")) { go({ module: null, inner: null, outer: null }); return; }
      if (key) { go({ inner: key }); return; }
      return;
    }
    if (key) { go(key.startsWith("~") ? { outer: key.slice(1) } : { outer: key }); return; }
    if (n.outside) { go({ outer: n.dir.split("/")[0] || null }); return; }
    if (source.inside && !n.code) go({ module: n.codeOfId ?? n.id, inner: null });
  }
}

// "↑ {name}": the enclosing group, or the parent folder inside a module.
function upOf(place: ArchPlace, view: ArchitectureView, root: string, moduleName: string | null): { name: string; to: Partial<ArchPlace> } | null {
  if (place.module) {
    if (!place.inner) return null;
    const parent = place.inner.includes("/") ? place.inner.slice(0, place.inner.lastIndexOf("/")) : null;
    return { name: parent ? parent.slice(parent.lastIndexOf("/") + 1) : moduleName ?? root, to: { inner: parent } };
  }
  if (!place.outer) return null;
  const c = chain(view, place.outer);
  const up = c.length > 1 ? c[c.length - 2] : null;
  return up ? { name: up.name, to: { outer: up.key } } : { name: root, to: { outer: null } };
}

function Nothing({ head, lines }: { head: string; lines: [string, string][] }) {
  return <div className="arch-nothing"><h3>{head}</h3>{lines.map(([c, l], i) => <p key={i} className={c}>{l}</p>)}</div>;
}
