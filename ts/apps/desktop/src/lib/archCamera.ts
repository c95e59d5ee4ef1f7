// The drawings' camera: screen = world × k + (x, y). Fitting a box, zooming
// about a point, all within the zoom range. Pure.

export interface Camera { x: number; y: number; k: number }
export interface Rect { x: number; y: number; w: number; h: number }

export const ZOOM_MIN = 0.1;
export const ZOOM_MAX = 3;
export const FAR_ZOOM = 0.55;
// The height a drawing leaves at its canvas's bottom for the legend to cover no card.
export const LEGEND_ROOM = 260;

export const clampZoom = (k: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, k));

// The box fitted into a canvas of w × h with `pad` around it, zooming in no
// further than `most`; below the far zoom, the box's top 40 below the
// canvas top at the far zoom, centred across.
export function fitBox(box: Rect, w: number, h: number, pad: number, most: number, floor = true): Camera {
  const k = clampZoom(Math.min(most, (w - 2 * pad) / Math.max(1, box.w), (h - 2 * pad) / Math.max(1, box.h)));
  if (floor && k < FAR_ZOOM) return { k: FAR_ZOOM, x: (w - box.w * FAR_ZOOM) / 2 - box.x * FAR_ZOOM, y: 40 - box.y * FAR_ZOOM };
  return { k, x: (w - box.w * k) / 2 - box.x * k, y: (h - box.h * k) / 2 - box.y * k };
}

// Zoomed by a factor, the world point under (px, py) staying there.
export function zoomAbout(c: Camera, factor: number, px: number, py: number): Camera {
  const k = clampZoom(c.k * factor);
  const r = k / c.k;
  return { k, x: px - (px - c.x) * r, y: py - (py - c.y) * r };
}

// The camera moved the least that brings a box (world units) into a canvas
// of w × h whole, `pad` from its edges, the zoom kept; the same camera when
// it is in sight already.
export function boxInSight(c: Camera, b: Rect, w: number, h: number, pad = 12): Camera {
  const x0 = c.x + b.x * c.k, x1 = x0 + b.w * c.k;
  const y0 = c.y + b.y * c.k, y1 = y0 + b.h * c.k;
  const dx = x0 < pad ? pad - x0 : x1 > w - pad ? Math.max(pad - x0, w - pad - x1) : 0;
  const dy = y0 < pad ? pad - y0 : y1 > h - pad ? Math.max(pad - y0, h - pad - y1) : 0;
  return !dx && !dy ? c : { ...c, x: c.x + dx, y: c.y + dy };
}

export interface CanvasActs { zoom: (factor: number) => void; fit: () => void; pan: (dx: number, dy: number) => void; back?: () => void }

// The drawings' keys: "+" or "=" and "-" zoom about the centre, "0" fits,
// the arrows pan by 60 (ArrowLeft moves the drawing right), Backspace goes
// back when there is a way back. True when the key was taken.
export function canvasKey(key: string, acts: CanvasActs): boolean {
  switch (key) {
    case "+": case "=": acts.zoom(1.25); return true;
    case "-": acts.zoom(0.8); return true;
    case "0": acts.fit(); return true;
    case "ArrowLeft": acts.pan(60, 0); return true;
    case "ArrowRight": acts.pan(-60, 0); return true;
    case "ArrowUp": acts.pan(0, 60); return true;
    case "ArrowDown": acts.pan(0, -60); return true;
    case "Backspace": if (!acts.back) return false; acts.back(); return true;
    default: return false;
  }
}

export const CULL_OVER = 300;

// With more than 300 cards, the cards overlapping the view grown by the
// larger of its width and height on every side; null when all are drawn.
// Boxes are in drawing units, offset by (ox, oy) inside the camera's world.
export function cardsInView(boxes: Map<string, Rect>, cam: Camera, w: number, h: number, ox = 0, oy = 0): Set<string> | null {
  if (boxes.size <= CULL_OVER) return null;
  const grow = Math.max(w, h);
  const x0 = (-grow - cam.x) / cam.k - ox, x1 = (w + grow - cam.x) / cam.k - ox;
  const y0 = (-grow - cam.y) / cam.k - oy, y1 = (h + grow - cam.y) / cam.k - oy;
  const out = new Set<string>();
  for (const [id, b] of boxes) if (b.x < x1 && b.x + b.w > x0 && b.y < y1 && b.y + b.h > y0) out.add(id);
  return out;
}

// Where a glide to targets ends: their boxes grown by 80 fitted (at most
// 1.2); below zoom 0.8, zoom 0.8 centred on the last of the first two.
export function glideTarget(boxes: Rect[], w: number, h: number): Camera | null {
  if (!boxes.length) return null;
  const x0 = Math.min(...boxes.map((b) => b.x)) - 80, y0 = Math.min(...boxes.map((b) => b.y)) - 80;
  const x1 = Math.max(...boxes.map((b) => b.x + b.w)) + 80, y1 = Math.max(...boxes.map((b) => b.y + b.h)) + 80;
  const fit = fitBox({ x: x0, y: y0, w: x1 - x0, h: y1 - y0 }, w, h, 0, 1.2, false);
  if (fit.k >= 0.8) return fit;
  const c = boxes[Math.min(1, boxes.length - 1)];
  return { k: 0.8, x: w / 2 - (c.x + c.w / 2) * 0.8, y: h / 2 - (c.y + c.h / 2) * 0.8 };
}

