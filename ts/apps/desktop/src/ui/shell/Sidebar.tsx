// The left column: brand, project pickers, the stream list and the footer.
import { useEffect, useMemo, useState, type ReactElement, type ReactNode } from "react";
import type { StreamSummary } from "../../client/types";
import { readJson, writeKey } from "../../lib/storage";
import { checking, programCheck } from "../../lib/standing";
import { lamp, landsWhenReady, LAST_KNOWN, LAST_KNOWN_TIP, projectGroups, sections, SECTION_HEADINGS, waitLines, type RemoteStream, type Row, type SectionKey } from "../../lib/sidebar";
import { pinMenu } from "../../lib/menus";
import { UNSHARED_ROW_TAG, unsharedNow } from "../../lib/sharing";
import { DOWNLOAD_PAGE, FEEDBACK_SITE, hostOf } from "../../lib/site";
import { clock } from "../../lib/time";
import { refusalWords, serverSaid, syncRefused } from "../../lib/teamNow";
import { plural } from "../../lib/gitSteps";
import { useApp, type Theme } from "../../state/app";
import { setGuideShown, useGuideShown } from "../../state/guide";
import { setTeamShown, useTeamShown } from "../../state/teamView";
import { GuideButton } from "../guide/GuideButton";
import { NoticesMenu } from "./NoticesMenu";
import { ProjectPicker } from "../projects/ProjectPicker";
import { StartingLine } from "./StartingLine";

const isStrings = (v: unknown): v is string[] => Array.isArray(v);
const NEXT_THEME: Record<Theme, Theme> = { system: "light", light: "dark", dark: "system" };
const THEME_TITLE: Record<Theme, string> = {
  system: "Theme: as the system (click for light)",
  light: "Theme: light (click for dark)",
  dark: "Theme: dark (click to follow the system)",
};
const THEME_ICON: Record<Theme, string> = { system: "◐", light: "☀", dark: "☾" };

function WaitMark({ lines, label }: { lines: string[]; label?: string }) {
  if (!lines.length) return null;
  return (
    <span className="wait-mark" role="img" title={(label ? [label, ...lines] : lines).join("\n")} aria-label={(label ? [label, ...lines] : lines).join("; ")}>
      <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M2 2h12v9H7l-3 3v-3H2z" fill="currentColor" /><path className="wait-mark-ink" d="M7.3 4h1.4v4H7.3zM7.3 9h1.4v1.4H7.3z" /></svg>
    </span>
  );
}

function RemoteRow({ r, section, showProject }: { r: RemoteStream; section: SectionKey; showProject: boolean }) {
  const app = useApp();
  const projectName = app.nav.projects.find((p) => p.id === r.project)?.name;
  const tag = section === "review" ? (r.review === "changes_requested" ? <span className="tag warn">you asked for changes</span> : <span className="tag accent">needs your review</span>)
    : section === "landed" ? <span className="tag ok">landed</span>
    : r.review === "approved" ? <span className="tag ok">you approved</span>
    : <span className="tag">{r.visibility === "team" ? "open to the team" : "shared"}</span>;
  return (
    <div className="stream-row">
      <button className="stream-item remote" title="Open it; it then syncs here" onClick={() => void app.actions.take(r.id, true)}>
        <span className="stream-head">
          {r.review === "needs_you" ? <WaitMark lines={["Waits for your review"]} /> : null}
          <span className="stream-title">{r.title || <em>Untitled stream</em>}</span>
        </span>
        <span className="stream-meta muted small">
          {showProject && projectName ? <span className="tag project-tag">{projectName}</span> : null}
          {tag}<span>by {r.ownerHandle || "someone"}</span>
          {r.updatedMs ? <span>{clock(r.updatedMs)}</span> : null}
        </span>
      </button>
      {section !== "review" ? (
        <button className="icon row-hide" title="Hide from the sidebar; it comes back when it needs your review" aria-label={`Hide ${r.title || "this stream"} from the sidebar`}
          onClick={() => void app.actions.hide(r.id, true)}>×</button>
      ) : null}
    </div>
  );
}

const UNSHARED_TITLE = "The team server does not share this stream with you now, so no review of yours can reach it. "
  + "What you write on it waits on this computer and is sent once the server shares it with you again.";

