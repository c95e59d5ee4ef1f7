// The frame every transcript entry shares: time, rail, kind label and body.
import type { ReactNode } from "react";
import { clock } from "../../lib/time";
import { LockMark } from "../common/Marks";

export type Mark = "ring" | "quiet" | "live" | "fail" | "filled" | "buoy";

export function Entry(props: {
  mark?: Mark; cls?: string; time?: number | null; label?: string | null; turn?: string | null; events?: string[];
  children?: ReactNode; title?: string;
}) {
  const { mark = "ring", cls, time, label, turn, events, children, title } = props;
  return (
    <li
      className={`entry mark-${mark}${cls ? " " + cls : ""}`}
      data-turn={turn ?? undefined}
      data-events={events?.length ? events.join(" ") : undefined}
      title={title}
    >
      <time>{time ? clock(time) : ""}</time>
      <span className="rail" aria-hidden="true" />
      <div className="entry-body">
        {label ? <span className="kind">{label}</span> : null}
        {children}
      </div>
    </li>
  );
}

export const Sha = ({ sha }: { sha?: string | null }) => <code className="chip sha">{(sha ?? "").slice(0, 7)}</code>;

export const Withheld = ({ on }: { on: boolean }) =>
  on ? <span className="tag withheld" title="Kept off the team server because it looks like it holds a secret"><LockMark /> not shared</span> : null;
