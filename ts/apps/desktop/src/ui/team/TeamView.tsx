// The team streams view: every stream the team server lets the user see, by
// section, found by anything written in it, brought into the sidebar.
import { useEffect, useMemo, useRef, useState } from "react";
import { remoteRows, sections, type RemoteStream } from "../../lib/sidebar";
import { EMPTY_BROWSE, placeOf, rowAction, shortTarget, stateTag, TEAM_SECTIONS, TeamBrowser, type BrowsePage, type BrowseState, type Found, type TeamSection } from "../../lib/teamStreams";
import { plainMarkdown } from "../../lib/markdownText";
import { tabKeyTarget } from "../../lib/menus";
import { clock } from "../../lib/time";
import { errorText, useApp } from "../../state/app";
import { setTeamShown } from "../../state/teamView";
import "./team.css";

const WORDS_WAIT_MS = 250;

interface RowProps { r: RemoteStream; found: Found[] | undefined; adding: string | null; inSidebar: boolean; onTake: (id: string, open: boolean) => void }

function TeamRow({ r, found, adding, inSidebar, onTake }: RowProps) {
  const app = useApp();
  const here = app.nav.streams.find((s) => s.id === r.id);
  const action = rowAction(here, r, app.account.account?.id ?? null, inSidebar);
  const tag = stateTag(r);
  const project = app.nav.projects.find((p) => p.id === r.project)?.name;
  const mine = !!app.account.account && r.owner === app.account.account.id;
  const button = (text: string, title?: string) => (
    <button className="small" title={title} disabled={adding !== null} onClick={() => onTake(r.id, false)}>
      {adding === r.id ? "Adding…" : text}
    </button>
  );
  return (
    <li className="team-stream">
      <div className="team-stream-main">
        <button className="title-link" title="Open it here" disabled={adding !== null} onClick={() => onTake(r.id, true)}>
          {r.title || <em>Untitled stream</em>}
        </button>
        <div className="muted small team-stream-meta">
          <span className={tag.cls}>{tag.text}</span>
          <span>{mine ? "yours" : `by ${r.ownerHandle || "someone"}`}</span>
          {project ? <span>{project}</span> : null}
          {r.branch ? <span><span className="chip">{r.branch}</span>{r.target ? ` → ${shortTarget(r.target)}` : null}</span> : null}
          <span>{r.head ?? 0} events</span>
          {r.updatedMs ? <span>updated {clock(r.updatedMs)}</span> : null}
        </div>
        {(found ?? []).map((f, i) => (
          <div key={i} className="small team-stream-found"><span className="muted">{placeOf(f.kind)}</span> {plainMarkdown(f.snippet)}</div>
        ))}
      </div>
      <div className="team-stream-action">
        {action === "open" ? <button className="link small" onClick={() => onTake(r.id, true)}>In the sidebar · open</button>
          : action === "unhide" ? button("Show in the sidebar")
          : action === "bring-back" ? button("Bring back", "It was removed from this computer; the server kept it")
          : button("Add to the sidebar")}
      </div>
    </li>
  );
}

