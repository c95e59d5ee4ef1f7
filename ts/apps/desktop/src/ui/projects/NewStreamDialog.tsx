// The new-stream dialog: a stream on a new branch, on the checked-out branch,
// in a new checkout its agent clones, in any folder, or with no project yet.
import { useEffect, useState, type ReactNode } from "react";
import type { StreamSummary, WorkspaceState } from "../../client/types";
import { ShownAlready, useApp } from "../../state/app";
import { openStartDialog } from "../../state/dialogs";
import { noCommitsYet, plural } from "../../lib/gitSteps";
import { countFiles } from "../../lib/changeTree";
import { BranchPicker, type BranchRef } from "../git/BranchPicker";
import { Modal } from "../common/Modal";
import { shortTarget } from "../../lib/teamStreams";
import { isFullPath } from "../../lib/sidebar";

type Choice = "new-branch" | "current-branch" | "checkout" | "folder" | "later";

// Where the picked folder leads: the picked path, "/" and the last part of
// the suggested place (or "checkout").
export function pickedPlace(picked: string, suggested: string | null): string {
  const base = picked.replace(/[\\/]+$/, "");
  const last = suggested ? suggested.replace(/[\\/]+$/, "").split(/[\\/]/).pop() : "";
  return `${base}/${last || "checkout"}`;
}

// "The folder's files are its first commit, but for …" when files stayed out.
export function leftOutText(paths: string[]): string | null {
  if (!paths.length) return null;
  const shown = paths.slice(0, 5).join(", ");
  const more = paths.length > 5 ? ` and ${paths.length - 5} more` : "";
  return `The folder's files are its first commit, but for ${shown}${more}: they look like secrets or are too large, and stay out of git.`;
}

// The first prompt of a stream in a new checkout: its agent clones there.
export function clonePrompt(remote: string | null, path: string, branch: string, target: string | null): string {
  const from = target ? target.split("/").slice(1).join("/") || target : "the main branch";
  return `Check out ${remote || "this project"} into ${path}, with its submodules. ` +
    (branch ? `Then create the branch ${branch} from ${from} and switch to it. ` : "") +
    "Tell me when the checkout is ready.";
}

function ChoiceCard(props: { value: Choice; chosen: Choice; onPick: (c: Choice) => void; title: ReactNode; children?: ReactNode }) {
  const { value, chosen, onPick, title, children } = props;
  return (
    <label className={`choice-card${chosen === value ? " chosen" : ""}`}>
      <input type="radio" name="new-stream-choice" checked={chosen === value} onChange={() => onPick(value)} />
      <div className="choice-body">
        <b>{title}</b>
        {children}
      </div>
    </label>
  );
}

// The sharing form's first prompt: the agent copies the personal policy
// and skills into the repository.
// "In another folder" takes any folder, not only a checkout; a new
// checkout's chooser picks the folder it goes in.
export const FOLDER_PICKER_TITLE = "Choose a folder for the stream";
const NEW_CHECKOUT_PICKER_TITLE = "Choose the folder the new checkout goes in";

export const SHARE_PROMPT = "Share my own review policy for this project with the team: the personal_policy tool of the corvane MCP server says where it is. Copy its policy.toml to .corvane/policy.toml, and each skill in its skills folder to .claude/skills/{name}/SKILL.md, as they are, so the policy's skill names still match. Show me what you added, then commit it with a message saying the team's review policy and its skills are added.";

