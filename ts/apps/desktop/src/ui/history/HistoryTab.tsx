// The History tab: the open checkout's commits with the streams that made
// each, searched by words (commit texts and the streams behind them), author,
// file or folder, month, revision and submodule, paged with "Load older
// commits", grouped by stream when asked; and the streams whose record
// mentions the words.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText, useApp } from "../../state/app";
import { groupByStream, monthBefore, shownAt, withMonths, type CommitRow } from "../../lib/history";
import { plainMarkdown } from "../../lib/markdownText";
import { dateTime, shortDate } from "../../lib/time";
import { readKey, writeKey } from "../../lib/storage";
import { useHistoryAsk } from "../../state/diffs";
import { BranchPicker, type BranchRef } from "../git/BranchPicker";
import { awayOf, type TeamAway } from "../../lib/teamNow";
import { OnlyHereNotice } from "../team/OnlyHereNotice";
import { MonthPicker } from "./MonthPicker";

interface HistoryStream { id: string; title: string; owner: string | null; landed: boolean; here: boolean; kind: string; snippet: string; atMs: number }
interface HistoryPage { commits: CommitRow[]; next: number | null; read: number; streams: HistoryStream[]; offline: boolean; signedOut?: boolean }

const DAY_MS = 86400000;
const PLACES: Record<string, string> = { prompt: "in a prompt", agent_message: "in the agent's answer", comment: "in a comment", chat: "in a note", title: "in the title" };

const commitDate = dateTime;

function Commit({ c, badges, onOpen }: { c: CommitRow; badges: boolean; onOpen: (id: string) => void }) {
  const at = shownAt(c);
  const late = c.committedMs != null && c.committedMs - c.timeMs > DAY_MS;
  return (
    <li className="history-commit">
      <code className="muted" title={c.sha}>{c.short}</code> <span className="subject">{c.subject}</span>
      <div className="muted small" title={late ? `Written ${commitDate(c.timeMs)}, committed here later` : undefined}>{c.author} · {commitDate(at)}</div>
      {badges ? c.streams.map((s) => (
        <button key={s.id} className="stream-badge small" title="Open stream" onClick={() => onOpen(s.id)}>◆ {s.title || <em>Untitled stream</em>}</button>
      )) : null}
    </li>
  );
}

