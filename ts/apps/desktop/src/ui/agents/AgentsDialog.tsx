// The agents dialog: the agents this computer can give a stream (built in,
// added from the ACP Registry, the user's own), the own-agent form, the
// registry's list, and the cards that say what the computer lacks.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { SessionRecord } from "../../client/types";
import {
  argsText, builtInAgents, downloadHost, envText, filterCounts, initials, noAgentsText, notePieces, onlyTestAgent, parseArgs, parseEnv, registryList, TEST_AGENT_ONLY_NOTE,
  type AddedAgent, type AgentChoice, type AgentProbe, type RegistryFilter, type RegistryListing,
} from "../../lib/agents";
import { count, timeText } from "../../lib/time";
import { errorText, useApp } from "../../state/app";
import { Modal } from "../common/Modal";

export const AGENT_DIALOG_COMMANDS = ["agent_registry", "added_agents", "add_agent", "add_own_agent", "remove_agent", "try_agent"];
const REGISTRY_PAGE = "https://agentclientprotocol.com/registry";
const NODE_PAGE = "https://nodejs.org/en/download";
const UV_PAGE = "https://docs.astral.sh/uv/getting-started/installation/";
const PAGE = 10;

const clean = (e: unknown) => errorText(e).replace(/^Error: /, "");

// The agent's icon as the program keeps it, from the page's own origin (the
// content policy loads no outside image); else the name's first letter.
export function AgentIcon({ name, icon }: { name: string; icon?: string | null }) {
  const [broken, setBroken] = useState(false);
  if (icon && icon.startsWith("/agent-icons/") && !broken) {
    return <img className="agent-icon" src={icon} alt="" aria-hidden="true" width={16} height={16} onError={() => setBroken(true)} />;
  }
  return <span className="agent-icon letter" aria-hidden="true">{initials(name)}</span>;
}

function NeedsCard({ needs, agent, onOpen }: { needs: string; agent?: string; onOpen: (url: string) => void }) {
  const node = needs === "node";
  const heading = agent ? `${agent} needs ${node ? "Node.js" : "uv"}` : node ? "Agents that run with npx need Node.js" : "Agents that run with uvx need uv";
  return (
    <div className="needs-card" role="note">
      <b>{heading}</b>
      {node ? (
        <p>It runs with npx, which comes with Node.js. Install Node.js (the LTS version) with your package manager, such as <code>sudo apt install nodejs npm</code>, or from the Node.js web site, then restart Corvane.</p>
      ) : (
        <p>It runs with uvx, which comes with uv, the Python package runner. Install it as its installation page says, then restart Corvane.</p>
      )}
      <div className="row"><button className="small" onClick={() => onOpen(node ? NODE_PAGE : UV_PAGE)}>{node ? "Get Node.js" : "Get uv"}</button></div>
    </div>
  );
}

function ProbeCard({ probe }: { probe: AgentProbe }) {
  const who = [probe.name, probe.version].filter(Boolean).join(" ") || "The agent";
  let signIn = probe.signIn.length ? `It signs in with: ${probe.signIn.join(", ")}.` : "It needs no sign-in, or keeps its own.";
  if (probe.signIn.length && probe.terminalSignIn) signIn += " When a turn stops for a sign-in, Sign in opens a terminal for it.";
  return (
    <div className="tried small" role="status">
      <div>{who} answers over ACP.</div>
      <div>{probe.resumes ? "It continues its sessions after a restart." : "It starts each session fresh; a new session reads the stream's history."}</div>
      <div>{probe.images ? "It takes images and screenshots." : "It takes no images."}</div>
      <div>{probe.tools === true ? "It takes Corvane's tools: stream info, review status, other streams."
        : probe.tools === false ? "It does not take Corvane's tools; Corvane tells it about the stream in its first prompt."
          : "It does not say whether it takes Corvane's tools; Corvane offers them."}</div>
      <div>{signIn}</div>
    </div>
  );
}

function NoteText({ note }: { note: string }) {
  return <>{notePieces(note).map((p, i) => (p.code ? <code key={i}>{p.text}</code> : p.text))}</>;
}