// A point of a glide at t in [0, 1], eased out by a cubic: the zoom moves
// geometrically, the centre of the view in a straight line.
export function glideAt(from: Camera, to: Camera, t: number, w: number, h: number): Camera {
  const e = 1 - Math.pow(1 - Math.min(1, Math.max(0, t)), 3);
  const k = from.k * Math.pow(to.k / from.k, e);
  const centre = (c: Camera) => ({ x: (w / 2 - c.x) / c.k, y: (h / 2 - c.y) / c.k });
  const a = centre(from), b = centre(to);
  const cx = a.x + (b.x - a.x) * e, cy = a.y + (b.y - a.y) * e;
  return { k, x: w / 2 - cx * k, y: h / 2 - cy * k };
}

// A camera kept so that the whole stays in view: where it fits, fully inside
// the canvas (8 from each side, 22 below the top for the header); where it
// does not, leaving no gap (up to 64 at the bottom).
export function clampCamera(c: Camera, whole: Rect, w: number, h: number): Camera {
  const axis = (at: number, size: number, lo: number, hi: number, slack: number) => {
    const s0 = at, s = size;
    if (s <= hi - lo) return Math.min(hi - s, Math.max(lo, s0));
    return Math.min(lo, Math.max(hi - slack - s, s0));
  };
  const x = axis(whole.x * c.k + c.x, whole.w * c.k, 8, w - 8, 0) - whole.x * c.k;
  const y = axis(whole.y * c.k + c.y, whole.h * c.k, 22, h - 8, 56) - whole.y * c.k;
  return { k: c.k, x, y };
}

// The camera fitting boxes grown by `grow` of their size on each side, in the
// canvas less 40 of height (the header), its zoom within the range.
export function fitGrown(boxes: Rect[], grow: number, w: number, h: number, range: readonly [number, number]): Camera | null {
  if (!boxes.length) return null;
  const x0 = Math.min(...boxes.map((b) => b.x)), y0 = Math.min(...boxes.map((b) => b.y));
  const x1 = Math.max(...boxes.map((b) => b.x + b.w)), y1 = Math.max(...boxes.map((b) => b.y + b.h));
  const bw = (x1 - x0) * (1 + 2 * grow), bh = (y1 - y0) * (1 + 2 * grow);
  const k = Math.min(range[1], Math.max(range[0], Math.min(w / Math.max(1, bw), (h - 40) / Math.max(1, bh))));
  return { k, x: w / 2 - (x0 + (x1 - x0) / 2) * k, y: 40 + (h - 40) / 2 - (y0 + (y1 - y0) / 2) * k };
}

// Where a clicked line's glide ends: both ends with 15% around them when
// that zoom is at least 0.4 of the current one; else the current zoom
// centred on the end farther from the view's centre, or that end fitted
// when it is larger than 90% of the view.
export function lineCamera(ends: Rect[], cam: Camera, w: number, h: number, range: readonly [number, number]): Camera | null {
  const both = fitGrown(ends, 0.15, w, h, range);
  if (!both || both.k >= 0.4 * cam.k) return both;
  const cx = (w / 2 - cam.x) / cam.k, cy = (h / 2 - cam.y) / cam.k;
  const far = [...ends].sort((a, b) => Math.hypot(b.x + b.w / 2 - cx, b.y + b.h / 2 - cy) - Math.hypot(a.x + a.w / 2 - cx, a.y + a.h / 2 - cy))[0];
  if (far.w * cam.k > 0.9 * w || far.h * cam.k > 0.9 * (h - 40)) return fitGrown([far], 0, w, h, range);
  return { k: cam.k, x: w / 2 - (far.x + far.w / 2) * cam.k, y: 40 + (h - 40) / 2 - (far.y + far.h / 2) * cam.k };
}

// The minimap of world boxes in a w × h picture: the boxes' area grown by
// `grow`, scaled to fit, and the canvas's window on it, kept within the area
// mapped so that a window larger than the drawing frames the map, not beyond it.
export function miniMap(boxes: Rect[], cam: Camera, view: { w: number; h: number }, w: number, h: number, grow: number) {
  const x0 = Math.min(...boxes.map((r) => r.x)) - grow, y0 = Math.min(...boxes.map((r) => r.y)) - grow;
  const x1 = Math.max(...boxes.map((r) => r.x + r.w)) + grow, y1 = Math.max(...boxes.map((r) => r.y + r.h)) + grow;
  const s = Math.min(w / (x1 - x0), h / (y1 - y0));
  const wx = (-cam.x / cam.k - x0) * s, wy = (-cam.y / cam.k - y0) * s;
  const clip = (a: number, b: number, hi: number) => [Math.min(hi, Math.max(0, a)), Math.min(hi, Math.max(0, b))];
  const [ax, bx] = clip(wx, wx + (view.w / cam.k) * s, (x1 - x0) * s);
  const [ay, by] = clip(wy, wy + (view.h / cam.k) * s, (y1 - y0) * s);
  return { at: (r: Rect): Rect => ({ x: (r.x - x0) * s, y: (r.y - y0) * s, w: r.w * s, h: r.h * s }), win: { x: ax, y: ay, w: bx - ax, h: by - ay } };
}