function StreamRow({ s, section, showProject }: { s: StreamSummary; section: SectionKey; showProject: boolean }) {
  const app = useApp();
  const selected = app.nav.selected === s.id;
  const act = app.activity.activity[s.id];
  const busy = !!app.activity.busy[s.id];
  const seenMs = app.activity.seen[s.id] ?? app.activity.seenSince;
  const { content } = app.content;
  const check = programCheck(content.stream === s.id ? content.review : null, content.reviewRead, app.activity.checking[s.id]);
  const l = lamp(s, act, busy, seenMs, selected, { asks: app.permissions.all.some((p) => p.stream === s.id), checking: check ? checking(check).line : null });
  // A teammate's stream the team server no longer shares with this account
  // waits for no review of it: none could be sent.
  const unshared = section !== "streams" && section !== "landed" && unsharedNow(s, app.listing);
  const lines = waitLines(unshared ? { ...s, waits: (s.waits ?? []).filter((w) => w.kind !== "review") } : s, app.permissions.all);
  const projectName = app.nav.projects.find((p) => p.id === s.project)?.name;
  const rs = app.account.remote.find((r) => r.id === s.id);
  const members = rs?.members?.length ?? 0;
  const title = s.title || "this stream";
  const tags: ReactElement[] = [];
  if (section === "streams") {
    if (app.nav.wsState?.stream === s.id) tags.push(<span key="co" className="tag accent">checked out</span>);
    // The team server's last answer, while it does not answer now, says so.
    const lastKnown = app.account.remoteKnown === "stale";
    if (members) tags.push(<span key="rv" className="tag accent" title={lastKnown ? LAST_KNOWN_TIP : undefined}>{members === 1 ? "1 reviewer" : `${members} reviewers`}{lastKnown ? LAST_KNOWN : ""}</span>);
    if (s.branchGone) tags.push(<span key="gone" className="tag warn">branch deleted</span>);
    if (s.steps.length > 1) {
      const names = s.steps.map((id) => app.nav.streams.find((x) => x.id === id)?.title || "Untitled");
      tags.push(<span key="steps" className="tag" title={`Steps of this branch: ${names.join(" › ")}`}>{s.steps.length} steps</span>);
    }
    if (landsWhenReady(s)) tags.push(<span key="lwr" className="tag" title="It lands by itself once nothing is missing">lands when ready</span>);
  } else if (unshared) {
    tags.push(<span key="u" className="tag warn unshared" title={UNSHARED_TITLE}>{UNSHARED_ROW_TAG}</span>);
  } else if (section === "review") {
    tags.push(s.review === "changes_requested" ? <span key="r" className="tag warn">you asked for changes</span> : <span key="r" className="tag accent">needs your review</span>);
  } else if (section === "shared") {
    tags.push(s.review === "approved" ? <span key="r" className="tag ok">you approved</span> : <span key="r" className="tag">by {rs?.ownerHandle || "a teammate"}</span>);
  } else tags.push(<span key="l" className="tag ok">landed</span>);
  return (
    <div className="stream-row">
      <button className={`stream-item${selected ? " active" : ""}`} onClick={() => app.nav.openStream(s.id)}>
        <span className="stream-head">
          <WaitMark lines={lines} />
          {l ? <span className="stream-lamp"><span role="img" className={l.cls} aria-label={l.text} title={l.text} /></span> : null}
          <span className="stream-title">{s.title || <em>Untitled stream</em>}</span>
        </span>
        <span className="stream-meta muted small">
          {metaLine([
            showProject && projectName ? <span key="p" className="tag project-tag">{projectName}</span> : null,
            s.branch ? <span key="b" className="chip" title={s.branch}>⎇ {s.branch}</span> : null,
            ...tags,
          ], clock(section === "landed" && s.landedMs ? s.landedMs : s.updatedMs))}
        </span>
      </button>
      {section !== "streams" && section !== "review" ? (
        <button className="icon row-hide" title="Hide from the sidebar; it comes back when it needs your review" aria-label={`Hide ${title} from the sidebar`}
          onClick={() => void app.actions.hide(s.id, true)}>×</button>
      ) : null}
    </div>
  );
}

