// The agents' sessions and their permission requests: the session record of
// each stream, asked for the open one, and the requests waiting for an answer.
import { useCallback, useEffect, useRef, useState } from "react";
import type { PermissionRequest, SessionRecord } from "../../client/types";
import { errorText, same, type Core } from "./core";
import type { Streams } from "./streams";

export function useSessions({ backend, guard, setError }: Core, { streams, selected }: Streams) {
  const [permissions, setPermissions] = useState<PermissionRequest[]>([]);
  const [sessions, setSessions] = useState<Record<string, SessionRecord>>({});

  // The pending permission requests as the program holds them. Events that
  // come while the list is read are kept beside it: the answer may be older.
  const permRead = useRef<{ added: PermissionRequest[]; closed: Set<string> } | null>(null);
  const readPermissions = useCallback(async () => {
    if (!backend.offers("pending_permissions")) return;
    const seen = { added: [] as PermissionRequest[], closed: new Set<string>() };
    permRead.current = seen;
    let list: PermissionRequest[];
    try {
      list = await backend.call<PermissionRequest[]>("pending_permissions");
    } catch {
      return;
    }
    if (permRead.current !== seen) return;
    permRead.current = null;
    const merged = [...list.filter((r) => !seen.closed.has(r.id)), ...seen.added.filter((r) => !list.some((x) => x.id === r.id))];
    setPermissions((old) => (same(old, merged) ? old : merged));
  }, [backend]);

  // Session record of an own stream that is not an earlier step, with a
  // checkout or without: its session bar lists the agents either way.
  useEffect(() => {
    const s = streams.find((x) => x.id === selected);
    if (!s || !s.own || s.earlier || sessions[s.id] || !backend.offers("session_preview")) return;
    backend.call<SessionRecord>("session_preview", { stream: s.id }).then(
      (rec) => setSessions((m) => ({ ...m, [s.id]: rec })),
      (e) => setError(errorText(e)),
    );
  }, [selected, streams, sessions, backend]);

  // The request leaves the list only once the answer reached the program:
  // one that was not sent stays, for the user to answer again.
  const answerPermission = useCallback(async (id: string, option: string | null) => {
    const sent = await guard(() => backend.call("answer_permission", { id, option }));
    if (sent) setPermissions((list) => list.filter((x) => x.id !== id));
    return sent;
  }, [guard, backend]);

  return {
    sessions, setSessions, permissions, setPermissions, permRead, readPermissions, answerPermission,
    setSession: (rec: SessionRecord) => setSessions((m) => ({ ...m, [rec.stream]: rec })),
    // The held record is no longer the stream's (a turn undone, a detour
    // redone, the context compressed, the stream moved): it is read again.
    dropSession: (id: string) => setSessions((m) => { if (!(id in m)) return m; const n = { ...m }; delete n[id]; return n; }),
    // The agents one can choose changed: every held record lists them anew.
    // A record that lists them already stays as it is, so that the answer
    // and the event of one change draw nothing twice.
    setAgentChoices: (agents: SessionRecord["agents"]) => setSessions((m) => {
      let changed = false;
      const n: Record<string, SessionRecord> = {};
      for (const [k, v] of Object.entries(m)) {
        n[k] = same(v.agents, agents) ? v : { ...v, agents };
        changed ||= n[k] !== v;
      }
      return changed ? n : m;
    }),
  };
}

export type Sessions = ReturnType<typeof useSessions>;