function Failure({ title, text }: { title: string; text: string }) {
  return <div className="card-note warn" role="alert"><b>{title}</b><pre className="failure-text">{text}</pre></div>;
}

interface FormState { id: string | null; name: string; program: string; args: string; env: string }

function OwnAgentForm({ start, onDone, onCancel }: { start: FormState; onDone: (choices: AgentChoice[]) => void; onCancel: () => void }) {
  const { backend } = useApp();
  const [f, setF] = useState(start);
  const [running, setRunning] = useState<"try" | "save" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [probe, setProbe] = useState<AgentProbe | null>(null);
  const label = f.id ? `Change ${start.name}` : "Add your own agent";
  const agent = () => {
    const args = parseArgs(f.args);
    if (!args.ok) throw new Error(args.error);
    const env = parseEnv(f.env);
    if (!env.ok) throw new Error(env.error);
    return { id: f.id, name: f.name.trim(), program: f.program.trim(), args: args.value, env: env.value };
  };
  const act = (kind: "try" | "save") => {
    setError(null);
    let a;
    try { a = agent(); } catch (e) { setError(clean(e)); return; }
    setRunning(kind);
    if (kind === "try") {
      setProbe(null);
      backend.call<AgentProbe>("try_agent", { id: null, agent: a }).then(setProbe, (e) => setError(clean(e))).finally(() => setRunning(null));
    } else {
      backend.call<AgentChoice[]>("add_own_agent", { agent: a }).then(onDone, (e) => setError(clean(e))).finally(() => setRunning(null));
    }
  };
  const field = (key: keyof FormState) => ({ value: f[key] ?? "", onChange: (e: { target: { value: string } }) => setF({ ...f, [key]: e.target.value }) });
  return (
    <section className="own-agent" aria-label={label}>
      <h3>{f.id ? `Change ${start.name}` : "Your own agent"}</h3>
      <p className="small">Any program that speaks ACP on its standard input and output, such as the ACP adapter of a local model tool or one your company runs. <b>Try it</b> starts it and shows what it says about itself.</p>
      <label>Name <input autoFocus placeholder="My local model" {...field("name")} /></label>
      <label>Command <input className="mono" spellCheck={false} placeholder="my-agent, or its full path" {...field("program")} /></label>
      <label>Arguments <input className="mono" spellCheck={false} placeholder="--acp --model qwen3-coder" {...field("args")} /></label>
      <label>Environment, one NAME=value a line
        <textarea className="mono" rows={3} spellCheck={false} placeholder="OPENAI_BASE_URL=http://127.0.0.1:11434/v1" {...field("env")} />
      </label>
      {error ? <div className="error-line" role="alert">{error}</div> : null}
      {probe ? <ProbeCard probe={probe} /> : null}
      <div className="dialog-actions">
        <button data-page onClick={onCancel}>Cancel</button>
        <button disabled={!f.program.trim() || !!running} onClick={() => act("try")}>{running === "try" ? "Starting it…" : "Try it"}</button>
        <button className="primary" disabled={!f.name.trim() || !f.program.trim() || !!running} onClick={() => act("save")}>
          {running === "save" ? "Saving…" : f.id ? "Save" : "Add"}
        </button>
      </div>
    </section>
  );
}

// A download under way, as the program tells it.
interface AgentDownload { name: string; came: number; size: number | null }

// "1.2 of 4.0 MB" (or kB, by the whole size), or "1.2 MB" where the server
// gave no size.
export const downloadedText = (d: { came: number; size: number | null }) => {
  const whole = d.size ?? d.came;
  const [scale, unit] = whole >= 1e6 ? [1e6, "MB"] : [1e3, "kB"];
  const n = (bytes: number) => (bytes / scale).toFixed(whole / scale < 10 ? 1 : 0);
  return d.size ? `${n(d.came)} of ${n(d.size)} ${unit}` : `${n(d.came)} ${unit}`;
};

