// The account dialog: signing in to the team server or creating an account
// while signed out; once signed in, the account line with the sync state,
// the signed-out warning, and the tabs You (profile, password, devices,
// this computer), Team (who runs it, the people), Desktop app (the team's
// installers) and Other editors. Team operations go through team_call.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText, useApp, type AccountTab, type Downloads } from "../state/app";
import { newer } from "../lib/sidebar";
import type { Account } from "../client/types";
import { readKey, writeKey } from "../lib/storage";
import { suggestedPeople } from "../lib/people";
import { relativeTime, shortDate } from "../lib/time";
import { Modal } from "./Modal";
import { OtherEditors } from "./OtherEditors";
import { PeoplePicker } from "./PeoplePicker";

const SERVER_KEY = "server";
const OFFLINE_NOTE = "Signed in on this machine; the server is away, so syncing waits for it.";

interface Device { device: string; label?: string | null; current?: boolean; lastUsedMs?: number | null; signedInMs?: number | null }
interface Team { accounts: Account[]; total: number }
interface Saved { path: string; checked: boolean; signedVersion: string | null }

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const strip = (e: unknown) => errorText(e).replace(/^Error: /, "");

function SignInForm(props: { onDone: () => void; onCancel: () => void }) {
  const app = useApp();
  const backend = app.backend;
  const [mode, setMode] = useState<"in" | "up">("in");
  // The address of the last sign-in on this page, else the one the program
  // still syncs with (a page that never signed in itself, after a reset).
  const [url, setUrl] = useState(() => readKey(SERVER_KEY) || app.account.sync?.server || "");
  const [login, setLogin] = useState("");
  const [password, setPassword] = useState("");
  const [email, setEmail] = useState("");
  const [handle, setHandle] = useState("");
  const [name, setName] = useState("");
  const [invite, setInvite] = useState("");
  const [working, setWorking] = useState(false);
  // A failed sign-in or sign-up stands in the form it came from, not under
  // the dialog's backdrop.
  const [failure, setFailure] = useState<string | null>(null);
  const ready = url.trim() !== "" && password !== "" &&
    (mode === "in" ? login.trim() !== "" : email.trim() !== "" && handle.trim() !== "" && invite.trim() !== "");

  const signIn = async (address: string, who: string) => {
    const r = await backend.call<{ account: Account; offline: boolean }>("sign_in", { url: address, login: who, password });
    writeKey(SERVER_KEY, address);
    app.account.setAccount(r.account);
    void app.account.readSync();
    void app.nav.refreshStreams();
    if (r.offline) app.errors.setError(OFFLINE_NOTE);
    props.onDone();
  };
  const submit = async () => {
    if (!ready || working) return;
    setWorking(true);
    setFailure(null);
    try {
      const address = url.trim();
      if (mode === "up") {
        await backend.call<Account>("sign_up", { url: address, email: email.trim(), handle: handle.trim(), name: name.trim(), password, invite: invite.trim() });
        await signIn(address, handle.trim());
      } else {
        await signIn(address, login.trim());
      }
    } catch (e) {
      setFailure(strip(e));
    } finally {
      setWorking(false);
    }
  };
  const primary = working ? "Signing in…" : mode === "in" ? "Sign in" : "Create account";
  return (
    <form className="account-form" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <div className="tabs" role="group" aria-label="Account">
        <button type="button" aria-pressed={mode === "in"} onClick={() => setMode("in")}>Sign in</button>
        <button type="button" aria-pressed={mode === "up"} onClick={() => setMode("up")}>Create account</button>
      </div>
      <label>Server address
        <input value={url} onChange={(e) => setUrl(e.target.value)} placeholder="https://corvane.your-team.lan:8740" autoFocus={url === ""} />
      </label>
      {mode === "in" ? (
        <>
          <label>Email or handle
            <input value={login} onChange={(e) => setLogin(e.target.value)} autoComplete="username" autoFocus={url !== ""} />
          </label>
          <label>Password
            <input type="password" value={password} onChange={(e) => setPassword(e.target.value)} autoComplete="current-password" />
          </label>
          <p className="small muted">Forgot your password? Your team's admin can give you a reset link.</p>
        </>
      ) : (
        <>
          <label>Email<input value={email} onChange={(e) => setEmail(e.target.value)} autoComplete="email" /></label>
          <div className="row">
            <label>Handle (on your events)<input value={handle} onChange={(e) => setHandle(e.target.value)} autoComplete="username" /></label>
            <label>Name<input value={name} onChange={(e) => setName(e.target.value)} autoComplete="name" /></label>
          </div>
          <label>Invitation link or team code
            <input value={invite} onChange={(e) => setInvite(e.target.value)} placeholder="From your team's admin" />
          </label>
          <label>Password (at least 8 characters)
            <input type="password" value={password} onChange={(e) => setPassword(e.target.value)} autoComplete="new-password" />
          </label>
        </>
      )}
      {failure ? <p className="notice error small" role="alert">{failure}</p> : null}
      <div className="actions">
        <button type="button" onClick={props.onCancel}>Cancel</button>
        <button type="submit" className="primary" disabled={!ready || working}>{primary}</button>
      </div>
      <RelayFold />
    </form>
  );
}

