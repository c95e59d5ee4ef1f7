// The explanations asked by themselves after a turn that changed files: one
// question per text file the turn edited that has no kept answer yet, worked
// one turn at a time so that the stream's agent is not asked twice at once.
import type { ShownEvent } from "../client/types";
import { explainQuestion, keptAnswers, turnKey, type TurnMaterial } from "../lib/explain";
import type { Diff } from "../ui/DiffView";

interface Backend {
  call<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  offers(op: string): boolean;
}

const clock = (ms: number | null) => (ms === null ? "" : new Date(ms).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" }));

export class TurnExplainer {
  private queue: { stream: string; turn: string; title: string | null }[] = [];
  private running = false;
  constructor(private backend: Backend, private answered: (stream: string) => void) {}

  offered(): boolean {
    return this.backend.offers("explain_change") && this.backend.offers("stream_diff") && this.backend.offers("stream_events");
  }

  add(stream: string, turn: string, title: string | null): void {
    if (!this.offered()) return;
    this.queue.push({ stream, turn, title });
    if (!this.running) void this.work();
  }

  private async work(): Promise<void> {
    this.running = true;
    while (this.queue.length) {
      const next = this.queue.shift()!;
      // A failure of one turn leaves the next to go on.
      await this.explain(next.stream, next.turn, next.title).catch(() => {});
    }
    this.running = false;
  }

  private async explain(stream: string, turn: string, title: string | null): Promise<void> {
    const [events, diff] = await Promise.all([
      this.backend.call<ShownEvent[]>("stream_events", { stream }),
      this.backend.call<Diff>("stream_diff", { stream, turn }),
    ]);
    const kept = keptAnswers(events);
    const mine = events.filter((e) => e.turn === turn);
    const edited = mine.filter((e) => e.kind === "file_change").map((e) => e.text);
    const material: TurnMaterial = {
      time: clock(mine.find((e) => e.kind === "turn_start")?.wallMs ?? null),
      prompt: mine.find((e) => e.kind === "prompt")?.text ?? "",
      said: [],
      answer: mine.filter((e) => e.kind === "agent_message").map((e) => e.text).join("\n"),
    };
    for (const f of diff.files) {
      if (f.binary || f.pointer || !f.patch.includes("@@")) continue;
      if (!edited.some((t) => t === f.path || t.endsWith(" " + f.path))) continue;
      const key = turnKey(turn, f.path);
      if (kept.has(key)) continue;
      await this.backend.call<string>("explain_change", { stream, target: key, question: explainQuestion(title, f.path, f.patch, [material]) });
      this.answered(stream);
    }
  }
}
