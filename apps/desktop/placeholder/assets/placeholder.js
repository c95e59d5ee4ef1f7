// The page side of the transport, kept minimal: it finds the token (handed
// in by the window, or in the address's fragment in serve mode), opens the
// WebSocket and gives invoke, listen/unlisten and the folder dialog.
const TOKEN_KEY = "corvane.token";

function findToken() {
  if (typeof window.__CORVANE_TOKEN__ === "string") return window.__CORVANE_TOKEN__;
  const m = /(?:^#|&)token=([0-9a-f]+)/.exec(location.hash);
  if (m) {
    sessionStorage.setItem(TOKEN_KEY, m[1]);
    history.replaceState(null, "", location.pathname + location.search);
    return m[1];
  }
  return sessionStorage.getItem(TOKEN_KEY);
}

function connect(token) {
  const socket = new WebSocket(`ws://${location.host}/ipc?token=${encodeURIComponent(token)}`);
  socket.binaryType = "arraybuffer";
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const open = new Promise((resolve, reject) => {
    socket.addEventListener("open", resolve, { once: true });
    socket.addEventListener("error", reject, { once: true });
  });
  socket.addEventListener("message", (m) => {
    if (typeof m.data !== "string") {
      const id = Number(new DataView(m.data).getBigUint64(0, true));
      pending.get(id)?.resolve(new Uint8Array(m.data, 8));
      pending.delete(id);
      return;
    }
    const msg = JSON.parse(m.data);
    if ("event" in msg) {
      for (const f of listeners.get(msg.event) ?? []) f({ event: msg.event, payload: msg.payload });
      return;
    }
    const call = pending.get(msg.id);
    pending.delete(msg.id);
    if (call) "err" in msg ? call.reject(msg.err) : call.resolve(msg.ok);
  });
  async function invoke(cmd, args = {}) {
    await open;
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id, cmd, args }));
    });
  }
  function listen(event, f) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(f);
    return () => listeners.get(event)?.delete(f);
  }
  return {
    invoke,
    listen,
    unlisten: (event, f) => listeners.get(event)?.delete(f),
    openFolder: (title = "Open a git checkout") => invoke("dialog_open", { title }),
  };
}

const token = findToken();
if (token) {
  window.corvane = connect(token);
  window.corvane
    .invoke("app_version")
    .then((v) => {
      document.getElementById("version").textContent = `Version ${v}`;
      document.body.classList.add("connected");
    })
    .catch((e) => (document.getElementById("version").textContent = String(e)));
}