// The other-editors panel, folded under the sign-in form once the program
// said where its bridge is.
function RelayFold() {
  const relay = useRelayPath();
  if (relay === undefined) return null;
  return (
    <details className="relay-fold">
      <summary>Using the agent in another editor?</summary>
      <OtherEditors />
    </details>
  );
}

// undefined until relay_path_of answered; null when there is none.
function useRelayPath(): string | null | undefined {
  const { backend } = useApp();
  const [path, setPath] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    if (!backend.offers("relay_path_of")) { setPath(null); return; }
    backend.call<string | null>("relay_path_of").then((p) => setPath(p ?? null), () => setPath(null));
  }, [backend]);
  return path;
}

function syncText(state: string, server: string, refused?: string): string {
  if (state === "online") return refused ? `syncing with ${server}; ${refused}` : `syncing with ${server}`;
  if (state === "offline") return `cannot reach ${server}; work goes on here and syncs when it is back`;
  if (state === "signedOut") return "signed out by the server";
  return "not syncing";
}

function YouTab({ account }: { account: Account }) {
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
    } catch (e) { setDevicesError(strip(e)); setDevices([]); }
  }, [backend]);
  useEffect(() => { void readDevices(); }, [readDevices]);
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
    } catch (e) { setDevicesError(strip(e)); }
  });
  const now = Date.now();
  return (
    <div className="account-you">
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
                <span className="small muted"> Last used {relativeTime(d.lastUsedMs ?? d.signedInMs ?? null, now)}{d.signedInMs ? ` · signed in ${shortDate(d.signedInMs)}` : ""}</span>
                {d.current ? null : <button className="small" disabled={running !== null} onClick={() => void signOutDevice(d.device)}>Sign out</button>}
              </li>
            ))}
          </ul>
        )}
      </section>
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

// "Ann", "Ann and Bo", "Ann, Bo and 3 others".
function adminNames(team: Team): string {
  const names = team.accounts.map((a) => a.name || a.handle);
  if (names.length === 1) return names[0];
  const rest = team.total - 2;
  if (rest <= 0) return `${names[0]} and ${names[1]}`;
  return `${names[0]}, ${names[1]} and ${rest} ${rest === 1 ? "other" : "others"}`;
}

function TeamTab({ account }: { account: Account }) {
  const { backend } = useApp();
  const [admins, setAdmins] = useState<Team | null>(null);
  const [words, setWords] = useState("");
  const [limit, setLimit] = useState(50);
  const [page, setPage] = useState<Team | null>(null);
  const [error, setError] = useState<string | null>(null);
  const asked = useRef(0);
  useEffect(() => {
    backend.call<Team>("team_accounts", { query: { admins: true, limit: 2 } }).then(setAdmins, (e) => setError(strip(e)));
  }, [backend]);
  useEffect(() => {
    const ask = ++asked.current;
    const read = () => backend.call<Team>("team_accounts", { query: { query: words.trim(), limit } }).then(
      (t) => { if (ask === asked.current) { setPage(t); setError(null); } },
      (e) => { if (ask === asked.current) setError(strip(e)); });
    if (!words.trim()) { void read(); return; }
    const t = setTimeout(read, 200);
    return () => clearTimeout(t);
  }, [backend, words, limit]);
  const who = admins === null ? null : admins.total === 0 ? "The team's admin invites people and manages the team."
    : `${adminNames(admins)}${admins.total === 1 ? " invites people and manages the team." : " invite people and manage the team."}`;
  const shown = page?.accounts.length ?? 0;
  const total = page?.total ?? 0;
  const countLine = words.trim()
    ? (total === 1 ? "1 person matches" : `${total} people match`)
    : (total === 1 ? "1 person on the team" : `${total} people on the team`);
  return (
    <div className="account-team">
      {who ? <p className="small">{who} Forgot your password? Ask them for a reset link.</p> : null}
      {error ? <p className="notice error small">{error}</p> : null}
      <input type="search" value={words} placeholder="Find someone by name, handle or email" aria-label="Find someone on the team"
        onChange={(e) => { setWords(e.target.value); setLimit(50); }} />
      {page === null ? <p className="small muted">Looking…</p> : (
        <>
          <p className="small muted">{countLine}</p>
          <ul className="people">
            {page.accounts.map((a) => (
              <li key={a.id}>
                <b>{a.name}</b> <span className="muted">{a.handle}</span> <span className="small muted">{a.email}</span>
                {a.id === account.id ? <span className="tag">you</span> : null}
                {a.admin ? <span className="tag">admin</span> : null}
              </li>
            ))}
          </ul>
          {shown < total ? <button className="link small" onClick={() => setLimit(limit + 50)}>Show {Math.min(50, total - shown)} more</button> : null}
        </>
      )}
      <GroupsSection admin={false} />
    </div>
  );
}


