// The guide's story, as the demo plays it: Mira plans the queue gauge, builds
// it in the next step (a wrong turn folded on the way), Tomas reviews it, the
// team's checks pass and it lands. What the main stream holds, how its review,
// checks, landing and queue stand, and the checkout's files all follow the
// stage; the team server lists the main stream from the review on, beside
// four streams of the other people.
import type { RemoteStream } from "../lib/sidebar";
import { demoFiles, patchOf, STAGES, type DemoOptions, type DemoStream, type DemoWorld, type FileSet, type Stage } from "./world";
import { agentRun, EXPLORE_RESULT, finish } from "./runs";
import {
  browseOver, commitRow, onBranch, PEOPLE, playBack, sampleCommits, sampleSteps, settle, stream, TEAM_SERVER, withHistory, Writer,
} from "./scenarios";

const HOME = "/home/mira/projects";
const REPO = `${HOME}/gauge`;
const HOUR = 3600_000;
const HEAD = "9fceb02d0ae598e95dc970b74767f19372d61af8";

// The story's code: the header before, the gauge after its first turn, and
// both after the turn that makes it amber.
const HEADER_BEFORE = `import { Title } from "./title";

export function Header({ queue }: { queue: string[] }) {
  return (
    <header className="header">
      <Title />
    </header>
  );
}
`;
const HEADER_AFTER = `import { Gauge } from "./gauge";
import { Title } from "./title";

export function Header({ queue }: { queue: string[] }) {
  return (
    <header className="header">
      <Title />
      <Gauge length={queue.length} />
    </header>
  );
}
`;
const GAUGE_FIRST = `// The merge queue's length, as a gauge at the right of the header.
export function Gauge({ length }: { length: number }) {
  return (
    <span className="gauge" title={\`\${length} in the queue\`}>
      {length}
    </span>
  );
}
`;
const GAUGE_AMBER = `// The merge queue's length, as a gauge at the right of the header; it
// turns amber once more than ten streams wait.
import { theme } from "./theme";

export const FULL = 10;

export function Gauge({ length }: { length: number }) {
  const full = length > FULL;
  return (
    <span className={full ? "gauge full" : "gauge"} style={{ color: full ? theme.warning : undefined }}
      title={\`\${length} in the queue\`}>
      {length}
    </span>
  );
}
`;
const GAUGE_TEST = `import { render } from "@testing-library/react";
import { Gauge } from "./gauge";

test("an empty queue reads 0", () => {
  expect(render(<Gauge length={0} />).container.textContent).toBe("0");
});

test("eleven entries turn the gauge amber", () => {
  const { container } = render(<Gauge length={11} />);
  expect(container.querySelector(".gauge.full")).not.toBeNull();
});
`;
const THEME = `export const theme = {\n  accent: "#0e7c77",\n  warning: "#c27c0e",\n  muted: "#5c6b70",\n};\n`;

// The files each turn leaves: before the build, after it, after the amber turn.
const AT_START: Record<string, string> = { "src/header.tsx": HEADER_BEFORE, "src/theme.ts": THEME };
const AFTER_BUILD: Record<string, string> = { ...AT_START, "src/header.tsx": HEADER_AFTER, "src/gauge.tsx": GAUGE_FIRST };
const AFTER_AMBER: Record<string, string> = { ...AFTER_BUILD, "src/gauge.tsx": GAUGE_AMBER, "src/gauge.test.tsx": GAUGE_TEST };

const LESSON = "The accent is the gauge's own colour, so a full queue did not stand out; the theme's warning colour does.";

