// The branch bar: the branch and its picker, what an operation under way
// does, the served stream, the remote's fetch, and the new-branch form.
import { NEVER_FETCHED, onTarget, operationWord } from "../../lib/gitSteps";
import { BranchPicker } from "./BranchPicker";
import { Menu } from "./GitDialogs";
import { useBarItems } from "./Openers";
import { useGit } from "./useGitTab";

// The branch bar's link to the served stream. It takes the room the branch
// and the buttons leave, but never less than its first few letters, so that
// a long branch name cannot cut it down to "◆ …"; the whole title stands in
// its tooltip. A few: at 960 pixels a short branch still stands whole beside
// them, with the time of the last fetch.
const SERVED_LETTERS = 8;
function ServedLink({ title, onOpen }: { title: string; onOpen: () => void }) {
  const text = `◆ ${title}`;
  return (
    <button className="link small g-served" title={`${text}\nOpen its stream`} onClick={onOpen}
      style={{ minWidth: `${Math.min([...text].length, SERVED_LETTERS)}ch` }}>
      <span className="g-cut">{text}</span>
    </button>
  );
}

export function GitBar() {
  const { app, served, status, working, can, read, action, name, dirty, isResolving, midOperation, namesServed, info, base, openNewBranch, switchTo, switchable, failedSince, lastFetch } = useGit();
  const barItems = useBarItems();
  return (
    <div className="g-bar" aria-label="Branch">
      {midOperation || !can("git_action") ? <span className="chip g-branch" title={info?.branch ?? status.branch ?? undefined}>⎇ {info?.branch ?? status.branch ?? "no branch"}</span> : (
        <BranchPicker look="branch" branches={switchable} value="" label="Switch to another branch" text={<span className="g-cut">⎇ {status.branch ?? "no branch"}</span>}
          tooltip={dirty ? "Switch branch: uncommitted changes come along, and git refuses if they would clash" : status.branch ?? undefined} disabled={working}
          onChange={(b) => void switchTo(b)}
          // Another worktree may have taken a branch since the last read, which no watch of this checkout sees.
          onOpen={() => void read().catch(() => null)}
          footer={(close) => <button className="link small" title="A plain branch without a stream; New stream… makes one with a stream"
            onClick={() => { close(); openNewBranch(status.target ?? status.branch ?? "HEAD"); }}>New branch…</button>} />
      )}
      {status.operation ? <span className="small g-lands">{operationWord(status.operation)}{" "}
        {/* git am brings patches, of no branch or commit to name. */}
        {status.operation === "git am" ? null : <span className="chip">{base}</span>}{info && info.steps > 1 ? <span className="muted small" aria-label="Progress"> {status.operation === "git am" ? "patch" : "commit"} {info.step} of {info.steps}</span> : null}</span>
        : status.target && status.branch && !onTarget(status) ? <span className="small g-lands" title={`Its work lands on ${status.target}`}>→ <span className="chip">{name}</span></span> : null}
      {!isResolving && served && namesServed ? <ServedLink title={served.title || "Untitled stream"} onOpen={() => app.nav.showStream(served.id)} /> : null}
      <span className="grow" />
      {status.remote ? (
        <>
          {lastFetch ? <span className="muted small" title={`${status.remote.name}: ${status.remote.url}`}>{failedSince(`fetched ${lastFetch}`)}</span>
            : <span className="muted small" title={`${status.remote.name}: ${status.remote.url}`}>{NEVER_FETCHED}</span>}
          {can("git_action") ? <button className="small" disabled={working} title={`Looks for new commits on ${status.remote.name}; changes nothing here`} onClick={() => void action("fetch")}>Fetch</button> : null}
        </>
      ) : <span className="muted small" title="This repository is only on this computer: nothing to push or pull">no remote</span>}
      <button className="icon" aria-label="Refresh" title="Read the checkout again, after work in a terminal" disabled={!!app.offline} onClick={() => void read()}>⟳</button>
      <Menu label="More git actions" items={barItems} />
    </div>

  );
}

export function NewBranchForm() {
  const { newBranch, setNewBranch, working, makeBranch, startChoices, startExtra } = useGit();
  if (!newBranch) return null;
  return (
    <div className="g-new-branch row" aria-label="New branch" role="group">
      <input autoFocus placeholder="branch-name" aria-label="New branch name" value={newBranch.name} onChange={(e) => setNewBranch({ ...newBranch, name: e.target.value })} />
      <span>from</span>
      <BranchPicker branches={startChoices} value={newBranch.from} label="Start it from" extra={startExtra} onChange={(from) => setNewBranch({ ...newBranch, from })} />
      <button className="small" onClick={() => setNewBranch(null)}>Cancel</button>
      <button className="primary small" disabled={working || !newBranch.name.trim()}
        onClick={() => void makeBranch(newBranch.name.trim(), newBranch.from)}>Make it and switch</button>
    </div>
  );
}
