// The account dialog's You tab: the profile, the password, the devices
// signed in and this computer.
import { useCallback, useEffect, useState } from "react";
import { useApp } from "../../../state/app";
import type { Account } from "../../../client/types";
import { relativeTime, shortDate } from "../../../lib/time";
import { answerWords } from "../../../lib/teamNow";
import { strip } from "./common";

interface Device { device: string; label?: string | null; current?: boolean; lastUsedMs?: number | null; signedInMs?: number | null }

// This device is in use as the list is read, whatever the server last
// noted; a device whose use the server does not tell was used at least to
// sign in, so "never" would not be true of it.
function lastUsed(d: Device, now: number): string {
  if (d.current) return "Last used just now";
  const at = d.lastUsedMs ?? d.signedInMs ?? null;
  return at === null ? "Last use not told by the server" : `Last used ${relativeTime(at, now)}`;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// Signed out by the server, none of these can be read or changed: each
// would be refused.
export const YOU_AWAY = "Your profile, password and signed-in devices are not shown while the team server does not take this computer's sign-in: sign in again to see and change them.";

export function YouTab({ account, away = false }: { account: Account; away?: boolean }) {
  const app = useApp();
  const backend = app.backend;
  const [name, setName] = useState(account.name);
  const [email, setEmail] = useState(account.email);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [others, setOthers] = useState(true);
  const [running, setRunning] = useState<string | null>(null);
  const [profileNote, setProfileNote] = useState<{ text: string; error: boolean } | null>(null);
  const [passwordNote, setPasswordNote] = useState<{ text: string; error: boolean } | null>(null);
  const [devices, setDevices] = useState<Device[] | null>(null);
  const [devicesError, setDevicesError] = useState<string | null>(null);
  const [queueHelp, setQueueHelp] = useState<boolean | null>(null);

  const readDevices = useCallback(async () => {
    try {
      const r = await backend.call<Device[] | { devices: Device[] }>("team_call", { method: "GET", path: "/v1/me/devices", body: null });
      setDevices(Array.isArray(r) ? r : r?.devices ?? []);
      setDevicesError(null);
    } catch (e) { setDevicesError(answerWords(strip(e))); setDevices([]); }
  }, [backend]);
  useEffect(() => { if (!away) void readDevices(); }, [readDevices, away]);
  useEffect(() => {
    if (!backend.offers("queue_help")) return;
    backend.call<boolean>("queue_help").then((v) => setQueueHelp(!!v), () => {});
  }, [backend]);

  const changed: Record<string, string> = {};
  if (name.trim() !== account.name) changed.name = name.trim();
  if (email.trim() !== account.email) changed.email = email.trim();
  const run = async (what: string, action: () => Promise<void>) => {
    setRunning(what);
    try { await action(); } finally { setRunning(null); }
  };
  const saveProfile = () => run("profile", async () => {
    try {
      const a = await backend.call<Account>("team_call", { method: "PUT", path: "/v1/me/profile", body: changed });
      app.account.setAccount(a);
      setProfileNote({ text: "Saved.", error: false });
    } catch (e) { setProfileNote({ text: strip(e), error: true }); }
  });
  const changePassword = () => run("password", async () => {
    try {
      const n = await backend.call<number>("change_password", { current, new: next, signOutOthers: others });
      setCurrent("");
      setNext("");
      setPasswordNote({ text: n ? `Password changed; ${plural(n, "other device", "other devices")} signed out.` : "Password changed.", error: false });
      void readDevices();
    } catch (e) { setPasswordNote({ text: strip(e), error: true }); }
  });
  const signOutDevice = (id: string) => run(`device:${id}`, async () => {
    try {
      await backend.call("team_call", { method: "DELETE", path: `/v1/me/devices/${encodeURIComponent(id)}`, body: null });
      await readDevices();
    } catch (e) { setDevicesError(answerWords(strip(e))); }
  });
  const now = Date.now();
  return (
    <div className="account-you">
      {away ? <p className="small muted account-you-away">{YOU_AWAY}</p> : <>
        <form aria-label="Profile" onSubmit={(e) => { e.preventDefault(); void saveProfile(); }}>
          <h3>Profile</h3>
          <label>Name<input value={name} onChange={(e) => setName(e.target.value)} autoComplete="name" /></label>
          <label>Email<input value={email} onChange={(e) => setEmail(e.target.value)} autoComplete="email" /></label>
          <p className="small muted">Your handle <b>{account.handle}</b> marks your events in every stream, so it stays as it is.</p>
          <button type="submit" disabled={!Object.keys(changed).length || running !== null}>{running === "profile" ? "Saving…" : "Save"}</button>
          {" "}{profileNote ? <span className={profileNote.error ? "small error-text" : "small"}>{profileNote.text}</span> : null}
        </form>
        <form aria-label="Password" onSubmit={(e) => { e.preventDefault(); void changePassword(); }}>
          <h3>Password</h3>
          <label>Current password<input type="password" value={current} onChange={(e) => setCurrent(e.target.value)} autoComplete="current-password" /></label>
          <label>New password<input type="password" value={next} onChange={(e) => setNext(e.target.value)} autoComplete="new-password" /></label>
          <label className="check"><input type="checkbox" checked={others} onChange={(e) => setOthers(e.target.checked)} /> Sign out my other devices</label>
          <button type="submit" disabled={current === "" || next.length < 8 || running !== null}>{running === "password" ? "Changing…" : "Change password"}</button>
          {" "}{passwordNote ? <span className={passwordNote.error ? "small error-text" : "small"}>{passwordNote.text}</span> : null}
        </form>
        <section aria-label="Signed-in devices">
          <h3>Signed-in devices</h3>
          {devicesError ? <p className="notice error small">{devicesError}</p> : null}
          {devices === null ? <p className="small muted">Looking…</p> : (
            <ul className="devices">
              {devices.map((d) => (
                <li key={d.device}>
                  <span>{d.label || "A device"}</span>{d.current ? <span className="tag">this device</span> : null}
                  <span className="small muted"> {lastUsed(d, now)}{d.signedInMs ? ` · signed in ${shortDate(d.signedInMs)}` : ""}</span>
                  {d.current ? null : <button className="small" disabled={running !== null} onClick={() => void signOutDevice(d.device)}>Sign out</button>}
                </li>
              ))}
            </ul>
          )}
        </section>
      </>}
      {queueHelp !== null ? (
        <section aria-label="This computer">
          <h3>This computer</h3>
          <label className="check">
            <input type="checkbox" checked={queueHelp}
              onChange={(e) => { const on = e.target.checked; backend.call("set_queue_help", { on }).then(() => setQueueHelp(on), () => {}); }} />
            {" "}Help move the merge queue while authors are away
          </label>
          <p className="small muted">While Corvane is open here, this computer builds, checks and lands the queued streams you review when their authors' computers are not doing it: from your checkout of the project, with your agent and your git access. A conflict still goes to the author's agent.</p>
        </section>
      ) : null}
    </div>
  );
}
