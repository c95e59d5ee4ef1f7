// The side panel of the Architecture tab: the picked card, the findings
// (with group rows of many alike), the CRAP runs, the hotspots and the
// main-sequence plot.
import { useMemo, useState } from "react";
import {
  KIND_NAMES, crapFacts, crapOf, drawn, crapScoreText, findingTitle, num, ownCode, reportLine, shortName, verdict,
  type ArchitectureView, type CrapRuns, type Finding, type Mode, type Place, type ProgressRecord,
} from "../../lib/architecture";
import type { Level, Node } from "../../lib/archGroups";
import { findingGroups, groupRowText, neighbours, neighboursTail, ownLevel, type FindingGroup, type Neighbours } from "../../lib/archPlace";
import { heldBy, meters, plotPoints, pointAt, typesFact } from "../../lib/archPlot";
import { Sequence } from "./ArchPlot";
import { memberRow } from "../../lib/archCards";
import { ProgressStrip } from "./ProgressStrip";

export function Side({ view, level, project = null, pickedNode = null, mode, crap, runs, names, listed, picked, pickedFinding, kept, withKept, onKept, resolved, away, codeNote, progress,
  canOpen, canRead, changed, onUnpick, onPickFinding, onPick, onOpen, onShow }: {
  view: ArchitectureView; level: Level; pickedNode?: Node | null;
  // The project as drawn and as read, and the opened module's inside as drawn,
  // where the lists of a card drawn beside come from.
  project?: { drawn: ArchitectureView; all: ArchitectureView; inside: ArchitectureView | null } | null; mode: Mode; crap: boolean; runs: CrapRuns | null; names: Map<string, string>; listed: Finding[];
  picked: string | null; pickedFinding: Finding | null; kept: number; withKept: boolean; onKept: () => void; resolved: number; away: boolean;
  codeNote: string | null; progress?: () => Promise<ProgressRecord | null>; canOpen: boolean; canRead: boolean;
  // A stream's: whether a file is among the change's files.
  changed?: (path: string) => boolean;
  onUnpick: () => void; onPickFinding: (f: Finding | null) => void; onPick: (id: string) => void; onOpen: (m: Node) => void; onShow: (p: Place) => void;
}) {
  const card: Node | null = pickedNode ?? (picked ? level.nodes.find((n) => n.id === picked) ?? view.modules.find((m) => m.id === picked) ?? null : null);
  const pts = plotPoints(view, level, mode, null);
  const empty = !card && !listed.length && !codeNote && !pts.length && view.modules.some((m) => !!ownCode(m));
  const at = pickedFinding ? listed.indexOf(pickedFinding) : -1;
  const here = away ? " here" : "";
  const none = mode === "before" ? "The findings are about the code after the change: see After or Diff."
    : (mode === "after" || mode === "diff") && kept && !withKept ? `The change makes none${here}.`
      : resolved ? `None${here}, and the change resolves ${resolved}.`
        : away ? "None here." : "None: no cycle between modules, none on a less stable one, and the code keeps its modules apart.";
  const rows = findingGroups(listed);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const short = (id: string) => shortName(id, names);
  const held = (id: string) => heldBy(listed, id);
  const cardOf = (n: Node, close?: () => void) => (
    <ModuleCard m={n} changed={changed} view={view} level={level} project={project} mode={mode} crap={crap} runs={runs} names={names} listed={listed} canOpen={canOpen} canRead={canRead}
      onClose={() => { close?.(); onUnpick(); }} onOpen={(m) => { close?.(); onOpen(m); }} onShow={(p) => { close?.(); onShow(p); }}
      onPickFinding={(f) => { close?.(); onPickFinding(f); }} onDiagram={close ? () => { close(); onPick(n.id); } : undefined} />
  );
  const row = (f: Finding, i: number) => (
    <div key={i}>
      <button className={`arch-finding ${f.kind}${f === pickedFinding ? " on" : ""}`} aria-pressed={f === pickedFinding} onClick={() => onPickFinding(f)}>
        <span className="arch-finding-kind">{KIND_NAMES[f.kind] ?? f.kind}</span>
        {f.status === "new" && mode !== "whole" ? <span className="tag ok"> new</span> : null}
        <span className="arch-finding-title"> {findingTitle(f, names)}</span>
        <span className="muted small arch-finding-message">{f.message}</span>
      </button>
      {f === pickedFinding ? <FindingPlace f={f} view={view} names={names} canRead={canRead} changed={changed} onShow={onShow} /> : null}
    </div>
  );
  const groupRow = (g: FindingGroup, i: number) => {
    const k = `${g.kind}:${g.target}`;
    const isOpen = open.has(k) || (pickedFinding !== null && g.members.includes(pickedFinding));
    const t = groupRowText(g, short);
    return (
      <div key={`g${i}`} className="arch-finding-group">
        <button className={`arch-finding ${g.kind} group`} aria-expanded={isOpen} onClick={() => setOpen((s) => { const n = new Set(s); if (n.has(k)) n.delete(k); else n.add(k); return n; })}>
          <span className="arch-finding-kind">{KIND_NAMES[g.kind] ?? g.kind}</span>
          <span className="arch-finding-title"> {t.count}</span>
          <span className="muted small arch-finding-message">{t.use}</span>
        </button>
        {isOpen ? <div className="arch-finding-members">{g.members.map((f, j) => row(f, j))}</div> : null}
      </div>
    );
  };
  return (
    <aside className={`arch-side${empty ? " empty" : ""}`} aria-label="Findings">
      {card ? cardOf(card) : null}
      <div className="arch-findings-head row">
        <strong>Findings</strong>
        <span className="muted">{at >= 0 ? `${at + 1} of ${listed.length}` : listed.length}</span>
        {listed.length ? <button className="small" disabled={listed.length === 1 && at === 0}
          onClick={() => onPickFinding(listed[at < 0 ? 0 : (at + 1) % listed.length])}>Next finding</button> : null}
      </div>
      {!listed.length ? <p className="muted small">{none}</p> : null}
      {codeNote ? <div className="arch-code-note"><p className="muted small" role="status">{codeNote}</p>{progress ? <ProgressStrip text={codeNote} read={progress} /> : null}</div> : null}
      {rows.map((r, i) => ("members" in r ? groupRow(r, i) : row(r, i)))}
      {crap && runs ? <CrapRunsPanel runs={runs} /> : null}
      {view.hotspots && view.hotspots.length ? (
        <section className="arch-hotspots small" aria-label="Hotspots">
          <h4>Hotspots</h4>
          <p className="muted">The most first: how often each changed times how complex its functions are.</p>
          <ul>{view.hotspots.slice(0, 10).map((h) => (
            <li key={h.path}>{canRead ? <button className="link" title={h.path} onClick={() => onShow({ path: h.path })}>{h.path.replace(/\//g, "/\u200b")}</button> : <span title={h.path}>{h.path}</span>} · {plural(h.churn, "commit")} · complexity {h.complexity}</li>
          ))}</ul>
        </section>
      ) : null}
      {pts.length ? <Sequence points={pts} mode={mode} picked={picked} held={held} onPick={(p) => onPick(p.card ?? p.id)}
        card={(close) => (card ? cardOf(card, close) : null)} /> : null}
      {(mode === "after" || mode === "diff") && kept ? (
        <button className="link small arch-kept" onClick={onKept}>{withKept ? "Show only what the change makes" : `${kept} more already there before the change`}</button>
      ) : null}
    </aside>
  );
}

function FindingPlace({ f, view, names, canRead, changed, onShow }: {
  f: Finding; view: ArchitectureView; names: Map<string, string>; canRead: boolean; changed?: (path: string) => boolean; onShow: (p: Place) => void;
}) {
  if (f.at) {
    return (
      <div className="arch-place small" aria-label="Where the code says it">
        <PlaceLink p={f.at} canRead={canRead} changed={changed} onShow={onShow} />
        {f.fix ? <p>Fix: {f.fix}</p> : null}
      </div>
    );
  }
  const lines = f.kind === "unstable-dependency"
    ? view.edges.filter((e) => e.from === f.modules[0] && e.to === f.modules[1])
    : view.edges.filter((e) => f.modules.includes(e.from) && f.modules.includes(e.to) && (f.kind !== "cycle" || e.cycle)
      && (f.status === "resolved" ? e.change === "removed" : e.change !== "removed"));
  return (
    <div className="arch-place small" aria-label="Where it is declared">
      {lines.map((e) => (
        <div key={`${e.from}>${e.to}`}>{names.get(e.from) ?? e.from} → {names.get(e.to) ?? e.to} {e.at ? <PlaceLink p={e.at} canRead={canRead} changed={changed} onShow={onShow} /> : "Where it is declared is not known."}</div>
      ))}
    </div>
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

function PlaceLink({ p, canRead, changed, onShow }: { p: Place; canRead: boolean; changed?: (path: string) => boolean; onShow: (p: Place) => void }) {
  const at = p.line ? `${p.path}:${p.line}` : p.path;
  return (
    <span className="arch-place-line">
      {p.text ? <code title={p.text}>{p.text}</code> : null}{" "}
      {canRead ? <button className="link arch-code-path arch-ellipsis" title={`Show ${at} in the code`} onClick={() => onShow(p)}>{at}</button> : <span>{at}</span>}
      {canRead ? <> <button className="small" onClick={() => onShow(p)}>Show in code</button></> : null}
      {!canRead || (changed && !changed(p.path)) ? <span className="muted"> not changed here</span> : null}
    </span>
  );
}

// Up to 12 names, then a link that shows the rest.
function Names({ list }: { list: Neighbours }) {
  const [all, setAll] = useState(false);
  const shown = all ? list.names : list.names.slice(0, 12);
  const more = list.names.length - shown.length;
  return (
    <>
      {shown.length ? shown.join(", ") : list.notDrawn || list.tests ? "" : "none"}
      {more ? <> <button className="link small" onClick={() => setAll(true)}>and {more} more</button></> : null}
      {neighboursTail(list)}
    </>
  );
}

function ModuleCard({ m, onDiagram, changed, view, level, project, mode, crap, runs, names, listed, canOpen, canRead, onClose, onOpen, onShow, onPickFinding }: {
  m: Node; onDiagram?: () => void; changed?: (path: string) => boolean; view: ArchitectureView; level: Level;
  project?: { drawn: ArchitectureView; all: ArchitectureView; inside: ArchitectureView | null } | null; mode: Mode; crap: boolean; runs: CrapRuns | null; names: Map<string, string>; listed: Finding[]; canOpen: boolean; canRead: boolean;
  onClose: () => void; onOpen: (m: Node) => void; onShow: (p: Place) => void; onPickFinding: (f: Finding) => void;
}) {
  const side = mode === "before" ? m.before : m.after;
  const abs = mode === "before" ? m.abstractness?.before : m.abstractness?.after;
  const pt = pointAt(side, abs, m.kind);
  const v = pt ? verdict(pt.i, pt.a) : null;
  // Where the change moved the point from, in the compared modes.
  const wasAbs = m.abstractness?.before;
  const ptWas = mode === "after" || mode === "diff" ? pointAt(m.before, wasAbs, m.kind) : null;
  // A card drawn beside has here only its lines to this place: its lists are
  // those of its own level.
  const beside = useMemo(() => ((m.outside || !!m.code?.outside) && project ? ownLevel(m, project.drawn, project.inside) : null), [m, project]);
  const [at, atView] = beside ? [beside.level, beside.of === "project" ? project!.all : view] : [level, view];
  const usedBy = neighbours(beside?.node ?? m, atView, at, mode, "in");
  const uses = neighbours(beside?.node ?? m, atView, at, mode, "out");
  const mine = listed.filter((f) => f.modules.includes(m.id) || (f.nodes ?? []).includes(m.id));
  const g = m.group;
  const word = g ? (g.place === "names" || g.place === "uses" ? "group" : g.place) : "";
  // A module drawn beside an opened one is a module, not code of this inside:
  // its kind, its folder and its dependencies, no file to show.
  const own = ownCode(m);
  const kindText = g ? `${word} of ${g.size} ${g.noun}${g.size === 1 ? "" : "s"}`
    : own ? (own.word === "file" ? `of the file ${own.file.slice(own.file.lastIndexOf("/") + 1)}`
      : `${own.visibility && own.visibility !== "public" ? `${own.visibility} ` : ""}${own.abstract && !["interface", "trait", "protocol"].includes(own.word) ? "abstract " : ""}${own.word}`)
      : `${m.kind} · ${m.ecosystem}`;
  const letter = mode === "after" || mode === "diff" ? ({ added: "A", changed: "M", removed: "D", same: "" } as const)[m.change] : "";
  const insideOf = view.modules.some((x) => !!x.code);
  const scores = crap ? crapOf(m, mode) : null;
  const tone = scores ? (scores.over > 0 ? "danger" : scores.high > 0 ? "warn" : "") : "";
  const facts = scores ? crapFacts(scores, runs?.freeUpTo ?? 8) : null;
  return (
    <section className="card arch-point-card arch-module-facts" aria-label={`${m.name}, picked`}>
      <div className="row arch-card-head">
        {letter ? <span className={`arch-letter-text ${m.change}`}>{letter}</span> : null}<strong title={m.name}>{m.name}</strong> <span className="muted small">{kindText}</span>
        <button className="icon" aria-label="Close" onClick={onClose}>×</button>
      </div>
      <div className="small">{own ? <PlaceLink p={{ path: own.file, line: own.line }} canRead={canRead} changed={changed} onShow={onShow} /> : <span className="muted">{m.group?.place === "file" ? m.group.path : m.dir ? `${m.dir}/` : "the project's top folder"}</span>}</div>
      {v && pt ? (
        <>
          <div className={`arch-point-verdict ${v.tone} small`}><strong>{v.title}</strong> {v.text}</div>
          <div className="arch-meters small">
            {meters(pt, ptWas).map((mt) => (
              <div key={mt.label} className="arch-meter" title={mt.title}>
                <span className="arch-meter-label">{mt.label}</span>
                <span className="arch-meter-bar"><span className="arch-meter-fill" style={{ width: `${Math.min(1, Math.max(0, mt.value)) * 100}%` }} />
                  {mt.was !== null ? <span className="arch-meter-was" style={{ left: `${Math.min(1, Math.max(0, mt.was)) * 100}%` }} /> : null}</span>
                <span className="arch-meter-value">{mt.text}</span>
                {mt.move ? <span className={`arch-meter-move${mt.tone ? ` ${mt.tone}` : ""}`}>{mt.move}</span> : null}
              </div>
            ))}
          </div>
        </>
      ) : side && side.ca + side.ce > 0 && abs && abs.types > 0 ? (
        <div className="small muted">{plural(abs.types, "type")}: A {num(abs.abstracts / abs.types)} · D {num(Math.abs(abs.abstracts / abs.types + side.instability - 1))}</div>
      ) : null}
      {beside ? <p className="small muted arch-beside-note">As at its own level: here it has lines to this place only.</p> : null}
      <dl className="small arch-point-facts">
        {abs && pt ? <><dt>Types</dt><dd>{typesFact(abs)}</dd></> : null}
        <dt>Used by</dt><dd><Names list={usedBy} /></dd>
        <dt>{own ? "Uses" : "Depends on"}</dt><dd><Names list={uses} /></dd>
      </dl>
      {scores && facts ? (
        <dl className="arch-point-facts small arch-crap">
          <dt>CRAP</dt><dd className={tone}>{crapScoreText(scores.worst)} {scores.worstName} ({scores.worstFile}:{scores.worstLine})</dd>
          <dt>Tested</dt><dd>{facts.tested}</dd>
          <dt>Functions</dt><dd>{facts.functions}</dd>
          {scores.stale ? <><dt>Measured</dt><dd>by an older run of its code{runs?.command ? <>: <code>{runs.command}</code> brings it up to date</> : null}</dd></> : null}
        </dl>
      ) : null}
      {own?.members?.length ? (
        <ul className="small arch-card-members" aria-label="Members">
          {[...own.members].filter((x) => drawn(x.change ?? "same", mode)).sort((x, y) => (mode === "after" || mode === "diff" ? Number((y.change ?? "same") !== "same") - Number((x.change ?? "same") !== "same") : 0))
            .map((x, i) => <li key={i}>{memberRow(m, x, mode, crap)}</li>)}
        </ul>
      ) : null}
      {mine.length ? (
        <div className="small">
          <div className="muted">Findings in it · {mine.length}</div>
          {mine.map((f, i) => <button key={i} className={`arch-point-finding ${f.kind}`} onClick={() => onPickFinding(f)}>{KIND_NAMES[f.kind] ?? f.kind} {findingTitle(f, names)}</button>)}
        </div>
      ) : null}
      <div className="row">
        {g && m.outside && insideOf ? <button className="small primary" onClick={() => onOpen(m)}>Go to these modules</button> : null}
        {g && !m.outside ? <button className="small primary" title="Or double-click the card" onClick={() => onOpen(m)}>Open this {word}</button> : null}
        {canOpen && !m.code && !g && !(m.outside && !insideOf) ? <button className="small primary" title="Look inside: or double-click the card" onClick={() => onOpen(m)}>Look inside</button> : null}
        {!g && m.outside && !insideOf && !m.code ? <button className="small" onClick={() => onOpen(m)}>Go to its folder</button> : null}
        {onDiagram ? <button className="small" onClick={onDiagram}>Show on the diagram</button> : null}
        {own && canRead ? <button className="small" onClick={() => onShow({ path: own.file, line: own.line })}>View code</button> : null}
      </div>
    </section>
  );
}

