// A run of tool calls drawn as one fold, with its computed summary.
import { memo, useMemo, useState } from "react";
import { isRefused, isSubagent, type ToolCall } from "../../lib/grouping";
import { editLines } from "../../lib/patch";
import { count, elapsed, oneLine } from "../../lib/time";
import { Entry, Withheld } from "./Entry";

const KIND_PARTS: Record<string, (n: number) => string> = {
  execute: (n) => `ran ${count(n, "command")}`,
  edit: (n) => `edited ${count(n, "file")}`,
  read: (n) => `read ${count(n, "file")}`,
  search: (n) => `searched ${count(n, "time")}`,
  fetch: (n) => `fetched ${count(n, "page")}`,
  delete: (n) => `deleted ${count(n, "file")}`,
  move: (n) => `moved ${count(n, "file")}`,
  think: () => "thought it through",
  other: (n) => `used ${count(n, "tool")}`,
};
// What a refused call would have done.
const ASKED_PARTS: Record<string, (n: number) => string> = {
  execute: (n) => `run ${count(n, "command")}`,
  edit: (n) => `edit ${count(n, "file")}`,
  read: (n) => `read ${count(n, "file")}`,
  search: (n) => `search ${count(n, "time")}`,
  fetch: (n) => `fetch ${count(n, "page")}`,
  delete: (n) => `delete ${count(n, "file")}`,
  move: (n) => `move ${count(n, "file")}`,
  think: () => "think it through",
  other: (n) => `use ${count(n, "tool")}`,
};

// Paths inside the checkout, shown from its top as the rest of the page
// shows them; any other text stays as it is.
export function fromTop(text: string, root: string | null): string {
  if (!root || !text) return text;
  const top = root.replace(/[\\/]+$/, "");
  if (text === top) return ".";
  const esc = top.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return text.replace(new RegExp(`(^|[\\s"'\`(=:])${esc}[\\\\/]`, "g"), "$1");
}

const PATH_KEYS = ["file_path", "path", "notebook_path"];

function callFromTop(c: ToolCall, root: string | null): ToolCall {
  if (!root) return c;
  const input = c.input && typeof c.input === "object" && !Array.isArray(c.input)
    ? Object.fromEntries(Object.entries(c.input).map(([k, v]) => [k, PATH_KEYS.includes(k) && typeof v === "string" ? fromTop(v, root) : v]))
    : c.input;
  return { ...c, title: fromTop(c.title, root), input, diffs: c.diffs.map((d) => ({ ...d, path: fromTop(d.path, root) })) };
}

function kindParts(calls: ToolCall[], words: Record<string, (n: number) => string>): string[] {
  const order: string[] = [];
  const counts = new Map<string, number>();
  for (const c of calls) {
    const k = Object.hasOwn(words, c.kind) ? c.kind : "other";
    if (!counts.has(k)) order.push(k);
    counts.set(k, (counts.get(k) ?? 0) + 1);
  }
  return order.map((k) => words[k](counts.get(k)!));
}

// A subagent with no result runs only while its turn does; after, it stopped.
export function toolSummary(all: ToolCall[], openTurn = true): string {
  const calls = all.filter((c) => !c.resumed);
  const subs = calls.filter(isSubagent);
  const subIds = new Set(subs.map((c) => c.callId));
  const parts: string[] = [];
  if (subs.length) {
    const unfinished = subs.filter((c) => !c.status).length;
    parts.push(`ran ${count(subs.length, "subagent")}${unfinished ? ` (${unfinished} ${openTurn ? "running" : "stopped"})` : ""}`);
  }
  // Only what happened counts; a refused call is told as what it asked.
  const own = calls.filter((c) => !isSubagent(c) && !(c.parentCall && subIds.has(c.parentCall)));
  parts.push(...kindParts(own.filter((c) => !isRefused(c)), KIND_PARTS));
  let text = parts.join(", ");
  const refused = own.filter(isRefused);
  if (refused.length) text += `${text ? " · " : ""}refused: ${kindParts(refused, ASKED_PARTS).join(", ")}`;
  text = text.charAt(0).toUpperCase() + text.slice(1);
  const failed = calls.filter((c) => c.status === "failed" && !isRefused(c)).length;
  return failed ? `${text} · ${failed} failed` : text;
}

