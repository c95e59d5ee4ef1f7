// A bar dragged, or moved by the arrow keys, that sets a width: the diff
// panel's and its file list's, the architecture tab's side panel.
import type { KeyboardEvent as ReactKeyboardEvent } from "react";

// `value`: the width it sets now, which a focusable separator tells.
export function Resizer({ label, className, value, onDrag, onKey, onEnd }: {
  label: string; className: string; value: number; onDrag: (x: number) => void; onKey: (key: "ArrowLeft" | "ArrowRight") => void; onEnd?: () => void;
}) {
  const down = (e: React.PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    const el = e.currentTarget;
    el.setPointerCapture(e.pointerId);
    const move = (m: PointerEvent) => onDrag(m.clientX);
    const up = () => { el.removeEventListener("pointermove", move); el.removeEventListener("pointerup", up); onEnd?.(); };
    el.addEventListener("pointermove", move);
    el.addEventListener("pointerup", up);
  };
  const key = (e: ReactKeyboardEvent) => {
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") { e.preventDefault(); onKey(e.key); }
  };
  return <div className={`resizer ${className}`} role="separator" aria-orientation="vertical" aria-label={label} aria-valuenow={Math.round(value)} tabIndex={0} onPointerDown={down} onKeyDown={key} />;
}
