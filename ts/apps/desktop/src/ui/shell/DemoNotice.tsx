// What the page says when a Corvane program served it but its address had
// no key: the page then runs its plain demo, an empty workbench whose agent
// echoes, and a folder the user opens in it shows made-up changes. The notice is about
// the missing key, not about the demo: the demo opened on purpose (its own
// scenarios, or the page outside a program) says nothing.
import { printedAddress } from "./Connection";

export function NoKeyNotice() {
  return (
    <div className="notice warn no-key-notice" role="note" aria-label="This is the demo">
      <span>
        <b>This is Corvane's demo, not your workbench.</b> The address has no key, so nothing here is your work: the demo
        starts empty, its agent only echoes, and a folder you open shows made-up changes. The whole address Corvane printed when it started, with its <code>#token=…</code> part,
        opens your workbench: <code>{printedAddress()}</code>
      </span>
    </div>
  );
}
