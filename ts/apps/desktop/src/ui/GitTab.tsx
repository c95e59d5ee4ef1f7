// The Git tab: the open checkout's one next git step, its branch bar, the
// notice of the last change with its Undo, and the branch as a log: what is
// set aside, the uncommitted files with the commit form, and the branch's own
// commits newest first with the landing target as a marker; what git said
// last below. Every action calls one command and reads the checkout again.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText, useApp } from "../state/app";
import { commitLabel, nextStep, plural, resolving, stashText, targetName, onTarget, type StatusView } from "../lib/gitSteps";
import "./git.css";

interface BranchCommit { sha: string; short: string; subject: string; author: string; timeMs: number; streams: { id: string; title: string }[] }
interface BranchCommits { target: string | null; commits: BranchCommit[]; onRemote: string[] }
interface GitUndo { head: string | null; was: string | null; keepsFiles: boolean; restore?: string | null; root?: string | null }
interface ChangeNotice { text: string; head: string | null; undo: GitUndo | null }

const notices = new Map<string, ChangeNotice>();

const shortTime = (ms: number) => {
  const d = new Date(ms);
  const today = new Date();
  return d.toDateString() === today.toDateString()
    ? d.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", hour12: false })
    : d.toLocaleDateString(undefined, { day: "numeric", month: "short" });
};

