// The reviewers dialog of an own stream: the team members invited to it,
// chosen with the people picker, and what sharing keeps on this computer.
// Saving invites the added people and withdraws the removed ones; an
// invitation also puts the stream up for review.
import { useCallback, useEffect, useMemo, useState } from "react";
import type { StreamSummary } from "../../client/types";
import { reviewerChange, suggestedPeople, type TeamPage } from "../../lib/people";
import { errorText, useApp } from "../../state/app";
import { Modal } from "../common/Modal";
import { teamNow } from "../../lib/teamNow";
import { PeoplePicker, type TeamQueryArg } from "../team/PeoplePicker";

interface ShareFinding { event: string; kind: string; what: string; sample: string }

export function ReviewersDialog({ stream, onClose }: { stream: StreamSummary; onClose: () => void }) {
  const app = useApp();
  const { backend } = app;
  const { remote, remoteKnown, account, readRemote } = app.account;
  // The program itself out of reach (started again, which this page's key
  // no longer opens, or away): it reads nothing from the team server for
  // the page, so the team server is not blamed.
  const away = app.offline;
  // Whom the stream is shared with, as the server said last while it does
  // not answer now: a change reckoned from that could undo one made since.
  const lastKnown = !away && remoteKnown === "stale";
  // Signed out by the server, the list is not read at all: none is known.
  const signedOut = teamNow(app.account.sync, !!account) === "signedOut";
  const me = account?.id ?? null;
  const listed = remote.find((r) => r.id === stream.id) ?? null;
  const before = useMemo(() => listed?.members ?? [], [listed]);
  const [chosen, setChosen] = useState<string[] | null>(null);
  const [kept, setKept] = useState<ShareFinding[]>([]);
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  // The team's streams are read again, and what sharing holds back.
  useEffect(() => {
    void readRemote();
    let alive = true;
    backend.call<ShareFinding[]>("share_preview", { stream: stream.id }).then(
      (list) => { if (alive) setKept(Array.isArray(list) ? list : []); },
      () => { if (alive) setKept([]); });
    return () => { alive = false; };
  }, [backend, readRemote, stream.id]);

  const members = chosen ?? before;
  const change = reviewerChange(before, members);
  const changed = change.invite.length > 0 || change.uninvite.length > 0;
  // Asked anew after each sync pass (a new status each time), so that a
  // member who joins meanwhile shows in the open dialog.
  const pass = app.account.sync;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const find = useCallback((query: TeamQueryArg) => backend.call<TeamPage>("team_accounts", { query }), [backend, pass]);
  const suggested = useMemo(() => (me ? suggestedPeople(remote, me) : []), [remote, me]);
  const excluded = useMemo(() => (me ? [me] : []), [me]);
  const open = listed?.visibility === "team";

  const save = async () => {
    setSaving(true);
    setFailure(null);
    try {
      await backend.call("set_reviewers", { stream: stream.id, ...change });
    } catch (e) {
      setFailure(errorText(e));
      setSaving(false);
      return;
    }
    await readRemote();
    onClose();
  };

  return (
    <Modal cls="reviewers" title={`Reviewers of “${stream.title || "Untitled stream"}”`}
      closeOnScrim={!saving} onClose={() => { if (!saving) onClose(); }}>
      <p>{open ? "Its work landed, so the whole team sees this stream."
        : "Only you and the people you invite see this stream until its work lands on main; then the whole team does. Reviewers see its changes, comment, and ask your agent questions."}</p>
      {/* Away, the dialog's frame says so. */}
      {away ? null : signedOut ? (
        <div className="notice warn" role="status">The team server has signed this computer out, so who reviews this stream is not known now.{" "}
          <button className="link" onClick={() => { onClose(); app.openAccount("you"); }}>Sign in again</button> to choose its reviewers.</div>
      ) : !listed ? <div className="notice warn" role="status">The stream has not reached the server yet; try again in a moment.</div>
        : lastKnown ? <div className="notice warn" role="status">The team server does not answer now: these are the reviewers it named last. They can be saved once it answers again.</div> : null}
      {/* A server that signed this computer out, or a program out of reach, names nobody to choose. */}
      {signedOut || away ? null : <PeoplePicker find={find} chosen={members} excluded={excluded} suggested={suggested} disabled={!listed || saving}
        onChange={setChosen} />}
      {kept.length ? (
        <div className="kept">
          <h4>Kept on this machine</h4>
          <ul className="small">
            {kept.map((k, i) => (
              <li key={`${k.event}-${i}`}><b>{k.what}</b> in {k.kind.replace(/_/g, " ")} <code>{k.sample}</code></li>
            ))}
          </ul>
        </div>
      ) : null}
      {failure ? <div className="notice error" role="alert">{failure}</div> : null}
      <div className="dialog-actions">
        <button data-page onClick={onClose} disabled={saving}>Cancel</button>
        <button className="primary" disabled={!changed || !listed || !!away || lastKnown || signedOut || saving} onClick={() => void save()}>
          {saving ? "Saving…" : "Save reviewers"}
        </button>
      </div>
    </Modal>
  );
}
