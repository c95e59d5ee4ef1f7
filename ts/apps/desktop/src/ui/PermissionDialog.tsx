// The agent's request for leave to run a tool (plans are answered in the
// transcript instead).
import { useEffect, useRef } from "react";
import type { PermissionRequest } from "../client/types";
import { Modal } from "./Modal";

export function PermissionDialog({ request, onAnswer }: { request: PermissionRequest; onAnswer: (id: string, option: string | null) => void }) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => { first.current?.focus(); }, [request.id]);
  const options = [...request.options.filter((o) => o.kind.startsWith("allow")), ...request.options.filter((o) => !o.kind.startsWith("allow"))];
  return (
    <Modal role="alertdialog" cls="permission" closeOnScrim={false} title={request.title} onClose={() => onAnswer(request.id, null)}>
      <p className="muted">The agent asks for permission{request.toolKind ? ` (${request.toolKind})` : ""}</p>
      <div className="dialog-actions">
        {options.map((o, i) => (
          <button key={o.optionId} ref={i === 0 ? first : undefined} className={o.kind.startsWith("allow") ? "primary" : ""} onClick={() => onAnswer(request.id, o.optionId)}>{o.name}</button>
        ))}
      </div>
    </Modal>
  );
}
