// The drawings' canvas: its size as laid out, and the wheel kept from
// scrolling the page (the drawing zooms on it instead).
import { useEffect, useRef, useState } from "react";
import { glideAt, type Camera } from "../lib/archCamera";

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