export function AgentsDialog({ focus, onClose }: { focus: string | null; onClose: () => void }) {
  const app = useApp();
  const { backend } = app;
  const [listing, setListing] = useState<RegistryListing | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [fetching, setFetching] = useState(false);
  const [added, setAdded] = useState<AddedAgent[]>([]);
  const [action, setAction] = useState<string | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [probes, setProbes] = useState<Record<string, AgentProbe>>({});
  const [removing, setRemoving] = useState<AddedAgent | null>(null);
  const [form, setForm] = useState<FormState | null>(null);
  const [words, setWords] = useState("");
  const [filter, setFilter] = useState<RegistryFilter>("all");
  const [shown, setShown] = useState(PAGE);
  const focused = useRef<HTMLLIElement>(null);
  const focusedAdded = useRef<HTMLLIElement>(null);
  // What an agent's buttons open stands in its entry, below the buttons or
  // pushing them down: at the foot of a long list it would open out of sight.
  const asking = useRef<HTMLDivElement>(null);
  const answered = useRef<HTMLLIElement>(null);
  const [answeredId, setAnsweredId] = useState<string | null>(null);
  // The main view's place, kept while the own-agent form stands in for it.
  const placeBeforeForm = useRef(0);

  const readRegistry = (refresh: boolean) => {
    setFetching(true);
    setListError(null);
    return backend.call<RegistryListing>("agent_registry", { refresh }).then(setListing, (e) => setListError(clean(e))).finally(() => setFetching(false));
  };
  const readAdded = () => backend.call<AddedAgent[]>("added_agents").then(setAdded, (e) => setListError(clean(e)));
  useEffect(() => { void readRegistry(false); void readAdded(); }, []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => { focused.current?.scrollIntoView({ block: "nearest" }); }, [listing]);
  useEffect(() => { (asking.current?.closest("li") ?? asking.current)?.scrollIntoView?.({ block: "nearest" }); }, [removing]);
  const answer = answeredId ? probes[answeredId] ?? errors[`try:${answeredId}`] : undefined;
  useEffect(() => { answered.current?.scrollIntoView?.({ block: "nearest" }); }, [answer]);
  // Opened at an agent of the user's: its entry, once the list is read.
  useEffect(() => { focusedAdded.current?.scrollIntoView?.({ block: "nearest" }); }, [added]);
  const scroller = () => document.querySelector<HTMLElement>(".agents-dialog");
  const openForm = (f: FormState) => {
    placeBeforeForm.current = scroller()?.scrollTop ?? 0;
    setForm(f);
  };
  const closeForm = () => setForm(null);
  useLayoutEffect(() => {
    const el = scroller();
    if (!form && el) el.scrollTop = placeBeforeForm.current;
  }, [form]);

  const records = Object.values(app.sessions) as (SessionRecord | null | undefined)[];
  const offered = records.map((r) => r?.agents as AgentChoice[] | undefined);
  const builtIns = builtInAgents(offered, listing);
  const nodeMissing = builtIns.filter((a) => !a.available && (a.note ?? "").startsWith("Needs Node.js"));
  // Opened at a built-in agent that cannot start: its card, whose note says
  // why (or the Node.js card that holds that note), is what the dialog shows
  // and reads first.
  const focusedBuiltIn = useRef<HTMLLIElement>(null);
  const builtInShown = useRef(false);
  const focusBuiltIn = builtIns.find((a) => a.id === focus);
  useEffect(() => {
    const card = focusedBuiltIn.current;
    if (builtInShown.current || !card) return;
    builtInShown.current = true;
    card.focus({ preventScroll: true });
    const note = focusBuiltIn && nodeMissing.includes(focusBuiltIn) ? card.closest("section")?.querySelector(".needs-card") : card;
    (note ?? card).scrollIntoView?.({ block: "nearest" });
  });
  const openUrl = (url: string) => { if (backend.offers("open_url")) void app.errors.guard(() => backend.call("open_url", { url })); };

  const changed = (choices: AgentChoice[]) => {
    app.setAgentChoices(choices);
    void readAdded();
    if (listing) void readRegistry(false);
  };
  const run = (key: string, work: () => Promise<void>) => {
    setAction(key);
    setErrors((m) => { const n = { ...m }; delete n[key]; return n; });
    work().catch((e) => setErrors((m) => ({ ...m, [key]: clean(e) }))).finally(() => setAction(null));
  };
  const add = (id: string) => run(`add:${id}`, async () => changed(await backend.call<AgentChoice[]>("add_agent", { id })));
  // How far the download of the agent being added got, read while it runs.
  const adding = action?.startsWith("add:") ? listing?.agents.find((r) => `add:${r.id}` === action) ?? null : null;
  const [came, setCame] = useState<AgentDownload | null>(null);
  useEffect(() => {
    setCame(null);
    if (!adding || adding.runs !== "download" || !backend.offers("agent_downloads")) return;
    let live = true;
    const read = () => backend.call<AgentDownload[]>("agent_downloads").then((list) => { if (live) setCame(list.find((d) => d.name === adding.name) ?? null); }, () => {});
    const timer = setInterval(read, 500);
    void read();
    return () => { live = false; clearInterval(timer); };
  }, [adding?.id]); // eslint-disable-line react-hooks/exhaustive-deps
  const downloading = (verb: string) => came && came.came > 0 ? `${verb}… ${downloadedText(came)}` : `${verb}…`;
  const tryIt = (a: AddedAgent) => run(`try:${a.id}`, async () => {
    setAnsweredId(a.id);
    setProbes((m) => { const n = { ...m }; delete n[a.id]; return n; });
    const p = await backend.call<AgentProbe>("try_agent", { id: a.id, agent: null });
    setProbes((m) => ({ ...m, [a.id]: p }));
  });
  const remove = (a: AddedAgent) => run(`remove:${a.id}`, async () => {
    changed(await backend.call<AgentChoice[]>("remove_agent", { id: a.id }));
    setRemoving(null);
  });

  const agents = listing?.agents ?? [];
  // The built-in agents "Your agents" shows, once a session record says which.
  const offeredIds = offered.some((l) => l && l.length) ? builtIns.map((a) => a.id).join(" ") : null;
  const here = useMemo(() => (offeredIds === null ? null : offeredIds.split(" ").filter(Boolean)), [offeredIds]);
  const list = useMemo(() => registryList(agents, words, filter, focus, here), [agents, words, filter, focus, here]);
  const counts = useMemo(() => filterCounts(agents, here), [agents, here]);
  const byId = new Map(agents.map((a) => [a.id, a]));
  const when = (l: RegistryListing) => l.source === "live" ? "fetched just now" : l.source === "saved" && l.fetchedMs ? `as fetched ${timeText(l.fetchedMs)}`
    : l.source === "file" ? "from the list your IT set up" : "as it was when this Corvane was made";

  const addedEntry = (a: AddedAgent): ReactNode => {
    const listed = byId.get(a.id);
    const update = a.source === "registry" && listed && listed.version !== a.registryVersion ? listed.version : null;
    const key = (k: string) => `${k}:${a.id}`;
    return (
      <li key={a.id} ref={a.id === answeredId ? answered : a.id === focus ? focusedAdded : undefined} className="added-agent">
        <div className="row"><AgentIcon name={a.name} icon={listed?.icon} /> <b>{a.name}</b> <span className="muted small">{a.source === "own" ? "your own" : `from the ACP Registry, ${a.registryVersion}`}</span></div>
        <div className="small manage-path">{a.command}</div>
        <div className="small muted">In other editors: <code>corvane-acp {a.id}</code></div>
        {a.needs ? <NeedsCard needs={a.needs} agent={a.name} onOpen={openUrl} /> : a.note ? <div className={`small ${a.available ? "muted" : "warn"}`}><NoteText note={a.note} /></div> : null}
        {errors[key("try")] ? <Failure title={`${a.name} did not answer`} text={errors[key("try")]} /> : null}
        {errors[key("add")] ? <div className="error-line">{errors[key("add")]}</div> : null}
        {errors[key("remove")] ? <div className="error-line">{errors[key("remove")]}</div> : null}
        {probes[a.id] ? <ProbeCard probe={probes[a.id]} /> : null}
        <div className="row">
          {update ? <button className="small" disabled={!!action} onClick={() => add(a.id)}>{action === key("add") ? downloading("Updating") : `Update to ${update}`}</button> : null}
          <button className="small" disabled={!!action || !a.available} onClick={() => tryIt(a)}>{action === key("try") ? "Starting…" : "Try it"}</button>
          {a.source === "own" ? <button className="small" disabled={!!action} onClick={() => openForm({ id: a.id, name: a.name, program: a.program ?? "", args: argsText(a.args), env: envText(a.env) })}>Change…</button> : null}
          <button className="small" disabled={!!action} onClick={() => setRemoving(a)}>Remove…</button>
        </div>
        {removing?.id === a.id ? (
          <div ref={asking} className="card-note" role="alertdialog" aria-label={`Remove ${a.name}`}>
            Remove {a.name}? Streams that use it ask for another agent at their next prompt.
            <div className="row">
              <button className="small" onClick={() => setRemoving(null)}>Keep</button>
              <button className="small danger" disabled={!!action} onClick={() => remove(a)}>Remove</button>
            </div>
          </div>
        ) : null}
      </li>
    );
  };

  const registryEntry = (r: RegistryListing["agents"][number]) => {
    const host = downloadHost(r.command);
    const runs = r.runs === null ? "Nothing of it runs on this computer."
      : r.runs === "download" ? (r.checksum ? `Downloads from ${host}, checked against the checksum the registry lists.` : `Downloads from ${host}. The registry lists no checksum, so later downloads must match the first.`)
        : `Runs with ${r.runs}: ${r.command}`;
    const key = `add:${r.id}`;
    let act: ReactNode;
    if (r.builtIn) act = <span className="tag">Built in</span>;
    else if (r.addedVersion === r.version) act = <span className="tag">Added</span>;
    else {
      act = (
        <button className={r.addedVersion ? "small" : "small primary"} disabled={!r.runs || !!r.needs || !!action}
          title={r.needs ? "Install what it needs first" : undefined} onClick={() => add(r.id)}>
          {action === key ? (r.runs === "download" ? downloading("Downloading") : "Adding…") : r.addedVersion ? `Update to ${r.version}` : "Add"}
        </button>
      );
    }
    return (
      <li key={r.id} ref={r.id === focus ? focused : undefined} className={`registry-agent${r.id === focus ? " focus" : ""}`}>
        <div className="row"><AgentIcon name={r.name} icon={r.icon} /> <b>{r.name}</b> <span className="muted small">{r.version}</span><span className="grow" />{act}</div>
        {r.description ? <div className="small">{r.description}</div> : null}
        <div className="small muted">
          {[r.authors.join(", "), r.license].filter(Boolean).join(" · ")}
          {r.website ? <> <a href={r.website} onClick={(e) => { e.preventDefault(); openUrl(r.website!); }}>Website</a></> : null}
        </div>
        <div className="small muted registry-runs" title={r.command ?? undefined}>{runs}</div>
        {r.needs && !r.builtIn ? <NeedsCard needs={r.needs} agent={r.name} onOpen={openUrl} /> : null}
        {errors[key] ? <Failure title={`${r.name} could not be added`} text={errors[key]} /> : null}
      </li>
    );
  };

  // A filter chosen near the dialog's fold brings what it lists up with it.
  // Once the list is drawn, as it is only then as long as it will be.
  const tabs = useRef<HTMLDivElement>(null);
  const chose = useRef(false);
  useLayoutEffect(() => {
    if (chose.current) tabs.current?.scrollIntoView?.({ block: "start" });
    chose.current = false;
  }, [filter]);
  const tab = (k: RegistryFilter, label: string) => (
    <button key={k} role="tab" aria-selected={filter === k} className={`tab${filter === k ? " active" : ""}`}
      onClick={() => { chose.current = true; setFilter(k); setShown(PAGE); }}>
      {label} <span className="count">{counts[k]}</span>
    </button>
  );

  return (
    <Modal title="Agents" cls="manage agents-dialog" onClose={() => { if (form) closeForm(); else onClose(); }}>
      {form ? (
        <OwnAgentForm start={form} onCancel={closeForm} onDone={(choices) => { closeForm(); changed(choices); }} />
      ) : (
        <>
          <p className="small">Corvane works with any coding agent that speaks the Agent Client Protocol (ACP). Each stream picks its agent in the Agent list above the prompt; switching starts the new one with the stream's history.</p>
          <section aria-label="Your agents">
            <h3>Your agents</h3>
            {onlyTestAgent(offered) ? <p className="small notice test-agent-only" role="note">{TEST_AGENT_ONLY_NOTE}</p> : null}
            <ul className="agent-list">
              {builtIns.map((a) => (
                <li key={a.id} className="built-in-agent" {...(a.id === focus ? { ref: focusedBuiltIn, tabIndex: -1 } : {})}>
                  <div className="row"><AgentIcon name={a.name} icon={agents.find((r) => r.builtIn === a.id)?.icon} /> <b>{a.name}</b> <span className="muted small">built in</span></div>
                  {a.note && !nodeMissing.includes(a) ? <div className={`small ${a.available ? "muted" : "warn"}`}><NoteText note={a.note} /></div> : null}
                </li>
              ))}
              {added.map(addedEntry)}
            </ul>
            {nodeMissing.length ? <NeedsCard needs="node" onOpen={openUrl} /> : null}
            <button className="small" onClick={() => openForm({ id: null, name: "", program: "", args: "", env: "" })}>Add your own…</button>
          </section>
          <section className="registry" aria-label="More from the ACP Registry">
            <h3>More from the ACP Registry</h3>
            {listing?.problem && listing.source !== "live" ? (
              <div className="card-note warn">
                <b>The ACP Registry is out of reach</b>
                <p className="small">{listing.source === "saved" && listing.fetchedMs ? `This is its list as fetched ${timeText(listing.fetchedMs)}. ` : "This is its list as it was when this Corvane was made. "}
                  Agents that download need the network too when you add them; agents that run with npx or uvx download on their first start.</p>
                <details><summary>What went wrong</summary><pre className="failure-text">{listing.problem}</pre></details>
              </div>
            ) : null}
            {listError ? <div className="error-line" role="alert">{listError}</div> : null}
            <input type="search" placeholder="Find an agent by name, maker or what it does" aria-label="Find an agent" value={words}
              onChange={(e) => { setWords(e.target.value); setShown(PAGE); }} />
            <div ref={tabs} className="tabs" role="tablist" aria-label="Show">{tab("all", "All")}{tab("here", "Run here")}{tab("yours", "Yours")}</div>
            {listing ? (
              <div className="small muted source-line">
                {count(listing.agents.length, "agent")} in the <a href={REGISTRY_PAGE} onClick={(e) => { e.preventDefault(); openUrl(REGISTRY_PAGE); }}>ACP Registry</a>, {when(listing)}.{" "}
                <button className="link small" disabled={fetching} onClick={() => void readRegistry(true)}>{fetching ? "Fetching…" : "Fetch again"}</button>
              </div>
            ) : listError ? null : <div className="muted small">Looking…</div>}
            {listing && !list.length ? <div className="muted small no-agents">{noAgentsText(words, filter, onlyTestAgent(offered))}</div> : null}
            <ul className="registry-list" aria-label="ACP Registry">{list.slice(0, shown).map(registryEntry)}</ul>
            {list.length > shown ? (
              <button className="small" onClick={() => setShown((n) => n + PAGE)}>Show {Math.min(PAGE, list.length - shown)} more of {list.length}</button>
            ) : null}
          </section>
          <div className="dialog-actions"><button data-page onClick={onClose}>Close</button></div>
        </>
      )}
    </Modal>
  );
}
