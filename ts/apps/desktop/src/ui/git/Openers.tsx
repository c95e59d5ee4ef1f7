// What opens the tab's dialogs and menus: the menus of a commit, of the
// branch bar and of the uncommitted changes, and the dialog open now.
import { countFiles, isUntracked } from "../../lib/changeTree";
import { discardAllText, NOTHING_COMMITTED_TITLE, NOTHING_TO_STASH_AGAINST, plural } from "../../lib/gitSteps";
import { ConfirmDialog, CopyDialog, RewordDialog, TakeDialog, type MenuItem } from "./GitDialogs";
import { IgnoreDialog } from "./IgnoreDialog";
import { useGit } from "./useGitTab";
import { shortTime, type BranchCommit } from "./useGitTab";

export function useCommitMenu() {
  const { setDialog, copied, setCopied, working, can, canChange, change, amendable, startAmend, own, openNewBranch, onRemoteAt, keptThereText, midOperation } = useGit();
  const commitMenu = (c: BranchCommit, i: number): MenuItem[] => {
    const older = own[i + 1];
    const items: MenuItem[] = [];
    const changing = canChange && !midOperation;
    if (i === 0 && amendable && changing) items.push({ text: "Change files or message…", act: startAmend, disabled: working });
    else if (changing) items.push({ text: "Reword…", act: () => setDialog({ kind: "reword", commit: c }), disabled: working });
    if (changing && older) items.push({ text: "Squash into the one before", title: `Folds it into ${older.short}, which keeps its message`, disabled: working,
      act: () => void change({ kind: "fold", commit: c.sha }, `Squashed ${c.short} into the one before.`) });
    if (changing) {
      items.push({ text: "Revert", rule: true, title: "A new commit that takes this one's change back", disabled: working,
        act: () => void change({ kind: "revert", commit: c.sha }, `Reverted ${c.short}.`) });
      items.push({ text: "Copy to another branch…", act: () => setDialog({ kind: "copy", commit: c }), disabled: working });
      if (can("git_action")) items.push({ text: "New branch from here…", act: () => openNewBranch(c.sha), disabled: working });
    }
    items.push({ text: copied === c.sha ? "Copied" : "Copy id", rule: true, act: () => { void navigator.clipboard?.writeText(c.sha).catch(() => null); setCopied(c.sha); } });
    // The drop says first that the remote keeps the commit.
    const onRemote = onRemoteAt(c, i);
    const drop = () => void change({ kind: "drop", commit: c.sha }, `Dropped ${c.short}.`, onRemote);
    if (changing) items.push({ text: "Drop", danger: true, title: "Takes the commit out of the branch; Undo brings it back", disabled: working,
      act: onRemote ? () => setDialog({ kind: "confirm", question: `Drop ${c.short}, which is on the remote?`,
        text: keptThereText("it"), action: "Drop", run: drop }) : drop });
    return items;
  };
  return commitMenu;
}

// git stashes against the last commit: before the first there is none.
const SET_ASIDE_TITLE = "Puts every uncommitted change away, new files too, as git stash does; Bring back returns them";
const SET_ASIDE_SOME_TITLE = "Puts them away, new files too, as git stash does; Bring back returns them";

export function useBarItems() {
  const { status, setDialog, working, can, canChange, change, dirty, midOperation, openNewBranch } = useGit();
  const barItems: MenuItem[] = midOperation ? [] : [
    ...(can("git_other_branch") && canChange ? [{ text: "Take from another branch…", title: "Cherry-pick its commits, or merge it whole", act: () => setDialog({ kind: "take" }) }] : []),
    ...(dirty && canChange ? [{ text: "Set changes aside", title: status.head ? SET_ASIDE_TITLE : NOTHING_TO_STASH_AGAINST, disabled: working || !status.head,
      act: () => void change({ kind: "stash", paths: null }, "Set the changes aside.") }] : []),
    ...(can("git_action") ? [{ text: "New branch…", act: () => openNewBranch(status.target ?? status.branch ?? "HEAD") }] : []),
  ];
  return barItems;
}

// Not in the last commit: discarding deletes it.
const isNew = (f: { path: string; staged?: string | null; unstaged?: string | null }) => isUntracked(f) || f.staged === "A";

export function useUncommittedItems() {
  const { ws, status, setDialog, working, canChange, files, chosen, change, topChecked, topLeaves } = useGit();
  const fresh = countFiles(files.filter(isNew));
  const changed = countFiles(files) - fresh;
  const uncommittedItems: MenuItem[] = !canChange ? [] : [
    topChecked > 0 && topChecked < topLeaves && !chosen.inSubmodules
      ? { text: `Set the ${topChecked} checked aside`, title: status.head ? SET_ASIDE_SOME_TITLE : NOTHING_TO_STASH_AGAINST, disabled: working || !status.head,
        act: () => void change({ kind: "stash", paths: chosen.top }, `Set ${plural(topChecked, "file")} aside.`) }
      : { text: "Set aside", title: status.head ? SET_ASIDE_SOME_TITLE : NOTHING_TO_STASH_AGAINST, disabled: working || !status.head,
        act: () => void change({ kind: "stash", paths: null }, "Set the changes aside.") },
    { text: "Discard all…", danger: true, disabled: working || !status.head, title: status.head ? undefined : NOTHING_COMMITTED_TITLE,
      act: () => setDialog({ kind: "confirm", question: "Discard every uncommitted change?",
      text: discardAllText(changed, fresh), action: "Discard all",
      run: () => void change({ kind: "discard", root: ws, paths: files.map((f) => f.path) }, "Discarded every change.") }) },
  ];
  return uncommittedItems;
}

export function OpenDialog() {
  const { ws, status, dialog, setDialog, working, read, changeInDialog, startChoices } = useGit();
  return (
    <>
      {dialog?.kind === "reword" ? <RewordDialog workspace={ws} commit={dialog.commit} change={changeInDialog} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === "copy" ? <CopyDialog commit={dialog.commit} branches={startChoices} current={status.branch} target={status.target ?? null} change={changeInDialog} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === "take" ? <TakeDialog workspace={ws} branches={startChoices} current={status.branch} upstream={status.upstream} working={working} when={shortTime}
        change={changeInDialog} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === "ignore" ? <IgnoreDialog groups={dialog.groups} onClose={() => setDialog(null)} onAdded={() => void read()} /> : null}
      {dialog?.kind === "confirm" ? <ConfirmDialog question={dialog.question} text={dialog.text} action={dialog.action} onClose={() => setDialog(null)} onConfirm={dialog.run} /> : null}
    </>
  );
}
