// The Git tab: the open checkout's one next git step, its branch bar with the
// branch picker, the new-branch form, the notice of the last change with its
// Undo, and the branch as a log: what is set aside, the uncommitted changes
// as a tree with the commit form (new commit, across submodules, or a change
// of the last commit), the branch's own commits newest first with their
// menus, the remote branch and the landing target as markers; while an
// operation is under way the conflicts in hand instead. Dialogs, and what git
// said last below. Every action calls one command and reads the checkout again.
import { REFUSED_NOTE, useApp } from "../../state/app";
import { workSentence } from "../../lib/checkoutWork";
import { BranchLog } from "./BranchLog";
import { GitBar, NewBranchForm } from "./GitBar";
import { NextCard } from "./NextCard";
import { ChangeNotice, GitOutput } from "./Notices";
import { OpenDialog } from "./Openers";
import { GitContext, useGitTab } from "./useGitTab";
import "./git.css";

export function GitTab() {
  const app = useApp();
  const git = useGitTab();
  if (!git) return <div className="panel muted">{app.offline === REFUSED_NOTE ? REFUSED_NOTE : app.offline ? "The checkout is read once Corvane is back." : "Loading the checkout…"}</div>;
  return (
    <GitContext.Provider value={git}>
      <div className="panel git-panel">
        {git.underWay ? <div className="notice checkout-work" role="status">{workSentence(git.underWay)}</div> : null}
        <NextCard />
        <GitBar />
        <NewBranchForm />
        <ChangeNotice />
        <BranchLog />
        <OpenDialog />
        <GitOutput />
      </div>
    </GitContext.Provider>
  );
}
