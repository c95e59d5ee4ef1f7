// The drawings' canvas: its size as laid out, the wheel kept from
// scrolling the page (the drawing zooms on it instead), and the focus kept
// when one drawing takes another's place.
import { createContext, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { glideAt, type Camera } from "../../lib/archCamera";

// Set while a canvas that had the focus was taken away, until the next one is drawn.
let focusHandedOn = false;

export function useCanvas() {
  const canvas = useRef<HTMLDivElement | null>(null);
  const [size, setSize] = useState({ w: 1000, h: 600 });
  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setSize({ w: el.clientWidth || 1000, h: el.clientHeight || 600 }));
    ro.observe(el);
    const stop = (e: WheelEvent) => e.preventDefault();
    el.addEventListener("wheel", stop, { passive: false });
    return () => { ro.disconnect(); el.removeEventListener("wheel", stop); };
  }, []);
  // Going into a module, up or back draws a new canvas in place of the one
  // that had the focus; the new one takes it, so that its keys keep working.
  useLayoutEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (focusHandedOn && lost) el.focus({ preventScroll: true });
    focusHandedOn = false;
    // Run before the element leaves the page, while it still holds the focus.
    return () => { focusHandedOn = el.contains(document.activeElement); };
  }, []);
  return { canvas, size };
}

// A glide of the camera to where it should end, over `ms` milliseconds; a
// new glide ends the one under way.
export function useGlide(cam: Camera, setCam: (c: Camera) => void, w: number, h: number) {
  const run = useRef(0);
  const glide = (to: Camera, ms: number) => {
    const from = cam;
    const start = performance.now();
    const mine = ++run.current;
    const step = (now: number) => {
      if (mine !== run.current) return;
      const t = (now - start) / ms;
      setCam(glideAt(from, to, t, w, h));
      if (t < 1) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  };
  return { glide };
}

// A double-click opens the card its first press was on. That click picks or
// unpicks the card, the side panel widens or narrows with it, and the
// drawing fitted again to the canvas can have moved another card, or none,
// under the second press.
export type FirstPress = { open: (() => void) | null };
export const FirstPressed = createContext<FirstPress>({ open: null });
export function useFirstPress() {
  const first = useRef<FirstPress>({ open: null }).current;
  return {
    first,
    // The canvas's handlers: a first press forgets the card of the gesture
    // before (a card's own press, after this, takes its place).
    onMouseDownCapture: (e: MouseEvent) => { if (e.detail <= 1) first.open = null; },
    onDoubleClick: () => { const open = first.open; first.open = null; open?.(); },
  };
}