interface Member { account: Account & { disabled?: boolean }; lastSeenMs: number | null; devices: number }
interface MembersPage { members: Member[]; total: number; counts: { all: number; active: number; admins: number; away: number; deactivated: number } }
interface Link { id: string; kind: "invite" | "reset"; note: string; expiresMs: number }
interface MadeLink { token: string; invite: Link }
interface Group { id: string; name: string; description?: string; members: string[] }

const people = (n: number) => (n === 1 ? "1 person" : `${n} people`);
const FILTERS: [string, string][] = [["active", "Active"], ["admins", "Admins"], ["away", "Away"], ["deactivated", "Deactivated"], ["all", "Everyone"]];

function membersQuery(words: string, filter: string, sort: string, limit: number): string {
  const p: string[] = [];
  if (words.trim()) p.push(`q=${encodeURIComponent(words.trim())}`);
  if (filter !== "all") p.push(`filter=${filter}`);
  p.push(`sort=${sort}`);
  p.push(`limit=${limit}`);
  return p.join("&");
}

function GroupEditor(props: { group: Group | null; excluded: string[]; onDone: () => void; onCancel: () => void }) {
  const { backend, account: { remote, account } } = useApp();
  const suggested = useMemo(() => (account ? suggestedPeople(remote, account.id) : []), [remote, account]);
  const [name, setName] = useState(props.group?.name ?? "");
  const [purpose, setPurpose] = useState(props.group?.description ?? "");
  const [members, setMembers] = useState<string[]>(props.group?.members ?? []);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const find = useCallback((query: object) => backend.call<Team>("team_accounts", { query }), [backend]);
  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      const body = { name, description: purpose, members };
      if (props.group) await backend.call("team_call", { method: "PUT", path: `/v1/admin/groups/${encodeURIComponent(props.group.id)}`, body });
      else await backend.call("team_call", { method: "POST", path: "/v1/admin/groups", body });
      props.onDone();
    } catch (e) { setError(strip(e)); } finally { setSaving(false); }
  };
  return (
    <form aria-label={props.group ? `Edit @${props.group.name}` : "New group"} onSubmit={(e) => { e.preventDefault(); void save(); }}>
      <input value={name} onChange={(e) => setName(e.target.value)} aria-label="Group name" placeholder="studio-core" autoFocus />
      <input value={purpose} onChange={(e) => setPurpose(e.target.value)} aria-label="What the group is for" placeholder="What it is for (optional)" />
      <PeoplePicker find={find} chosen={members} excluded={props.excluded} suggested={suggested} onChange={setMembers} disabled={saving} />
      {error ? <p className="notice error small" role="alert">{error}</p> : null}
      <button type="button" onClick={props.onCancel}>Cancel</button>
      <button type="submit" className="primary" disabled={!name.trim() || saving}>{saving ? "Saving…" : props.group ? "Save group" : "Create group"}</button>
    </form>
  );
}

