// The team's groups: the list with its editor, for everyone and, for an
// admin, to change.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useApp } from "../../../state/app";
import { suggestedPeople } from "../../../lib/people";
import { PeoplePicker } from "../PeoplePicker";
import { strip, type Team } from "./common";

interface Group { id: string; name: string; description?: string; members: string[] }

export const people = (n: number) => (n === 1 ? "1 person" : `${n} people`);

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

export function GroupsSection({ admin }: { admin: boolean }) {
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
