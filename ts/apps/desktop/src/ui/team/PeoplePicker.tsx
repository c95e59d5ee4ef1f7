// The people picker of the group editor (and of the reviewers dialog): the
// chosen people, the groups that match, and the team's accounts to choose
// from, looked up 200 ms after the words last changed (at once while the
// field is empty), a late answer to older words dropped. Rows stay where
// they are while the picker is open: ticking or unticking someone changes
// their box, never the order under the pointer (two who wore one handle sit
// side by side, and a row that moved would tick the other).
import { useEffect, useMemo, useRef, useState } from "react";
import type { Account } from "../../client/types";
import { errorText } from "../../state/app";
import "./people.css";
import { candidates, emptyText, groupState, moreCount, moreText, peopleCount, PICKER_SHOWN, type PickerGroup, type TeamPage } from "../../lib/people";

export interface TeamQueryArg { query?: string; ids?: string[]; limit?: number; admins?: boolean }

export function PeoplePicker(props: {
  find: (q: TeamQueryArg) => Promise<TeamPage>;
  findGroups?: (words: string) => Promise<PickerGroup[]>;
  chosen: string[];
  excluded?: string[];
  suggested?: string[];
  disabled?: boolean;
  onChange: (ids: string[]) => void;
}) {
  const { find, findGroups, chosen, onChange, disabled } = props;
  const excluded = useMemo(() => props.excluded ?? [], [props.excluded]);
  const suggested = useMemo(() => props.suggested ?? [], [props.suggested]);
  const [known, setKnown] = useState<Record<string, Account>>({});
  const [words, setWords] = useState("");
  const [page, setPage] = useState<TeamPage | null>(null);
  const [groups, setGroups] = useState<PickerGroup[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [namesAsked, setNamesAsked] = useState(false);
  const asked = useRef(0);
  // The chosen list as it stood when the user first changed it (until then
  // it follows what the caller reads), and those added by Enter or a group.
  const [placed, setPlaced] = useState<string[] | null>(null);
  const learn = (p: TeamPage) => setKnown((k) => { const n = { ...k }; for (const a of p.accounts) n[a.id] = a; return n; });

  // The names of chosen and suggested people not known yet, at once.
  useEffect(() => {
    const ids = [...new Set([...chosen, ...suggested])].filter((id) => !known[id]);
    if (!ids.length) { setNamesAsked(true); return; }
    find({ ids, limit: ids.length }).then((p) => { learn(p); setNamesAsked(true); }, (e) => { setError(errorText(e).replace(/^Error: /, "")); setNamesAsked(true); });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [find, chosen.join(","), suggested.join(",")]);

  useEffect(() => {
    const ask = ++asked.current;
    const trimmed = words.trim();
    const look = () => {
      find({ query: trimmed, limit: PICKER_SHOWN + chosen.length + excluded.length }).then(
        (p) => { if (ask === asked.current) { learn(p); setPage(p); setError(null); } },
        (e) => { if (ask === asked.current) setError(errorText(e).replace(/^Error: /, "")); });
      findGroups?.(trimmed).then((g) => { if (ask === asked.current) setGroups(g); }, () => {});
    };
    if (!trimmed) { look(); return; }
    const t = setTimeout(look, 200);
    return () => clearTimeout(t);
  }, [find, findGroups, words, chosen.length, excluded.length]);

  const hidden = useMemo(() => new Set([...chosen, ...excluded]), [chosen, excluded]);
  const excludedSet = useMemo(() => new Set(excluded), [excluded]);
  // Offered are those not listed as chosen when the picker opened: one
  // ticked since keeps its line among them.
  const listed = placed ?? chosen;
  const offeredAside = useMemo(() => new Set([...listed, ...excluded]), [listed, excluded]);
  const shown = page ? candidates(page, offeredAside, suggested, words) : [];
  // One ticked among the found and no longer found once the words change
  // stays in sight at the end of the chosen list.
  const chosenRows = [...listed, ...chosen.filter((id) => !listed.includes(id) && !shown.some((a) => a.id === id))];
  const add = (ids: string[]) => onChange([...chosen, ...ids.filter((id) => !chosen.includes(id))]);
  // Ticked or unticked where it stands.
  const toggle = (id: string) => {
    if (!placed) setPlaced(chosenRows);
    if (chosen.includes(id)) onChange(chosen.filter((c) => c !== id));
    else add([id]);
  };
  // Taken by Enter or a group: listed as chosen.
  const take = (ids: string[]) => {
    setPlaced([...chosenRows, ...ids.filter((id) => !chosenRows.includes(id))]);
    add(ids);
  };
  const suggestedOpen = !words.trim() && suggested.some((id) => !offeredAside.has(id));
  return (
    <div className="people-picker">
      <input type="search" value={words} disabled={disabled} placeholder="Find someone by name, handle or email" aria-label="Find people"
        onChange={(e) => setWords(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            if (shown.length === 1) { take([shown[0].id]); setWords(""); }
          }
        }} />
      {chosenRows.length ? (
        <ul aria-label="Chosen">
          {chosenRows.map((id) => (
            <li key={id}>
              <label><input type="checkbox" checked={chosen.includes(id)} disabled={disabled} onChange={() => toggle(id)} />
                {" "}{known[id] ? <Who a={known[id]} /> : namesAsked ? "Someone no longer on the team" : "…"}</label>
            </li>
          ))}
        </ul>
      ) : null}
      {groups.length ? (
        <ul aria-label="Groups">
          {groups.slice(0, 3).map((g) => {
            const st = groupState(g, hidden, excludedSet);
            return (
              <li key={g.id}>
                @{g.name} <span className="small muted">{g.description ? `${g.description} · ` : ""}{peopleCount(st.count)}</span>
                {st.action ? <button className="link small" disabled={disabled} onClick={() => take(st.add)}>{st.action}</button> : <span className="small muted"> all chosen</span>}
              </li>
            );
          })}
        </ul>
      ) : null}
      {page ? (
        shown.length ? (
          <ul aria-label={words.trim() ? "Found" : "People"}>
            {suggestedOpen ? <li className="small muted">Worked with you lately</li> : null}
            {shown.map((a) => (
              <li key={a.id}>
                <label><input type="checkbox" checked={chosen.includes(a.id)} disabled={disabled} onChange={() => toggle(a.id)} />
                  {" "}<Who a={a} /></label>
              </li>
            ))}
          </ul>
        ) : <p className="small muted">{emptyText(page, excludedSet, words)}</p>
      ) : null}
      {page && moreText(moreCount(page, offeredAside, shown.length), words) ? <p className="small muted">{moreText(moreCount(page, offeredAside, shown.length), words)}</p> : null}
      {/* Under the lists, so that a warning never pushes a row from under the pointer. */}
      {chosen.map((id) => known[id]).filter((a) => a?.handleWas).map((a) => (
        <p key={a.id} className="notice warn small" role="status">{notTheOneBefore(a)}</p>
      ))}
      {error ? <p className="notice error small" role="alert">{error}</p> : null}
    </div>
  );
}

// One person as the lists show them, chosen or not: the name, the handle and
// the email, which tells apart two who wore the same handle, that the
// handle was someone else's before (whose only in the tooltip: a name in the
// row reads as the row's, and a click on it ticks the new holder), and the
// handle the person wore before; an account the
// server gives no email for leaves no gap. A long email wraps, never cut.
function Who({ a }: { a: Account }) {
  const was = a.handleWas;
  const own = a.handleBefore;
  return <><b>{a.name}</b> {a.handle}{was ? <> <span className="tag small" title={`${a.handle} was ${was.name}’s (${was.email || "no email"}) before ${a.name} had it`}>was someone else’s before</span></> : null}
    {own ? <> <span className="tag small" title={`${a.name} (${a.email || "no email"}) wore ${own} before ${a.handle}`}>wore {own} before</span></> : null}
    {a.email ? <> <span className="small muted email" title={a.email}>{a.email}</span></> : null}</>;
}

// Chosen, someone who wears a handle another wore before: whoever chooses
// by the handle may mean the one before.
function notTheOneBefore(a: Account): string {
  const was = a.handleWas!;
  const email = (e: string) => (e ? ` (${e})` : "");
  return `${a.name}${email(a.email)} wears ${a.handle} now but is not ${was.name}${email(was.email)}, who wore it before: check that you mean ${a.name}.`;
}