export function seedGuide(w: DemoWorld, o: DemoOptions) {
  const second = o.as === PEOPLE[1].handle;
  const me = second ? PEOPLE[1] : PEOPLE[0];
  const author = PEOPLE[0].handle;
  const reviewer = PEOPLE[1].handle;
  w.setUser(me.handle);
  const at = (s: Stage) => STAGES.indexOf(o.stage) >= STAGES.indexOf(s);
  const project = w.openWorkspace(REPO);
  project.name = "gauge";

  if (!second) {
    if (!at("turn")) {
      const asks = stream(w, "Gauge colours", null);
      const aw = new Writer(w, asks, HOUR);
      const turn = aw.turn("Which colours should the gauge use?", "Two things decide it; I posted them as questions.", { author });
      aw.add("agent_question", { turn, author, data: { op: "posted", questions: [
        { id: "q1", text: "Should the gauge follow the theme's accent colour?", choices: ["Yes", "No"], context: null },
        { id: "q2", text: "Above how many entries should it warn?", choices: ["5", "10", "20"], context: "The queue rarely holds more than 8." },
      ] } });
      settle(asks);
    }
  }
  let main: DemoStream | null = null;
  let plan: DemoStream | null = null;
  if (at("turn")) {
    if (!second) {
      plan = stream(w, "Plan the queue gauge", REPO, { branch: "queue-gauge", target: "origin/main", earlier: true });
      new Writer(w, plan, 8 * HOUR).turn("plan a gauge that shows the merge queue's length in the header",
        "The plan is agreed: read the length where the queue keeps it, draw it at the right of the header, test an empty and a full queue.", { author });
      settle(plan);
    }
    main = stream(w, "Queue gauge", REPO, { branch: "queue-gauge", target: "origin/main", own: !second, landed: at("landed"),
      review: second && !at("approved") ? "needs_you" : at("approved") ? "approved" : null, continues: plan?.summary.id ?? null });
    if (plan) {
      const steps = [plan.summary.id, main.summary.id];
      plan.summary.steps = steps;
      main.summary.steps = steps;
    }
    const mw = new Writer(w, main, 5 * HOUR);
    if (plan) {
      mw.add("stream_origin", { author, text: plan.summary.title, detail: "What “Plan the queue gauge” did and decided: the gauge reads the queue's length where the queue keeps it, sits at the right of the header, and is tested with an empty and a full queue.", data: { fromStream: plan.summary.id } });
    }
    mw.turn("Build the gauge as the plan says.", "The gauge reads the queue's length and sits at the right of the header. Its tests cover an empty and a full queue.",
      { id: "build", author, tools: ["Read src/header.tsx", "Agent: Explore", "Write src/gauge.tsx", "Write src/header.tsx", "Run npm test"], files: ["A  src/gauge.tsx", "M  src/header.tsx"], thought: "The header has a free slot on the right." });
    const accent = mw.turn("Colour the gauge with the theme's accent above ten entries.", "Above ten entries the gauge takes the accent colour.",
      { id: "accent", author, tools: ["Write src/gauge.tsx"], files: ["M  src/gauge.tsx"] });
    mw.turn("The accent is the gauge's own colour, so nothing stands out. Turn it amber above ten entries, with the theme's warning colour.", "Above ten entries the gauge turns amber, with the theme's warning colour; a test covers eleven.",
      { id: "amber", author, tools: ["Read src/theme.ts", "Write src/gauge.tsx", "Write src/gauge.test.tsx", "Run npm test"], files: ["M  src/gauge.tsx", "A  src/gauge.test.tsx"], thought: "The theme has a warning colour already." });
    mw.add("detour", { author, text: "Folded a turn as a detour", detail: LESSON, data: { detourId: "detour-accent", op: "fold", turns: [accent], by: author } });
    if (at("review")) {
      mw.add("chat", { text: "Ready for a look, Tomas.", author });
      checkTurn(mw, author);
    }
    if (at("approved")) {
      mw.add("review", { author: reviewer, text: "Approved", detail: "Reads well; the amber test is what I would have asked for.", data: { verdict: "approve", head: HEAD } });
      mw.add("chat", { text: "Approved: reads well.", author: reviewer });
      main.extra.reviews = [{ verdict: "approve", current: true, onServer: true, note: "Reads well; the amber test is what I would have asked for.", head: HEAD, atMs: Date.now() - HOUR, by: reviewer }];
    }
    if (at("landed")) mw.add("commit_observed", { author, text: "Landed", detail: "origin/main", data: { relation: "merged", sha: HEAD, subject: "Queue gauge" } });
    const started = Date.now() - 3 * 60_000;
    main.runs = [{ ...finish(agentRun({ startedMs: started - 2 * HOUR, name: "Explore" }), started - 2 * HOUR + 90_000, EXPLORE_RESULT), turn: "build",
      turnPrompt: "Build the gauge as the plan says." }];
    settle(main);
    if (o.play) playBack(w, main, o.play);
  }
  if (!second) {
    const landed = stream(w, "Fix the build badge", REPO, { branch: "badge", target: "origin/main", landed: true });
    new Writer(w, landed, 72 * HOUR).turn("The build badge shows the wrong branch; fix it.", "The badge reads main's status now.", { author, tools: ["Write README.md"], files: ["M  README.md"] });
    settle(landed);
  }
  onBranch(w, REPO, "queue-gauge");
  withHistory(w);
  checkout(w, at);
  if (main) {
    review(w, main, o.stage);
    diffs(w, main);
  }
  offered(w);
  if (!o.signedOut) {
    w.ops.sync_status = () => ({ state: "online", server: TEAM_SERVER, streams: 5 });
    w.ops.current_account = () => ({ id: `acct-${me.handle}`, email: me.email, handle: me.handle, name: me.name, admin: !second });
    team(w, main, at);
  }
}

