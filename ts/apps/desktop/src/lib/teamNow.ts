// Where this computer stands with its team server now, for the texts that
// tell what the team sees: alone (no account), online, signed out by the
// server, or away (it does not answer). Pure.
import type { SyncStatus } from "../client/types";

export type TeamNow = "alone" | "online" | "signedOut" | "away";

export function teamNow(sync: SyncStatus, signedIn: boolean): TeamNow {
  if (!signedIn || sync.state === "local") return "alone";
  if (sync.state === "online") return "online";
  return sync.state === "signedOut" ? "signedOut" : "away";
}

// What the land dialog adds to "The stream shows it landed": the team sees
// it only once the team server has the stream.
export function landedReach(team: TeamNow, listed: boolean): string {
  if (team === "online") return listed ? " and is open to the whole team" : "";
  if (team === "signedOut") return "; the team sees it once you sign in to the team server again";
  if (team === "away") return "; the team sees it once the team server answers again";
  return "";
}
