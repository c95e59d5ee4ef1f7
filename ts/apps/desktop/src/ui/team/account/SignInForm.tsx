// Signing in to the team server or creating an account, and the
// other-editors panel folded under the form.
import { useEffect, useState } from "react";
import { useApp } from "../../../state/app";
import { readKey, writeKey } from "../../../lib/storage";
import { OtherEditors } from "../OtherEditors";
import type { Account } from "../../../client/types";
import type { SignedOutAccount } from "../../../state/app/account";
import { LAST_PASSWORD_REFUSED, SERVER_KEY, strip } from "./common";

const OFFLINE_NOTE = "Signed in on this machine; the server is away, so syncing waits for it.";

export function SignInForm(props: { onDone: () => void; onCancel: () => void }) {
  const app = useApp();
  const backend = app.backend;
  const [mode, setMode] = useState<"in" | "up">("in");
  // Signing in again, or after signing out, the account this computer was
  // signed in with last. After a sign-out only Sign in offers it: whoever
  // creates an account then may be someone else at this computer, who should
  // not find another person's email, handle and name in the form.
  const last = app.account.account ?? app.account.signedOutAs?.account ?? null;
  const again = app.account.account ?? null;
  // The address of the last sign-in on this page, else the one the program
  // still syncs with (a page that never signed in itself, after a reset) or
  // signed in to last.
  const [url, setUrl] = useState(() => readKey(SERVER_KEY) || app.account.sync?.server || app.account.signedOutAs?.server || "");
  // That account's email in both forms, as a server that lost it makes it
  // again under it.
  const [login, setLogin] = useState(() => last?.email ?? "");
  const [loginGiven] = useState(login !== "");
  const [password, setPassword] = useState("");
  const [email, setEmail] = useState(() => again?.email ?? "");
  // And its handle and name, which the account dialog says stay as they are.
  const [handle, setHandle] = useState(() => again?.handle ?? "");
  const [name, setName] = useState(() => again?.name ?? "");
  const [invite, setInvite] = useState("");
  // The program may tell the account signed out of here only after the form
  // shows (the form asks itself, as the page's own read may not have come
  // yet): it fills what is still empty, never what was typed.
  const [asked, setAsked] = useState<SignedOutAccount | null>(null);
  const signedIn = !!app.account.account;
  useEffect(() => {
    if (signedIn || !backend.offers("signed_out_account")) return;
    let alive = true;
    backend.call<SignedOutAccount | null>("signed_out_account").then((k) => { if (alive) setAsked(k); }, () => {});
    return () => { alive = false; };
  }, [backend, signedIn]);
  const kept = signedIn ? null : asked ?? app.account.signedOutAs;
  useEffect(() => {
    if (!kept) return;
    const fill = (set: (f: (v: string) => string) => void, value: string) => set((v) => v || value);
    fill(setUrl, kept.server);
    fill(setLogin, kept.account.email);
  }, [kept]);
  const [working, setWorking] = useState(false);
  // A failed sign-in or sign-up stands in the form it came from, not under
  // the dialog's backdrop.
  const [failure, setFailure] = useState<string | null>(null);
  // A failure belongs to the tab it came from: the other tab has not failed.
  const switchTo = (next: "in" | "up") => {
    if (next !== mode) setFailure(null);
    setMode(next);
  };
  const ready = url.trim() !== "" && password !== "" &&
    (mode === "in" ? login.trim() !== "" : missingForAccount(url, email, handle, invite, password) === "");

  const signIn = async (address: string, who: string) => {
    const r = await backend.call<{ account: Account; offline: boolean }>("sign_in", { url: address, login: who, password });
    writeKey(SERVER_KEY, address);
    app.account.setLastPasswordRefused(false);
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
      const text = strip(e);
      if (text.includes(LAST_PASSWORD_REFUSED)) app.account.setLastPasswordRefused(true);
      setFailure(text);
    } finally {
      setWorking(false);
    }
  };
  const primary = working ? "Signing in…" : mode === "in" ? "Sign in" : "Create account";
  return (
    <form className="account-form" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      <div className="tabs" role="group" aria-label="Account">
        <button type="button" aria-pressed={mode === "in"} onClick={() => switchTo("in")}>Sign in</button>
        <button type="button" aria-pressed={mode === "up"} onClick={() => switchTo("up")}>Create account</button>
      </div>
      <label>Server address
        <input value={url} onChange={(e) => setUrl(e.target.value)} placeholder="https://corvane.your-team.lan:8740" autoFocus={url === ""} />
      </label>
      {mode === "in" ? (
        <>
          <label>Email or handle
            <input value={login} onChange={(e) => setLogin(e.target.value)} autoComplete="username" autoFocus={url !== "" && !loginGiven} />
          </label>
          <label>Password
            <input type="password" value={password} onChange={(e) => setPassword(e.target.value)} autoComplete="current-password" autoFocus={url !== "" && loginGiven} />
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
      {mode === "up" && !ready && !failure ? (
        <p className="small muted">{missingForAccount(url, email, handle, invite, password)}</p>
      ) : null}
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
export function useRelayPath(): string | null | undefined {
  const { backend } = useApp();
  const [path, setPath] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    if (!backend.offers("relay_path_of")) { setPath(null); return; }
    backend.call<string | null>("relay_path_of").then((p) => setPath(p ?? null), () => setPath(null));
  }, [backend]);
  return path;
}

const MIN_PASSWORD = 8;

// Why Create account is still off: what of the form it waits for. A team
// server makes accounts only with an invitation or the team's code.
export function missingForAccount(url: string, email: string, handle: string, invite: string, password: string): string {
  const missing = [
    url.trim() === "" ? "the server address" : "",
    email.trim() === "" ? "your email" : "",
    handle.trim() === "" ? "a handle" : "",
    invite.trim() === "" ? "the invitation link or team code your team's admin gives you" : "",
    password === "" ? "a password" : password.length < MIN_PASSWORD ? `a password of at least ${MIN_PASSWORD} characters` : "",
  ].filter((m) => m !== "");
  return missing.length === 0 ? "" : `Create account needs ${missing.length === 1 ? missing[0] : missing.slice(0, -1).join(", ") + " and " + missing[missing.length - 1]}.`;
}
