// The branch picker: a button showing the chosen branch that opens a floating
// card with a search field and a ranked list of branches.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { heldText } from "../../lib/gitSteps";

// `heldBy`: the folder of another worktree of the repository standing on the
// branch, which git keeps there: it can be neither switched to nor deleted here.
export interface BranchRef { name: string; remote: boolean; heldBy?: string | null; heldGone?: boolean }
export interface ExtraRow { value: string; label: string }

const MAX_ROWS = 100;

// 3 without words; 0 for the exact words; 1 when a "/" part is the first
// word; 2 when a part split at / - _ . starts with it; else 3. None when the
// name lacks a word.
export function branchScore(name: string, search: string): number | null {
  const words = search.toLowerCase().split(/\s+/).filter(Boolean);
  const lower = name.toLowerCase();
  if (!words.every((w) => lower.includes(w))) return null;
  if (!words.length) return 3;
  if (lower === words.join(" ")) return 0;
  if (lower.split("/").includes(words[0])) return 1;
  if (lower.split(/[/\-_.]/).some((p) => p.startsWith(words[0]))) return 2;
  return 3;
}

interface Row { value: string; label: string; group: string | null; heldBy?: string | null; heldGone?: boolean }

// The rows for a search: matching extras first, then the matching branches
// by score, names listed first, local before remote, then given order;
// without a search, grouped as local and remote.
export function branchRows(branches: BranchRef[], search: string, first: string[] = [], extra: ExtraRow[] = []): { rows: Row[]; more: number } {
  const extras = extra.filter((e) => branchScore(e.label, search) !== null).map((e) => ({ value: e.value, label: e.label, group: null }));
  const scored = branches.map((b, i) => ({ b, i, s: branchScore(b.name, search) })).filter((x) => x.s !== null);
  const rank = (n: string) => (first.includes(n) ? 0 : 1);
  scored.sort((x, y) => (x.s! - y.s!) || (rank(x.b.name) - rank(y.b.name)) || (Number(x.b.remote) - Number(y.b.remote)) || (x.i - y.i));
  const shown = scored.slice(0, MAX_ROWS).map(({ b }) => ({ value: b.name, label: b.name, group: search.trim() ? null : b.remote ? "On the remote" : "Local", heldBy: b.heldBy ?? null, heldGone: !!b.heldGone }));
  // Each group is headed once: its rows stay together, the groups in the
  // order their first rows come (a remote name listed first brings the
  // remote group first).
  const groups = [...new Set(shown.map((r) => r.group))];
  const grouped = groups.flatMap((g) => shown.filter((r) => r.group === g));
  return { rows: [...extras, ...grouped], more: Math.max(0, scored.length - MAX_ROWS) };
}

