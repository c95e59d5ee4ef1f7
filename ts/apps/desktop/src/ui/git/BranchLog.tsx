// The branch as a log: what is set aside, the uncommitted changes, the
// branch's own commits newest first with the markers between them; while an
// operation is under way the conflicts in hand instead.
import { openConflicts, plural, stashText } from "../../lib/gitSteps";
import { OP_NAMES } from "../../lib/changeTree";
import { Menu } from "./GitDialogs";
import { LogEntry } from "./LogEntry";
import { RemoteMarker, TargetMarker } from "./Markers";
import { useCommitMenu } from "./Openers";
import { Uncommitted } from "./Uncommitted";
import { useGit } from "./useGitTab";
import { longTime, shortTime } from "./useGitTab";

function InHand() {
  const { status, working, can, canChange, files, change, info, otherRaw, other, takeOther, base, mineBranch, openFile } = useGit();
  // Which side deleted the file. During a rebase "ours" is the new base:
  // the sides read the other way.
  const deleted = (c: { state: string }) => {
    const [ours, theirs] = [c.state[0] === "D", c.state[1] === "D"];
    return status.operation === "rebase" ? { here: theirs, there: ours } : { here: ours, there: theirs };
  };
  const conflictTag = (c: { state: string; conflicts: number; resolved: boolean }) => {
    if (c.resolved) return <span className="tag ok small">✓ resolved</span>;
    const { here, there } = deleted(c);
    const text = here && there ? "deleted on both sides" : here ? "deleted here" : there ? `deleted in ${other}` : c.conflicts === 0 ? "choose a side" : plural(c.conflicts, "conflict");
    return <span className="tag warn small">{text}</span>;
  };
  return (
    <>
      <LogEntry cls="entry mark-buoy" label="In hand" time="now">
        {info?.commit ? <><span className="chip">{info.commit.sha.slice(0, 7)}</span> {info.commit.subject}</>
          : <b>{status.operation === "merge" ? `Merging ${otherRaw ?? "another branch"}` : status.operation ? `The ${status.operation}${info?.steps ? `, step ${info.step} of ${info.steps}` : ""}` : "Changes brought back"}</b>}
        <ul className="g-conflicts" aria-label="Conflicts">
          {(status.conflicts ?? []).map((c) => {
            // Deleted on the other side, the copy on disk is the last
            // commit's: there is nothing to show or edit, only a side to take.
            const opens = can("workspace_diff") && c.state[1] !== "D";
            // Taking a side that deleted the file deletes it: said so, not "as it has it".
            const gone = deleted(c);
            const took = (what: string, away: boolean) => `${what} for ${c.path}${away ? ": the file is deleted" : ""}.`;
            return (
            <li key={c.path} className="g-row">
              <code className="op small" title="conflict">U</code>{" "}
              {opens ? <button className="link g-path" title="Open it to edit the conflict" onClick={() => openFile(c.path)}>{c.path}</button>
                : <span className="g-path">{c.path}</span>} {conflictTag(c)}
              <span className="g-sides">
              {opens ? <button className="small" title="Shows the file with its conflicts, to edit" aria-label={`Open ${c.path}`} onClick={() => openFile(c.path)}>Open</button> : null}
              {canChange ? <>
                <button className="small" disabled={working} title={gone.here ? `Delete the file, as ${mineBranch} deleted it` : `Use the file as ${mineBranch} has it, whole`} aria-label={`Take mine for ${c.path}`}
                  onClick={() => void change({ kind: "take-side", path: c.path, mine: true }, took("Took mine", gone.here))}>Take mine</button>
                <button className="small" disabled={working} title={gone.there ? `Delete the file, as ${other} deleted it` : `Use the file as ${other} has it, whole`} aria-label={`${takeOther} for ${c.path}`}
                  onClick={() => void change({ kind: "take-side", path: c.path, mine: false }, took(takeOther.replace(/^Take/, "Took"), gone.there))}>{takeOther}</button>
              </> : null}
              </span>
            </li>
            );
          })}
        </ul>
        {/* Only an operation that had conflicts has none left; without any, what it changed is told. */}
        {info?.nothingApplied ? <p className="muted small">Nothing of the patch is applied.</p>
        : (status.conflicts ?? []).length && !openConflicts(status).length ? <p className="muted small">No conflict is left.</p> : null}
        {(() => {
          const n = files.filter((f) => (f.unstaged ?? ".") !== "?" && f.unstaged !== "U" && f.staged !== "U" && !(status.conflicts ?? []).some((c) => c.path === f.path)).length;
          if (!n) return null;
          return <p className="muted small">{(status.conflicts ?? []).length ? `${plural(n, "other file")} without conflicts.` : `${plural(n, "changed file")}.`}</p>;
        })()}
      </LogEntry>
      {(info?.pending ?? []).map((p) => (
        <LogEntry key={p.sha} cls="entry mark-quiet g-pending" label={`Waits: ${p.subject}`}>
          <span className="chip">{p.sha.slice(0, 7)}</span> {p.subject} <span className="muted small">waits</span>
        </LogEntry>
      ))}
      {status.operation === "rebase" && otherRaw ? <LogEntry cls="entry g-marker" label={`The new base ${base}`}><span className="chip">{base}</span> <span className="small">the new base</span></LogEntry> : null}
    </>
  );
}

