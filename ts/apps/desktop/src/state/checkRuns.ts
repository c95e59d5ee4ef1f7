// Run now, as the review bar and the land dialog start a check: a check
// whose own command the user has not allowed is refused by the program, and
// the refusal becomes the question (the command and where it comes from);
// only a yes runs it, with the very text and on the very files that were
// shown. A refusal wants the user's leave only when it is the program's
// refusal of a command not allowed and the question agrees: a check that
// runs already is refused as such, while its own run changes the files the
// question compares.
import type { CommandQuestion } from "../lib/review";

interface Backend {
  call<T>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  offers(op: string): boolean;
}

function wantsLeave(e: unknown, check: string): boolean {
  const text = String((e as { message?: unknown })?.message ?? e);
  return text.startsWith(`the check ${check} runs a command of the policy, which you have not allowed`);
}

// True when the check started, false when the user said no; a failure throws.
// A command or a checkout that changed between the question and the yes is
// asked again.
export async function runCheck(backend: Backend, stream: string, check: string,
  ask: (q: CommandQuestion) => Promise<boolean>): Promise<boolean> {
  let allow: string | undefined, allowOn: string | undefined;
  for (let round = 0; ; round++) {
    try {
      await backend.call("run_check", { stream, check, allow, allowOn });
      return true;
    } catch (e) {
      if (!backend.offers("check_command") || round >= 2) throw e;
      const q = await backend.call<CommandQuestion | null>("check_command", { stream, check }).catch(() => null);
      // Refused for another reason than the leave: that reason stands.
      if (!q || q.allowed || !wantsLeave(e, check)) throw e;
      if (!(await ask(q))) return false;
      allow = q.command;
      allowOn = q.content;
    }
  }
}

