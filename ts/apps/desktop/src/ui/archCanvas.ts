// The drawings' canvas: its size as laid out, and the wheel kept from
// scrolling the page (the drawing zooms on it instead).
import { useEffect, useRef, useState } from "react";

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