function SetAside() {
  const { status, setDialog, working, canChange, change } = useGit();
  return (
    <>
      {(status.stashes ?? []).map((st) => (
        <LogEntry key={st.id} cls="entry mark-quiet" label="Set aside" time={shortTime(st.timeMs)} title={longTime(st.timeMs)}>
          <b>Set aside</b> <span className="small">{stashText(st)}</span>
          {canChange ? <>
            <button className="small" disabled={working} title="Puts the changes back into the checkout (git stash pop)"
              onClick={() => void change({ kind: "unstash", id: st.id, keep: false }, "Brought the changes back.")}>Bring back</button>
            <Menu label="More for what is set aside" disabled={working} items={[
              { text: "Bring back and keep", title: "Puts the changes back and keeps them set aside too (git stash apply)", disabled: working,
                act: () => void change({ kind: "unstash", id: st.id, keep: true }, "Brought the changes back; they stay set aside too.") },
              { text: "Delete…", danger: true, disabled: working, act: () => setDialog({ kind: "confirm", question: "Delete the set-aside changes?", text: "They are gone for good.", action: "Delete",
                run: () => void change({ kind: "drop-stash", id: st.id }, "Deleted what was set aside.") }) },
            ]} />
          </> : null}
        </LogEntry>
      ))}
    </>
  );
}

function Commits() {
  const { app, servedId, status, commits, expanded, working, openCommit, own, remoteAt } = useGit();
  const commitMenu = useCommitMenu();
  return (
    <>
      {own.map((c, i) => {
        const pushed = !commits || !status.upstream || commits.onRemote.includes(c.sha);
        const open = expanded.get(c.sha);
        return [
          i === remoteAt ? <RemoteMarker key="remote-marker" /> : null,
          <LogEntry key={c.sha} cls={`entry ${pushed ? "mark-filled" : "ring"}`} label={`Commit ${c.short}`} time={shortTime(c.timeMs)} title={longTime(c.timeMs)}>
            <div className="row g-commit-line">
              <button className="g-commit" aria-expanded={!!open} title={`${c.author} · ${longTime(c.timeMs)}${pushed ? "" : " · not on the remote yet"}`}
                onClick={() => openCommit(c)}><span className="chip">{c.short}</span> <span className="g-subject">{c.subject}</span></button>
              {c.streams.filter((s) => s.id !== servedId).map((s) => (
                <button key={s.id} className="stream-badge small" title="Open the stream that made it" onClick={() => app.nav.showStream(s.id)}>◆ {s.title || "Untitled stream"}</button>
              ))}
              <Menu label={`Actions for ${c.short}`} disabled={working} items={commitMenu(c, i)} />
            </div>
            {open ? (open === "reading" ? <p className="muted small">Reading the commit…</p> : open === "failed" ? <p className="muted small">Its files could not be read.</p> : (
              <ul className="g-files">{open.map((f) => {
                const cut = f.path.lastIndexOf("/") + 1;
                return <li key={f.path}><code className="op small" title={OP_NAMES[f.op] ?? ""}>{f.op}</code> <span className="muted">{f.path.slice(0, cut)}</span>{f.path.slice(cut)}{" "}
                  <span className="g-lines small"><span className="add">+{f.additions}</span> <span className="del">−{f.deletions}</span></span></li>;
              })}</ul>
            )) : null}
          </LogEntry>,
        ];
      })}
      {remoteAt === own.length ? <RemoteMarker key="remote-marker" /> : null}
    </>
  );
}

export function BranchLog() {
  const { isResolving } = useGit();
  return (
    <ol className="log gitlog" aria-label="The branch">
      {isResolving ? <InHand /> : <><SetAside /><Uncommitted /><Commits /><TargetMarker /></>}
    </ol>
  );
}