function callState(c: ToolCall, openTurn: boolean): "failed" | "done" | "running" | "stopped" | "refused" {
  if (isRefused(c)) return "refused";
  if (c.status === "failed") return "failed";
  if (c.status) return "done";
  return openTurn ? "running" : "stopped";
}

function Patch({ path, oldText, newText }: { path: string; oldText: string | null; newText: string | null }) {
  const { lines, more } = useMemo(() => editLines(oldText, newText), [oldText, newText]);
  return (
    <div className="patch">
      <code>{path}</code>{oldText === null ? " (new file)" : ""}
      <pre>{lines.join("\n")}{more ? `\n… ${more} more lines` : ""}</pre>
    </div>
  );
}

function Output({ text, truncated }: { text: string; truncated: boolean }) {
  const [all, setAll] = useState(false);
  const lines = text.replace(/\n$/, "").split("\n");
  const more = lines.length > 12 || truncated;
  return (
    <div className="tool-output">
      <pre>{(all ? lines : lines.slice(0, 12)).join("\n")}</pre>
      {more ? (
        <button className="link small" onClick={() => setAll(!all)}>
          {all ? "Show less" : `Show all ${lines.length} lines${truncated ? " (cut when recorded)" : ""}`}
        </button>
      ) : null}
    </div>
  );
}

function Body({ c }: { c: ToolCall }) {
  if (c.diffs.length) return <>{c.diffs.map((d, i) => <Patch key={i} {...d} />)}</>;
  const input = c.input && typeof c.input === "object" ? c.input : null;
  if (input?.command) {
    return <div className="tool-input">{input.description ? <div className="muted">{String(input.description)}</div> : null}<pre>$ {String(input.command)}</pre></div>;
  }
  const path = input?.file_path ?? input?.path ?? input?.notebook_path;
  if (input && typeof input.new_string === "string" && path) {
    return <Patch path={String(path)} oldText={input.old_string ?? ""} newText={input.new_string} />;
  }
  if (!input) return null;
  const entries = Object.entries(input).filter(([, v]) => v !== null && v !== "" && v !== undefined);
  if (!entries.length) return null;
  const plain = entries.every(([, v]) => typeof v !== "object" && String(v).length < 200);
  if (plain) return <dl className="tool-args">{entries.map(([k, v]) => <div key={k}><dt>{k}</dt><dd>{String(v)}</dd></div>)}</dl>;
  return <details><summary>Input</summary><pre>{JSON.stringify(input, null, 2)}</pre></details>;
}

const MARKS = { failed: "✗", done: "✓", running: null, stopped: "…", refused: "✗" } as const;

// A subagent's steps are the calls of the group whose parent it is.
function Subagent({ c, calls, openTurn, now, trail = [] }: { c: ToolCall; calls: ToolCall[]; openTurn: boolean; now: number; trail?: string[] }) {
  const state = callState(c, openTurn);
  const inner = [...trail, c.callId];
  const steps = calls.filter((x) => x.parentCall === c.callId && !inner.includes(x.callId));
  return (
    <li className={`tool-call subagent ${state}`}>
      <details open={state === "running"}>
        <summary>
          <span className="tool-mark">{state === "running" ? <span className="spinner" /> : MARKS[state]}</span>{" "}
          subagent <span className="tool-title">{c.title || "Task"}</span> <span className="badge">{state}</span>{" "}
          <span className="muted">{count(steps.length, "step")}{c.resumed ? " here · started earlier" : ""}</span>
        </summary>
        <ul className="tool-calls">
          {steps.map((x) => isSubagent(x)
            ? <Subagent key={x.callId} c={x} calls={calls} openTurn={openTurn} now={now} trail={inner} />
            : <Call key={x.callId} c={x} openTurn={openTurn} now={now} />)}
        </ul>
        {c.output ? <Output text={c.output} truncated={c.truncated} /> : null}
      </details>
    </li>
  );
}

