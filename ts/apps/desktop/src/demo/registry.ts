// The demo's ACP Registry: 41 made-up agents, three of them the built-in
// ones, most running with npx, some downloaded, a few with nothing for
// this computer. Deterministic, so the demo's tests can count them.
import type { AddedAgent, AgentProbe, RegistryAgent, RegistryListing } from "../lib/agents";

const MAKERS = ["Acme Labs", "Northwind", "Blue Heron", "Quartz Works", "Lumen"];
const KINDS = ["coder", "reviewer", "planner", "tester", "pilot", "scribe", "helper"];

export function demoRegistry(added: AddedAgent[]): RegistryListing {
  const agents: RegistryAgent[] = [
    { id: "claude-acp", name: "Claude", builtIn: "claude" },
    { id: "codex-acp", name: "Codex", builtIn: "codex" },
    { id: "gemini", name: "Gemini", builtIn: "gemini" },
  ].map((b) => base(b.id, b.name, { builtIn: b.builtIn, runs: "npx", command: `npx -y ${b.id}` }));
  for (let i = 0; agents.length < 41; i++) {
    const name = `${MAKERS[i % MAKERS.length].split(" ")[0]} ${KINDS[i % KINDS.length]} ${Math.floor(i / KINDS.length) + 1}`;
    const id = name.toLowerCase().replace(/\s+/g, "-");
    const kind = i % 6;
    agents.push(base(id, name, {
      authors: [MAKERS[i % MAKERS.length]],
      description: `A ${KINDS[i % KINDS.length]} agent that speaks ACP.`,
      license: i % 2 ? "MIT" : "Apache-2.0",
      runs: kind === 5 ? null : kind === 4 ? "download" : kind === 3 ? "uvx" : "npx",
      command: kind === 5 ? null : kind === 4 ? `https://downloads.example/${id}.tar.gz` : `${kind === 3 ? "uvx" : "npx -y"} ${id}`,
      checksum: kind === 4 && i % 12 !== 4,
    }));
  }
  for (const a of agents) a.addedVersion = added.find((x) => x.id === a.id)?.registryVersion ?? null;
  return { version: "1", source: "built-in", fetchedMs: null, problem: null, agents };
}

function base(id: string, name: string, over: Partial<RegistryAgent>): RegistryAgent {
  return {
    id, name, version: "1.0.0", description: "", authors: [], license: null, website: null, icon: null,
    builtIn: null, addedVersion: null, runs: null, checksum: false, command: null, needs: null, ...over,
  };
}

export const DEMO_PROBE: AgentProbe = { name: "echo agent", version: "1.0", resumes: false, images: true, tools: null, signIn: [], terminalSignIn: false };
