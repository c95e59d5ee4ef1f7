// What the Remove dialog says about a stream, from the program's look-up of
// what deleting it here would lose.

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
  // With a server copy: the items kept off the server, lost with this copy.
  withheld: string | null;
  // Without one: how far it got towards a team server.
  reach: string | null;
};

export function removalTexts(r: StreamRemoval): RemovalTexts {
  const withheld = r.onServer && r.withheld > 0
    ? (r.withheld === 1 ? "1 item was kept off the server as secrets. They exist only here and are lost."
      : `${r.withheld} items were kept off the server as secrets. They exist only here and are lost.`)
    : null;
  let reach: string | null = null;
  if (!r.onServer) {
    if (!r.shared) reach = "It never reached a team server. Sign in to one and let it sync to keep a copy there.";
    else if (r.unsynced > 0) {
      reach = r.unsynced === 1
        ? "1 of its event has not reached the team server yet. Once it syncs, removing it here keeps the server's copy."
        : `${r.unsynced} of its events have not reached the team server yet. Once it syncs, removing it here keeps the server's copy.`;
    }
  }
  return { branchGone: r.branchGone, onServer: r.onServer, withheld, reach };
}

// The full stop after a stream's name in a sentence: none when the title
// ends a sentence itself ("Add a note." reads "… of Add a note.").
export function stopAfter(title: string | null | undefined): string {
  return /[.!?…]$/.test((title ?? "").trim()) ? "" : ".";
}
