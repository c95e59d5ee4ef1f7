// What the page says when a Corvane program served it but its address had
// no key: the page then runs its demo, whose projects, changes and streams
// are made up, also for a folder the user opens in it. The notice is about
// the missing key, not about the demo: the demo opened on purpose (its own
// scenarios, or the page outside a program) says nothing.
import { printedAddress } from "./Connection";

export function NoKeyNotice() {
  return (
    <div className="notice warn no-key-notice" role="note" aria-label="This is the demo">
      <span>
        <b>This is Corvane's demo: what it shows is made up.</b> The address has no key, so nothing here is your work, not
        even a folder you open. The whole address Corvane printed when it started, with its <code>#token=…</code> part,
        opens your workbench: <code>{printedAddress()}</code>
      </span>
    </div>
  );
}
