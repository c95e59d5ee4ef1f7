// Versions and downloads: the app's version, the team's installers while
// signed in and the latest release while signed out, with the notices the
// sidebar shows of them; and the reads the app state makes once at start.
import { useEffect, useMemo, useState } from "react";
import type { Account, SyncStatus } from "../../client/types";
import { newer } from "../../lib/sidebar";
import type { AccountPart } from "./account";
import { same, type Core } from "./core";
import type { Notices } from "./notices";
import type { Streams } from "./streams";
import type { Downloads } from "./types";

const NO_DOWNLOADS: Downloads = { version: null, files: [], server: null, latest: null };
const DOWNLOADS_EVERY_MS = 3600000;
const RELEASE_EVERY_MS = 86400000;

export function useUpdates({ backend }: Core, { refreshStreams }: Streams, { account, setSync, setAccount }: AccountPart, { setStartNotices }: Notices) {
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const [appVersionKnown, setAppVersionKnown] = useState(false);
  // undefined until updated_by answers; null when nothing else keeps the app
  // up to date (so too when the client has no such operation).
  const [updatedBy, setUpdatedBy] = useState<unknown>(undefined);
  const [downloads, setDownloads] = useState<Downloads>(NO_DOWNLOADS);
  const [latestRelease, setLatestRelease] = useState<string | null>(null);

  // Reads made once at start.
  useEffect(() => {
    void refreshStreams();
    backend.call<SyncStatus>("sync_status").then(setSync, () => {});
    backend.call<Account | null>("current_account").then(setAccount, () => {});
    if (backend.offers("app_version")) {
      backend.call<string>("app_version").then(setAppVersion, () => {}).finally(() => setAppVersionKnown(true));
    } else setAppVersionKnown(true);
    if (backend.offers("updated_by")) backend.call<unknown>("updated_by").then(setUpdatedBy, () => {});
    else setUpdatedBy(null);
    if (backend.offers("start_notices")) backend.call<string[]>("start_notices").then((n) => setStartNotices(n ?? []), () => {});
  }, [backend, refreshStreams]);

  // Updates: the team's installers while signed in, hourly; the latest
  // release while signed out and nothing else keeps the app up to date, daily.
  const signedIn = account !== null;
  useEffect(() => {
    if (!signedIn || !backend.offers("team_downloads")) { setDownloads(NO_DOWNLOADS); return; }
    const read = () => backend.call<Downloads>("team_downloads").then(
      (d) => setDownloads((old) => (same(old, d) ? old : { ...NO_DOWNLOADS, ...d })), () => {});
    void read();
    const t = setInterval(read, DOWNLOADS_EVERY_MS);
    return () => clearInterval(t);
  }, [backend, signedIn]);
  useEffect(() => {
    if (signedIn || updatedBy !== null || !backend.offers("latest_release")) { setLatestRelease(null); return; }
    const read = () => backend.call<string | null>("latest_release").then(setLatestRelease, () => {});
    void read();
    const t = setInterval(read, RELEASE_EVERY_MS);
    return () => clearInterval(t);
  }, [backend, signedIn, updatedBy]);
  const updates = useMemo(() => {
    const app = appVersion ?? "";
    const update = appVersionKnown && updatedBy === null && newer(downloads.version ?? "", app) ? downloads.version : null;
    const releaseOut = appVersionKnown && !signedIn && latestRelease && newer(latestRelease, app) ? latestRelease : null;
    const serverBehind = account?.admin && downloads.latest && downloads.server && newer(downloads.latest, downloads.server)
      ? { latest: downloads.latest, server: downloads.server } : null;
    return { appVersion, downloads, update, releaseOut, serverBehind };
  }, [appVersion, appVersionKnown, downloads, updatedBy, signedIn, latestRelease, account]);

  return updates;
}
