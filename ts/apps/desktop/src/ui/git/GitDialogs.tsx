// The Git tab's small parts: its menus, and the dialogs to reword a commit,
// copy one to another branch, take commits from another branch, and confirm
// a change that loses work.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { menuPlacement } from "../../lib/menus";
import { errorText, useApp } from "../../state/app";
import { plural } from "../../lib/gitSteps";
import { BranchPicker, type BranchRef } from "./BranchPicker";
import { Modal } from "../common/Modal";

export interface MenuItem { text: string; title?: string; danger?: boolean; rule?: boolean; disabled?: boolean; act: () => void }

// A `details` menu: choosing an item closes it and runs it.
export function Menu(props: { label: string; title?: string; items: MenuItem[]; disabled?: boolean }) {
  const ref = useRef<HTMLDetailsElement>(null);
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState("");
  const items = useRef<HTMLDivElement>(null);
  // Placed once it is open and measured: inside the panel or dialog it stands in.
  useLayoutEffect(() => {
    if (!open) { setPlace(""); return; }
    const summary = ref.current?.querySelector("summary");
    if (!summary || !items.current) return;
    const holder = ref.current?.closest<HTMLElement>("[role=dialog], .panel");
    const bounds = holder ? holder.getBoundingClientRect() : { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    const b = items.current.getBoundingClientRect();
    const p = menuPlacement(summary.getBoundingClientRect(), { width: b.width, height: b.height }, bounds);
    setPlace(`${p.up ? " up" : ""}${p.align ? ` ${p.align}` : ""}`);
  }, [open]);
  if (!props.items.length) return null;
  return (
    <details ref={ref} className="menu" onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)}>
      <summary className="icon-summary" aria-label={props.label} title={props.title ?? props.label} aria-haspopup="menu" aria-expanded={open}
        aria-disabled={props.disabled || undefined} onClick={(e) => { if (props.disabled) e.preventDefault(); }}>⋯</summary>
      {open ? (
        <div ref={items} className={`menu-items${place}`} role="menu">
          {props.items.map((it, i) => (
            <span key={it.text} className="menu-item-wrap">
              {it.rule && i > 0 ? <hr className="menu-rule" /> : null}
              <button role="menuitem" className={it.danger ? "danger-text" : undefined} title={it.title} disabled={it.disabled}
                onClick={() => { if (ref.current) ref.current.open = false; it.act(); }}>{it.text}</button>
            </span>
          ))}
        </div>
      ) : null}
    </details>
  );
}

// Runs a dialog's action: the dialog stays open with the text when it fails.
function useSubmit() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const submit = async (act: () => Promise<boolean>) => {
    setBusy(true);
    setError("");
    try { await act(); } catch (e) { setError(errorText(e)); } finally { setBusy(false); }
  };
  return { busy, error, submit, clear: () => setError("") };
}

export function ConfirmDialog(props: { question: string; text: string; action: string; onClose: () => void; onConfirm: () => void }) {
  const button = useRef<HTMLButtonElement>(null);
  useEffect(() => { button.current?.focus(); }, []);
  return (
    <Modal title={props.question} role="alertdialog" onClose={props.onClose}>
      <p>{props.text}</p>
      <div className="dialog-actions">
        <button data-page onClick={props.onClose}>Cancel</button>
        <button ref={button} className="danger" onClick={() => { props.onClose(); props.onConfirm(); }}>{props.action}</button>
      </div>
    </Modal>
  );
}

// `change` runs a git change and answers whether it went through.
type Change = (c: Record<string, unknown>, text: string | ((made: string | null) => string)) => Promise<boolean>;

export function RewordDialog(props: { workspace: string; commit: { sha: string; short: string; subject: string }; change: Change; onClose: () => void }) {
  const app = useApp();
  const { commit } = props;
  const [message, setMessage] = useState<string | null>(null);
  const { busy, error, submit } = useSubmit();
  useEffect(() => {
    app.backend.call<{ message: string } | null>("git_commit_view", { workspace: props.workspace, commit: commit.sha })
      .then((d) => setMessage(d?.message ?? commit.subject), () => setMessage(commit.subject));
  }, [commit.sha]); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <Modal title={`Reword ${commit.short}`} onClose={props.onClose}>
      <textarea rows={6} aria-label="Commit message" disabled={message === null} value={message ?? ""} onChange={(e) => setMessage(e.target.value)} />
      {error ? <p className="notice error small" role="alert">{error}</p> : null}
      <div className="dialog-actions">
        <button data-page onClick={props.onClose}>Cancel</button>
        <button className="primary" disabled={busy || !message?.trim()}
          onClick={() => void submit(async () => { const ok = await props.change({ kind: "reword", commit: commit.sha, message }, `Reworded ${commit.short}.`); if (ok) props.onClose(); return ok; })}>
          Save the message</button>
      </div>
    </Modal>
  );
}

const NEW = "\u0000new";

