// Whether the team's listing the account part holds is an answer of the
// team server signed in to now. An empty list is also what the page holds
// before any answer; only once the server answered does a stream missing
// from it say that the server does not share it.
import { useEffect, useMemo, useState } from "react";
import type { Listing } from "../../lib/sharing";
import type { AccountPart } from "./account";
import type { Core } from "./core";

export function useListing({ backend }: Core, { sync, account, remote, remoteKnown, readRemote }: AccountPart): Listing {
  const key = sync.state === "online" && account && backend.offers("remote_streams") ? `${sync.server ?? ""}\u0000${account.id}` : "";
  const [readFor, setReadFor] = useState("");
  useEffect(() => {
    if (!key || readFor === key) return;
    let alive = true;
    // One answer says the server can be read now; the held list is then
    // read again, so that the flag never stands beside an older list.
    // Refused or away, the next sync status tries again.
    backend.call("remote_streams").then(() => readRemote()).then(() => { if (alive) setReadFor(key); }, () => {});
    return () => { alive = false; };
  }, [backend, key, readFor, sync, readRemote]);
  // A list kept from an earlier answer while the server does not answer now
  // says nothing of what it shares now.
  const read = !!key && readFor === key && remoteKnown === "fresh";
  return useMemo(() => ({ read, streams: remote }), [read, remote]);
}