export function NewStreamDialog({ folder: initialFolder, missing = false, share = false, onClose }: { folder?: string; missing?: boolean; share?: boolean; onClose: () => void }) {
  const app = useApp();
  const { backend } = app;
  const { wsState, status, projects, project, workspace } = app.nav;
  const ws = workspace && wsState && wsState.workspace === workspace ? wsState : null;
  const cur = projects.find((p) => p.id === project) ?? null;
  const canFolder = backend.offers("start_stream_in_folder");
  const canLater = backend.offers("start_project");
  const offered: Choice[] = [];
  // The checked-out branch's own stream, whose next step could take it.
  const branchStream = !share && ws && ws.branch && ws.stream && backend.offers("next_step")
    ? app.nav.streams.find((s) => s.id === ws.stream && s.own) ?? null : null;
  const unborn = !!ws && noCommitsYet(status, workspace);
  if (ws && !unborn) offered.push("new-branch");
  if (!share) {
    // The branch where work lands takes no stream of its own: the program
    // refuses it, so it is not offered.
    const landsHere = !!ws?.target && ws.branch === shortTarget(ws.target);
    if (ws && ws.branch && !ws.stream && !landsHere && !unborn) offered.push("current-branch");
    if (cur && !unborn && backend.offers("start_stream_in_checkout")) offered.push("checkout");
    if (canFolder) offered.push("folder");
    if (canLater) offered.push("later");
  }
  const firstChoice = (): Choice => {
    if (share) return "new-branch";
    if (initialFolder !== undefined && canFolder) return "folder";
    if (offered.includes("current-branch")) return "current-branch";
    if (offered.includes("new-branch")) return "new-branch";
    if (offered.includes("checkout")) return "checkout";
    if (offered.includes("later")) return "later";
    return "folder";
  };
  const [choice, setChoiceState] = useState<Choice>(firstChoice);
  // Until the user picks, the first choice follows what the checkout's state,
  // read after the dialog opened, offers.
  const [picked, setPicked] = useState(false);
  const setChoice = (c: Choice) => { setPicked(true); setChoiceState(c); };
  const offeredKey = offered.join(" ");
  useEffect(() => { if (!picked) setChoiceState(firstChoice()); }, [offeredKey]);
  const [title, setTitle] = useState(share ? "Share the review policy with the team" : "");
  const [branch, setBranch] = useState(share ? "corvane/review-policy" : "");
  const branches: BranchRef[] = ((status && status.workspace === workspace ? status.branches : null) ?? []).map((b: any) => ({ name: String(b.name), remote: !!b.remote }));
  const target = ws?.target ?? null;
  // Until the user picks one, the start follows the checkout as it is read:
  // a dialog opened before that read would otherwise start from nothing.
  const [fromPicked, setFrom] = useState<string | null>(null);
  const from = fromPicked ?? target ?? ws?.branch ?? branches[0]?.name ?? "";
  const [place, setPlace] = useState<{ suggested: string; remote: string | null } | null>(null);
  const [checkoutPath, setCheckoutPath] = useState("");
  const [checkoutBranch, setCheckoutBranch] = useState("");
  const [folder, setFolder] = useState(initialFolder ?? "");
  const [working, setWorking] = useState(false);

  useEffect(() => {
    if (!cur || !backend.offers("checkout_place")) return;
    let live = true;
    backend.call<{ suggested: string; remote: string | null }>("checkout_place", { project: cur.id })
      .then((p) => { if (live) setPlace(p); }, () => {});
    return () => { live = false; };
  }, [backend, cur?.id]);

  const here = status && status.workspace === workspace ? status : null;
  const dirty = here ? countFiles(here.files) : 0;
  const moving = `The ${plural(dirty, "uncommitted change")} ${dirty === 1 ? "moves" : "move"} to the new branch with you`;
  // git switches to no branch half-way through a merge, rebase, cherry-pick
  // or revert: nothing moves, and the program refuses the start.
  const underWay: string | null = here?.operation ?? null;
  // git does switch mid-bisect, but off the commit under test, leaving the
  // bisect running on the new branch: refused as well.
  const bisecting = !underWay && !!here?.bisecting;
  const checkoutFolder = checkoutPath.trim() || place?.suggested || "";
  const ready = choice === "new-branch" ? !!branch.trim() && !!from && !underWay && !bisecting
    : choice === "checkout" ? !!checkoutFolder
    : choice === "folder" ? isFullPath(folder) : true;
  const notReady = choice === "new-branch" ? (underWay ? `Finish or abort the ${underWay} first.` : bisecting ? "End the bisect with git bisect reset first." : "Name the branch first.")
    : choice === "folder" && folder.trim() ? "Give the folder's full path." : "Choose the folder first.";

  // A stream made is opened, whatever a read after it finds.
  const opened = async (s: StreamSummary) => {
    try { await app.nav.refreshStreams(); } finally { app.nav.openStream(s.id); }
  };
  const start = () => {
    setWorking(true);
    // Once the stream is made the dialog closes on it: a read after that
    // which fails says so in the page's error line.
    let made = false;
    void app.errors.guard(async () => {
      const t = title.trim();
      if (choice === "new-branch" || choice === "current-branch") {
        // `notFetched`: the remote could not be fetched first, so the branch
        // starts from what this computer fetched before.
        const s = await backend.call<StreamSummary & { notFetched?: string | null }>("start_stream", {
          workspace: ws!.workspace, title: t, start: choice,
          branch: choice === "new-branch" ? branch.trim() || undefined : undefined,
          from: choice === "new-branch" ? from || undefined : undefined,
        });
        made = true;
        await opened(s);
        const state = await backend.call<WorkspaceState>("workspace_state", { workspace: ws!.workspace });
        app.nav.adoptWorkspace(state, false);
        if (s.notFetched) app.errors.setError(s.notFetched);
        if (share) await app.actions.prompt(s.id, SHARE_PROMPT, []).catch((e) => { if (!(e instanceof ShownAlready)) throw e; });
      } else if (choice === "checkout") {
        const b = checkoutBranch.trim();
        const s = await backend.call<StreamSummary>("start_stream_in_checkout", { project: cur!.id, path: checkoutFolder, title: t, branch: b });
        made = true;
        await opened(s);
        // A clone that fails at once shows as "Not sent" in the stream.
        await app.actions.prompt(s.id, clonePrompt(place?.remote ?? (cur!.remote || null), checkoutFolder, b, target), [])
          .catch((e) => { if (!(e instanceof ShownAlready)) throw e; });
      } else if (choice === "folder") {
        const r = await backend.call<{ stream: StreamSummary; leftOut: string[] }>("start_stream_in_folder", { path: folder.trim(), title: t });
        made = true;
        await app.nav.refreshStreams().finally(() => {
          if (r.stream.project) app.nav.setProject(r.stream.project);
          if (r.stream.repo) app.nav.setWorkspace(r.stream.repo);
          app.nav.openStream(r.stream.id);
        });
        onClose();
        const note = leftOutText(r.leftOut ?? []);
        if (note) app.errors.setError(note);
        return;
      } else {
        const s = await backend.call<StreamSummary>("create_stream", { title: t, repo: null });
        made = true;
        await opened(s);
      }
      onClose();
    }).finally(() => {
      setWorking(false);
      if (made) onClose();
    });
  };

  const chooseCheckout = async () => {
    const picked = await backend.pickFolder(NEW_CHECKOUT_PICKER_TITLE);
    if (picked) setCheckoutPath(pickedPlace(picked, place?.suggested ?? null));
  };

  return (
    <Modal title={share ? "Share your policy with the team" : "New stream"} cls="new-stream" onClose={working ? undefined : onClose} closeOnScrim={!working}>
      {initialFolder !== undefined && folder === initialFolder ? (
        // Opened from a folder that was no checkout: it says so before it
        // offers to make one of it.
        <p className="notice small not-checkout">{missing
          ? <>“{initialFolder}” does not exist. A stream started in it creates the folder, as a new project.</>
          : <>“{initialFolder}” is not a git checkout. A stream started in it makes it a project, with its files as the first commit.</>}</p>
      ) : null}
      {share
        ? <p className="muted small">A new stream on a new branch: its agent adds your own policy and skills to the repository (.corvane/policy.toml and .claude/skills), for the team to review like any change. Corvane goes by your own copy until they land.</p>
        : <p className="muted small">A stream follows one branch until it lands on {target ?? "the main branch"}. Its commits are linked to it however they are made.</p>}
      {unborn && !share ? (
        <p className="notice small no-commits">{ws!.branch ?? "This checkout"} has no commits yet, so no branch can start from it: commit its files in the Git tab first, or ask the agent in the box below the main area, and the stream takes the first branch it makes.</p>
      ) : null}
      <div className="choices" role="radiogroup" aria-label="Where the stream works">
        {offered.includes("new-branch") ? (
          <ChoiceCard value="new-branch" chosen={choice} onPick={setChoice} title="On a new branch">
            <div className="row">
              <input placeholder="feature/my-task" aria-label="Branch name" value={branch}
                onChange={(e) => { setBranch(e.target.value); setChoice("new-branch"); }} />
              <span>from</span>
              <BranchPicker branches={branches} value={from} label="Start from" first={target ? [target] : []} onChange={setFrom} />
            </div>
            <span className="muted small">In {ws!.workspace}.</span>
          </ChoiceCard>
        ) : null}
        {branchStream ? (
          <p className="muted small next-step-note">{ws!.branch} has a stream, “{branchStream.title || "Untitled"}”. To give its next step, such as the build or a review, a stream of its own on the same branch:{" "}
            <button type="button" className="link" disabled={working} onClick={() => { onClose(); openStartDialog({ kind: "next-step", stream: branchStream.id }); }}>Continue it in a new stream…</button>
          </p>
        ) : null}
        {offered.includes("current-branch") ? (
          <ChoiceCard value="current-branch" chosen={choice} onPick={setChoice} title={<>On the checked-out branch <code>{ws!.branch}</code></>}>
            <span className="muted small">Its commits so far become the stream's.</span>
          </ChoiceCard>
        ) : null}
        {offered.includes("checkout") ? (
          <ChoiceCard value="checkout" chosen={choice} onPick={setChoice} title={`In a new checkout of ${cur!.name}`}>
            <span className="muted small">The agent clones the project there first; the stream then works in it.</span>
            {choice === "checkout" ? (
              <>
                <div className="row">
                  <input placeholder={place?.suggested ?? "Looking up where checkouts go…"} aria-label="Folder for the new checkout"
                    value={checkoutPath} onChange={(e) => setCheckoutPath(e.target.value)} />
                  {backend.picksFolders ? <button type="button" className="small" onClick={() => void chooseCheckout()}>Choose…</button> : null}
                </div>
                <input placeholder="feature/my-task (optional)" aria-label="Branch for the new checkout" value={checkoutBranch}
                  onChange={(e) => setCheckoutBranch(e.target.value)} />
              </>
            ) : null}
          </ChoiceCard>
        ) : null}
        {offered.includes("folder") ? (
          <ChoiceCard value="folder" chosen={choice} onPick={setChoice} title="In another folder">
            <div className="row">
              <input placeholder="The folder's full path" aria-label="Folder" value={folder}
                onChange={(e) => { setFolder(e.target.value); setChoice("folder"); }} />
              {backend.picksFolders ? <button type="button" className="small" onClick={() => void backend.pickFolder(FOLDER_PICKER_TITLE).then((p) => { if (p) { setFolder(p); setChoice("folder"); } })}>Choose…</button> : null}
            </div>
            <span className="muted small">A git checkout opens as it is. Any other folder becomes a project, with its files as the first commit; a path that is not there yet is created. The stream follows the checkout's branch, or waits for the first branch you make.</span>
          </ChoiceCard>
        ) : null}
        {offered.includes("later") ? (
          <ChoiceCard value="later" chosen={choice} onPick={setChoice} title="Decide later">
            <span className="muted small">No project yet: talk to the agent first. It works in a folder of its own, with nothing to commit or review. Give the stream a checkout when the work has a home.</span>
          </ChoiceCard>
        ) : null}
      </div>
      <label className="field">
        <span>Title (optional; the first prompt names it otherwise)</span>
        <input value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      {choice === "new-branch" && underWay ? (
        <p className="notice warn small under-way">A {underWay} is under way in this checkout, so no new branch can start here: finish or abort it in the Git tab or a terminal first.</p>
      ) : choice === "new-branch" && bisecting ? (
        <p className="notice warn small under-way">A bisect is under way in this checkout, so no new branch can start here: end it with git bisect reset in a terminal first.</p>
      ) : choice === "new-branch" && dirty ? (share
        ? <p className="notice warn small">{moving}: commit or stash {dirty === 1 ? "it" : "them"} first, so this branch holds only what it is for.</p>
        : <p className="small">{moving}.</p>) : null}
      <div className="dialog-actions">
        {!ready ? <span className="muted small">{notReady}</span> : null}
        <button data-page type="button" disabled={working} onClick={onClose}>Cancel</button>
        <button type="button" className="primary" disabled={!ready || working} onClick={start}>
          {working ? "Starting…" : choice === "checkout" ? "Start stream and check out" : "Start stream"}
        </button>
      </div>
    </Modal>
  );
}
