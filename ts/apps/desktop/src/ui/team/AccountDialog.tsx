// The account dialog: signing in to the team server or creating an account
// while signed out; once signed in, the account line with the sync state,
// the signed-out warning, and the tabs You (profile, password, devices,
// this computer), Team (who runs it, the people), Desktop app (the team's
// installers) and Other editors. Team operations go through team_call.
// The tabs and the sign-in form are in account/.
import { useState } from "react";
import { useApp, type AccountTab } from "../../state/app";
import { readKey } from "../../lib/storage";
import { refusalWords, serverSaid, syncRefused } from "../../lib/teamNow";
import type { SyncStatus } from "../../client/types";
import { Modal } from "../common/Modal";
import { OtherEditors } from "./OtherEditors";
import { AdminTeam } from "./account/AdminTeam";
import { SERVER_KEY } from "./account/common";
import { DesktopTab } from "./account/DesktopTab";
import { SignInForm, useRelayPath } from "./account/SignInForm";
import { TeamTab } from "./account/TeamTab";
import { YouTab } from "./account/YouTab";

function syncText(sync: SyncStatus, server: string): string {
  if (sync.state === "online") return sync.refused ? `syncing with ${server}; ${refusalWords(sync.refused)}` : `syncing with ${server}`;
  if (syncRefused(sync)) return `${server} answers but does not sync: ${refusalWords(sync.error ?? "")}`;
  if (sync.state === "offline") return `cannot reach ${server}; work goes on here and syncs when it is back`;
  if (sync.state === "signedOut") return "signed out by the server";
  return "not syncing";
}

const TEAM_AWAY = "The team's people, groups and links are not shown while the team server does not take this computer's sign-in: sign in again to see and manage them.";

export function AccountDialog(props: { tab: AccountTab; onClose: () => void }) {
  const app = useApp();
  const { account, sync } = app.account;
  const [again, setAgain] = useState(false);
  const [tab, setTab] = useState<AccountTab>(props.tab);
  const offer = app.updates.downloads;
  const relay = useRelayPath();
  const server = (sync.server ?? readKey(SERVER_KEY) ?? "").replace(/\/+$/, "");
  const signOut = async () => {
    const ok = await app.errors.guard(() => app.backend.call("sign_out"));
    if (!ok) return;
    app.account.setAccount(null);
    app.account.setSync({ state: "local" });
    void app.nav.refreshStreams();
    props.onClose();
  };
  if (!account || again) {
    return (
      <Modal title={account ? account.name : "Team server account"} cls={account ? "dialog account" : "dialog"} onClose={props.onClose}>
        <SignInForm onDone={() => (account ? setAgain(false) : props.onClose())} onCancel={() => (account ? setAgain(false) : props.onClose())} />
      </Modal>
    );
  }
  const tabs: [AccountTab, string][] = [["you", "You"], ["team", "Team"]];
  if (offer.files.length) tabs.push(["desktop", "Desktop app"]);
  if (relay !== undefined) tabs.push(["editors", "Other editors"]);
  const shownTab = tabs.some(([t]) => t === tab) ? tab : "you";
  return (
    <Modal title={account.name} cls="dialog account" onClose={props.onClose}>
      <p className="account-line"><b>{account.handle}</b> · {account.email}{account.admin ? " · admin" : ""} · {syncText(sync, server)}</p>
      {sync.state === "signedOut" ? (
        <div className="notice warning" role="alert">
          The team server no longer takes this computer's sign-in: {app.account.lastPasswordRefused || app.account.signedOutOnReturn
            ? "the password was changed or reset, the device was signed out, the admin deactivated the account, or the team server started again without its data"
            : "the password was changed or reset, the device was signed out, or the admin deactivated the account"}. Sign in again to keep syncing; work goes on here meanwhile.
          {" "}<button className="link" onClick={() => setAgain(true)}>Sign in again</button>
          {sync.error?.trim() ? <div className="small">{serverSaid(sync.error)}</div> : null}
        </div>
      ) : null}
      <div className="tabs" role="group" aria-label="Account">
        {tabs.map(([t, label]) => <button key={t} aria-pressed={shownTab === t} onClick={() => setTab(t)}>{label}</button>)}
      </div>
      {shownTab === "you" ? <YouTab account={account} away={sync.state === "signedOut"} /> : null}
      {/* Signed out by the server, nothing of the team can be read or changed:
          what was read before would stand as now, its actions refused. */}
      {shownTab === "team" ? (sync.state === "signedOut" ? <p className="small muted account-team-away">{TEAM_AWAY}</p>
        : account.admin ? <AdminTeam account={account} server={server} /> : <TeamTab account={account} />) : null}
      {shownTab === "desktop" && offer ? <DesktopTab offer={offer} /> : null}
      {shownTab === "editors" ? <OtherEditors /> : null}
      <div className="actions">
        <button onClick={() => void signOut()}>Sign out of this computer</button>
        <button className="primary" onClick={props.onClose}>Done</button>
      </div>
    </Modal>
  );
}