function GroupsSection({ admin }: { admin: boolean }) {
  const { backend } = useApp();
  const [groups, setGroups] = useState<Group[] | null>(null);
  const [editing, setEditing] = useState<Group | "new" | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const read = useCallback(() => {
    backend.call<Group[]>("team_call", { method: "GET", path: "/v1/groups?q=", body: null }).then((g) => setGroups(Array.isArray(g) ? g : []), () => setGroups([]));
  }, [backend]);
  useEffect(() => { read(); }, [read]);
  if (groups === null || (!groups.length && !admin)) return null;
  const remove = async (g: Group) => {
    try {
      await backend.call("team_call", { method: "DELETE", path: `/v1/admin/groups/${encodeURIComponent(g.id)}`, body: null });
      setDeleting(null);
      read();
    } catch (e) { setError(strip(e)); }
  };
  return (
    <section aria-label="Groups">
      <h3>Groups</h3>
      <p className="small muted">Choosing a group as reviewers adds everyone in it. {admin && !groups.length ? "There are none yet." : ""}</p>
      {error ? <p className="notice error small" role="alert">{error}</p> : null}
      <ul className="groups">
        {groups.map((g) => (
          <li key={g.id}>@{g.name} <span className="small muted">{g.description ? `${g.description} · ` : ""}{people(g.members?.length ?? 0)}</span>
            {admin ? (
              <>
                <button className="small" onClick={() => setEditing(g)}>Edit</button>
                <button className="small" onClick={() => setDeleting(g.id)}>Delete</button>
                {deleting === g.id ? (
                  <div role="alert">
                    Delete @{g.name}? The streams it was chosen for keep their reviewers; only the group goes.
                    <button onClick={() => setDeleting(null)}>Keep</button>
                    <button className="danger" onClick={() => void remove(g)}>Delete @{g.name}</button>
                  </div>
                ) : null}
              </>
            ) : null}
          </li>
        ))}
      </ul>
      {admin && editing === null ? <button className="small" onClick={() => setEditing("new")}>New group…</button> : null}
      {editing !== null ? (
        <GroupEditor group={editing === "new" ? null : editing} excluded={[]}
          onDone={() => { setEditing(null); read(); }} onCancel={() => setEditing(null)} />
      ) : null}
    </section>
  );
}

