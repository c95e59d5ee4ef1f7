#!/usr/bin/python3
# The window as a person uses it, under a virtual X display with the
# accessibility bus reading the page back and sending keys and clicks:
# where the web view keeps its storage, the page zoomed by the keys a browser
# zooms with, Ctrl+C copying, Tab kept in the page, a tooltip gone when its click opens a
# dialog of the page, and the page back after its web process is killed.
# Argument: the program. Started without a display, the script runs itself
# again on a virtual one (xvfb-run) with a session bus of its own
# (dbus-run-session), which carries the accessibility bus.
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

if not os.environ.get("CV_WINDOW_TEST_DISPLAY"):
    missing = [t for t in ("xvfb-run", "dbus-run-session", "xwininfo", "xprop", "/usr/libexec/at-spi-bus-launcher")
               if not shutil.which(t)]
    try:
        import gi

        gi.require_version("Atspi", "2.0")
        gi.require_version("Gtk", "3.0")
    except (ImportError, ValueError):
        missing.append("gir1.2-atspi-2.0, gir1.2-gtk-3.0")
    if missing:
        print("skipped: not installed:", ", ".join(missing))
        sys.exit(77)
    env = dict(os.environ, CV_WINDOW_TEST_DISPLAY="1")
    for name in ("WAYLAND_DISPLAY", "NO_AT_BRIDGE", "GTK_A11Y"):  # the page is read through the bridge
        env.pop(name, None)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    os.execvpe("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1440x900x24", "dbus-run-session", "--",
                            "/usr/bin/python3", os.path.abspath(__file__)] + sys.argv[1:], env)

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Atspi, Gdk, Gtk  # noqa: E402

CORVANE = sys.argv.pop(1) if len(sys.argv) > 1 else "corvane"
KEY_PRESS = Atspi.KeySynthType.PRESSRELEASE


def eventually(what, seconds=30.0):
    end = time.monotonic() + seconds
    while True:
        got = what()
        if got or time.monotonic() > end:
            return got
        time.sleep(0.2)


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        n = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(n):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        yield from walk(child, depth + 1)


def text_of(node):
    try:
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except gi.repository.GLib.Error:  # no text in it
        return ""


def focused(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.FOCUSED)
    except gi.repository.GLib.Error:
        return False


def box(node):
    r = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    return (r.x, r.y, r.width, r.height)


def press(keysym_name, ctrl=False, shift=False):
    keysym = {"Tab": 0xFF09, "Escape": 0xFF1B, "plus": 0x2B, "equal": 0x3D, "minus": 0x2D, "0": 0x30, "c": 0x63}[keysym_name]
    mods = (4 if ctrl else 0) | (1 if shift else 0)  # ControlMask, ShiftMask
    if mods:
        Atspi.generate_keyboard_event(mods, None, Atspi.KeySynthType.LOCKMODIFIERS)
    Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
    if mods:
        Atspi.generate_keyboard_event(mods, None, Atspi.KeySynthType.UNLOCKMODIFIERS)
    time.sleep(0.3)


