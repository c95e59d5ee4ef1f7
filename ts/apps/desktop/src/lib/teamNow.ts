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

// Whether this computer belongs to a team, signed in or not: signed out by
// its server, or by the user, whose account and server it keeps.
export const ofTeam = (a: { sync: SyncStatus; account: unknown; signedOutAs: unknown }) =>
  !!a.account || !!a.signedOutAs || a.sync.state === "signedOut";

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

const REFUSED = "the team server refused: ";

// The server answered the sync pass and refused it (a server without the
// sync's routes, or another one at that address): it is there, not away.
export const syncRefused = (sync: SyncStatus) => sync.state === "offline" && !!sync.error?.startsWith(REFUSED);

// A refusal as the program words it with the server's status ("the team
// server refused: 404: no route /v1/team"), told as what happened and what
// to do, the server's own words after it. A refusal the program already
// words (a stream named and why) stays as it is.
export function refusalWords(text: string): string {
  if (!text.startsWith(REFUSED)) return text;
  const said = text.slice(REFUSED.length);
  const code = /^(\d{3}): /.exec(said)?.[1];
  if (!code) return text;
  const what = code === "404"
    ? "the team server does not know one of Corvane's requests: the address may lead to another server, or the team server may be older than this Corvane. Check the address, or ask whoever runs the server to update it"
    : code.startsWith("5") ? "the team server failed on one of Corvane's requests; each sync asks again, and if it goes on, tell whoever runs the server"
      : "the team server refused one of Corvane's requests; each sync asks again, and if it goes on, ask whoever runs the server";
  return `${what}; work goes on here meanwhile. What it said: ${said}`;
}

// The server's bare answer to a request made for the user (its status and
// words, "404: no route /v1/me/devices"), told as a refusal of the sync is,
// as a sentence of its own. Other texts are the program's words already.
export function answerWords(text: string): string {
  const told = /^\d{3}: /.test(text) ? refusalWords(`${REFUSED}${text}`) : text;
  return told.charAt(0).toUpperCase() + told.slice(1);
}

// The team server's own words when it signed this computer out, as a
// sentence of their own: in brackets mid-sentence, a server's "sign in
// again" read like the name of a key.
export function serverSaid(words: string): string {
  const said = words.trim().replace(/[.\s]+$/, "");
  return said ? `The team server said: “${said}”.` : "";
}