function AdminTeam({ account, server }: { account: Account; server: string }) {
  const { backend } = useApp();
  const call = useCallback(<T,>(method: string, path: string, body: unknown = null) => backend.call<T>("team_call", { method, path, body }), [backend]);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [note, setNote] = useState("");
  const [box, setBox] = useState<{ text: string; link: string } | null>(null);
  const [copied, setCopied] = useState(false);
  const [links, setLinks] = useState<Link[]>([]);
  const [code, setCode] = useState<string | null | undefined>(undefined);
  const [words, setWords] = useState("");
  const [sort, setSort] = useState("name");
  const [filter, setFilter] = useState("active");
  const [limit, setLimit] = useState(50);
  const [page, setPage] = useState<MembersPage | null>(null);
  const [chosen, setChosen] = useState<string[]>([]);
  const [asking, setAsking] = useState<string | null>(null);  // a member's id, or "bulk"
  const asked = useRef(0);

  const readMembers = useCallback(async () => {
    const ask = ++asked.current;
    try {
      const p = await call<MembersPage>("GET", `/v1/admin/members?${membersQuery(words, filter, sort, limit)}`);
      if (ask === asked.current) setPage(p);
    } catch (e) { if (ask === asked.current) setError(strip(e)); }
  }, [call, words, filter, sort, limit]);
  const readRest = useCallback(async () => {
    try { setLinks(await call<Link[]>("GET", "/v1/admin/invites")); } catch (e) { setError(strip(e)); }
    try { setCode((await call<{ code: string | null }>("GET", "/v1/admin/invite-code")).code); } catch (e) { setError(strip(e)); }
  }, [call]);
  useEffect(() => { void readRest(); }, [readRest]);
  useEffect(() => {
    if (!words.trim()) { void readMembers(); return; }
    const t = setTimeout(() => void readMembers(), 200);
    return () => clearTimeout(t);
  }, [readMembers, words]);
  const reset = () => { setLimit(50); setChosen([]); setAsking(null); };

  // One action at a time; then the members, the links and the code again.
  const act = async (action: () => Promise<void>) => {
    setRunning(true);
    setError(null);
    try { await action(); } catch (e) { setError(strip(e)); } finally {
      setRunning(false);
      void readMembers();
      void readRest();
    }
  };
  const showLink = (made: MadeLink, text: string, kind: "invite" | "reset") => {
    setCopied(false);
    setBox({ text, link: `${server}/?${kind}=${made.token}` });
  };
  const invite = () => act(async () => {
    const made = await call<MadeLink>("POST", "/v1/admin/invites", { note: note.trim() });
    const until = shortDate(made.invite.expiresMs);
    setNote("");
    showLink(made, made.invite.note ? `An invitation for ${made.invite.note}. It works once, until ${until}. Send it yourself: Corvane sends no email.`
      : `An invitation. It works once, until ${until}. Send it yourself: Corvane sends no email.`, "invite");
  });
  const change = (m: Member, body: Record<string, boolean>) => act(async () => { await call("POST", `/v1/admin/members/${encodeURIComponent(m.account.id)}`, body); setAsking(null); });
  const resetLink = (m: Member) => act(async () => {
    const made = await call<MadeLink>("POST", `/v1/admin/members/${encodeURIComponent(m.account.id)}/reset`);
    showLink(made, `A password reset link for ${m.account.name}. It works once, until ${shortDate(made.invite.expiresMs)}, and signs out all their devices. Give it to them yourself: Corvane sends no email.`, "reset");
  });
  const deactivateChosen = () => act(async () => {
    await call("POST", "/v1/admin/members/deactivate", { ids: chosen });
    setChosen([]);
    setAsking(null);
  });
  const choosable = (m: Member) => m.account.id !== account.id && !m.account.disabled;
  const now = Date.now();
  const members = page?.members ?? [];
  const canChoose = members.filter(choosable);
  return (
    <div className="account-admin">
      {error ? <p className="notice error small">{error}</p> : null}
      <section aria-label="Invite someone">
        <h3>Invite someone</h3>
        <input value={note} onChange={(e) => setNote(e.target.value)} placeholder="Who is it for? (for your own list)" aria-label="Who the invitation is for" />
        <button disabled={running} onClick={() => void invite()}>Create invitation link</button>
      </section>
      {box ? (
        <div className="notice" role="status">
          <p>{box.text}</p>
          <input readOnly value={box.link} aria-label="The link" onFocus={(e) => e.target.select()} />
          <button onClick={() => navigator.clipboard.writeText(box.link).then(() => setCopied(true), () => {})}>{copied ? "Copied" : "Copy"}</button>
          <button onClick={() => setBox(null)}>Done</button>
        </div>
      ) : null}
      {links.length ? (
        <section aria-label="Links not used yet">
          <h3>Links not used yet</h3>
          <ul>
            {links.map((l) => (
              <li key={l.id}>
                {l.kind === "reset" ? `Password reset for ${l.note}` : l.note || "An invitation"}
                <span className="small muted"> Works until {shortDate(l.expiresMs)}</span>
                <button className="small" disabled={running} onClick={() => void act(async () => { await call("DELETE", `/v1/admin/invites/${encodeURIComponent(l.id)}`); })}>Withdraw</button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      <section aria-label="Team code">
        <h3>Team code</h3>
        {code ? (
          <>
            <p className="small">Anyone with this code can create an account on the server. A new code ends the old one.</p>
            <code>{code}</code>
            <button className="small" onClick={() => void navigator.clipboard.writeText(code).catch(() => {})}>Copy</button>
            <button className="small" disabled={running} onClick={() => void act(async () => { setCode((await call<{ code: string | null }>("POST", "/v1/admin/invite-code", { action: "rotate" })).code); })}>New code</button>
            <button className="small" disabled={running} onClick={() => void act(async () => { setCode((await call<{ code: string | null }>("POST", "/v1/admin/invite-code", { action: "off" })).code); })}>Turn off</button>
          </>
        ) : (
          <>
            <p className="small">Turned off: only invitation links let people in.</p>
            <button className="small" disabled={running || code === undefined} onClick={() => void act(async () => { setCode((await call<{ code: string | null }>("POST", "/v1/admin/invite-code", { action: "rotate" })).code); })}>Turn on with a new code</button>
          </>
        )}
      </section>
      <GroupsSection admin />
      <section aria-label="People">
        <h3>People</h3>
        <input type="search" value={words} placeholder="Find someone by name, handle or email" aria-label="Find someone on the team"
          onChange={(e) => { setWords(e.target.value); reset(); }} />
        <select aria-label="Order" value={sort} onChange={(e) => { setSort(e.target.value); reset(); }}>
          <option value="name">By name</option>
          <option value="last_seen">Seen longest ago first</option>
        </select>
        <div className="tabs" role="group" aria-label="Show">
          {FILTERS.map(([f, label]) => (
            <button key={f} aria-pressed={filter === f} onClick={() => { setFilter(f); reset(); }}>
              {label} <span className="count">{page ? page.counts[f as keyof MembersPage["counts"]] ?? 0 : ""}</span>
            </button>
          ))}
        </div>
        {page && page.counts.away > 0 && filter !== "away" ? (
          <p className="small">{page.counts.away === 1 ? "1 person has not been seen for 90 days or more." : `${page.counts.away} people have not been seen for 90 days or more.`}
            {" "}<button className="link" onClick={() => { setFilter("away"); reset(); }}>Show them</button></p>
        ) : null}
        {chosen.length ? (
          <div className="bulk">
            {chosen.length} chosen <button className="link" onClick={() => { setChosen([]); setAsking(null); }}>Clear</button>
            <button onClick={() => setAsking("bulk")}>Deactivate…</button>
            {asking === "bulk" ? (
              <div role="alert">
                Deactivate {people(chosen.length)}? Their devices are signed out and they cannot sign in again. Their streams and history stay; you can reactivate them later.
                <button onClick={() => setAsking(null)}>Keep</button>
                <button className="danger" disabled={running} onClick={() => void deactivateChosen()}>Deactivate {people(chosen.length)}</button>
              </div>
            ) : null}
          </div>
        ) : canChoose.length > 1 ? (
          <button className="link small" onClick={() => setChosen(canChoose.map((m) => m.account.id))}>Choose all {canChoose.length} shown</button>
        ) : null}
        {page === null ? <p className="small muted">Looking…</p> : !members.length ? (
          <p className="small muted">{words.trim() ? `No one here matches “${words.trim()}”.` : filter === "away" ? "Everyone active was seen in the last 90 days." : "No one here."}</p>
        ) : (
          <ul className="members">
            {members.map((m) => {
              const a = m.account;
              const mine = a.id === account.id;
              const devicesText = a.disabled ? "" : ` · ${m.devices === 1 ? "1 device" : `${m.devices} devices`}`;
              return (
                <li key={a.id} className={a.disabled ? "disabled" : ""}>
                  {choosable(m) ? (
                    <input type="checkbox" aria-label={`Choose ${a.name}`} checked={chosen.includes(a.id)}
                      onChange={(e) => setChosen((c) => (e.target.checked ? [...c, a.id] : c.filter((x) => x !== a.id)))} />
                  ) : null}
                  <b>{a.name}</b> <span className="muted">{a.handle}</span>
                  {mine ? <span className="tag">you</span> : null}{a.admin ? <span className="tag">admin</span> : null}{a.disabled ? <span className="tag">deactivated</span> : null}
                  <div className="small muted">{a.email} · last seen {relativeTime(m.lastSeenMs, now)}{devicesText}</div>
                  {mine ? null : a.disabled ? (
                    <button className="small" disabled={running} onClick={() => void change(m, { disabled: false })}>Reactivate</button>
                  ) : (
                    <>
                      <button className="small" disabled={running} onClick={() => void change(m, { admin: !a.admin })}>{a.admin ? "Remove admin" : "Make admin"}</button>
                      <button className="small" disabled={running} onClick={() => void resetLink(m)}>Reset password</button>
                      <button className="small" disabled={running} onClick={() => setAsking(a.id)}>Deactivate</button>
                      {asking === a.id ? (
                        <div role="alert">
                          Deactivate {a.name}? {m.devices === 0 ? "They are signed out" : m.devices === 1 ? "Their 1 device is signed out" : `Their ${m.devices} devices are signed out`} and they cannot sign in again. Their streams and history stay; you can reactivate them later.
                          <button onClick={() => setAsking(null)}>Keep</button>
                          <button className="danger" disabled={running} onClick={() => void change(m, { disabled: true })}>Deactivate {a.name}</button>
                        </div>
                      ) : null}
                    </>
                  )}
                </li>
              );
            })}
          </ul>
        )}
        {page && members.length < page.total ? (
          <button className="link small" onClick={() => setLimit(limit + 50)}>Show {Math.min(50, page.total - members.length)} more of {page.total}</button>
        ) : null}
      </section>
    </div>
  );
}

const installHint = (name: string, path: string) =>
  name.endsWith(".deb") ? `Install it with sudo apt install ${path}, then start Corvane again.`
    : name.endsWith(".AppImage") ? `Run ${path} instead of the AppImage you use now; it is ready to run.`
      : `Run ${path}; it replaces this version. Your streams and settings stay.`;

function DesktopTab({ offer }: { offer: Downloads }) {
  const app = useApp();
  const appVersion = app.updates.appVersion;
  const here = navigator.userAgent.includes("Windows") ? "Windows" : "Linux";
  const [busy, setBusy] = useState<string | null>(null);
  const [saved, setSaved] = useState<Record<string, Saved>>({});
  const [error, setError] = useState<string | null>(null);
  const offered = offer.version;
  const isNewer = !!offered && !!appVersion && newer(offered, appVersion);
  const platforms = useMemo(() => {
    const rest = [...new Set(offer.files.map((f) => f.platform))].filter((p) => p !== "Linux" && p !== "Windows");
    return ["Linux", "Windows", ...rest];
  }, [offer]);
  const download = async (name: string) => {
    setBusy(name);
    setError(null);
    try {
      const r = await app.backend.call<Saved>("download_installer", { name });
      setSaved((m) => ({ ...m, [name]: r }));
    } catch (e) { setError(strip(e)); } finally { setBusy(null); }
  };
  return (
    <div className="account-desktop">
      {isNewer ? <p className="notice">Version {offered} is on your team server; this app is {appVersion}. Get the installer for this computer and run it: your streams, settings and sign-in stay.</p>
        : offered && appVersion ? <p className="small">This app is {appVersion}, the newest version on your team server.</p>
          : offered ? <p className="small">The team server offers version {offered}.</p> : null}
      {error ? <p className="notice error small">{error}</p> : null}
      {platforms.map((p) => {
        const files = offer.files.filter((f) => f.platform === p);
        if (!files.length) return <div key={p} className="platform disabled" aria-disabled="true">{p} not on this server yet</div>;
        return (
          <section key={p} className="platform" aria-label={p}>
            {files.map((f) => {
              const s = saved[f.name];
              return (
                <div key={f.name} className="installer">
                  <b>{f.name}</b>{p === here ? <span className="tag">this computer</span> : null}
                  <span className="small muted"> {p} · {(f.size / 1048576).toFixed(1)} MB</span>
                  <button className={p === here && isNewer ? "primary" : ""} disabled={busy !== null} onClick={() => void download(f.name)}>
                    {busy === f.name ? "Downloading…" : s ? "Downloaded" : "Download"}
                  </button>
                  {s ? (
                    <>
                      {s.checked ? <p className="small">{installHint(f.name, s.path)}</p> : <p className="small">Saved as {s.path}.</p>}
                      {!s.checked ? <p className="notice warn small">not checked: this build has no release key</p>
                        : <p className="small">{s.signedVersion ? `✓ Version ${s.signedVersion}, signed by the publisher of this app.` : "✓ Signed by the publisher of this app."}</p>}
                    </>
                  ) : null}
                </div>
              );
            })}
          </section>
        );
      })}
    </div>
  );
}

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
      <p className="account-line"><b>{account.handle}</b> · {account.email}{account.admin ? " · admin" : ""} · {syncText(sync.state, server, sync.refused)}</p>
      {sync.state === "signedOut" ? (
        <div className="notice warning" role="alert">
          The team server no longer takes this computer's sign-in ({sync.error ?? ""}): the password was changed or reset, the device was signed out, or the admin deactivated the account. Sign in again to keep syncing; work goes on here meanwhile.
          {" "}<button className="link" onClick={() => setAgain(true)}>Sign in again</button>
        </div>
      ) : null}
      <div className="tabs" role="group" aria-label="Account">
        {tabs.map(([t, label]) => <button key={t} aria-pressed={shownTab === t} onClick={() => setTab(t)}>{label}</button>)}
      </div>
      {shownTab === "you" ? <YouTab account={account} /> : null}
      {shownTab === "team" ? (account.admin ? <AdminTeam account={account} server={server} /> : <TeamTab account={account} />) : null}
      {shownTab === "desktop" && offer ? <DesktopTab offer={offer} /> : null}
      {shownTab === "editors" ? <OtherEditors /> : null}
      <div className="actions">
        <button onClick={() => void signOut()}>Sign out of this computer</button>
        <button className="primary" onClick={props.onClose}>Done</button>
      </div>
    </Modal>
  );
}