// The team's rules, checked by the agent in a turn of their own.
function checkTurn(mw: Writer, author: string) {
  const turn = "rules";
  mw.add("turn_start", { turn, text: "echo agent", author, detail: "check" });
  mw.add("prompt", { turn, author, text: "Check the branch against the team's rules (the team-rules skill), and report.", data: { check: "rules" } });
  mw.add("tool_call", { turn, author, data: { callId: "rules-c0", title: "Read .corvane/skills/team-rules/SKILL.md", kind: "read" } }, 1200);
  mw.add("tool_result", { turn, author, data: { callId: "rules-c0", status: "completed", output: "" } }, 800);
  mw.add("tool_call", { turn, author, data: { callId: "rules-c1", title: "Run npm run lint", kind: "execute" } }, 1200);
  mw.add("tool_result", { turn, author, data: { callId: "rules-c1", status: "completed", output: "ok: no problems" } }, 800);
  mw.add("agent_message", { turn, author, text: "**rules: pass.** The gauge has a test for each end, its colour comes from the theme, and the header keeps its layout. Nothing to fix." }, 3000);
  mw.add("turn_end", { turn, author, data: { stopReason: "end_turn", error: null, skipped: [] } }, 300);
  mw.add("gate_result", { turn, author, detail: "Follows the team's rules; nothing to fix.", data: { check: "rules", verdict: "pass", head: HEAD, needsAuthor: false } }, 200);
}

// The checkout: the two turns' files uncommitted while the story is at its
// turns, then committed and pushed; the checkout's diff reads them.
function checkout(w: DemoWorld, at: (s: Stage) => boolean) {
  const committed = at("review");
  const set: FileSet = committed
    ? { base: AFTER_AMBER, start: AFTER_AMBER, submodule: false }
    : at("turn") ? { base: AT_START, start: AFTER_AMBER, submodule: false } : { base: AT_START, start: AT_START, submodule: false };
  Object.assign(w.ops, demoFiles(set).ops);
  const commits = committed ? [commitRow(2001, "Turn the gauge amber above ten entries"), commitRow(2000, "Build the queue gauge")] : [];
  const plain = w.ops.workspace_status;
  w.ops.workspace_status = (args) => {
    const st = plain(args);
    if (args.workspace !== REPO) return st;
    const files = committed ? [] : at("turn") ? [
      { path: "src/gauge.test.tsx", origPath: null, staged: ".", unstaged: "?", submodule: false },
      { path: "src/gauge.tsx", origPath: null, staged: ".", unstaged: "?", submodule: false },
      { path: "src/header.tsx", origPath: null, staged: ".", unstaged: "M", submodule: false, ...counted(HEADER_BEFORE, HEADER_AFTER) },
    ] : [];
    return { ...st, files, ahead: 0, behind: 0, targetAhead: commits.length, targetBehind: 0,
      upstream: committed ? "origin/queue-gauge" : null, head: committed ? HEAD : st.head };
  };
  w.ops.branch_commits = () => ({ target: "origin/main", commits, onRemote: commits.map((c) => c.sha) });
}

// A changed file's line counts, as the program's status gives them.
function counted(before: string, after: string) {
  const { additions, deletions } = patchOf(before, after);
  return { additions, deletions };
}