export function GitTab() {
  const app = useApp();
  const ws = app.nav.workspace ?? "";
  const digest = app.nav.wsState?.digest ?? "";
  const [status, setStatus] = useState<StatusView | null>(null);
  const [commits, setCommits] = useState<BranchCommits | null>(null);
  const [unchecked, setUnchecked] = useState<string[]>([]);
  const [message, setMessage] = useState("");
  const [working, setWorking] = useState(false);
  const [output, setOutput] = useState("");
  const [armed, setArmed] = useState(false);
  const [notice, setNoticeState] = useState<ChangeNotice | null>(() => notices.get(ws) ?? null);
  const messageRef = useRef<HTMLTextAreaElement>(null);
  const can = (op: string) => app.backend.offers(op);

  const setNotice = useCallback((n: ChangeNotice | null) => {
    if (n) notices.set(ws, n); else notices.delete(ws);
    setNoticeState(n);
  }, [ws]);

  const read = useCallback(async () => {
    if (!ws) return null;
    const s = await app.backend.call<StatusView>("workspace_status", { workspace: ws });
    setStatus(s);
    if (can("branch_commits")) app.backend.call<BranchCommits>("branch_commits", { workspace: ws }).then(setCommits, () => setCommits(null));
    return s;
  }, [app.backend, ws]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => { read().catch((e) => app.errors.setError(errorText(e))); }, [read, digest]); // eslint-disable-line react-hooks/exhaustive-deps

  // A notice without undo goes by itself.
  useEffect(() => {
    if (!notice || notice.undo) return;
    const t = setTimeout(() => setNotice(null), 8000);
    return () => clearTimeout(t);
  }, [notice, setNotice]);

  const files = status?.files ?? [];
  const checked = useMemo(() => files.filter((f) => !unchecked.includes(f.path)), [files, unchecked]);

  // Runs one command; a failure shows in the output and the error line.
  const run = async <T,>(cmd: string, args: Record<string, unknown>): Promise<T | null> => {
    setWorking(true);
    try {
      const r = await app.backend.call<T>(cmd, { workspace: ws, ...args });
      return r;
    } catch (e) {
      const text = errorText(e);
      setOutput(text);
      app.errors.setError(text);
      return null;
    } finally {
      setWorking(false);
      await read().catch(() => null);
    }
  };

  const change = async (c: Record<string, unknown>, text: string) => {
    const r = await run<GitUndo & { conflicts: string[] }>("git_change", { change: c, stream: app.nav.wsState?.stream ?? null });
    if (!r) return;
    if (r.conflicts.length) { setNotice(null); setOutput(`Conflicts in ${r.conflicts.join(", ")}`); return; }
    const moved = r.head && r.was && r.head !== r.was;
    const undoable = (moved || r.restore) && !["undo", "copy-to-branch", "stash", "unstash", "drop-stash"].includes(String(c.kind));
    setNotice({ text, head: r.head, undo: undoable ? r : null });
  };

  const commit = async () => {
    if (!status) return;
    const all = checked.length === files.length;
    const was = status.head;
    const sha = await run<string>("git_commit", {
      message, stream: app.nav.wsState?.stream ?? null, paths: all ? null : checked.map((f) => f.path),
    });
    if (!sha) return;
    setMessage("");
    setUnchecked([]);
    setNotice({ text: `Committed ${plural(checked.length, "file")} as ${sha.slice(0, 7)}.`, head: sha, undo: { head: sha, was, keepsFiles: true } });
  };

  // A branch action; one that moves the head leaves a notice with its undo.
  const action = async (name: string, text?: string) => {
    const was = status?.head ?? null;
    const out = await run<string>("git_action", { action: name });
    if (out === null) return;
    setOutput(out);
    const now = await read().catch(() => null);
    if (text && now?.head && now.head !== was && !now.operation) setNotice({ text, head: now.head, undo: { head: now.head, was, keepsFiles: false } });
  };

  const undo = async () => {
    if (!notice?.undo) return;
    const r = await run("git_change", { change: { kind: "undo", done: notice.undo } });
    if (r) setNotice(null);
  };

  if (!status) return <div className="panel muted">Loading the checkout…</div>;

  const step = nextStep(status, checked.length);
  const name = targetName(status);
  const own = commits?.commits ?? [];
  const stepAction = (a: string) => {
    if (a === "Write the message") return () => { messageRef.current?.scrollIntoView({ block: "center" }); messageRef.current?.focus(); };
    if (a === "Skip this commit") return () => void change({ kind: "skip" }, "Skipped the commit.");
    if (a === "Done") return () => void change({ kind: "finish-conflicts" }, "The conflicts are resolved.");
    if (!can("git_action")) return null;
    if (a === "Push") return () => void action("push");
    if (a === "Pull") return () => void action("pull", `Pulled ${plural(status.behind, "commit")}.`);
    if (a === "Pull and replay mine") return () => void action("pull-rebase", "Pulled, with your commits on top.");
    // Replacing the remote branch loses its commits: the first press arms it.
    if (a.startsWith("Replace ")) return () => { if (!armed) { setArmed(true); return; } setArmed(false); void action("force-push"); };
    if (a === "Continue" && status.operation) return () => void action("continue", `The ${status.operation} is done.`);
    if (a === "Abort") return () => void action("abort");
    return null;
  };
  const canCommit = !working && !!message.trim() && checked.length > 0 && can("git_commit");
  const showNotice = notice && notice.head === status.head;

  return (
    <div className="panel git-panel">
      <section className={`next-step ${step.tone}`} aria-label="Next step"
        onBlur={(e) => { if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setArmed(false); }}>
        <span className="eyebrow">Next</span>
        <h3>{step.title}</h3>
        <div className="row">
          {step.actions.map((a, i) => {
            const act = stepAction(a);
            if (!act) return null;
            const replace = a.startsWith("Replace ");
            return (
              <button key={a} className={replace ? "danger small" : i === 0 ? "primary small" : "small"} disabled={working} onClick={act}
                title={replace ? "Their commits are lost; refused if the remote moved since your last fetch" : undefined}>
                {replace && armed ? "Replace it for sure" : a}
              </button>
            );
          })}
          {working ? <span className="muted small">Working…</span> : null}
        </div>
        {step.then.length ? <p className="muted small">Then: {step.then.join(" · ")}</p> : null}
      </section>

      <div className="g-bar" aria-label="Branch">
        <span className="chip">⎇ {status.branch ?? "no branch"}</span>
        {status.operation ? <span className="small">{status.operation}</span>
          : status.target && status.branch && !onTarget(status) ? <span className="small" title={`Its work lands on ${status.target}`}>→ <span className="chip">{name}</span></span> : null}
        <span className="grow" />
        {status.remote ? (
          <>
            {status.fetchedMs ? <span className="muted small" title={`${status.remote.name}: ${status.remote.url}`}>fetched {shortTime(status.fetchedMs)}</span> : null}
            {can("git_action") ? <button className="small" disabled={working} title={`Looks for new commits on ${status.remote.name}; changes nothing here`} onClick={() => void action("fetch")}>Fetch</button> : null}
          </>
        ) : <span className="muted small" title="This repository is only on this computer: nothing to push or pull">no remote</span>}
        <button className="icon" aria-label="Refresh" title="Read the checkout again, after work in a terminal" onClick={() => void read()}>⟳</button>
      </div>

      {showNotice ? (
        <div className="amend-done" role="status">
          <span>{notice.text}</span>
          {notice.undo && can("git_change") ? <button className="small" disabled={working} onClick={() => void undo()}>Undo</button> : null}
          <button className="small" onClick={() => setNotice(null)}>Dismiss</button>
        </div>
      ) : null}

      <ol className="log gitlog" aria-label="The branch">
        {resolving(status) ? (
          (status.conflicts ?? []).map((c) => (
            <li key={c.path} className="entry ring" aria-label={`Conflict in ${c.path}`}>
              <span className="small">{c.path}</span> {c.resolved ? <span className="muted small">resolved</span> : <span className="tag warn">{plural(Math.max(1, c.conflicts), "conflict")}</span>}
              {can("git_change") ? <>
                <button className="small" disabled={working} onClick={() => void change({ kind: "take-side", path: c.path, mine: true }, `Took your side of ${c.path}.`)}>Take mine</button>
                <button className="small" disabled={working} onClick={() => void change({ kind: "take-side", path: c.path, mine: false }, `Took their side of ${c.path}.`)}>Take theirs</button>
              </> : null}
            </li>
          ))
        ) : <>
          {(status.stashes ?? []).map((st) => (
            <li key={st.id} className="entry mark-quiet" aria-label="Set aside">
              <span className="muted small">{shortTime(st.timeMs)}</span> <b>Set aside</b> <span className="small">{stashText(st)}</span>
              {can("git_change") ? <button className="small" disabled={working} title="Puts the changes back into the checkout (git stash pop)"
                onClick={() => void change({ kind: "unstash", id: st.id, keep: false }, "Brought the changes back.")}>Bring back</button> : null}
            </li>
          ))}
          {files.length === 0 ? (
            <li className="entry mark-quiet"><span className="muted small">now</span> <b>Uncommitted</b> <span className="muted small">nothing</span></li>
          ) : (
            <li className="entry mark-buoy" aria-label="Uncommitted">
              <span className="muted small">now</span> <b>Uncommitted</b> <span className="muted small">{plural(files.length, "file")}</span>
              <button className="link small" onClick={() => setUnchecked([])}>All</button>
              <button className="link small" onClick={() => setUnchecked(files.map((f) => f.path))}>None</button>
              <ul className="g-files" aria-label="Uncommitted files">
                {files.map((f) => (
                  <li key={f.path}>
                    <label>
                      <input type="checkbox" checked={!unchecked.includes(f.path)}
                        onChange={(e) => setUnchecked((u) => (e.target.checked ? u.filter((p) => p !== f.path) : [...u, f.path]))} />
                      <code className="op small">{(f.unstaged ?? ".") === "?" ? "A" : (f.unstaged && f.unstaged !== "." ? f.unstaged : f.staged) ?? "M"}</code> {f.path}
                    </label>
                  </li>
                ))}
              </ul>
              <div className="commit-form">
                <textarea ref={messageRef} rows={2} placeholder="What the change does, in a line" aria-label="Commit message"
                  value={message} onChange={(e) => setMessage(e.target.value)} />
                {onTarget(status) ? <p className="notice warn small">Straight to {name}, without a review.</p> : null}
                {checked.length === 0 ? <p className="muted small">No file is checked.</p> : null}
                <button className="primary small" disabled={!canCommit} onClick={() => void commit()}>{commitLabel(checked.length, files.length)}</button>
              </div>
            </li>
          )}
          {own.map((c, i) => {
            const pushed = !commits || !status.upstream || commits.onRemote.includes(c.sha);
            const older = own[i + 1];
            return (
              <li key={c.sha} className={`entry ${pushed ? "mark-filled" : "ring"}`} aria-label={`Commit ${c.short}`}>
                <span className="muted small">{shortTime(c.timeMs)}</span>{" "}
                <span className="g-commit" title={`${c.author}${pushed ? "" : " · not on the remote yet"}`}><span className="chip">{c.short}</span> {c.subject}</span>
                {c.streams.filter((s) => s.id !== app.nav.wsState?.stream).map((s) => (
                  <button key={s.id} className="stream-badge small" title="Open the stream that made it" onClick={() => app.nav.showStream(s.id)}>◆ {s.title || "Untitled stream"}</button>
                ))}
                {can("git_change") ? (
                  <details className="menu">
                    <summary className="icon-summary" aria-label={`Actions for ${c.short}`}>⋯</summary>
                    <div className="menu-items" role="menu">
                      {older ? <button role="menuitem" disabled={working} title={`Folds it into ${older.short}, which keeps its message`}
                        onClick={() => void change({ kind: "fold", commit: c.sha }, `Squashed ${c.short} into the one before.`)}>Squash into the one before</button> : null}
                      <button role="menuitem" disabled={working} title="A new commit that takes this one's change back"
                        onClick={() => void change({ kind: "revert", commit: c.sha }, `Reverted ${c.short}.`)}>Revert</button>
                      <hr className="menu-rule" />
                      <button role="menuitem" className="danger-text" disabled={working} title="Takes the commit out of the branch; Undo brings it back"
                        onClick={() => void change({ kind: "drop", commit: c.sha }, `Dropped ${c.short}.`)}>Drop</button>
                    </div>
                  </details>
                ) : null}
              </li>
            );
          })}
          {status.target ? (
            <li className={`entry g-marker${!onTarget(status) && (status.targetBehind ?? 0) > 0 ? " warn" : ""}`} aria-label={`Where it lands: ${status.target}`}>
              <span className="chip">{status.target}</span>{" "}
              <span className="small">{(status.targetBehind ?? 0) > 0 ? plural(status.targetBehind ?? 0, "new commit") : "up to date"}</span>
            </li>
          ) : null}
        </>}
      </ol>

      {output ? (
        <details className="git-output-box">
          <summary>What git said last</summary>
          <pre className="git-output small">{output}</pre>
        </details>
      ) : null}
    </div>
  );
}