export function TeamView() {
  const app = useApp();
  const [section, setSection] = useState<TeamSection>("review");
  const [typed, setTyped] = useState("");
  const [words, setWords] = useState("");
  const [state, setState] = useState<BrowseState>(EMPTY_BROWSE);
  const [adding, setAdding] = useState<string | null>(null);
  const backend = app.backend;
  const accountId = app.account.account?.id ?? null;
  const shown = useMemo(() => remoteRows(sections(app.nav.streams, app.account.remote, accountId)), [app.nav.streams, app.account.remote, accountId]);
  const browser = useMemo(() => new TeamBrowser((args) => backend.call<BrowsePage>("browse_streams", args), setState, errorText), [backend]);
  useEffect(() => () => browser.stop(), [browser]);

  // The field takes the focus; Escape gives it back to where it was.
  const field = useRef<HTMLInputElement>(null);
  const before = useRef<HTMLElement | null>(null);
  useEffect(() => {
    before.current = document.activeElement instanceof HTMLElement && document.activeElement !== document.body ? document.activeElement : null;
    field.current?.focus();
  }, []);

  // Escape goes back to where the user was, as the sidebar's entry does
  // when pressed again; in the find field it first clears the words, and
  // an open dialog keeps it for itself.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      if (document.querySelector('[role="dialog"], [role="alertdialog"]')) return;
      if (e.target === field.current && field.current?.value) return;
      e.preventDefault();
      setTeamShown(false);
      if (before.current?.isConnected) before.current.focus();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);

  useEffect(() => {
    const t = setTimeout(() => setWords(typed.trim()), WORDS_WAIT_MS);
    return () => clearTimeout(t);
  }, [typed]);
  useEffect(() => { browser.show(words, section); }, [browser, words, section]);
  // The sidebar's list of the team's streams changed (a pushed event, a sync
  // pass): this view reads its page again, so that both tell the same.
  const teamList = useMemo(() => JSON.stringify(app.account.remote.map((r) => [r.id, r.review, r.landed, r.members, r.visibility, r.hidden])), [app.account.remote]);
  const firstList = useRef(teamList);
  useEffect(() => {
    if (firstList.current === teamList) return;
    firstList.current = teamList;
    browser.refresh();
  }, [browser, teamList]);

  // The end of the list coming into view asks for the next page.
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = end.current;
    if (!el || !state.more || state.loading) return;
    const seen = new IntersectionObserver((es) => { if (es.some((e) => e.isIntersecting)) browser.next(); });
    seen.observe(el);
    return () => seen.disconnect();
  }, [browser, state.more, state.loading, state.rows.length]);

  const take = (id: string, open: boolean) => {
    setAdding(id);
    void app.actions.take(id, open).finally(() => setAdding(null));
  };

  const current = TEAM_SECTIONS.find((s) => s.id === section)!;
  const { rows, found, total, more, loading, error } = state;
  const endText = loading ? "Loading…" : more ? "" : rows.length ? "That is all of them." : "";
  return (
    <section className="team-view" aria-label="Team streams">
      <div className="team-view-head">
        <div className="eyebrow">On the team server</div>
        <h1>Team streams</h1>
        <input ref={field} type="search" className="team-view-find" placeholder="Find by title, author or anything written in it" aria-label="Find a stream"
          spellCheck={false} value={typed} onChange={(e) => setTyped(e.target.value)} />
        <div className="team-view-tabs" role="tablist" aria-label="Section" onKeyDown={(e) => {
          const to = tabKeyTarget(e.key, TEAM_SECTIONS.findIndex((s) => s.id === section), TEAM_SECTIONS.length);
          if (to < 0) return;
          e.preventDefault();
          setSection(TEAM_SECTIONS[to].id);
          document.getElementById(`team-tab-${TEAM_SECTIONS[to].id}`)?.focus();
        }}>
          {TEAM_SECTIONS.map((s) => (
            <button key={s.id} id={`team-tab-${s.id}`} role="tab" aria-selected={s.id === section} aria-controls={s.id === section ? "team-panel" : undefined}
              tabIndex={s.id === section ? 0 : -1} className={`tab${s.id === section ? " active" : ""}`} onClick={() => setSection(s.id)}>
              {s.tab}{s.id === section && total !== null ? <> <span className="count">{total}</span></> : null}
            </button>
          ))}
        </div>
      </div>
      <div className="team-view-body" role="tabpanel" id="team-panel" aria-labelledby={`team-tab-${section}`}>
        {error !== null ? <div className="notice error small">{error}</div> : null}
        {!loading && error === null && !rows.length ? <p className="muted team-view-empty">{words ? "No stream matches." : current.empty}</p> : null}
        <ul className="team-stream-list">
          {rows.map((r) => (
            <TeamRow key={r.id} r={r} found={found[r.id]} adding={adding} inSidebar={shown.has(r.id)} onTake={take} />
          ))}
        </ul>
        <div ref={end} className="team-view-end muted small">{endText}</div>
      </div>
    </section>
  );
}
