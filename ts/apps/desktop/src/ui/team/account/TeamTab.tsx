// The account dialog's Team tab for a member: who runs the team, the people
// and the groups.
import { useEffect, useRef, useState } from "react";
import { useApp } from "../../../state/app";
import type { Account } from "../../../client/types";
import { strip, type Team } from "./common";
import { GroupsSection } from "./groups";

// "Ann", "Ann and Bo", "Ann, Bo and 3 others".
function adminNames(team: Team): string {
  const names = team.accounts.map((a) => a.name || a.handle);
  if (names.length === 1) return names[0];
  const rest = team.total - 2;
  if (rest <= 0) return `${names[0]} and ${names[1]}`;
  return `${names[0]}, ${names[1]} and ${rest} ${rest === 1 ? "other" : "others"}`;
}

export function TeamTab({ account }: { account: Account }) {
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
