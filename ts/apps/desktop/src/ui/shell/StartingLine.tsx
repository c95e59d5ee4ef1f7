// The line the page shows while the program still reads its record at start.
import type { StartupProgress } from "../../client/types";

export function startingText(p: StartupProgress): string {
  return p.total > 0 ? `Reading the record: ${p.done} of ${p.total} streams` : "Reading the record…";
}

export function StartingLine({ progress }: { progress: StartupProgress }) {
  return <p className="muted pad small starting-line" role="status">{startingText(progress)}</p>;
}
