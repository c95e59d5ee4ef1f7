// The account dialog's Desktop app tab: the team's installers for each
// platform, downloaded and checked against the publisher's signature.
import { useMemo, useState } from "react";
import { useApp, type Downloads } from "../../../state/app";
import { newer } from "../../../lib/sidebar";
import { strip } from "./common";

interface Saved { path: string; checked: boolean; signedVersion: string | null }

const installHint = (name: string, path: string) =>
  name.endsWith(".deb") ? `Install it with sudo apt install ${path}, then start Corvane again.`
    : name.endsWith(".AppImage") ? `Run ${path} instead of the AppImage you use now; it is ready to run.`
      : `Run ${path}; it replaces this version. Your streams and settings stay.`;

export function DesktopTab({ offer }: { offer: Downloads }) {
  const app = useApp();
  const appVersion = app.updates.appVersion;
  const here = navigator.userAgent.includes("Windows") ? "Windows" : "Linux";
  const [busy, setBusy] = useState<string | null>(null);
  const [saved, setSaved] = useState<Record<string, Saved>>({});
  const [error, setError] = useState<string | null>(null);
  const offered = offer.version;
  const isNewer = !!offered && !!appVersion && newer(offered, appVersion);
  const platforms = useMemo(() => {
    const rest = [...new Set(offer.files.map((f) => f.platform))].filter((p) => p !== "Linux" && p !== "Windows");
    return ["Linux", "Windows", ...rest];
  }, [offer]);
  const download = async (name: string) => {
    setBusy(name);
    setError(null);
    try {
      const r = await app.backend.call<Saved>("download_installer", { name });
      setSaved((m) => ({ ...m, [name]: r }));
    } catch (e) { setError(strip(e)); } finally { setBusy(null); }
  };
  return (
    <div className="account-desktop">
      {isNewer ? <p className="notice">Version {offered} is on your team server; this app is {appVersion}. Get the installer for this computer and run it: your streams, settings and sign-in stay.</p>
        : offered && appVersion ? <p className="small">This app is {appVersion}, the newest version on your team server.</p>
          : offered ? <p className="small">The team server offers version {offered}.</p> : null}
      {error ? <p className="notice error small">{error}</p> : null}
      {platforms.map((p) => {
        const files = offer.files.filter((f) => f.platform === p);
        if (!files.length) return <div key={p} className="platform disabled" aria-disabled="true">{p} not on this server yet</div>;
        return (
          <section key={p} className="platform" aria-label={p}>
            {files.map((f) => {
              const s = saved[f.name];
              return (
                <div key={f.name} className="installer">
                  <b>{f.name}</b>{p === here ? <span className="tag">this computer</span> : null}
                  <span className="small muted"> {p} · {(f.size / 1048576).toFixed(1)} MB</span>
                  <button className={p === here && isNewer ? "primary" : ""} disabled={busy !== null} onClick={() => void download(f.name)}>
                    {busy === f.name ? "Downloading…" : s ? "Downloaded" : "Download"}
                  </button>
                  {s ? (
                    <>
                      {s.checked ? <p className="small">{installHint(f.name, s.path)}</p> : <p className="small">Saved as {s.path}.</p>}
                      {!s.checked ? <p className="notice warn small">not checked: this build has no release key</p>
                        : <p className="small">{s.signedVersion ? `✓ Version ${s.signedVersion}, signed by the publisher of this app.` : "✓ Signed by the publisher of this app."}</p>}
                    </>
                  ) : null}
                </div>
              );
            })}
          </section>
        );
      })}
    </div>
  );
}
