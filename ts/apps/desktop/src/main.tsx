// Start-up: find the root, choose the client, draw the app inside the error
// boundary.
import "@fontsource/ibm-plex-sans/400.css";
import "@fontsource/ibm-plex-sans/400-italic.css";
import "@fontsource/ibm-plex-sans/500.css";
import "@fontsource/ibm-plex-sans/600.css";
import "@fontsource/ibm-plex-mono/400.css";
import "@fontsource/ibm-plex-mono/500.css";
import "@fontsource/ibm-plex-mono/600.css";
import "@fontsource/space-grotesk/500.css";
import "@fontsource/space-grotesk/600.css";
import "@fontsource/space-grotesk/700.css";
import "./fonts/symbols.css";
import "./styles.css";
import { createRoot } from "react-dom/client";
import { desktopClient, registeredCommands } from "./client/desktop";
import { SocketBridge, ipcUrl, servedByProgram, takeToken } from "./client/transport";
import type { Client } from "./client/types";
import { memoryClient } from "./demo/memory";
import { demoOptions } from "./demo/options";
import { AppRoot } from "./ui/shell/Shell";
import { ErrorBoundary } from "./ui/common/ErrorBoundary";
import { ConnectedRoot } from "./ui/shell/Connection";
import { NoKeyNotice } from "./ui/shell/DemoNotice";
import { ViewStoppedNotice, takeViewStopped } from "./ui/shell/ViewStopped";

const root = document.getElementById("root");
if (!root) throw new Error("missing #root");

// The page is first drawn once its fonts are read. A select laid out while
// its font is still on the way keeps the stand-in font's line height after
// the font arrives, its text a pixel off, and the rest of the text would
// change its face under the reader's eyes. Each face is read for plain Latin
// (a space is what a load without text asks for); other scripts' parts of a
// face come when text needs them. The symbol font holds no space and is
// small: its faces are read whole. A font that fails to load is drawn
// without.
function fontsRead(): Promise<unknown> {
  const faces = new Set<string>();
  const symbols: Promise<unknown>[] = [];
  document.fonts.forEach((f) => {
    const family = f.family.replace(/^["']|["']$/g, "");
    if (family === "Corvane Symbols") symbols.push(f.load().catch(() => null));
    else faces.add(`${f.style} ${f.weight.split(" ")[0]} 1em "${family}"`);
  });
  return Promise.all([...symbols, ...[...faces].map((f) => document.fonts.load(f).catch(() => []))]);
}
const fontsLoaded = fontsRead();

// The desktop window hands the token as a global; a browser on serve mode
// gets it in the address and has no folder chooser.
const inWindow = typeof (window as any).__CORVANE_TOKEN__ === "string";
// The address the program printed, opened in a tab that shows this page
// already, changes only the fragment: the browser loads nothing, so the page
// takes the new token and starts again with it.
window.addEventListener("hashchange", () => {
  if (!/(?:^#|&)token=/.test(window.location.hash)) return;
  takeToken();
  window.location.reload();
});
const token = takeToken();
const viewStopped = inWindow && takeViewStopped();
if (token) {
  const bridge = new SocketBridge(ipcUrl(token));
  const makeClient = () => registeredCommands(bridge).then((names) => desktopClient(bridge, names, inWindow));
  // Inside the desktop window the browser's own menu is kept to text fields;
  // a browser on serve mode keeps its menu everywhere (copy, open in a tab).
  if (inWindow) document.addEventListener("contextmenu", (e) => {
    const t = e.target as Element | null;
    if (!t?.closest?.("input, textarea, [contenteditable]")) e.preventDefault();
  });
  void fontsLoaded.then(() => createRoot(root).render(<ErrorBoundary><ConnectedRoot bridge={bridge} makeClient={makeClient} draw={(c) => <AppRoot client={c} notice={viewStopped ? <ViewStoppedNotice /> : null} />} /></ErrorBoundary>));
} else {
  const options = demoOptions(window.location.search);
  const client: Client = memoryClient(options);
  const page = createRoot(root);
  const draw = (noKey: boolean) => page.render(<ErrorBoundary><AppRoot client={client} notice={noKey ? <NoKeyNotice /> : null} /></ErrorBoundary>);
  // The plain demo in place of the workbench, because the address the
  // program printed lost its key: the page says so.
  const served = options.demo === "plain" ? servedByProgram() : Promise.resolve(false);
  void fontsLoaded.then(() => {
    draw(false);
    void served.then((noKey) => { if (noKey) draw(true); });
  });
}