export function BranchPicker(props: {
  branches: BranchRef[]; value: string; label: string; onChange: (v: string) => void;
  tooltip?: string; extra?: ExtraRow[]; first?: string[]; footer?: (close: () => void) => ReactNode;
  look?: "field" | "branch"; text?: ReactNode; disabled?: boolean; openWhenEmpty?: boolean;
  // Called as the card opens, for a list that may have changed since it was read.
  onOpen?: () => void;
}) {
  const { branches, value, label, onChange, tooltip, extra = [], first = [], footer, look = "field", text, disabled, openWhenEmpty, onOpen } = props;
  const [open, setOpen] = useState(false);
  const id = useId();
  const [search, setSearch] = useState("");
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState<{ left: number; top?: number; bottom?: number; width: number; maxHeight: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const card = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const find = useRef<HTMLInputElement>(null);
  const { rows, more } = branchRows(branches, search, first, extra);
  const chosen = extra.find((e) => e.value === value)?.label ?? (value || null);

  // Opened by itself, not by the button: a click on the button then means
  // to open it, so it stays open.
  const byItself = useRef(false);
  const close = (refocus = true) => {
    byItself.current = false;
    setOpen(false);
    setSearch("");
    if (refocus) button.current?.focus();
  };
  const pick = (v: string) => {
    close();
    if (v !== value) onChange(v);
  };

  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const r = button.current?.getBoundingClientRect();
      if (!r) return;
      const width = Math.min(Math.max(r.width, 340), window.innerWidth - 16);
      const left = Math.max(8, Math.min(r.left, window.innerWidth - width - 8));
      const below = window.innerHeight - r.bottom;
      const above = r.top;
      if (below >= 260 || below > above) setPlace({ left, top: r.bottom + 4, width, maxHeight: Math.min(420, below - 12) });
      else setPlace({ left, bottom: window.innerHeight - r.top + 4, width, maxHeight: Math.min(420, above - 12) });
    };
    measure();
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", measure, true);
    return () => { window.removeEventListener("resize", measure); window.removeEventListener("scroll", measure, true); };
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!card.current?.contains(t) && !button.current?.contains(t)) close(false);
    };
    document.addEventListener("mousedown", onDown, true);
    return () => document.removeEventListener("mousedown", onDown, true);
  });
  // Opened once drawn, after a dialog around it has taken the focus.
  useEffect(() => {
    if (!openWhenEmpty || value || disabled) return;
    const t = setTimeout(() => { byItself.current = true; setOpen(true); }, 0);
    return () => clearTimeout(t);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  // The search takes the focus once the card is placed: hidden until then, it
  // cannot hold it.
  const placed = open && place !== null;
  useEffect(() => { if (placed) find.current?.focus(); }, [placed]);
  useEffect(() => { setActive(0); }, [search]);
  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`[data-row="${active}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [active]);

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") { e.preventDefault(); setActive((a) => Math.min(a + 1, rows.length - 1)); }
    else if (e.key === "ArrowUp") { e.preventDefault(); setActive((a) => Math.max(a - 1, 0)); }
    else if (e.key === "Enter") { e.preventDefault(); if (rows[active] && !rows[active].heldBy) pick(rows[active].value); }
    else if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); e.nativeEvent.stopImmediatePropagation(); close(); }
    else if (e.key === "Tab") close(false);
  };

  return (
    <>
      {/* Named by its label and then by what it shows, so that the name holds the words one sees. */}
      <span id={`${id}-label`} hidden>{label}</span>
      <button ref={button} id={`${id}-button`} type="button" className={look === "branch" ? "g-branch branch-pick" : "branch-pick field-like"}
        aria-haspopup="listbox" aria-expanded={open} aria-labelledby={`${id}-label ${id}-button`} title={tooltip ?? chosen ?? label}
        disabled={disabled} onClick={() => {
          if (open && byItself.current) { byItself.current = false; find.current?.focus(); return; }
          if (open) { close(); return; }
          setOpen(true); onOpen?.();
        }}>
        {text ?? <span className="branch-pick-text">{chosen ?? "Choose a branch"}</span>} ▾
      </button>
      {open ? createPortal(
        <div ref={card} className="branch-card" data-floating style={place ? { position: "fixed", left: place.left, top: place.top, bottom: place.bottom, width: place.width, maxHeight: place.maxHeight } : { position: "fixed", visibility: "hidden" }}>
          <input role="combobox" aria-expanded aria-controls="branch-card-list" aria-label={`Find: ${label}`} placeholder="Find a branch" ref={find}
            value={search} onChange={(e) => setSearch(e.target.value)} onKeyDown={onKey} />
          <ul ref={list} id="branch-card-list" role="listbox" aria-label={label}>
            {rows.map((r, i) => (
              <li key={`${r.group ?? ""}${r.value}`} role="presentation">
                {r.group && (i === 0 || rows[i - 1].group !== r.group) ? <div className="branch-group muted small">{r.group}</div> : null}
                <div role="option" data-row={i} aria-selected={r.value === value} aria-disabled={r.heldBy ? true : undefined}
                  className={[i === active ? "active" : "", r.heldBy ? "held" : ""].filter(Boolean).join(" ") || undefined}
                  title={r.heldBy ? heldText(r.value, r.heldBy, r.heldGone) : undefined}
                  onMouseMove={() => setActive(i)} onMouseDown={(e) => e.preventDefault()} onClick={() => { if (!r.heldBy) pick(r.value); }}>
                  {r.label}{r.heldBy ? <span className="muted small branch-held"> {r.heldGone ? `held by a checkout at ${r.heldBy} that no longer exists` : `checked out in ${r.heldBy}`}</span> : null}</div>
              </li>
            ))}
          </ul>
          {/* With nothing typed, an empty list is no search that found nothing. */}
          {!rows.length ? <p className="muted small">{search.trim() ? "No branch matches." : "No other branches."}</p> : null}
          {more ? <p className="muted small">{more} more: type to find them.</p> : null}
          {footer ? footer(() => close()) : null}
        </div>, document.body) : null}
    </>
  );
}
