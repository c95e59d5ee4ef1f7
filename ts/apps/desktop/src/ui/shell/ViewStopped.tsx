// What the page says once when the desktop window loaded it again because
// the window's view of it had stopped (its web process was killed, crashed
// or ran out of memory): the window adds `#view-stopped` to the address of
// that load, and the page takes it off again, so that a later reload says
// nothing.
import { useState } from "react";

const MARK = "#view-stopped";

export function takeViewStopped(win: Window = window): boolean {
  if (win.location.hash !== MARK) return false;
  try { win.history.replaceState(win.history.state, "", win.location.pathname + win.location.search); } catch { /* ignore */ }
  return true;
}

export const VIEW_STOPPED_TEXT = "The window's view of this page stopped, and Corvane loaded the page again.";

export function ViewStoppedNotice() {
  const [shown, setShown] = useState(true);
  if (!shown) return null;
  return (
    <div className="notice warn start-notice view-stopped" role="alert">
      <p>{VIEW_STOPPED_TEXT}</p>
      <button onClick={() => setShown(false)}>Dismiss</button>
    </div>
  );
}
