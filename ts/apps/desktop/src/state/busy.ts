// Wraps a client so that every call that is not a background refresh counts
// toward the busy indicator, which shows only after 250 ms in flight.
import type { Client } from "../client/types";

export const BUSY_AFTER_MS = 250;
export const BACKGROUND_OPS = new Set([
  "sync_status", "remote_streams", "workspace_state", "stream_busy", "prompt_refusal", "local_user_name",
  "list_streams", "list_projects", "agent_activity", "stream_agents", "agent_downloads",
]);

export function countingClient(client: Client, onBusy: (busy: boolean) => void): Client {
  let inFlight = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const up = () => {
    inFlight++;
    if (inFlight === 1 && timer === null) timer = setTimeout(() => { timer = null; onBusy(true); }, BUSY_AFTER_MS);
  };
  const down = () => {
    inFlight--;
    if (inFlight === 0) {
      if (timer !== null) { clearTimeout(timer); timer = null; }
      onBusy(false);
    }
  };
  return {
    kind: client.kind,
    offers: (op) => client.offers(op),
    subscribe: (cb) => client.subscribe(cb),
    pickFolder: (title) => client.pickFolder(title),
    picksFolders: client.picksFolders,
    connection: client.connection,
    call(op, args) {
      if (BACKGROUND_OPS.has(op)) return client.call(op, args);
      up();
      return client.call(op, args).finally(down);
    },
  };
}