export function CopyDialog(props: {
  commit: { sha: string; short: string; subject: string }; branches: BranchRef[]; current: string | null; target: string | null;
  change: Change; onClose: () => void;
}) {
  const { commit, branches, current, target } = props;
  const locals = branches.filter((b) => !b.remote && b.name !== current);
  const [to, setTo] = useState("");
  const [name, setName] = useState("");
  const others = branches.filter((b) => b.name !== current);
  const [from, setFrom] = useState(target ?? others[0]?.name ?? "");
  const { busy, error, submit } = useSubmit();
  const fresh = to === NEW;
  const branch = fresh ? name.trim() : to;
  return (
    <Modal title={`Copy ${commit.short} to another branch`} onClose={props.onClose}>
      <p>“{commit.subject}”. This checkout stays on its branch.</p>
      <div className="row">
        <span>To</span>
        <BranchPicker branches={locals} value={to} label="Branch to copy to" extra={[{ value: NEW, label: "A new branch…" }]} onChange={setTo} />
      </div>
      {fresh ? (
        <div className="row">
          <input placeholder="branch-name" aria-label="New branch name" value={name} onChange={(e) => setName(e.target.value)} />
          <span>from</span>
          <BranchPicker branches={branches} value={from} label="Start it from" onChange={setFrom} />
        </div>
      ) : null}
      {error ? <p className="notice error small" role="alert">{error}</p> : null}
      <div className="dialog-actions">
        <button data-page onClick={props.onClose}>Cancel</button>
        <button className="primary" disabled={busy || !branch || (fresh && !from)}
          onClick={() => void submit(async () => {
            const ok = await props.change({ kind: "copy-to-branch", commit: commit.sha, branch, from: fresh ? from : null },
              (made) => `Copied ${commit.short} to ${branch} as ${(made ?? "").slice(0, 7)}.`);
            if (ok) props.onClose();
            return ok;
          })}>Copy</button>
      </div>
    </Modal>
  );
}

interface OtherCommit { commit: { sha: string; short: string; subject: string; timeMs: number }; conflicts: string[] }
interface OtherBranch { branch: string; commits: OtherCommit[]; more: boolean; mergeConflicts: string[] }

export function TakeDialog(props: {
  workspace: string; branches: BranchRef[]; current: string | null; upstream: string | null; working: boolean;
  when: (ms: number) => string; change: Change; onClose: () => void;
}) {
  const app = useApp();
  const choices = props.branches.filter((b) => b.name !== props.current && b.name !== props.upstream);
  const [branch, setBranch] = useState("");
  const [read, setRead] = useState<OtherBranch | "reading" | { error: string } | null>(null);
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const { busy, error, submit, clear } = useSubmit();
  const here = props.current ?? "this checkout";
  const pick = (b: string) => {
    setBranch(b);
    setChecked(new Set());
    setRead("reading");
    app.backend.call<OtherBranch>("git_other_branch", { workspace: props.workspace, branch: b }).then(setRead, (e) => setRead({ error: errorText(e) }));
  };
  // The checkout moved to another branch meanwhile (a switch in a terminal):
  // what it lacks of the chosen branch is read again for that one.
  const onto = useRef(props.current);
  useEffect(() => {
    if (onto.current === props.current) return;
    onto.current = props.current;
    // A failure here was of the branch before.
    clear();
    if (branch && branch !== props.current) pick(branch);
    else if (branch) { setBranch(""); setRead(null); setChecked(new Set()); }
  }, [props.current]); // eslint-disable-line react-hooks/exhaustive-deps
  const list = read && read !== "reading" && !("error" in read) ? read : null;
  const chosen = list ? [...list.commits].reverse().filter((c) => checked.has(c.commit.sha)).map((c) => c.commit.sha) : [];
  const run = (c: Record<string, unknown>, text: string) => void submit(async () => { const ok = await props.change(c, text); if (ok) props.onClose(); return ok; });
  const conflictsTag = (paths: string[]) => (paths.length ? (
    <span className="tag warn small" title={`You resolve it after: ${paths.join(", ")}`}>
      conflicts in {paths.length === 1 ? paths[0].split("/").pop() : plural(paths.length, "file")}</span>) : null);
  return (
    <Modal title="Take from another branch" cls="take-dialog" onClose={props.onClose}>
      {choices.length ? (
        <div className="row"><span>From</span>
          <BranchPicker branches={choices} value={branch} label="Branch to take from" onChange={pick} openWhenEmpty />
          <span className="take-onto">onto <span className="chip">{here}</span></span></div>
      ) : <p className="muted">There is no other branch.</p>}
      {read === "reading" ? <p className="muted small">Reading {branch}…</p> : null}
      {read && read !== "reading" && "error" in read ? <p className="notice error small" role="alert">{read.error}</p> : null}
      {list && !list.commits.length ? <p className="muted">{here} has everything {branch} has.</p> : null}
      {list && list.commits.length ? <>
        <ul className="g-take" aria-label={`Commits of ${branch}`}>
          {list.commits.map((c) => (
            <li key={c.commit.sha}>
              <label>
                <input type="checkbox" checked={checked.has(c.commit.sha)}
                  onChange={(e) => setChecked((s) => { const n = new Set(s); if (e.target.checked) n.add(c.commit.sha); else n.delete(c.commit.sha); return n; })} />
                <span className="chip">{c.commit.short}</span> {c.commit.subject}
              </label>
              {conflictsTag(c.conflicts)} <span className="muted small">{props.when(c.commit.timeMs)}</span>
            </li>
          ))}
        </ul>
        {list.more ? <p className="muted small">Only its newest {list.commits.length} commits are listed.</p> : null}
      </> : null}
      {error ? <p className="notice error small" role="alert">{error}</p> : null}
      <div className="dialog-actions">
        {list && list.commits.length ? (
          <button className="link" disabled={busy || props.working}
            title={list.mergeConflicts.length ? `Conflicts in ${list.mergeConflicts.join(", ")}: you resolve them after` : `Brings every commit of ${branch} into ${here}`}
            onClick={() => run({ kind: "merge", branch }, `Merged ${branch}.`)}>Merge the whole branch</button>
        ) : null}
        <button data-page onClick={props.onClose}>Cancel</button>
        <button className="primary" disabled={busy || props.working || !chosen.length}
          onClick={() => run({ kind: "cherry-pick", commits: chosen }, `Cherry-picked ${plural(chosen.length, "commit")}.`)}>
          {chosen.length ? `Cherry-pick ${plural(chosen.length, "commit")}` : "Cherry-pick"}</button>
      </div>
    </Modal>
  );
}