export function HistoryTab() {
  const app = useApp();
  const ws = app.nav.workspace ?? "";
  const told = app.nav.wsState;
  const [rev, setRev] = useState("HEAD");
  const [words, setWords] = useState("");
  const [author, setAuthor] = useState("");
  // A file's history asked from the diff view: its path inside its submodule.
  const asked = useHistoryAsk();
  const [path, setPath] = useState(asked?.path ?? "");
  const [submodule, setSubmodule] = useState(asked?.submodule ?? "");
  useEffect(() => { if (asked) { setPath(asked.path); setSubmodule(asked.submodule ?? ""); } }, [asked?.at]);
  const [month, setMonth] = useState("");
  const [onlyStreams, setOnlyStreams] = useState(false);
  const [grouped, setGrouped] = useState(() => readKey("history-group") !== "off");
  const [branches, setBranches] = useState<BranchRef[]>([]);
  const [branch, setBranch] = useState<string | null>(null);
  const [commits, setCommits] = useState<CommitRow[] | null>(null);
  const [streams, setStreams] = useState<HistoryStream[]>([]);
  const [allStreams, setAllStreams] = useState(false);
  const [next, setNext] = useState<number | null>(null);
  const [read, setRead] = useState(0);
  // Why only this computer's streams were searched: the server is away, or
  // it signed this computer out.
  const [offline, setOffline] = useState<TeamAway | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [open, setOpen] = useState<string[]>([]);
  const seq = useRef(0);

  const query = useMemo(() => ({
    rev, text: words.trim(), author: author.trim(), path: path.trim(), submodule,
    beforeMs: monthBefore(month), onlyStreams,
  }), [rev, words, author, path, submodule, month, onlyStreams]);
  const typed = !!(query.text || query.author || query.path);
  const filtered = typed || !!month || onlyStreams;

  // The checkout's head, from its status, read again at every word of the
  // checkout from the program, even one with the digest heard last: a read
  // here may have found a head the watcher never saw (a bisect's, reset in a
  // terminal before its next look); unknown (undefined) until the first answer.
  // Only the last read asked is taken: an earlier one answered after it holds
  // the head as it was.
  const [head, setHead] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    if (!ws || !app.backend.offers("workspace_status")) { setHead(null); return; }
    let live = true;
    app.backend.call<any>("workspace_status", { workspace: ws }).then((st) => {
      if (!live) return;
      setBranch(st?.branch ?? null);
      setBranches((st?.branches ?? []).filter((b: any) => b.name && !b.current && b.name !== st?.branch).map((b: any) => ({ name: b.name, remote: !!b.remote })));
      setHead(st?.head ?? null);
    }, () => { if (live) setHead((h) => h ?? null); });
    return () => { live = false; };
  }, [app.backend, ws, told]);

  const ask = (cursor: number) => {
    const n = ++seq.current;
    setLoading(true);
    app.backend.call<HistoryPage>("history_page", { workspace: ws, query: { ...query, cursor } }).then((page) => {
      if (n !== seq.current) return;
      if (cursor === 0) {
        setCommits(page.commits);
        setStreams(page.streams);
        setAllStreams(false);
        setRead(page.read);
      } else {
        setCommits((old) => {
          const have = new Set((old ?? []).map((c) => c.sha));
          return [...(old ?? []), ...page.commits.filter((c) => !have.has(c.sha))];
        });
        setRead((r) => r + page.read);
      }
      setNext(page.next);
      setOffline(awayOf(page));
      setError(null);
    }, (e) => {
      if (n === seq.current) setError(errorText(e).replace(/^Error: /, ""));
    }).finally(() => { if (n === seq.current) setLoading(false); });
  };
  const queryText = JSON.stringify(query);
  // Sync back online: the team server's streams can be searched again.
  const online = app.account.sync?.state === "online";
  // The commits change with the head, not with the checkout's files: an
  // agent writing a file leaves the older pages the user loaded in place.
  useEffect(() => {
    if (!ws || head === undefined) return;
    if (!typed) { ask(0); return; }
    const t = setTimeout(() => ask(0), 300);
    return () => clearTimeout(t);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [queryText, ws, head, online]);

  const openStream = (id: string) => app.nav.showStream(id);
  // A stream only the team server holds is brought in through the team.
  const openFound = (s: HistoryStream) => (s.here ? app.nav.showStream(s.id) : app.actions.take(s.id, true));
  const firstBranch = branches.find((b) => b.name === "origin/main") ?? branches.find((b) => b.name === "origin/master");
  const entries = useMemo(() => withMonths(grouped ? groupByStream(commits ?? []) : (commits ?? []).map((c) => ({ type: "commit" as const, commit: c }))), [commits, grouped]);
  const listed = allStreams ? streams : streams.slice(0, 5);
  const clear = () => { setWords(""); setAuthor(""); setPath(""); setMonth(""); setOnlyStreams(false); };

  return (
    <div className="panel history-panel">
      <div className="history-search">
        <input type="search" placeholder="Search commits and the streams behind them" aria-label="Search commits and the streams behind them" spellCheck={false}
          value={words} onChange={(e) => setWords(e.target.value)} />
      </div>
      <div className="git-row history-filters">
        {submodule ? (
          <span className="history-of row">
            <span className="muted">History of submodule</span> <code>{submodule}</code>{" "}
            <button className="link small" onClick={() => { setSubmodule(""); setPath(""); }}>Back to the top level</button>
          </span>
        ) : (
          <span className="history-of row">
            <span className="muted">History of</span>
            <BranchPicker branches={branches} value={rev} label="History of" onChange={setRev}
              extra={[{ value: "HEAD", label: branch ? `${branch} (checked out)` : "HEAD (checked out)" }]} first={firstBranch ? [firstBranch.name] : []} />
          </span>
        )}
        <input type="search" placeholder="Author" aria-label="Author" value={author} onChange={(e) => setAuthor(e.target.value)} />
        <input type="search" placeholder="File or folder" aria-label="File or folder" value={path} onChange={(e) => setPath(e.target.value)} />
        <span className="check">Up to <MonthPicker value={month} onChange={setMonth} /></span>
        <label className="check"><input type="checkbox" checked={onlyStreams} onChange={(e) => setOnlyStreams(e.target.checked)} /> Only commits with a stream</label>
        <label className="check"><input type="checkbox" checked={grouped} onChange={(e) => { setGrouped(e.target.checked); writeKey("history-group", e.target.checked ? null : "off"); }} /> One row per stream</label>
        {filtered ? <button className="link" onClick={clear}>Clear search</button> : null}
      </div>
      <OnlyHereNotice why={offline} done="searched" again="search the team's streams too" />
      {error ? <p className="error-text">{error}</p> : null}
      {streams.length ? (
        <section className="history-streams" aria-label="Streams that mention it">
          <h3>Streams that mention “{query.text}” <span className="section-count">{streams.length}</span></h3>
          <ul className="history-stream-list">
            {listed.map((s) => (
              <li key={s.id}>
                <button className="title-link" onClick={() => openFound(s)}>{s.title || <em>Untitled stream</em>}</button>
                <div className="muted small">{[
                  s.owner ? `by ${s.owner}` : null, s.landed ? "landed" : "not landed",
                  `${PLACES[s.kind] ?? "in the stream"}, ${shortDate(s.atMs)}`, s.here ? null : "on the team server",
                ].filter(Boolean).join(" · ")}</div>
                <div className="small history-snippet">{plainMarkdown(s.snippet)}</div>
              </li>
            ))}
          </ul>
          {streams.length > 5 ? <button className="link small" onClick={() => setAllStreams(!allStreams)}>{allStreams ? "Show fewer" : `Show all ${streams.length}`}</button> : null}
        </section>
      ) : null}
      {commits === null && !error ? <p className="muted">Loading…</p> : null}
      {entries.length ? <ol className="history" aria-label="Commits">
        {entries.map((e) => {
          if (e.type === "month") return <li key={`m${e.key}`} className="history-month">{e.label}</li>;
          if (e.type === "commit") return <Commit key={e.commit.sha} c={e.commit} badges onOpen={openStream} />;
          const expanded = open.includes(e.key);
          const authors = [...new Set(e.commits.map((c) => c.author))].join(", ");
          const last = shortDate(shownAt(e.commits[0]));
          const first = shortDate(shownAt(e.commits[e.commits.length - 1]));
          return (
            <li key={e.key} className="history-group">
              <div className="history-group-head">
                <button className="history-group-toggle" aria-expanded={expanded} onClick={() => setOpen(expanded ? open.filter((k) => k !== e.key) : [...open, e.key])}>{expanded ? "▾" : "▸"}</button>
                {" "}◆ {e.stream.title || <em>Untitled stream</em>}
                <div className="muted small">{e.commits.length} commits · {authors} · {last === first ? last : `${last} – ${first}`}</div>
                <button className="link small" onClick={() => openStream(e.stream.id)}>Open stream</button>
              </div>
              {expanded ? <ol className="history in-group">{e.commits.map((c) => <Commit key={c.sha} c={c} badges={false} onOpen={openStream} />)}</ol> : null}
            </li>
          );
        })}
      </ol> : null}
      {commits !== null && !commits.length && !loading ? (
        <p className="muted">{filtered ? (next === null ? "No commits match." : `No commits match among the ${read.toLocaleString()} searched so far.`) : "No commits to show."}</p>
      ) : null}
      {next !== null ? (
        <div className="row">
          <button disabled={loading} onClick={() => ask(next)}>{loading ? "Loading…" : filtered ? "Search older commits" : "Load older commits"}</button>
          {filtered ? <span className="muted small">{read.toLocaleString()} commits searched so far</span> : null}
        </div>
      ) : null}
    </div>
  );
}