// The story's diffs: a turn's own files, or the whole branch.
function diffs(w: DemoWorld, main: DemoStream) {
  const { keep } = demoFiles({ base: {}, start: {}, submodule: false });
  const entry = (path: string, before: string | null, after: string | null) => {
    const { patch, additions, deletions } = patchOf(before, after);
    return {
      path, oldPath: null, op: before === null ? "A" : after === null ? "D" : "M", source: null, binary: false, patch, additions, deletions,
      truncated: false, patchLines: patch.split("\n").length - 1, submodule: null, uncommitted: false, pointer: false,
      newBlob: after === null ? null : keep(after), oldBlob: before === null ? null : keep(before),
    };
  };
  const between = (a: Record<string, string>, b: Record<string, string>, to: string) => {
    const paths = [...new Set([...Object.keys(a), ...Object.keys(b)])].filter((p) => a[p] !== b[p]).sort();
    return { from: "origin/main", to, files: paths.map((p) => entry(p, a[p] ?? null, b[p] ?? null)), note: null, submodules: [] };
  };
  const plain = w.ops.stream_diff;
  w.ops.stream_diff = (args) => {
    if (args.stream !== main.summary.id) return plain(args);
    if (args.turn === "build") return between(AT_START, AFTER_BUILD, "build");
    if (args.turn === "amber") return between(AFTER_BUILD, AFTER_AMBER, "amber");
    if (args.turn === "accent") return between(AFTER_BUILD, { ...AFTER_BUILD, "src/gauge.tsx": GAUGE_FIRST.replace("className=\"gauge\"", "className=\"gauge\" style={{ color: theme.accent }}") }, "accent");
    // A turn that changed nothing (the check's) shows nothing.
    if (args.turn) return between(AFTER_AMBER, AFTER_AMBER, String(args.turn));
    return between(AT_START, AFTER_AMBER, "queue-gauge");
  };
  w.ops.why_line = ({ stream: id, path }) => {
    if (id !== main.summary.id) return null;
    const turn = String(path).endsWith("gauge.test.tsx") || String(path).endsWith("gauge.tsx") ? "amber" : "build";
    const prompt = main.events.find((e) => e.kind === "prompt" && e.turn === turn);
    return prompt ? { turn, prompt: prompt.text, author: prompt.author, wallMs: prompt.wallMs, reason: turn === "amber"
      ? "The turn asked for amber above ten entries, in the theme's warning colour; the accent did not stand out (see the detour before it)."
      : "The plan puts the gauge at the right of the header." } : null;
  };
  // The steps and commits carry the story's own diff of each turn.
  const turnDiff = (id: string, turn: string | null, diff: unknown) => (id === main.summary.id && turn ? w.ops.stream_diff({ stream: id, turn }) : diff);
  w.ops.stream_steps = ({ stream: id }) => {
    const s = w.streams.get(id);
    return s?.summary.repo ? sampleSteps(s).map((st) => ({ ...st, diff: turnDiff(id, st.turn, st.diff) })) : [];
  };
  w.ops.stream_commits = ({ stream: id }) => {
    const s = w.streams.get(id);
    if (!s?.summary.repo) return [];
    const kept = sampleSteps(s).filter((st) => !st.undone);
    return sampleCommits(s).map((c, i) => ({ ...c, diff: turnDiff(id, kept[i]?.turn ?? null, c.diff) }));
  };
}

// The main stream's review, checks, landing and queue by the stage.
function review(w: DemoWorld, main: DemoStream, stage: Stage) {
  const at = (s: Stage) => STAGES.indexOf(stage) >= STAGES.indexOf(s);
  const plainStatus = w.ops.review_status;
  const status = (args: any) => {
    const st = plainStatus(args);
    if (args.stream !== main.summary.id || !at("review")) return st;
    const now = Date.now();
    const build = at("approved")
      ? { name: "build", skill: null, run: "review", required: true, fix: false, state: "pass", summary: "Built and tested: 16 passed.", url: null, atMs: now - 40 * 60_000, recheckMs: null, turn: null, needsAuthor: false }
      : { name: "build", skill: null, run: "review", required: true, fix: false, state: "pending", summary: "Queued behind two builds.", url: null, atMs: now - 6 * 60_000, recheckMs: now + 4 * 60_000, turn: null, needsAuthor: false };
    const rules = { name: "rules", skill: "team-rules", run: "review", required: true, fix: true, state: "pass", summary: "Follows the team's rules; nothing to fix.", url: null, atMs: now - HOUR, recheckMs: null, turn: "rules", needsAuthor: false };
    const gates = st.gates.filter((g: any) => g.id !== "check:build").concat([
      { id: "check:build", label: "Check: build", state: build.state === "pass" ? "pass" : "waiting", detail: build.state === "pass" ? null : build.summary },
      { id: "check:rules", label: "Check: rules", state: "pass", detail: null },
    ]);
    const ready = gates.every((g: any) => g.state === "pass");
    const out: any = { ...st, checks: [build, rules], gates, ready, inReview: true };
    if (stage === "landing") {
      Object.assign(out, { landsByAgent: true, landSkill: "land-gauge",
        landing: { name: "land", skill: "land-gauge", run: "approved", required: true, fix: false, state: "running", summary: "Opening the pull request and waiting for its build.", url: null, atMs: now - 5 * 60_000, recheckMs: null, turn: null, needsAuthor: false } });
    }
    if (stage === "queued") {
      Object.assign(out, { usesQueue: true, queue: { state: "building", target: "origin/main", head: HEAD, candidate: "c".repeat(40), base: "b".repeat(40), after: null, branch: "corvane/queue/queue-gauge", atMs: now - 8 * 60_000 } });
    }
    if (at("landed")) Object.assign(out, { ready: true });
    return out;
  };
  w.ops.review_status = status;
  w.ops.queue_listing = ({ stream: id }) => (id === main.summary.id && stage === "queued" ? { entries: [
    { stream: "5f0c2a9e-1b7d-4c3e-9a61-0d2f7e8b4c11", state: "green", title: "Faster CSV export", ownerHandle: "ines", worker: "kofi" },
    { stream: main.summary.id, state: "building", title: main.summary.title, ownerHandle: "mira", worker: "mira" },
  ] } : { entries: [] });
  if (stage === "review" && main.summary.own) {
    // Landing is handed over while the review is under way.
    main.extra.landIntent = { state: "on", target: "origin/main", reason: null, sinceMs: Date.now() - 20 * 60_000, switchAfter: true };
    main.summary.landWhenReady = true;
  }
}

