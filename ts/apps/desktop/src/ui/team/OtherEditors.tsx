// The other-editors panel: how an editor that speaks ACP runs an agent
// through corvane-acp, so that Corvane records the work. Shown by the
// account dialog.
import { useEffect, useState } from "react";
import { editorSnippet, type AddedAgent, type Editor } from "../../lib/agents";
import { useApp } from "../../state/app";

// The agents the bridge starts by name: the built-in ones, then those the
// user added, as the closing note says.
const BUILT_IN = ["claude", "codex", "gemini"];

const EDITORS: { key: Editor; tab: string; steps: string[]; file: string | null }[] = [
  { key: "zerereviv", tab: "ZerEreviv IDEs", file: "~/.zerereviv/acp.json", steps: [
    "IntelliJ IDEA, PyCharm, WebStorm, CLion and the others: open the AI Chat tool window, then its menu, then Add Custom Agent.",
    "It opens acp.json: add the agent under agent_servers, as below."] },
  { key: "zed", tab: "Zed", file: "settings.json", steps: ["Agent settings, External Agents, Add Agent, Add Custom Agent; or add it to settings.json as below."] },
  { key: "vscode", tab: "VS Code", file: "settings.json", steps: ["Install the ACP Client extension, then add the agent to your settings.json as below. The list replaces the extension's own, so copy in any of those you want to keep."] },
  { key: "neovim", tab: "Neovim", file: "init.lua", steps: ["With avante.nvim, add it to acp_providers, then pick it with :AvanteSwitchProvider."] },
  { key: "others", tab: "Others", file: null, steps: ["Xcode (Settings, Intelligence, Agents, Add an Agent), Qt Creator (Preferences, AI, ACP Servers), Emacs with agent-shell, Sublime Text and others: add an agent whose command is the path above, with the agent's name as its argument."] },
];

function CopyButton({ text, label }: { text: string; label: string }) {
  const [copied, setCopied] = useState(false);
  return <button className="small" onClick={() => void navigator.clipboard?.writeText(text).then(() => setCopied(true), () => {})}>{copied ? "Copied" : label}</button>;
}

export function OtherEditors() {
  const { backend } = useApp();
  // undefined until relay_path_of answered, null when this copy has no bridge.
  const [bridge, setBridge] = useState<string | null | undefined>(undefined);
  const [editor, setEditor] = useState<Editor>("zerereviv");
  const [agent, setAgent] = useState("claude");
  const [added, setAdded] = useState<string[]>([]);
  useEffect(() => {
    if (!backend.offers("relay_path_of")) { setBridge(null); return; }
    backend.call<string | null>("relay_path_of").then((p) => setBridge(p ?? null), () => setBridge(null));
  }, [backend]);
  useEffect(() => {
    if (!backend.offers("added_agents")) return;
    backend.call<AddedAgent[]>("added_agents").then((l) => setAdded(l.map((a) => a.id).filter((id) => !BUILT_IN.includes(id))), () => {});
  }, [backend]);
  const chosen = EDITORS.find((e) => e.key === editor)!;
  const snippet = bridge ? editorSnippet(editor, bridge, agent) : null;
  return (
    <section className="other-editors" aria-label="Other editors">
      <p className="small">Keep your editor. Most editors can run a coding agent through the Agent Client Protocol (ACP): give them corvane-acp as that agent, and it starts the real one and passes everything through, while Corvane records the work. Each prompt lands in the stream of the branch the editor's project has checked out, and the agent gets Corvane's tools there too.</p>
      {bridge === null ? (
        <p className="small muted">This copy of Corvane came without corvane-acp. The installers from your team server's page and the download page include it.</p>
      ) : null}
      {/* Every editor's steps point at the path above and the snippet below, so
          without the bridge they would point at nothing. */}
      {bridge ? (
        <>
          <div className="row"><code className="grow relay-path">{bridge}</code><CopyButton text={bridge} label="Copy path" /></div>
          <div className="tabs" role="tablist" aria-label="Editor">
            {EDITORS.map((e) => <button key={e.key} role="tab" aria-selected={editor === e.key} className={`tab${editor === e.key ? " active" : ""}`} onClick={() => setEditor(e.key)}>{e.tab}</button>)}
          </div>
          <section aria-label={`In ${chosen.tab}`}>
            {chosen.steps.map((s) => <p key={s} className="small">{s}</p>)}
            <label className="setting">Agent <select value={agent} onChange={(e) => setAgent(e.target.value)}>{[...BUILT_IN, ...added].map((a) => <option key={a}>{a}</option>)}</select></label>
            {snippet && chosen.file ? (
              <>
                <div className="row small"><span className="grow">{chosen.file}</span><CopyButton text={snippet} label="Copy" /></div>
                <pre className="failure-text">{snippet}</pre>
              </>
            ) : null}
          </section>
          <p className="small muted">The argument names the agent: <code>claude</code>, <code>codex</code>, <code>gemini</code>, or one you added under More agents. For any other ACP agent, give <code>--</code> followed by its command. Keep this app running: when it is not, <code>corvane-acp</code> keeps what happened, and the app adds it when it starts.</p>
        </>
      ) : null}
    </section>
  );
}
