// What a person can reach on the page, measured: buttons that, scrolled to
// where their lists let them, still stand outside the window, are clipped
// or lie under something else; notices that stand outside their dialog.

// Every drawn button under `root` is scrolled into view the way its lists
// scroll and must then lie inside the window, with the button itself at its
// centre. Gives the ones that do not, as "{name}: {why}".
export async function unreachableButtons(page, root = "body") {
  const names = await page.evaluate((sel) => {
    const out = [];
    for (const [i, b] of [...document.querySelectorAll(`${sel} button`)].entries()) b.dataset.reachIndex = String(i);
    return [...document.querySelectorAll(`${sel} button`)].map((b) => b.dataset.reachIndex);
  }, root);
  const bad = [];
  for (const index of names) {
    const why = await page.evaluate(async (i) => {
      const b = document.querySelector(`button[data-reach-index="${i}"]`);
      if (!b || !b.isConnected) return null;
      const style = getComputedStyle(b);
      const first = b.getBoundingClientRect();
      // Not drawn at all (a closed menu, a hidden part): nothing to reach.
      if (style.visibility === "hidden" || first.width === 0 || first.height === 0 || !b.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) return null;
      // Lists may scroll; a row that overflows a box that does not scroll
      // sideways is cut off, even when a script could scroll it there.
      const clipping = [];
      for (let a = b.parentElement; a; a = a.parentElement) {
        const o = getComputedStyle(a).overflowX;
        if (o === "hidden" || o === "clip") clipping.push([a, a.scrollLeft]);
      }
      // A panel that is still taking an answer moves its rows: the button is
      // looked at once it stands where the scroll left it.
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const at = () => { const q = b.getBoundingClientRect(); return `${q.left},${q.top},${q.width},${q.height}`; };
      for (let tries = 0; tries < 10; tries++) {
        b.scrollIntoView({ block: "center", inline: "nearest" });
        await frames();
        const placed = at();
        await frames();
        if (at() === placed) break;
      }
      const name = (b.getAttribute("aria-label") || b.textContent || b.title || "?").trim().replace(/\s+/g, " ").slice(0, 40);
      for (const [a, left] of clipping) {
        if (a.scrollLeft !== left) {
          a.scrollLeft = left;
          return `${name}: cut off at the side of ${a.className || a.tagName}`;
        }
      }
      const r = b.getBoundingClientRect();
      const W = window.innerWidth, H = window.innerHeight;
      if (r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5) {
        return `${name}: outside the window at ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`;
      }
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === b || b.contains(hit))) {
        const over = hit ? `${hit.tagName.toLowerCase()}.${String(hit.className || "").split(" ").join(".")}` : "nothing";
        return `${name}: under ${over}`;
      }
      return null;
    }, index);
    if (why) bad.push(why);
  }
  await page.evaluate(() => { for (const b of document.querySelectorAll("button[data-reach-index]")) delete b.dataset.reachIndex; });
  return bad;
}

// Whether a person sees the element where the page left it, without
// scrolling anything: inside the window, with the element itself at its
// centre. Gives why not, or null.
export async function notInSight(locator) {
  return locator.evaluate((e) => {
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return "not drawn";
    if (r.left < -0.5 || r.top < -0.5 || r.right > window.innerWidth + 0.5 || r.bottom > window.innerHeight + 0.5) return `outside the window at ${Math.round(r.left)},${Math.round(r.top)}`;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(hit === e || e.contains(hit))) return `under ${hit ? `${hit.tagName.toLowerCase()}.${String(hit.className || "").split(" ").join(".")}` : "nothing"}`;
    return null;
  });
}

// The drawn children of a row that is meant to read as one line and do not:
// each must stand with its vertical middle on the first child's and lie
// inside the row's box, not wrapped under it nor cut off by it (the children
// of a box drawn as its contents count as the row's). Gives them as
// "{name}: {why}".
export async function offTheLine(row) {
  return row.evaluate((r) => {
    const box = r.getBoundingClientRect();
    const kids = (e) => [...e.children].flatMap((k) => (getComputedStyle(k).display === "contents" ? kids(k) : [k]));
    const drawn = kids(r).filter((k) => k.getClientRects().length && k.getBoundingClientRect().width > 0);
    const middle = (b) => b.top + b.height / 2;
    const line = drawn.length ? middle(drawn[0].getBoundingClientRect()) : 0;
    const bad = [];
    for (const k of drawn) {
      const b = k.getBoundingClientRect();
      const name = (k.getAttribute("aria-label") || k.textContent || k.className || k.tagName).trim().replace(/\s+/g, " ").slice(0, 40);
      if (Math.abs(middle(b) - line) > 3) bad.push(`${name}: on another line, ${Math.round(middle(b) - line)} px off`);
      else if (b.left < box.left - 0.5 || b.right > box.right + 0.5) bad.push(`${name}: outside the row at ${Math.round(b.left)}..${Math.round(b.right)} of ${Math.round(box.left)}..${Math.round(box.right)}`);
    }
    return bad;
  });
}

// Whether the element is drawn whole: not cut off by a box around it that
// clips or scrolls, nor by the window. Gives why not, or null.
export async function notWhole(locator) {
  return locator.evaluate((e) => {
    const r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return "not drawn";
    const outside = (b) => r.left < b.left - 0.5 || r.top < b.top - 0.5 || r.right > b.right + 0.5 || r.bottom > b.bottom + 0.5;
    for (let a = e.parentElement; a; a = a.parentElement) {
      const style = getComputedStyle(a);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      if (outside(a.getBoundingClientRect())) return `cut off by ${a.tagName.toLowerCase()}.${String(a.className).split(" ").join(".")}`;
    }
    if (outside({ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight })) return "outside the window";
    return null;
  });
}

