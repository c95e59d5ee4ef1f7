// The page's modal frame: an overlay with a labelled dialog that takes the focus,
// holds it while open and gives it back when it closes. While the program is
// out of reach, every dialog says so in the page's notice's words and its
// controls are off, nothing they send would arrive; those marked data-page
// (Cancel, Close) only change the page and still work.
import { useContext, useEffect, useId, useLayoutEffect, useRef, type ReactNode, type RefObject } from "react";
import { AppContext } from "../../state/app";

const CONTROLS = "button, input, select, textarea";

// Turns off the controls of `box` not marked data-page while `away`, also
// those drawn meanwhile, and on again the ones it turned off when back.
function useControlsOff(box: RefObject<HTMLElement | null>, away: boolean) {
  useLayoutEffect(() => {
    const el = box.current;
    if (!away || !el) return;
    const off = new Set<HTMLButtonElement>();
    const sweep = () => {
      for (const c of el.querySelectorAll<HTMLButtonElement>(CONTROLS)) {
        if (c.disabled || c.closest("[data-page]")) continue;
        c.disabled = true;
        off.add(c);
      }
    };
    sweep();
    const watch = new MutationObserver(sweep);
    watch.observe(el, { childList: true, subtree: true });
    return () => {
      watch.disconnect();
      for (const c of off) c.disabled = false;
    };
  }, [box, away]);
}

const FOCUSABLE = "a[href], button, input, select, textarea, summary, [tabindex]:not([tabindex='-1'])";

// The controls of `box` that Tab can reach, in order.
function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) =>
    !(el as HTMLButtonElement).disabled && !el.hidden && el.getClientRects().length > 0);
}

export function Modal(props: {
  title: ReactNode; eyebrow?: ReactNode; cls?: string; role?: "dialog" | "alertdialog"; onClose?: () => void; closeOnScrim?: boolean; children: ReactNode;
}) {
  const { title, eyebrow, cls, role = "dialog", onClose, closeOnScrim = true, children } = props;
  const id = useId();
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const away = useContext(AppContext)?.offline ?? null;
  const controls = useRef<HTMLFieldSetElement>(null);
  useControlsOff(controls, !!away);
  // Escape closes it wherever the focus went, also after the focused button left.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") { e.stopPropagation(); close.current?.(); } };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  // The focus stays in the dialog until it closes: Tab and Shift+Tab go round
  // its own controls, and focus that lands behind it comes back.
  useEffect(() => {
    const topmost = () => {
      const all = document.querySelectorAll(".overlay > .dialog[aria-modal=true]");
      return all[all.length - 1] === box.current;
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Tab" || !box.current || !topmost()) return;
      const list = focusables(box.current);
      if (!list.length) { e.preventDefault(); box.current.focus(); return; }
      const first = list[0], last = list[list.length - 1];
      const at = document.activeElement;
      if (!box.current.contains(at)) { e.preventDefault(); (e.shiftKey ? last : first).focus(); }
      else if (e.shiftKey && (at === first || at === box.current)) { e.preventDefault(); last.focus(); }
      else if (!e.shiftKey && at === last) { e.preventDefault(); first.focus(); }
    };
    const onFocus = (e: FocusEvent) => {
      const to = e.target as Node | null;
      // A floating card a control of the dialog opened at the top level
      // (marked data-floating) is part of the dialog while it is open.
      const floating = to instanceof Element && !!to.closest("[data-floating]");
      if (box.current && to && !box.current.contains(to) && !floating && topmost()) box.current.focus();
    };
    document.addEventListener("keydown", onKey);
    document.addEventListener("focusin", onFocus);
    return () => {
      document.removeEventListener("keydown", onKey);
      document.removeEventListener("focusin", onFocus);
    };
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
        {eyebrow ? <div className="eyebrow">{eyebrow}</div> : null}
        <h2 id={id}>{title}</h2>
        {away ? (
          <div className="notice error small dialog-away">
            <span role="status">{away}</span>
            {onClose && role === "dialog" ? <button className="small" onClick={() => onClose()}>Close</button> : null}
          </div>
        ) : null}
        {/* Laid out as if it were not there: the dialog's own layout holds. */}
        <fieldset ref={controls} className="dialog-controls">{children}</fieldset>
      </div>
    </div>
  );
}