function TeamEntry() {
  const team = useTeamShown();
  const guide = useGuideShown();
  const active = team && !guide;
  // In a row like every stream's, so that its highlight spans the sidebar.
  return (
    <div className="stream-row">
      <button className={`stream-item browse-team${active ? " active" : ""}`} aria-pressed={active}
        title={active ? "Back to where you were (Escape)" : "Every stream on the team server: in review, shared and landed"}
        onClick={() => { setGuideShown(false); setTeamShown(!active); }}>
        <span className="stream-head"><span className="stream-title">Team streams</span></span>
        <span className="stream-meta muted small">find, add to the sidebar, bring back</span>
      </button>
    </div>
  );
}

// Below the stream list: a newer version on the team server, a newer
// release for a computer signed out, and, for an admin, a team server older
// than the latest release.
function UpdateNotices() {
  const app = useApp();
  const { update, releaseOut, serverBehind, appVersion } = app.updates;
  if (!update && !releaseOut && !serverBehind) return null;
  const openPage = () => void app.errors.guard(() => app.backend.call("open_url", { url: DOWNLOAD_PAGE }));
  return (
    <div className="update-notices">
      {update ? (
        <button className="update-button small" title="Get the new version from the team server" onClick={() => app.openAccount("desktop")}>
          Update available: {update}
        </button>
      ) : null}
      {releaseOut ? (
        <button className="update-button small" onClick={openPage}
          title={`Corvane ${releaseOut} is out; this app is ${appVersion ?? "older"}. It is on ${hostOf(DOWNLOAD_PAGE)}, the download page.`}>
          Corvane {releaseOut} is out
        </button>
      ) : null}
      {serverBehind ? (
        <p className="server-update small" role="status">
          Corvane {serverBehind.latest} is out; the team server runs {serverBehind.server}.{" "}
          <a href={DOWNLOAD_PAGE} onClick={(e) => { e.preventDefault(); openPage(); }}>Get it</a>
        </p>
      ) : null}
    </div>
  );
}

// The feedback menu: one item, the outside feedback site.
function BugMenu() {
  const app = useApp();
  const [open, setOpen] = useState(false);
  return (
    <details className="menu bug-menu" open={open} onToggle={(e) => { setOpen(e.currentTarget.open); pinMenu(e.currentTarget); }}>
      <summary className="icon-summary" title="Report a bug or an idea" aria-label="Report a bug or an idea" aria-haspopup="menu" aria-expanded={open}>
        <svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true">
          <path d="M5.5 4.5a2.5 2.5 0 0 1 5 0zM4.5 6h7v4a3.5 3.5 0 0 1-7 0z" fill="currentColor" />
          <path d="M2 7h2.5M11.5 7H14M2 10.5h2.5M11.5 10.5H14M3 14l2-2M13 14l-2-2M5 2.5 6.2 4M11 2.5 9.8 4" stroke="currentColor" strokeWidth="1.2" strokeLinecap="round" fill="none" />
        </svg>
      </summary>
      <div className="menu-items start up" role="menu">
        <button role="menuitem" onClick={() => { setOpen(false); void app.errors.guard(() => app.backend.call("open_url", { url: FEEDBACK_SITE })); }}>
          Tell us on {hostOf(FEEDBACK_SITE)}
        </button>
      </div>
    </details>
  );
}

// A row's facts and then its time. The time goes to the next line only with
// the fact before it, never alone; a branch too long for the line is cut
// short (its title has it whole).
function metaLine(items: ReactNode[], time: string) {
  const shown = items.filter(Boolean);
  const last = shown.pop();
  return (
    <>
      {shown}
      <span className="stream-last">{last}<span>{time}</span></span>
    </>
  );
}