// What the guide's screens need that the plain demo leaves out.
function offered(w: DemoWorld) {
  w.ops.app_version = () => "1.1.0";
  w.ops.relay_path_of = () => "/opt/corvane/corvane-acp";
  w.ops.queue_help = () => ({ on: false, builds: 0 });
  for (const op of ["app_version", "relay_path_of", "queue_help", "why_line", "stream_steps", "stream_commits", "stream_architecture_crap", "checkout_architecture_crap"]) w.offered.add(op);
}

// The team server: the main stream from its review on, and four streams of
// the other people.
function team(w: DemoWorld, main: DemoStream | null, at: (s: Stage) => boolean) {
  const now = Date.now();
  const others: RemoteStream[] = [
    { id: "5f0c2a9e-1b7d-4c3e-9a61-0d2f7e8b4c11", title: "Faster CSV export", project: "path:" + REPO, owner: "acct-ines", ownerHandle: "ines", members: [],
      review: null, visibility: "team", landed: false, branch: "csv-speed", target: "origin/main", head: 42, updatedMs: now - 2 * HOUR },
    { id: "8a3e6d14-72b5-4f0a-b8c9-3e1d5a7f9b22", title: "Queue length API", project: "path:" + REPO, owner: "acct-kofi", ownerHandle: "kofi", members: [],
      review: null, visibility: "team", landed: false, branch: "queue-api", target: "origin/main", head: 18, updatedMs: now - 5 * HOUR },
    { id: "c41b7e2d-9f3a-4d68-a5e0-6b2c8d1f7a33", title: "Old export format", project: "path:" + REPO, owner: "acct-ines", ownerHandle: "ines", members: [],
      review: null, visibility: "team", landed: true, branch: "export-v1", target: "origin/main", head: 120, updatedMs: now - 50 * HOUR },
    { id: "2b9d4f61-0c3a-4e87-9d15-7a6e2c8b0f44", title: "Theme tokens for charts", project: "path:" + REPO, owner: "acct-tomas", ownerHandle: "tomas", members: [],
      review: null, visibility: "team", landed: true, branch: "chart-tokens", target: "origin/main", head: 64, updatedMs: now - 30 * HOUR },
  ];
  const listed = (): RemoteStream[] => [
    ...(main && at("review") ? [{
      id: main.summary.id, title: main.summary.title, project: main.summary.project, owner: "acct-mira", ownerHandle: "mira",
      members: ["acct-tomas"], review: main.summary.review, visibility: "private", landed: main.summary.landed, branch: main.summary.branch,
      target: main.summary.target, head: main.summary.eventCount, updatedMs: main.summary.updatedMs,
    } as RemoteStream] : []),
    ...others,
  ];
  w.ops.remote_streams = () => listed();
  // The team's people, for the reviewers dialog's picker.
  w.ops.team_accounts = ({ query }) => {
    const words = String(query?.query ?? "").toLowerCase();
    const ids: string[] = query?.ids ?? [];
    const accounts = PEOPLE.map((p, i) => ({ id: `acct-${p.handle}`, email: p.email, handle: p.handle, name: p.name, admin: i === 0 }))
      .filter((a) => (!ids.length || ids.includes(a.id)) && (!words || `${a.name} ${a.handle} ${a.email}`.toLowerCase().includes(words)));
    return { accounts, total: accounts.length };
  };
  w.offered.add("team_accounts");
  w.ops.browse_streams = browseOver(listed);
}