function Call({ c, openTurn, now, asking }: { c: ToolCall; openTurn: boolean; now: number; asking?: string | null }) {
  const state = callState(c, openTurn);
  // A call the agent asked leave for has not started: it waits for the user.
  const waits = state === "running" && asking === c.callId;
  return (
    <li className={`tool-call ${state}`}>
      <span className="tool-mark" title={state === "stopped" ? "No result was recorded; the turn ended first" : state === "refused" ? "It did not happen: permission was not given" : undefined}>
        {state === "running" && !waits ? <span className="spinner" /> : waits ? null : MARKS[state]}
      </span>{" "}
      <span className="tag">{c.kind || "tool"}</span> <span className="tool-title">{c.title}</span>
      {waits ? <span className="muted"> waits for your permission</span>
        : state === "running" ? <span className="muted"> running · {elapsed(now - c.startMs)}</span> : null}
      {c.permission ? <span className="muted"> · {c.permission}</span> : null}
      <Withheld on={c.withheld} />
      <Body c={c} />
      {c.output ? <Output text={c.output} truncated={c.truncated} /> : null}
    </li>
  );
}

export const ToolGroup = memo(function ToolGroup(props: {
  calls: ToolCall[]; ids: string[]; turn: string | null; openTurn: boolean; annotation: string | null; now: number;
  // The call that waits for the user's permission.
  asking?: string | null;
  // The checkout the agent works in: paths under it are shown from its top.
  root?: string | null;
}) {
  const { ids, openTurn, annotation, now } = props;
  const calls = useMemo(() => props.calls.map((c) => callFromTop(c, props.root ?? null)), [props.calls, props.root]);
  const steps = count(calls.filter((c) => !c.resumed).length, "step");
  if (calls.some((c) => c.dropped)) {
    return (
      <Entry mark="quiet" cls="tools" label="Agent" events={ids}>
        <span>{toolSummary(calls, openTurn)} · {steps}</span>{" "}
        <span className="tag" title="The team server's retention dropped the details of these steps">details not kept</span>
      </Entry>
    );
  }
  const running = openTurn ? calls.filter((c) => !c.status && !isRefused(c)) : [];
  const last = running[running.length - 1];
  const failed = calls.some((c) => c.status === "failed" && !c.resumed);
  const byId = new Map(calls.map((c) => [c.callId, c]));
  // A call nests under its subagent when the chain of parents is sound; a call
  // in a broken (cyclic) chain stays at the top so that nothing goes missing.
  const nested = (c: ToolCall): boolean => {
    const seen = new Set<string>([c.callId]);
    let cur = c;
    for (;;) {
      const parent = cur.parentCall ? byId.get(cur.parentCall) : undefined;
      if (!parent || !isSubagent(parent)) return cur !== c;
      if (seen.has(parent.callId)) return false;
      seen.add(parent.callId);
      cur = parent;
    }
  };
  return (
    <Entry mark="quiet" cls="tools" label="Agent" events={ids}>
      <Withheld on={calls[0]?.withheld ?? false} />
      <details className={`tool-group${failed ? " failed" : ""}${running.length ? " running" : ""}`}>
        <summary>
          {last && last.callId === props.asking ? <>Asks your permission: {oneLine(last.title || last.kind || "a tool")}</>
            : last ? <><span className="spinner" /> Running {oneLine(last.title || last.kind || "a tool")} · {elapsed(now - last.startMs)}</> : annotation ?? toolSummary(calls, openTurn)}
          <span className="muted"> · {steps}</span>
        </summary>
        <ul className="tool-calls">
          {calls.filter((c) => !nested(c)).map((c) => isSubagent(c)
            ? <Subagent key={c.callId} c={c} calls={calls} openTurn={openTurn} now={now} />
            : <Call key={c.callId} c={c} openTurn={openTurn} now={now} asking={props.asking} />)}
        </ul>
      </details>
    </Entry>
  );
});