export function Sidebar() {
  const app = useApp();
  const { streams, projects, selected, project } = app.nav;
  const [folded, setFolded] = useState<string[]>(() => readJson("sidebar-folded", ["landed"], isStrings));
  const [foldedProjects, setFoldedProjects] = useState<string[]>(() => readJson<string[]>("sidebar-folded-projects", [], isStrings).filter((x) => typeof x === "string"));
  const remote = app.account.remote;
  const secs = useMemo(() => sections(streams, remote, app.account.account?.id ?? null, (s) => unsharedNow(s, app.listing)),
    [streams, remote, app.account.account, app.listing]);
  // The project open above counts as one of the values: a row of another
  // project says whose it is even when it is the only project with streams.
  const projectValues = new Set([...streams, ...remote].map((s) => s.project ?? "\u0000none"));
  if (project) projectValues.add(project);
  const showProject = projectValues.size > 1;

  const toggle = (list: string[], key: string, store: string, set: (l: string[]) => void) => {
    const next = list.includes(key) ? list.filter((k) => k !== key) : [...list, key];
    set(next);
    writeKey(store, JSON.stringify(next));
  };

  // Opening a stream opens the section and group that hold it.
  useEffect(() => {
    if (!selected) return;
    const order: SectionKey[] = ["streams", "review", "shared", "landed"];
    const sec = order.find((k) => secs[k].some((r) => r.stream?.id === selected));
    if (sec && folded.includes(sec)) {
      const next = folded.filter((k) => k !== sec);
      setFolded(next);
      writeKey("sidebar-folded", JSON.stringify(next));
    }
    const s = streams.find((x) => x.id === selected);
    const gkey = s ? (s.project === null ? "none" : projects.some((p) => p.id === s.project) ? s.project : "") : null;
    if (gkey !== null && foldedProjects.includes(gkey)) {
      const next = foldedProjects.filter((k) => k !== gkey);
      setFoldedProjects(next);
      writeKey("sidebar-folded-projects", JSON.stringify(next));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected]);

  const rowsOf = (rows: Row[], key: SectionKey) => rows.map((r) => r.stream
    ? <StreamRow key={r.stream.id} s={r.stream} section={key} showProject={showProject} />
    : <RemoteRow key={r.remote!.id} r={r.remote!} section={key} showProject={showProject} />);

  const streamsBody = () => {
    const rows = secs.streams;
    if (!rows.length && app.nav.starting) return <StartingLine progress={app.nav.starting} />;
    // Until the program's lists come, no list is known to be empty.
    if (!rows.length && !app.nav.projectsKnown) {
      if (app.offline) return null;
      // The failure itself shows in the error line.
      if (app.nav.listsFailed) return <p className="muted pad small">The streams could not be read. <button className="link small" onClick={() => void app.nav.refreshStreams()}>Try again</button></p>;
      return <p className="muted pad small">Reading the streams…</p>;
    }
    if (!rows.length) {
      const elsewhere = secs.review.length + secs.shared.length + secs.landed.length > 0;
      return <p className="muted pad small">{elsewhere ? "None under way." : project ? "No streams yet." : app.backend.offers("start_project") ? "Start a stream with New stream… above, in a folder you have or a new one, or open a checkout." : "Open a checkout to start."}</p>;
    }
    const groups = projectGroups(rows, projects);
    if (groups.length === 1) return rowsOf(groups[0].rows, "streams");
    return groups.map((g) => {
      const isFolded = foldedProjects.includes(g.key);
      const waiting = g.rows.map((r) => r.stream!).map((s) => [s, waitLines(s, app.permissions.all)] as const).filter(([, l]) => l.length);
      const working = g.rows.some((r) => app.activity.busy[r.stream!.id] || (app.activity.activity[r.stream!.id]?.state ?? "idle") !== "idle");
      return (
        <div key={g.key} className="stream-group" role="group" aria-label={g.name}>
          <button className={`stream-group-head${g.key === project ? " picked" : ""}`} aria-expanded={!isFolded}
            title={g.key === project ? `${g.name}, the project open above` : g.name}
            onClick={() => toggle(foldedProjects, g.key, "sidebar-folded-projects", setFoldedProjects)}>
            <span className="stream-group-fold">{isFolded ? "▸" : "▾"}</span>
            <span className="stream-group-name">{g.name}</span>
            <span className="stream-group-count">{g.rows.length}</span>
            {isFolded && waiting.length ? (
              <WaitMark label={waiting.length === 1 ? "A stream here waits for you" : `${waiting.length} streams here wait for you`}
                lines={waiting.map(([s, l]) => `${s.title || "Untitled stream"}: ${l.join("; ")}`)} />
            ) : null}
            {isFolded && working ? <span className="dot live" aria-label="An agent works here" /> : null}
          </button>
          {isFolded ? null : rowsOf(g.rows, "streams")}
        </div>
      );
    });
  };

  const sync = app.account.sync;
  const acc = app.account.account;
  const statusTitle = sync.state === "local" ? `Nothing leaves this machine (backend: ${app.backend.kind}). Click to connect a team server.`
    : sync.state === "online" ? `Syncing ${plural(sync.streams ?? 0, "stream")} with ${sync.server ?? ""}${sync.refused ? `; ${refusalWords(sync.refused)}` : ""}`
    : sync.state === "signedOut" ? [`${sync.server ?? ""} signed this computer out.`, serverSaid(sync.error ?? ""), "Click to sign in again."].filter(Boolean).join(" ")
    : syncRefused(sync) ? `${sync.server ?? ""} answers but does not sync: ${refusalWords(sync.error ?? "")}`
    : `Cannot reach ${sync.server ?? ""}: ${sync.error ?? ""}`;
  // Cut off from its program, the page no longer learns how the sync
  // stands: the last state it heard would pass for the present one.
  const away = !!app.offline;
  const syncWord = sync.state === "online" ? "online" : sync.state === "signedOut" ? "sign in again" : syncRefused(sync) ? "sync refused" : "offline";
  const statusText = acc ? (away ? acc.handle : `${acc.handle} · ${syncWord}`) : "Sign in to the team";
  const openCard = () => { void app.account.readRemote(); app.openAccount("you"); };
  // A refusal is a long sentence the footer's line cannot hold: a line of
  // its own points to the account card, which shows it whole.
  const refusedLine = acc && sync.state === "online" && sync.refused ? (
    <p className="status-refused small"><button className="link small" onClick={openCard}>{sync.held ? "Part of the sync is held back on this computer: see why" : "Part of the sync was refused: see why"}</button></p>
  ) : null;

  return (
    <aside className="sidebar">
      <header className="brand">
        <span className="lockup" role="img" aria-label="Corvane">
          <svg viewBox="0 0 24 24" height="19" aria-hidden="true"><defs><linearGradient id="vane" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stopColor="var(--vane-top)" /><stop offset="1" stopColor="var(--vane-bottom)" /></linearGradient></defs><path d="M4 20 12 3l8 17-8-5z" fill="url(#vane)" /><circle cx="7" cy="21" r="1.6" fill="var(--buoy)" /><circle cx="17" cy="21" r="1.6" fill="var(--buoy)" /></svg>
          <span className="wordmark">Corvane</span>
        </span>
        {app.updates.appVersion ? <span className="app-version" title={`Corvane ${app.updates.appVersion}`}>{app.updates.appVersion}</span> : null}
      </header>
      <ProjectPicker />
      <nav className="stream-list" aria-label="Streams">
        {(["streams", "review", "shared", "landed"] as SectionKey[]).map((key) => {
          const rows = secs[key];
          if (key !== "streams" && !rows.length) return null;
          const isFolded = folded.includes(key);
          return (
            <section key={key} className={`stream-section section-${key}`}>
              <div className="section-bar">
                <button className="section-label section-toggle" aria-expanded={!isFolded} onClick={() => toggle(folded, key, "sidebar-folded", setFolded)}>
                  {isFolded ? "▸" : "▾"} {SECTION_HEADINGS[key]} {(app.nav.starting || !app.nav.projectsKnown) && !rows.length ? null : <span className="section-count">{rows.length}</span>}
                </button>
                {key === "landed" && !isFolded ? (
                  <button className="link small" title="Hide every landed stream from the sidebar" onClick={() => rows.forEach((r) => void app.actions.hide((r.stream ?? r.remote)!.id, true))}>Hide all</button>
                ) : null}
              </div>
              {isFolded ? null : key === "streams" ? streamsBody() : rowsOf(rows, key)}
            </section>
          );
        })}
        {app.account.account ? <TeamEntry /> : null}
      </nav>
      <UpdateNotices />
      {refusedLine}
      <footer className="status">
        <button className="status-button small" title={away ? app.offline! : statusTitle} disabled={!acc && away} onClick={openCard}><span className={away ? "dot" : sync.state === "online" ? "dot online" : "dot offline"} /> <span className="status-text">{statusText}</span></button>
        <span className="grow" />
        {app.backend.offers("open_url") ? <BugMenu /> : null}
        <NoticesMenu onOpen={app.nav.openStream} alone={sync.state === "local"} />
        <GuideButton />
        <button className="icon theme-button" title={THEME_TITLE[app.theme]} aria-label={THEME_TITLE[app.theme]} onClick={() => app.setTheme(NEXT_THEME[app.theme])}>{THEME_ICON[app.theme]}</button>
      </footer>
    </aside>
  );
}
