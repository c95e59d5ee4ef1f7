// Where this computer stands with its team server now, for the texts that
// tell what the team sees: alone (no account), online, signed out by the
// server, or away (it does not answer). Pure.
import type { SyncStatus } from "../client/types";

export type TeamNow = "alone" | "online" | "signedOut" | "away";
// Why an answer of the program holds only this computer's streams.
export type TeamAway = Extract<TeamNow, "signedOut" | "away">;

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

// Why the program's answer (a history page, a line's origin) holds only this
// computer's streams, as the program tells it: the team server signed this
// computer out, or it could not be reached; null when the team's are there.
export function awayOf(answer: { offline: boolean; signedOut?: boolean }): TeamAway | null {
  return answer.signedOut ? "signedOut" : answer.offline ? "away" : null;
}

// The team server's own words when it signed this computer out, as a
// sentence of their own: in brackets mid-sentence, a server's "sign in
// again" read like the name of a key.
export function serverSaid(words: string): string {
  const said = words.trim().replace(/[.\s]+$/, "");
  return said ? `The team server said: “${said}”.` : "";
}
