// Whether the team's listing the account part holds is an answer of the
// team server signed in to now. An empty list is also what the page holds
// before any answer; only once the server answered does a stream missing
// from it say that the server does not share it.
import { useEffect, useMemo } from "react";
import type { Listing } from "../../lib/sharing";
import { listingKey, type AccountPart } from "./account";
import type { Core } from "./core";

export function useListing({ backend }: Core, { sync, account, remote, remoteKnown, remoteFor, joinRemote }: AccountPart): Listing {
  const key = backend.offers("remote_streams") ? listingKey(sync, account) : "";
  // Online with another server or account than the held list was read
  // for: read it again (refused or away, the next sync status tries again).
  useEffect(() => {
    if (key && remoteFor !== key) void joinRemote();
  }, [key, remoteFor, joinRemote]);
  // A list kept from an earlier answer while the server does not answer now
  // says nothing of what it shares now.
  const read = !!key && remoteFor === key && remoteKnown === "fresh";
  return useMemo(() => ({ read, streams: remote }), [read, remote]);
}