def x_windows():
    """The mapped top-level windows' ids with their names, from the X server."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    return re.findall(r"^\s+(0x[0-9a-f]+) (.*)$", out, re.M)


def tooltip_shown():
    for wid, _ in x_windows():
        attrs = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "Map State: IsViewable" not in attrs:
            continue
        kind = subprocess.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout
        if "_NET_WM_WINDOW_TYPE_TOOLTIP" in kind:
            return True
    return False


class Window(unittest.TestCase):
    """One program with its window for every case; the killed view last."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="corvane-window-")
        home = os.path.join(cls.tmp, "home")
        os.makedirs(home)
        env = dict(os.environ)
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), CORVANE_DATA_DIR=os.path.join(cls.tmp, "in-use"),
                   CORVANE_UI_PORT="0", CORVANE_AGENT="fake")
        env.pop("WAYLAND_DISPLAY", None)
        cls.home = home
        cls.data = env["CORVANE_DATA_DIR"]
        # What the web view kept in the data folder before it had a folder
        # of its own there.
        cls.former = {"localstorage/http_127.0.0.1_47120.localstorage": b"settings", "mediakeys/v1/kept": b"kept"}
        for name, body in cls.former.items():
            os.makedirs(os.path.dirname(os.path.join(cls.data, name)), mode=0o755, exist_ok=True)
            with open(os.path.join(cls.data, name), "wb") as f:
                f.write(body)
        cls.log = open(os.path.join(cls.tmp, "log"), "w+")
        cls.program = subprocess.Popen([CORVANE], env=env, stdout=cls.log, stderr=subprocess.STDOUT)
        cls.app = eventually(cls.find_app)
        if not cls.app or not eventually(lambda: cls.find_text("New stream…")):
            cls.tearDownClass()
            raise AssertionError("the window's page did not show")

    @classmethod
    def tearDownClass(cls):
        if cls.program.poll() is None:
            cls.program.send_signal(signal.SIGTERM)
            try:
                cls.program.wait(30)
            except subprocess.TimeoutExpired:
                cls.program.kill()
        cls.log.seek(0)
        sys.stderr.write(cls.log.read()[-4000:] if cls.program.returncode else "")
        cls.log.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def find_app(cls):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app and app.get_process_id() == cls.program.pid:
                return app
        return None

    @classmethod
    def document(cls):
        for node in walk(cls.app):
            try:
                if node.get_role() == Atspi.Role.DOCUMENT_WEB:
                    return node
            except gi.repository.GLib.Error:  # a page that is going away
                continue
        return None

    @classmethod
    def find_text(cls, words, role=None):
        """The first node of the page whose name or text holds `words`."""
        for node in walk(cls.document()):
            try:
                if role is not None and node.get_role() != role:
                    continue
                if words in (node.get_name() or "") or words in text_of(node):
                    return node
            except gi.repository.GLib.Error:
                continue
        return None

    def button(self, name):
        node = eventually(lambda: self.find_text(name, Atspi.Role.PUSH_BUTTON), 10)
        self.assertIsNotNone(node, f"no button {name!r} on the page")
        return node

    def web_processes(self):
        """The pids of the web view's page processes."""
        out = subprocess.run(["ps", "-o", "pid=,args=", "--ppid", str(self.program.pid)], capture_output=True,
                             text=True).stdout
        return [int(line.split()[0]) for line in out.splitlines() if "WebKitWebProcess" in line]

    def test_a_storage_is_private_under_the_data_folder_in_use_and_keeps_what_was_there(self):
        window = os.path.join(self.data, "window")
        # The page wrote its local storage once it drew the workbench.
        self.assertTrue(eventually(lambda: os.path.isdir(os.path.join(window, "localstorage"))),
                        os.listdir(self.data))
        for name in ("localstorage", "storage", "mediakeys", "cache"):
            self.assertTrue(os.path.isdir(os.path.join(window, name)), f"no {name} in {os.listdir(window)}")
        self.assertTrue(os.path.isfile(os.path.join(window, "cache", "hsts-storage.sqlite")))
        for name, body in self.former.items():
            with open(os.path.join(window, name), "rb") as f:
                self.assertEqual(f.read(), body, name)
            self.assertFalse(os.path.exists(os.path.join(self.data, name.split("/")[0])), name)
        for top, dirs, files in os.walk(window):
            for d in dirs + [""]:
                mode = stat.S_IMODE(os.stat(os.path.join(top, d)).st_mode)
                self.assertEqual(mode, 0o700, f"{os.path.join(top, d)}: {oct(mode)}")
            for f in files:
                mode = stat.S_IMODE(os.stat(os.path.join(top, f)).st_mode)
                self.assertEqual(mode, 0o600, f"{os.path.join(top, f)}: {oct(mode)}")
        # Nothing of the web view in the default folders (the program's id
        # names WebKit's own folders there), nor anywhere else in the home.
        for top, dirs, files in os.walk(self.home):
            for name in dirs + files:
                self.assertNotRegex(name, r"(?i)corvane|webkit|localstorage|hsts", os.path.join(top, name))

    def test_b_ctrl_plus_minus_and_zero_zoom_the_page(self):
        button = self.button("New stream…")
        _, _, width, _ = box(button)
        cases = [("plus", False, 1.1), ("equal", False, 1.25), ("0", False, 1.0), ("minus", False, 0.9), ("0", False, 1.0)]
        for key, shift, zoom in cases:
            press(key, ctrl=True, shift=shift)
            got = eventually(lambda: abs(box(button)[2] / width - zoom) < 0.03 and box(button)[2], 5)
            self.assertTrue(got, f"Ctrl+{key}: {box(button)[2]} px wide, {width} px at 100%, {zoom} wanted")
        # Typed into a field, the same keys still zoom, and the field keeps the focus.
        field = self.find_text("Path to a git checkout", Atspi.Role.ENTRY)
        Atspi.Component.grab_focus(field)
        press("plus", ctrl=True)
        self.assertTrue(eventually(lambda: abs(box(button)[2] / width - 1.1) < 0.03, 5))
        press("0", ctrl=True)
        self.assertTrue(eventually(lambda: abs(box(button)[2] / width - 1.0) < 0.03, 5))
        self.assertTrue(focused(field))

    def test_b_ctrl_c_copies_what_is_selected(self):
        words = "Start a stream with New stream"
        para = eventually(lambda: self.find_text(words, Atspi.Role.PARAGRAPH), 10)
        self.assertIsNotNone(para)
        start = text_of(para).index(words)
        self.assertTrue(Atspi.Text.set_selection(para, 0, start, start + len(words)))
        press("c", ctrl=True)
        clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        self.assertTrue(eventually(lambda: clipboard.wait_for_text() == words, 5), clipboard.wait_for_text())

    def test_c_tab_goes_round_the_page_and_never_leaves_it(self):
        Atspi.Component.grab_focus(self.button("New stream…"))
        doc = self.document()
        rounds = {}
        for backwards in (False, True):
            # More stops than the page has: each one is in the page, and the
            # focus comes round to where it started, each stop once a round.
            seen = []
            for _ in range(30):
                press("Tab", shift=backwards)
                now = eventually(lambda: [n.get_name() for n in walk(doc) if n is not doc and focused(n)], 3)
                self.assertTrue(now, f"after {seen} the focus left the page")
                seen.append(now[0])
            self.assertIn(seen[0], seen[1:], seen)
            period = seen.index(seen[0], 1)
            self.assertEqual(seen, (seen[:period] * 30)[:30], "a stop skipped or added")
            rounds[backwards] = seen[:period]
        self.assertEqual(sorted(rounds[False]), sorted(rounds[True]))

    def test_d_a_click_that_opens_a_dialog_takes_the_tooltip_away(self):
        # The foot's sign-in button has a tooltip and opens the account dialog.
        button = self.button("Sign in to the team")
        x, y, w, h = box(button)
        Atspi.generate_mouse_event(x + w // 2 - 3, y + h // 2, "abs")
        time.sleep(0.1)
        Atspi.generate_mouse_event(x + w // 2, y + h // 2, "abs")
        self.assertTrue(eventually(tooltip_shown, 10), "no tooltip over the button")
        Atspi.generate_mouse_event(x + w // 2, y + h // 2, "b1c")
        dialog = lambda: next((n for n in walk(self.document()) if n.get_role() == Atspi.Role.DIALOG), None)
        self.assertIsNotNone(eventually(dialog, 10), "the account dialog did not open")
        # A hand moves a little after its click.
        for dx in (1, 2, 1):
            Atspi.generate_mouse_event(x + w // 2 + dx, y + h // 2, "abs")
            time.sleep(0.2)
        time.sleep(2)  # a tooltip brought back would be there by now
        self.assertFalse(tooltip_shown(), "the tooltip is drawn over the dialog")
        press("Escape")
        self.assertTrue(eventually(lambda: not dialog(), 10), "the dialog stays")

    def test_z_a_killed_web_process_gives_the_page_back_and_says_so(self):
        before = self.web_processes()
        self.assertEqual(len(before), 1, before)
        self.assertIsNone(self.find_text("view of this page stopped"))
        os.kill(before[0], signal.SIGKILL)
        after = eventually(lambda: [p for p in self.web_processes() if p not in before])
        self.assertTrue(after, "no new web process")
        self.assertTrue(eventually(lambda: self.find_text("New stream…")), "the page did not come back")
        notice = eventually(lambda: self.find_text("The window's view of this page stopped, and Corvane loaded the page again."))
        self.assertTrue(notice, "the page does not say it was loaded again")
        self.assertIsNone(self.program.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
