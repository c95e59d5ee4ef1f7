// The account dialog's Team tab for an admin: the members with their filters
// and bulk actions, invite and reset links, and the groups.
import { useCallback, useEffect, useRef, useState } from "react";
import { useApp } from "../../../state/app";
import type { Account } from "../../../client/types";
import { relativeTime, shortDate } from "../../../lib/time";
import { strip } from "./common";
import { GroupsSection, people } from "./groups";

interface Member { account: Account & { disabled?: boolean }; lastSeenMs: number | null; devices: number }

interface MembersPage { members: Member[]; total: number; counts: { all: number; active: number; admins: number; away: number; deactivated: number } }

interface Link { id: string; kind: "invite" | "reset"; note: string; expiresMs: number }

interface MadeLink { token: string; invite: Link }

const FILTERS: [string, string][] = [["active", "Active"], ["admins", "Admins"], ["away", "Away"], ["deactivated", "Deactivated"], ["all", "Everyone"]];

function membersQuery(words: string, filter: string, sort: string, limit: number): string {
  const p: string[] = [];
  if (words.trim()) p.push(`q=${encodeURIComponent(words.trim())}`);
  if (filter !== "all") p.push(`filter=${filter}`);
  p.push(`sort=${sort}`);
  p.push(`limit=${limit}`);
  return p.join("&");
}

export function AdminTeam({ account, server }: { account: Account; server: string }) {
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
        <input value={note} onChange={(e) => setNote(e.target.value)} className="wide" placeholder="Who is it for? (for your own list)" aria-label="Who the invitation is for" />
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
        <input type="search" className="wide" value={words} placeholder="Find someone by name, handle or email" aria-label="Find someone on the team"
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
                  {/* The user is here now, whenever the server last saw them. */}
                  <div className="small muted">{a.email} · {mine ? "signed in here" : `last seen ${relativeTime(m.lastSeenMs, now)}`}{devicesText}</div>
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
