// The page's modal frame: an overlay with a labelled dialog that takes the focus
// and gives it back when it closes.
import { useEffect, useId, useRef, type ReactNode } from "react";

export function Modal(props: {
  title: ReactNode; cls?: string; role?: "dialog" | "alertdialog"; onClose?: () => void; closeOnScrim?: boolean; children: ReactNode;
}) {
  const { title, cls, role = "dialog", onClose, closeOnScrim = true, children } = props;
  const id = useId();
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  // Escape closes it wherever the focus went, also after the focused button left.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") { e.stopPropagation(); close.current?.(); } };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    if (box.current && !box.current.contains(document.activeElement)) box.current.focus();
    return () => {
      if (before && (document.activeElement === document.body || !document.activeElement)) before.focus?.();
    };
  }, []);
  return (
    <div className="overlay" onMouseDown={(e) => { if (closeOnScrim && e.target === e.currentTarget) onClose?.(); }}>
      <div ref={box} className={`dialog${cls ? " " + cls : ""}`} role={role} aria-modal="true" aria-labelledby={id} tabIndex={-1}>
        <h2 id={id}>{title}</h2>
        {children}
      </div>
    </div>
  );
}
