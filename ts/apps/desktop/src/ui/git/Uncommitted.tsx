// The log's uncommitted changes: the tree to choose from and the commit
// form, for a new commit or a change of the last one.
import { commitLabel, onTarget, plural, UNCOUNTED_TITLE, uncountedText } from "../../lib/gitSteps";
import { OP_NAMES } from "../../lib/changeTree";
import { ChangesTree } from "./ChangesTree";
import { Menu } from "./GitDialogs";
import { LogEntry } from "./LogEntry";
import { useUncommittedItems } from "./Openers";
import { useGit } from "./useGitTab";
import { firstLine } from "./useGitTab";

export function Uncommitted() {
  const { ws, status, last, unticked, setUnticked, listing, filter, setFilter, message, setMessage, amending, takeOut, setTakeOut, subBranch, setSubBranch, working, messageRef, formRef, can, canChange, entries, leaves, fileTotal, chosen, change, amendable, startAmend, stopAmend, amendPlan, commit, listFolder, ignoreOne, leftUntracked, ignoreLeft, name, dirty, updateSubs, openFile } = useGit();
  const uncommittedItems = useUncommittedItems();
  const plan = amendPlan();
  const submodulesChosen = [...chosen.bySubmodule.keys()];
  const branchFor = subBranch.trim() || status.branch || "";
  const canCommit = !working && (amending
    ? plan.left > 0 && (plan.parts.length > 0)
    : !!message.trim() && chosen.count > 0 && (!chosen.noBranch.length || !!branchFor) && can(chosen.inSubmodules ? "git_commit_repos" : "git_commit"));
  const submitText = amending && last ? (plan.parts.length ? `Change ${last.sha.slice(0, 7)}: ${plan.parts.join(", ")}` : `Change ${last.sha.slice(0, 7)}`)
    : chosen.repos > 1 && chosen.inSubmodules ? `Commit in ${plural(chosen.bySubmodule.size + (chosen.top.length ? 1 : 0), "repository", "repositories")}`
      : commitLabel(chosen.count, fileTotal);
  return (
    <>
      {!dirty && !amending ? (
        <LogEntry cls="entry mark-quiet" time="now"><b>Uncommitted</b> <span className="muted small">nothing</span></LogEntry>
      ) : (
        <LogEntry cls="entry mark-buoy" label="Uncommitted" time="now">
          <div className="row">
            <b>Uncommitted</b> <span className="muted small">{fileTotal ? plural(fileTotal, "file") : "nothing"}</span>
            {chosen.additions || chosen.deletions ? <span className="g-lines small"><span className="add">+{chosen.additions}</span> <span className="del">−{chosen.deletions}</span></span> : null}
            {chosen.uncounted ? <span className="muted small" title={UNCOUNTED_TITLE}>{uncountedText(chosen.uncounted, chosen.additions + chosen.deletions > 0)}</span> : null}
            {leaves.length > 12 ? <input className="small" placeholder="Filter files" aria-label="Filter files" value={filter} onChange={(e) => setFilter(e.target.value)} /> : null}
            {dirty ? <>
              <button className="link small" onClick={() => setUnticked(new Set())}>All</button>
              <button className="link small" onClick={() => setUnticked(new Set(leaves.map((l) => l.key)))}>None</button>
              <Menu label="More for the uncommitted changes" disabled={working} items={uncommittedItems} />
            </> : null}
          </div>
          <ChangesTree entries={entries} leaves={leaves} unticked={unticked} filter={filter} listing={listing}
            setTicked={(keys, on) => setUnticked((u) => { const n = new Set(u); for (const k of keys) { if (on) n.delete(k); else n.add(k); } return n; })}
            actions={{
              working, canIgnore: can("add_ignores"), canDiscard: canChange && !!status.head, canList: can("new_files"),
              discard: (repo, paths, n) => void change({ kind: "discard", root: repo ? `${ws}/${repo}` : ws, paths }, `Discarded ${n}.`),
              ignore: ignoreOne, update: (sub) => void updateSubs([sub]), list: listFolder,
              open: can("workspace_diff") ? openFile : undefined,
            }} />
          {leftUntracked.length && !amending && can("add_ignores") ? (
            <button className="link small" disabled={working} onClick={ignoreLeft}>
              {leftUntracked.some((l) => l.path.endsWith("/")) ? "Ignore what you leave…" : `Ignore the ${plural(leftUntracked.length, "file")} you leave…`}</button>
          ) : null}
          <div ref={formRef} className={`commit-form${amending ? " amending" : ""}`}>
            {amending && last ? (
              <div className="g-amend">
                <p className="small">Changing {last.sha.slice(0, 7)} “{firstLine(last.message)}”.{last.pushed ? <span className="warn"> It is on the remote: pushing replaces the remote branch.</span> : null}</p>
                <p className="eyebrow">In the commit</p>
                <ul className="g-files">
                  {last.files.map((f) => {
                    const out = takeOut.has(f.path);
                    return (
                      <li key={f.path}>
                        <code className="op small" title={OP_NAMES[f.op] ?? ""}>{f.op}</code> {f.path}{out ? <span className="muted small"> comes out, stays uncommitted</span> : null}
                        <button className="link small" aria-label={out ? `Keep ${f.path} in ${last.sha.slice(0, 7)}` : `Take ${f.path} out of ${last.sha.slice(0, 7)}`}
                          title={out ? "Keep its change in the commit" : "Its change stays in your checkout, uncommitted"}
                          onClick={() => setTakeOut((s) => { const n = new Set(s); if (out) n.delete(f.path); else n.add(f.path); return n; })}>{out ? "Keep" : "Take out"}</button>
                      </li>
                    );
                  })}
                </ul>
                {chosen.top.length ? <><p className="eyebrow">Going in</p>
                  <ul className="g-files">{chosen.top.map((p) => <li key={p}>{p} <span className="muted small">goes in</span></li>)}</ul></> : null}
                {dirty && !chosen.count ? <p className="muted small">Check changes above to add them to it.</p> : null}
                {chosen.inSubmodules ? <p className="muted small">Changes inside submodules go in their own commits, so they stay out.</p> : null}
              </div>
            ) : null}
            <textarea ref={messageRef} rows={amending ? 4 : 2} placeholder={amending ? "The last commit's message" : "What the change does, in a line"}
              aria-label={amending ? "The last commit's message" : "Commit message"} value={message} onChange={(e) => setMessage(e.target.value)} />
            {chosen.inSubmodules && !amending ? <>
              <p className="muted small">One commit in each of {submodulesChosen.join(", ")}, then one here that records them.</p>
              {chosen.noBranch.length ? <input placeholder={status.branch ?? "branch-name"} aria-label="Branch for the submodules on no branch"
                title={`Branch for ${chosen.noBranch.join(", ")}, on no branch`} value={subBranch} onChange={(e) => setSubBranch(e.target.value)} /> : null}
            </> : null}
            {amendable && dirty && last ? (
              <div role="radiogroup" aria-label="What to commit to" className="row">
                <label><input type="radio" checked={!amending} onChange={stopAmend} /> New commit</label>
                <label title={`Change ${last.sha.slice(0, 7)} “${firstLine(last.message)}”: add the checked changes, take files out, reword it`}>
                  <input type="radio" checked={amending} onChange={startAmend} /> Change the last commit</label>
              </div>
            ) : null}
            {onTarget(status) && !amending ? <p className="notice warn small">Straight to {name}, without a review.</p> : null}
            {amending && !plan.parts.length ? <p className="muted small">{dirty ? "Check changes, take a file out, or edit the message." : "Take a file out, or edit the message."}</p> : null}
            {amending && plan.left <= 0 ? <p className="muted small">A commit needs at least one change.</p> : null}
            {!amending && chosen.count === 0 ? <p className="muted small">No file is checked.</p> : null}
            <div className="row">
              {amending ? <button className="small" onClick={stopAmend}>Cancel</button> : null}
              <button className="primary small" disabled={!canCommit} onClick={() => void commit()}>{submitText}</button>
            </div>
          </div>
        </LogEntry>
      )}
    </>
  );
}
