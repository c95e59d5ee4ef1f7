// What the Remove dialog says about a stream, from the program's look-up of
// what deleting it here would lose and where this computer stands with its
// team server now.
import type { TeamNow } from "./teamNow";

export type StreamRemoval = {
  stream: string;
  onServer: boolean;
  shared: boolean;
  unsynced: number;
  withheld: number;
  branchGone: boolean;
};

export type RemovalTexts = {
  branchGone: boolean;
  onServer: boolean;
  // With a server copy: what the server keeps, as far as this computer
  // knows now, after "Removes {name} from this computer.".
  kept: string | null;
  // With a server copy: the items kept off the server, lost with this copy.
  withheld: string | null;
  // Without one: how far it got towards a team server.
  reach: string | null;
};

// The server's copy is known only while it answers: signed out or away, it
// may have started again without its data.
const KEPT: Record<TeamNow, string> = {
  online: "The team server keeps all of it, so you can bring it back from Team streams in the sidebar.",
  alone: "The team server kept all of it when this computer last synced, so once you sign in to it again you can bring it back from Team streams in the sidebar.",
  signedOut: "The team server had all of it when this computer last synced, but it has signed this computer out since, so whether it still has it is not known now (a server started again without its data does not). Sign in again first to be sure removing it here keeps the server's copy.",
  away: "The team server had all of it when it last answered, but it does not answer now, so whether it still has it is not known. Wait until it answers again to be sure removing it here keeps the server's copy.",
};

export function removalTexts(r: StreamRemoval, team: TeamNow): RemovalTexts {
  const withheld = r.onServer && r.withheld > 0
    ? (r.withheld === 1 ? "1 item was kept off the server as secrets. They exist only here and are lost."
      : `${r.withheld} items were kept off the server as secrets. They exist only here and are lost.`)
    : null;
  let reach: string | null = null;
  if (!r.onServer) {
    if (!r.shared) {
      reach = team === "alone" ? "It never reached a team server. Sign in to one and let it sync to keep a copy there."
        : team === "signedOut" ? "It never reached the team server, which has signed this computer out. Sign in again and let it sync to keep a copy there."
          : "It has not reached the team server yet. Let it sync to keep a copy there.";
    }
    else if (r.unsynced > 0) {
      reach = r.unsynced === 1
        ? "1 of its event has not reached the team server yet. Once it syncs, removing it here keeps the server's copy."
        : `${r.unsynced} of its events have not reached the team server yet. Once it syncs, removing it here keeps the server's copy.`;
    }
  }
  return { branchGone: r.branchGone, onServer: r.onServer, kept: r.onServer ? KEPT[team] : null, withheld, reach };
}

// The full stop after a stream's name in a sentence: none when the title
// ends a sentence itself ("Add a note." reads "… of Add a note.").
export function stopAfter(title: string | null | undefined): string {
  return /[.!?…]$/.test((title ?? "").trim()) ? "" : ".";
}
