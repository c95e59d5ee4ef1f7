// The agent's request for leave to run a tool (plans are answered in the
// transcript instead).
import { useEffect, useRef, useState } from "react";
import type { PermissionRequest } from "../../client/types";
import { REFUSED_NOTE } from "../../state/app";
import { Modal } from "../common/Modal";

// While the program cannot be reached no answer can reach the agent: the
// buttons are off and the request stays until it is back. An answer on its
// way is not sent a second time.
export function PermissionDialog({ request, onAnswer, offline }: {
  request: PermissionRequest; onAnswer: (id: string, option: string | null) => Promise<boolean>; offline?: string | null;
}) {
  const first = useRef<HTMLButtonElement>(null);
  const [sending, setSending] = useState(false);
  useEffect(() => { first.current?.focus(); }, [request.id, offline]);
  const options = [...request.options.filter((o) => o.kind.startsWith("allow")), ...request.options.filter((o) => !o.kind.startsWith("allow"))];
  const answer = (option: string | null) => {
    if (sending || offline) return;
    setSending(true);
    void onAnswer(request.id, option).finally(() => setSending(false));
  };
  return (
    <Modal role="alertdialog" cls="permission" closeOnScrim={false} title={request.title} onClose={() => answer(null)}>
      <p className="muted">The agent asks for permission{request.toolKind ? ` (${request.toolKind})` : ""}</p>
      {/* A new start ended the agent that asked: no answer can reach it. Any
          other time away the dialog's frame says nothing can be sent. */}
      {offline === REFUSED_NOTE ? <p className="notice warn small" role="status">
        The answer cannot be sent from this page: Corvane was started again, which stopped this turn; open the address it printed.</p> : null}
      <div className="dialog-actions">
        {options.map((o, i) => (
          <button key={o.optionId} ref={i === 0 ? first : undefined} className={o.kind.startsWith("allow") ? "primary" : ""} disabled={!!offline || sending}
            title={offline ?? undefined} onClick={() => answer(o.optionId)}>{o.name}</button>
        ))}
      </div>
    </Modal>
  );
}
