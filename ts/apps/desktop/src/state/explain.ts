// The explanations asked by themselves after a turn that changed files: one
// question per text file the turn edited that has no kept answer yet, worked
// one turn at a time so that the stream's agent is not asked twice at once.
import type { ShownEvent } from "../client/types";
import { explainQuestion, keptAnswers, planLines, turnKey, type TurnMaterial } from "../lib/explain";
import { factsOf, madeRecords, planTexts, type EvEvent } from "../lib/evidence";
import { parsePatch } from "../lib/patch";
import { clock } from "../lib/time";
import type { Diff } from "../lib/diffModel";

interface Backend {
  call<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  offers(op: string): boolean;
}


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
    const made = madeRecords(events as unknown as EvEvent[]);
    const files = diff.files.filter((f) => !f.binary && !f.pointer && f.patch.includes("@@"));
    // Only files an edit of this turn made; each asked once.
    const mine = files.map((f) => ({ f, record: (made.get(f.path) ?? []).find((m) => m.turn === turn) ?? null }))
      .filter((x) => x.record && x.record.edits.length && !kept.has(turnKey(turn, x.f.path)));
    if (!mine.length) return;
    const plan = planTexts([{ id: stream, title, own: true, events: events as unknown as EvEvent[] }]);
    const paths = diff.files.map((f) => f.path);
    const diffFiles = files.map((f) => ({ path: f.path, hunks: parsePatch(f.patch) }));
    for (const { f, record } of mine) {
      const m = record!;
      const material: TurnMaterial = {
        time: clock(m.atMs), prompt: m.prompt, answer: m.answer,
        said: [...new Set(m.edits.flatMap((e) => [e.said, e.thought]).filter(Boolean))],
      };
      const self = diffFiles.find((x) => x.path === f.path)!;
      const added = self.hunks.flatMap((h) => h.lines.filter((l) => l.kind === "add").map((l) => l.text));
      const question = explainQuestion(title, f.path, f.patch, [material], {
        facts: (h) => factsOf(diffFiles, self, h),
        plan: planLines(plan, f.path, added, paths, new Set([turn])),
      });
      await this.backend.call<string>("explain_change", { stream, target: turnKey(turn, f.path), question });
      this.answered(stream);
    }
  }
}
