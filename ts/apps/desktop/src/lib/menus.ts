// The page's menus are `details.menu` elements: one listener for the whole
// page closes an open menu on Escape and on a press anywhere outside it, and
// keeps a menu's items inside the window when an edge would clip them.

function openMenus(doc: Document): HTMLDetailsElement[] {
  return [...doc.querySelectorAll<HTMLDetailsElement>("details.menu[open]")];
}

// Where the items of a menu whose summary stands at `anchor` go, in window
// coordinates: under the summary or, for an upward menu, above it; aligned to
// its start or end; moved in so that the whole box stays in the window.
export function placeMenu(anchor: { left: number; right: number; top: number; bottom: number }, box: { width: number; height: number },
  view: { width: number; height: number }, opts: { up: boolean; start: boolean }): { left: number; top: number } {
  const gap = 4;
  const margin = 8;
  let left = opts.start ? anchor.left : anchor.right - box.width;
  left = Math.max(margin, Math.min(left, view.width - margin - box.width));
  let top = opts.up ? anchor.top - gap - box.height : anchor.bottom + gap;
  top = Math.max(margin, Math.min(top, view.height - margin - box.height));
  return { left, top };
}

type Box = { left: number; right: number; top: number; bottom: number };

// How a menu's items open within `bounds` (the enclosing panel or dialog, else
// the window): upward when the room below is short of their height plus 8 px
// and there is more room above; aligned to the summary's start or end only
// when that alone keeps them inside.
export function menuPlacement(anchor: Box, box: { width: number; height: number }, bounds: Box): { up: boolean; align: "start" | "end" | null } {
  const below = bounds.bottom - anchor.bottom;
  const above = anchor.top - bounds.top;
  const up = below < box.height + 8 && above > below;
  const endFits = anchor.right - box.width >= bounds.left;
  const startFits = anchor.left + box.width <= bounds.right;
  return { up, align: endFits === startFits ? null : endFits ? "end" : "start" };
}

// Puts the open menu's items in a fixed place in the window, so that no
// scrolling or clipping parent cuts them off.
export function pinMenu(menu: HTMLDetailsElement): void {
  const items = menu.querySelector<HTMLElement>(":scope > .menu-items");
  const summary = menu.querySelector<HTMLElement>(":scope > summary");
  if (!items || !summary) return;
  if (!menu.open) { items.style.position = ""; items.style.left = ""; items.style.top = ""; items.style.right = ""; items.style.bottom = ""; return; }
  items.style.position = "fixed";
  items.style.right = "auto";
  items.style.bottom = "auto";
  const a = summary.getBoundingClientRect();
  const b = items.getBoundingClientRect();
  const at = placeMenu(a, b, { width: window.innerWidth, height: window.innerHeight },
    { up: items.classList.contains("up"), start: items.classList.contains("start") });
  items.style.left = `${at.left}px`;
  items.style.top = `${at.top}px`;
}

// The enabled items of a menu, in order.
function itemsOf(menu: HTMLDetailsElement): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>(":scope > .menu-items [role=menuitem]")].filter((b) => !(b as HTMLButtonElement).disabled);
}

// The arrow keys of a menu: on its summary, Down or Up opens it at its first
// or last item; among its items, Down and Up go to the next or the one
// before (round), Home and End to the first and the last. True when taken.
function menuArrows(doc: Document, e: KeyboardEvent): boolean {
  if (!["ArrowDown", "ArrowUp", "Home", "End"].includes(e.key)) return false;
  const at = doc.activeElement as HTMLElement | null;
  const menu = at?.closest<HTMLDetailsElement>("details.menu");
  if (!at || !menu) return false;
  const summary = menu.querySelector<HTMLElement>(":scope > summary");
  if (at === summary) {
    if ((e.key !== "ArrowDown" && e.key !== "ArrowUp") || summary.getAttribute("aria-disabled") === "true") return false;
    const last = e.key === "ArrowUp";
    const into = () => { const items = itemsOf(menu); (last ? items[items.length - 1] : items[0])?.focus(); };
    if (!menu.open) {
      menu.open = true;
      // A menu may draw its items only once it is open.
      requestAnimationFrame(into);
    } else into();
    return true;
  }
  if (!at.closest(".menu-items")) return false;
  const items = itemsOf(menu);
  const i = items.indexOf(at);
  const n = items.length;
  if (!n) return false;
  const to = e.key === "Home" ? 0 : e.key === "End" ? n - 1 : e.key === "ArrowDown" ? (i + 1) % n : (i - 1 + n) % n;
  items[to]?.focus();
  return true;
}

export function installMenuClosing(doc: Document): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (menuArrows(doc, e)) { e.preventDefault(); return; }
    if (e.key !== "Escape") return;
    const open = openMenus(doc);
    if (!open.length) return;
    // Escape closes the menu only, not a dialog it stands in.
    e.stopPropagation();
    for (const m of open) {
      const hadFocus = m.contains(doc.activeElement);
      m.open = false;
      if (hadFocus) m.querySelector<HTMLElement>(":scope > summary")?.focus();
    }
  };
  const onDown = (e: Event) => {
    const target = e.target as Node | null;
    for (const m of openMenus(doc)) if (!target || !m.contains(target)) m.open = false;
  };
  // Capture: the press closes menus before anything it lands on reacts.
  doc.addEventListener("keydown", onKey);
  doc.addEventListener("pointerdown", onDown, true);
  return () => {
    doc.removeEventListener("keydown", onKey);
    doc.removeEventListener("pointerdown", onDown, true);
  };
}

// A tab list's keys: the arrows go to the next or previous tab, round the
// ends, Home and End to the first and last; -1 for any other key.
export function tabKeyTarget(key: string, at: number, n: number): number {
  if (n <= 0) return -1;
  return key === "ArrowRight" ? (at + 1) % n : key === "ArrowLeft" ? (at + n - 1) % n
    : key === "Home" ? 0 : key === "End" ? n - 1 : -1;
}