// The words of a part of the timeline as one reads them, in view. The
// timeline leaves the text of chunks far from view, or not drawn yet, out of
// its layout (innerText is "" or partial there, though the part counts as
// visible), and a row the page adds meanwhile takes the view back to the end:
// so the part is scrolled into view and its words are read in the same task
// as a look that it is laid out, again until it is.
export async function innerTextInView(locator, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const text = await locator.evaluate((e) => new Promise((done) => {
      e.scrollIntoView({ block: "nearest" });
      requestAnimationFrame(() => requestAnimationFrame(() => done(e.checkVisibility({ contentVisibilityAuto: true }) ? e.innerText : null)));
    }), null, { timeout });
    if (text !== null) return text;
    if (Date.now() > end) throw new Error(`${locator} stayed out of the timeline's layout for ${timeout} ms`);
  }
}

// The notices of an open dialog, each as its text and whether its box lies
// inside the dialog's box.
export async function noticesInDialog(dialog) {
  return dialog.evaluate((d) => {
    return [...d.querySelectorAll(".notice")].map((n) => {
      // A long dialog scrolls: the notice is looked at where it scrolls to.
      n.scrollIntoView({ block: "nearest" });
      const box = d.getBoundingClientRect();
      const r = n.getBoundingClientRect();
      const inside = r.width > 0 && r.left >= box.left - 0.5 && r.right <= box.right + 0.5 && r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
      return { text: n.textContent.trim(), inside, position: getComputedStyle(n).position };
    });
  });
}

// Screenshots for a person to look at: into CV_SHOTS when set, else into
// a folder under the system's temporary folder.
export async function saveShot(page, name) {
  const { mkdirSync } = await import("node:fs");
  const { join } = await import("node:path");
  const { tmpdir } = await import("node:os");
  const dir = process.env.CV_SHOTS || join(tmpdir(), "corvane-shots");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}.png`) });
}

// Makes the page's calls of the named commands fail as the program fails an
// unknown command, so that a screen's failure can be looked at. A name
// "cmd:key=null" refuses only the calls whose argument key is null.
export const refuseCalls = (page, names) => page.addInitScript((list) => {
  const refused = (msg) => list.some((n) => {
    const [cmd, cond] = n.split(":");
    if (cmd !== msg.cmd) return false;
    if (!cond) return true;
    const [key] = cond.split("=");
    return msg.args?.[key] === null;
  });
  const Base = window.WebSocket;
  window.WebSocket = class extends Base {
    send(data) {
      if (typeof data === "string") {
        const msg = JSON.parse(data);
        if (refused(msg)) data = JSON.stringify({ ...msg, cmd: `${msg.cmd}_refused_here` });
      }
      super.send(data);
    }
  };
}, names);

// The characters drawn on the page that no font the page can use has: they
// show as empty boxes. Text nodes and the content of ::before and ::after
// are drawn each in its element's font and compared with a character that
// no font has.
export async function missingGlyphs(page) {
  return page.evaluate(() => {
    const canvas = document.createElement("canvas");
    canvas.width = 48; canvas.height = 48;
    const g = canvas.getContext("2d", { willReadFrequently: true });
    const draw = (ch, font) => { g.clearRect(0, 0, 48, 48); g.font = font; g.fillText(ch, 6, 34); return canvas.toDataURL(); };
    const seen = new Map();
    const note = (text, el) => {
      const style = getComputedStyle(el);
      const font = `${style.fontStyle} ${style.fontWeight} 24px ${style.fontFamily}`;
      for (const ch of text) if (ch.codePointAt(0) > 0x2000 && !/\s/u.test(ch)) seen.set(`${ch}\u0000${font}`, [ch, font]);
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!el || el.closest("textarea, input, script, style") || !el.getClientRects().length) continue;
      note(n.nodeValue, el);
    }
    for (const el of document.body.querySelectorAll("*")) {
      for (const pseudo of ["::before", "::after"]) {
        const c = getComputedStyle(el, pseudo).content;
        if (c && c !== "none" && c.startsWith('"')) note(c.slice(1, -1), el);
      }
    }
    const missing = new Set();
    for (const [ch, font] of seen.values()) if (draw(ch, font) === draw("\u{10FFFD}", font)) missing.add(ch);
    return [...missing];
  });
}

// Whether an input's placeholder is cut by its own box: the words measured
// in the input's font against the room inside its padding. Gives how many
// pixels are missing, or null.
export async function placeholderCut(locator) {
  return locator.evaluate((e) => {
    const style = getComputedStyle(e);
    const ctx = document.createElement("canvas").getContext("2d");
    ctx.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const room = e.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const need = ctx.measureText(e.placeholder).width;
    return need > room + 0.5 ? Math.ceil(need - room) : null;
  });
}

// How much taller a box is than what it holds plus its own padding and
// border: a few pixels for a box that fits its text (the boxes of inline
// words are a little shorter than their lines).
export async function spareHeight(locator) {
  return locator.evaluate((e) => {
    const style = getComputedStyle(e);
    const frame = ["paddingTop", "paddingBottom", "borderTopWidth", "borderBottomWidth"].reduce((n, k) => n + parseFloat(style[k]), 0);
    const kids = [...e.children].map((c) => c.getBoundingClientRect());
    const held = kids.length ? Math.max(...kids.map((r) => r.bottom)) - Math.min(...kids.map((r) => r.top)) : 0;
    return Math.max(0, Math.round(e.getBoundingClientRect().height - frame - held));
  });
}
