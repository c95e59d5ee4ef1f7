// Getting a followed stream's project onto this computer: a clone with its
// progress, or a checkout the user already has; and the card that offers it.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { StreamSummary } from "../../client/types";
import { useApp } from "../../state/app";
import { openStartDialog } from "../../state/dialogs";
import { Modal } from "../common/Modal";

export interface ProjectSource { name: string; remote: string | null; suggested: string; projectsDir: string; branch: string | null; hasCheckout: boolean }

const KEPT_LINES = 41;
const SHOWN_LINES = 5;

// Checkouts got from the dialog: the card of a stream whose project was
// just got reads its source again, which now has a checkout.
let gotCheckouts = 0;
const gotListeners = new Set<() => void>();
function checkoutGot() {
  gotCheckouts += 1;
  for (const l of gotListeners) l();
}
const onCheckoutGot = (l: () => void) => { gotListeners.add(l); return () => { gotListeners.delete(l); }; };

// The stream's project source, read once per stream and again once a
// checkout was got here; none while unknown.
export function useProjectSource(stream: StreamSummary): ProjectSource | null {
  const { backend } = useApp();
  const [source, setSource] = useState<ProjectSource | null>(null);
  const got = useSyncExternalStore(onCheckoutGot, () => gotCheckouts);
  useEffect(() => {
    setSource(null);
    if (stream.own || !backend.offers("project_source")) return;
    let live = true;
    backend.call<ProjectSource>("project_source", { stream: stream.id }).then((s) => { if (live) setSource(s); }, () => {});
    return () => { live = false; };
  }, [backend, stream.id, stream.own, got]);
  return source;
}

export function GetProjectCard({ stream }: { stream: StreamSummary }) {
  const source = useProjectSource(stream);
  if (!source || source.hasCheckout) return null;
  return (
    <section className="card-note get-project-card" aria-label="Get the project">
      <b>See its changes here.</b> Get a checkout of {source.name} to diff the stream, comment on lines and try the code.
      <div className="row"><button className="small primary" onClick={() => openStartDialog({ kind: "get-project", stream: stream.id })}>Get the project…</button></div>
    </section>
  );
}

