// The account and the team: the sync state, the signed-in account and the
// team's streams, read only while connected to a team server.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Account, SyncStatus } from "../../client/types";
import type { RemoteStream } from "../../lib/sidebar";
import { syncRefused } from "../../lib/teamNow";
import { same, type Core } from "./core";

export function useAccount({ backend }: Core) {
  const [sync, setSync] = useState<SyncStatus>({ state: "local" });
  const [account, setAccount] = useState<Account | null>(null);
  // A sign-in with the password this computer last signed in with was
  // refused: the server may no longer have the account (started again
  // without its data). Cleared by the next sign-in that succeeds.
  const [lastPasswordRefused, setLastPasswordRefused] = useState(false);
  // The team server was out of reach just before it signed this computer
  // out: it came back without the sign-in, as a server started again without
  // its data does. Known only to a page that saw it go; kept while signed out.
  const [signedOutOnReturn, setSignedOutOnReturn] = useState(false);
  const wasAway = useRef(false);
  useEffect(() => {
    if (sync.state === "offline") wasAway.current = !syncRefused(sync);
    else if (sync.state === "signedOut") { if (wasAway.current) setSignedOutOnReturn(true); }
    else { wasAway.current = false; setSignedOutOnReturn(false); }
  }, [sync]);
  const [remote, setRemote] = useState<RemoteStream[]>([]);
  // Whether the team's streams are known: "none" before any answer (what is
  // shared is not known now, which is not "private"), "stale" while the held
  // list is an answer the team server cannot confirm now.
  const [remoteKnown, setRemoteKnown] = useState<RemoteKnown>("none");
  // Whose answer the held list is: the server and account it was asked
  // with, so that a list read before a change of either never passes for
  // one of the server signed in to now.
  const [remoteFor, setRemoteFor] = useState("");

  // The team's streams, read only while connected to a team server.
  const syncNow = useRef(sync);
  syncNow.current = sync;
  const accountNow = useRef(account);
  accountNow.current = account;
  // The question under way, which the listing's owner joins rather than ask
  // again at the moment the sync state asks; a read after a change of one's
  // own (`readRemote`) always asks anew.
  const asking = useRef<{ key: string; done: Promise<void> } | null>(null);
  const ask = useCallback((join: boolean) => {
    // Without a team server there are no team streams to ask for.
    if (!backend.offers("remote_streams") || syncNow.current.state === "local") return Promise.resolve();
    const askedFor = listingKey(syncNow.current, accountNow.current);
    if (join && asking.current?.key === askedFor) return asking.current.done;
    const done = backend.call<RemoteStream[]>("remote_streams").then(
      (list) => {
        setRemote((old) => (same(old, list) ? old : list));
        setRemoteKnown(list.some((r) => r.stale) ? "stale" : "fresh");
        setRemoteFor(askedFor);
      },
      () => setRemoteKnown((k) => (k === "none" ? k : "stale")),
    ).finally(() => { if (asking.current?.done === done) asking.current = null; });
    asking.current = { key: askedFor, done };
    return done;
  }, [backend]);
  const readRemote = useCallback(() => ask(false), [ask]);
  const joinRemote = useCallback(() => ask(true), [ask]);
  useEffect(() => {
    if (sync.state === "online") void readRemote();
    else if (sync.state === "offline") {
      // Away, the program still gives the last answer it had, marked so.
      setRemoteKnown((k) => (k === "none" ? k : "stale"));
      void readRemote();
    } else {
      setRemote((old) => (old.length ? [] : old));
      setRemoteKnown("none");
    }
  }, [sync, readRemote]);

  // The name this computer's user writes under (the threads' "You"): the
  // program's author follows the account, so it is read again whenever the
  // signed-in account changes, a sign-in, a sign-out or another account.
  const [localName, setLocalName] = useState<string | null>(null);
  const who = account ? `${account.id}\u0000${account.handle}` : "";
  useEffect(() => {
    if (!backend.offers("local_user_name")) return;
    let alive = true;
    backend.call<string>("local_user_name").then((n) => { if (alive) setLocalName(n); }, () => {});
    return () => { alive = false; };
  }, [backend, who]);
  // Signed out, the account this computer was signed in with and its
  // server: her earlier work still reads as hers, and the sign-in forms
  // offer them again.
  const [signedOutAs, setSignedOutAs] = useState<SignedOutAccount | null>(null);
  useEffect(() => {
    if (account || !backend.offers("signed_out_account")) { setSignedOutAs(null); return; }
    let alive = true;
    backend.call<SignedOutAccount | null>("signed_out_account").then((k) => { if (alive) setSignedOutAs(k); }, () => {});
    return () => { alive = false; };
  }, [backend, who, account]);

  return {
    sync, account, remote, remoteKnown, remoteFor, readRemote, joinRemote, setAccount, setSync, localName, signedOutAs,
    lastPasswordRefused, setLastPasswordRefused, signedOutOnReturn,
    readSync: () => backend.call<SyncStatus>("sync_status").then(setSync, () => {}),
  };
}

export type RemoteKnown = "none" | "fresh" | "stale";
export interface SignedOutAccount { server: string; account: Account }

export type AccountPart = ReturnType<typeof useAccount>;

// The server and account a listing is asked with; empty while no team
// server is online to answer for them.
export function listingKey(sync: SyncStatus, account: Account | null): string {
  return sync.state === "online" && account ? `${sync.server ?? ""}\u0000${account.id}` : "";
}
