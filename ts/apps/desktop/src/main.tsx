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
import "./styles.css";
import { createRoot } from "react-dom/client";
import { desktopClient, registeredCommands } from "./client/desktop";
import { SocketBridge, ipcUrl, takeToken } from "./client/transport";
import type { Client } from "./client/types";
import { memoryClient } from "./demo/memory";
import { demoOptions } from "./demo/options";
import { AppRoot } from "./ui/Shell";
import { ErrorBoundary } from "./ui/ErrorBoundary";

const root = document.getElementById("root");
if (!root) throw new Error("missing #root");

// The desktop window hands the token as a global; a browser on serve mode
// gets it in the address and has no folder chooser.
const inWindow = typeof (window as any).__CORVANE_TOKEN__ === "string";
const token = takeToken();
let client: Promise<Client>;
if (token) {
  const bridge = new SocketBridge(ipcUrl(token));
  client = registeredCommands(bridge).then((names) => desktopClient(bridge, names, inWindow));
  // Inside the desktop window the browser's own menu is kept to text fields.
  document.addEventListener("contextmenu", (e) => {
    const t = e.target as Element | null;
    if (!t?.closest?.("input, textarea, [contenteditable]")) e.preventDefault();
  });
} else {
  client = Promise.resolve(memoryClient(demoOptions(window.location.search)));
}

void client.then((c) => createRoot(root).render(<ErrorBoundary><AppRoot client={c} /></ErrorBoundary>));