export function GetProjectDialog({ stream: id, onClose }: { stream: string; onClose: () => void }) {
  const app = useApp();
  const { backend } = app;
  const stream = app.nav.streams.find((s) => s.id === id) ?? null;
  const [source, setSource] = useState<ProjectSource | null>(null);
  const [url, setUrl] = useState("");
  const [dest, setDest] = useState("");
  const [submodules, setSubmodules] = useState(true);
  const [onBranch, setOnBranch] = useState(true);
  const [working, setWorking] = useState<"clone" | "use" | null>(null);
  const [lines, setLines] = useState<string[]>([]);
  const [failed, setFailed] = useState<string | null>(null);
  const [done, setDone] = useState<{ root: string; branch: string | null; cloned: boolean } | null>(null);
  const title = stream?.title || null;

  useEffect(() => {
    let live = true;
    backend.call<ProjectSource>("project_source", { stream: id }).then((s) => {
      if (!live) return;
      setSource(s);
      setUrl(s.remote ?? "");
      setDest(s.suggested);
    }, (e) => setFailed(String(e?.message ?? e)));
    return () => { live = false; };
  }, [backend, id]);
  useEffect(() => backend.subscribe((e) => {
    if (e.type === "checkout-progress" && e.stream === id) setLines((l) => [...l, e.line].slice(-KEPT_LINES));
  }), [backend, id]);

  const run = (kind: "clone" | "use", work: () => Promise<void>) => {
    setWorking(kind);
    setFailed(null);
    work().then(() => app.nav.refreshStreams(), (e) => setFailed(String(e?.message ?? e).replace(/^Error: /, ""))).finally(() => setWorking(null));
  };
  const clone = () => run("clone", async () => {
    setLines([]);
    const r = await backend.call<{ root: string; branch: string | null }>("get_project", {
      stream: id, url: url.trim(), dest: dest.trim(), submodules, checkoutBranch: !!source?.branch && onBranch,
    });
    setDone({ ...r, cloned: true });
    checkoutGot();
  });
  // Where there is no folder chooser (a browser) the path is typed in a box,
  // as the sidebar's Open… does; null while the box is not asked for.
  const [minePath, setMinePath] = useState<string | null>(null);
  const useFolder = (path: string) => run("use", async () => {
    const root = await backend.call<string>("use_checkout", { stream: id, path });
    setDone({ root, branch: null, cloned: false });
    checkoutGot();
  });
  const useMine = () => {
    if (!backend.picksFolders) { setMinePath((p) => p ?? ""); return; }
    void backend.pickFolder().then((picked) => { if (picked) useFolder(picked); });
  };
  const choose = async () => {
    const picked = await backend.pickFolder();
    if (!picked) return;
    const last = dest.trim().replace(/[\\/]+$/, "").split(/[\\/]/).pop() || source?.name || "project";
    setDest(`${picked.replace(/[\\/]+$/, "")}/${last}`);
    void backend.call("set_projects_dir", { dir: picked }).catch(() => {});
  };

  if (done) {
    return (
      <Modal eyebrow="Get the project" title={source?.name ?? "The project"} cls="get-project" onClose={onClose}>
        <p>Ready. The changes of “{title ?? "this stream"}” show in {done.root}{done.branch ? `, which is on ${done.branch}` : ""}.</p>
        {done.cloned && source?.branch && onBranch && !done.branch ? (
          <p className="muted small">{source.branch} is not on the remote yet, so the checkout stayed on its default branch. The stream's changes still show: they come from the team server.</p>
        ) : null}
        <div className="dialog-actions"><button className="primary" autoFocus onClick={onClose}>Done</button></div>
      </Modal>
    );
  }
  return (
    <Modal eyebrow="Get the project" title={source?.name ?? "The project"} cls="get-project" onClose={working ? undefined : onClose} closeOnScrim={!working}>
      <p>You review “{title ?? "this stream"}” in your own clone of the project. Corvane clones it for you, with its submodules, and shows the stream's changes there.</p>
      <label className="field"><span>Clone from</span>
        <input value={url} placeholder="git@host:team/project.git" onChange={(e) => setUrl(e.target.value)} />
      </label>
      {source && !source.remote ? <p className="muted small">The stream does not say where its project lives yet. Ask {(stream as { owner?: string } | null)?.owner ?? "its author"} for the address: it is what <code>git remote get-url origin</code> prints in their checkout.</p> : null}
      <label className="field"><span>Into this folder</span>
        <span className="row"><input value={dest} onChange={(e) => setDest(e.target.value)} />{backend.picksFolders ? <button type="button" className="small" onClick={() => void choose()}>Choose…</button> : null}</span>
      </label>
      <label className="check"><input type="checkbox" checked={submodules} onChange={(e) => setSubmodules(e.target.checked)} /> Include submodules</label>
      {source?.branch ? <label className="check"><input type="checkbox" checked={onBranch} onChange={(e) => setOnBranch(e.target.checked)} /> Check out the stream's branch, {source.branch}</label> : null}
      {working === "clone" ? (
        <div className="clone-progress">
          <div className="activity-bar" role="progressbar" aria-label="Cloning" />
          <ol className="progress-lines small muted" aria-live="polite">{lines.slice(-SHOWN_LINES).map((l, i) => <li key={i}>{l}</li>)}</ol>
        </div>
      ) : null}
      {minePath !== null ? (
        <form className="use-checkout" aria-label="Use a checkout I already have" onSubmit={(e) => { e.preventDefault(); if (minePath.trim() && !working) useFolder(minePath.trim()); }}>
          <label className="field"><span>Your checkout of {source?.name ?? "the project"}</span>
            <span className="row">
              <input autoFocus value={minePath} placeholder="The checkout's full path" onChange={(e) => setMinePath(e.target.value)} />
              <button className="small" disabled={!minePath.trim() || !!working}>Use it</button>
            </span>
          </label>
          <p className="muted small">There is no folder chooser in a browser: type the checkout's path.</p>
        </form>
      ) : null}
      {failed ? <div className="notice error" role="alert">{failed}</div> : null}
      <div className="dialog-actions">
        <button type="button" className="link" disabled={!!working} onClick={useMine}>{working === "use" ? "Checking the folder…" : "Use a checkout I already have…"}</button>
        <button data-page type="button" disabled={!!working} onClick={onClose}>Cancel</button>
        <button type="button" className="primary" disabled={!!working || !url.trim() || !dest.trim()} onClick={clone}>{working === "clone" ? "Cloning…" : "Get the project"}</button>
      </div>
    </Modal>
  );
}
