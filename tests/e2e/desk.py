"""The desktop a person would sit at: a virtual X display, a Wine prefix whose programs
all share one Wine desktop, and the hands (xdotool) and eyes (the probe, screenshots)
to use it.

Coordinates are those of the Wine desktop, which lies at the top-left corner of the X
screen, so they serve for xdotool as they are.
"""

import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))

import rig  # noqa: E402  (the display, the prefixes, the stand-in, the reports)
# Names the drivers have always taken from here.
from rig import DESKTOP_SIZE, PATIENCE, Display, Failure, stop, until, until_count, wine_env  # noqa: E402,F401
from rig import find_exe as find  # noqa: E402,F401

# Wine's taskbar draws the notification icons in slots of this width from its right end.
TRAY_SLOT = 20
# A spot on the empty desktop, away from every window the tests open.
RESTING_POINT = (300, 200)
# The window class of a popup menu, and what posting Escape to it takes.
MENU_CLASS = "#32768"
WM_KEYDOWN = 0x0100
VK_ESCAPE = 0x1B


def make_pristine(path, display, source=None):
    """A prefix whose programs all open in one Wine desktop (so that they see each
    other's windows and `wine prog.exe` returns the program's exit status), copied from
    `source` when given, else made anew."""
    return rig.Prefix(path, display).make(source, desktop=DESKTOP_SIZE)


class Desk:
    """One test case's prefix (a fresh copy of the pristine one) on the shared display."""

    def __init__(self, pristine, prefix, display, probe_exe, shots_dir, case):
        """A copy of `pristine` at `prefix`; with `pristine` None, the prefix at `prefix`
        as it is."""
        if pristine is None:
            self.wine_prefix = rig.Prefix(prefix, display)
        else:
            self.wine_prefix = rig.Prefix(pristine, display).copy(prefix)
        # The prefix's wineserver stays up until the desk is closed (close(), which ends
        # it): one that ends when its last program does, as the case goes from one Wine
        # process to the next, removes its server folder while the next process may be
        # finding it, which then fails to start (Debian's Wine).
        subprocess.run(["wineserver", "-p"], env=self.wine_prefix.env, check=True)
        self.prefix = prefix
        self.display = display
        self.env = self.wine_prefix.env
        self.probe_exe = probe_exe
        self.shots_dir = shots_dir
        self.case = case
        self.started = self.wine_prefix.started  # stopped by id at the end
        self.shot_number = 0
        self.failed = False  # set by the driver: a failed case's prefix may be kept
        self.roaming = self.wine_prefix.roaming
        self.xenv = dict(os.environ, DISPLAY=display)
        self.log = open(prefix + ".log", "wb")

    # -- Wine processes ---------------------------------------------------------------

    def start(self, exe, *args, env=None):
        """Starts a Windows program; what it writes goes to the case's log."""
        return self.wine_prefix.start(exe, *args, env=env, stdout=self.log, stderr=self.log)

    def log_tail(self, lines=20):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return b"".join(f.readlines()[-lines:]).decode("utf-8", "replace")

    def wine(self, *args, timeout=60, prints=None):
        done = self.wine_prefix.run(*args, timeout=timeout, stderr=False, prints=prints)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def probe(self, *args):
        # Every run of the probe prints one JSON line, its own errors included.
        done = self.wine_prefix.run(self.probe_exe, *args, timeout=60, stderr=False, prints="output")
        out = done.stdout.decode("utf-8", "replace")
        try:
            return json.loads(out)
        except ValueError as e:
            raise Failure(f"probe {args[0]} gave no JSON (exit {done.returncode}): {out[-200:]!r}, "
                          f"error output {done.stderr.decode('utf-8', 'replace')[-300:]!r}") from e

    def reg_query(self, key, value):
        """The data of a registry value, or None when it does not exist."""
        code, out = self.wine("reg", "query", key, "/v", value)
        if code != 0:
            return None
        for line in out.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[0] == value and parts[1].startswith("REG_"):
                return parts[2] if len(parts) == 3 else ""
        return None

    def close(self):
        # The programs this case started, then the prefix's own wineserver, and with it
        # every Wine process of this case.
        kept = self.wine_prefix.remove(failed=self.failed)
        self.log.close()
        if kept:
            shutil.copyfile(self.log.name, kept + ".log")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    # -- Eyes ---------------------------------------------------------------------------

    def windows(self, cls=None):
        found = self.probe("windows")
        return [w for w in found if cls is None or w["class"] == cls]

    def boxes(self):
        return self.windows("#32770")

    def menus(self):
        return self.windows(MENU_CLASS)

    def tooltips(self):
        return self.probe("tooltip")

    def screenshot(self, name, frame=None):
        """Saves the screen, or the part of it inside `frame`, and returns the path."""
        self.shot_number += 1
        path = os.path.join(self.shots_dir, f"{self.case}-{self.shot_number:02d}-{name}.png")
        args = ["import", "-window", "root"]
        if frame:
            left, top, right, bottom = frame
            args += ["-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage"]
        else:
            width, height = DESKTOP_SIZE
            args += ["-crop", f"{width}x{height}+0+0", "+repage"]
        subprocess.run(args + [path], env=self.xenv, check=True)
        return path

    # -- Hands --------------------------------------------------------------------------

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.xenv, capture_output=True,
                              text=True).stdout

    def move(self, point):
        self.xdo("mousemove", str(point[0]), str(point[1]))

    def click(self, point, button=1):
        self.xdo("mousemove", str(point[0]), str(point[1]), "click", str(button))

    def tray_slot(self, index):
        """The middle of the index-th notification icon, counted from the right."""
        taskbar = until(lambda: [w for w in self.probe("tray") if w["visible"]], PATIENCE,
                        "the taskbar")[0]
        left, top, right, bottom = taskbar["frame"]
        return (right - TRAY_SLOT // 2 - TRAY_SLOT * index, (top + bottom) // 2)

    def hover_tooltip(self, point, expect=None, timeout=8, rested=None):
        """Rests the pointer on `point` and returns the tooltip that shows; with
        `expect`, waits until that text shows. With `rested` (a list), the wall-clock
        time at which the pointer came to `point` is appended to it: the tooltip shows
        the text of that moment or a later one."""
        def shown():
            texts = self.tooltips()
            if expect is None:
                return texts[0] if texts else None
            return expect if expect in texts else None

        self.move(RESTING_POINT)
        if rested is None:
            time.sleep(0.3)
        else:
            # A tooltip still shown from an earlier look would tell of an earlier moment.
            until(lambda: not self.tooltips(), PATIENCE, "the last tooltip to hide", interval=0.1)
            rested.append(time.time())
        self.move(point)
        try:
            return until(shown, timeout, f"the tooltip {expect!r}" if expect else "a tooltip",
                         interval=0.3)
        except Failure:
            if expect is None:
                raise
            raise Failure(f"tooltip shows {self.tooltips()!r}, expected {expect!r}") from None
        finally:
            self.move(RESTING_POINT)

    def icon_tooltip(self, point):
        """Waits for an icon to come to `point` and returns its tooltip. A tooltip shows
        when the pointer comes onto the icon: an icon added under a pointer already at
        rest there shows none, so the pointer comes again until one shows."""
        end = time.monotonic() + PATIENCE
        while True:
            try:
                return self.hover_tooltip(point, timeout=5)
            except Failure:
                if time.monotonic() >= end:
                    raise Failure(f"no icon with a tooltip at {point} within {PATIENCE} s") from None

    def menu_xwindow(self, frame, timeout=PATIENCE):
        """The X window of the open popup menu: the visible one of the menu's size. Wine
        maps it a moment after the menu's own window shows, later on a busy machine."""
        width, height = frame[2] - frame[0], frame[3] - frame[1]

        def mapped():
            for xid in self.xdo("search", "--onlyvisible", "--name", ".*").split():
                geometry = self.xdo("getwindowgeometry", xid)
                if f"Geometry: {width}x{height}" in geometry:
                    return xid
            return None

        try:
            return until(mapped, timeout, "the X window of the open menu", interval=0.1)
        except Failure:
            raise Failure(f"no X window for the open menu within {timeout} s") from None

    def open_menu(self, point, button=1):
        """Clicks the icon at `point` and returns the frame of the menu that opens. The
        pointer then rests away from the icon, so that its tooltip is gone."""
        self.click(point, button)
        menu = until(self.menus, PATIENCE, "the menu to open")[0]
        self.move(RESTING_POINT)
        time.sleep(0.5)
        return menu["frame"]

    def keys(self, frame, *keys):
        """Sends keys to the open menu: they reach it once its X window has the focus."""
        xid = self.menu_xwindow(frame)
        self.xdo("windowfocus", "--sync", xid)
        self.xdo("key", "--delay", "60", *keys)

    def close_menu(self, frame):
        self.keys(frame, "Escape")
        until(lambda: not self.menus(), PATIENCE, "the menu to close")

    def choose(self, point, position):
        """Opens the menu and chooses the entry at `position` (0 is the status line,
        separators not counted) with the keyboard."""
        frame = self.open_menu(point)
        self.keys(frame, *(["Down"] * (position + 1)), "Return")
        until(lambda: not self.menus(), PATIENCE, "the menu to close")

    def post_commands(self, exe, first, last):
        """WM_COMMAND with the ids `first` to `last`, posted from another process to every
        window of the processes of `exe` and broadcast to every window (the probe's
        `commands`); returns what the probe printed.

        Wine's taskbar takes such a command as a click on its Start button: the first
        that it reaches opens the start menu, and the others, which reach it while that
        menu is open, open no second one. The menu opens when the shell comes to the
        message, seconds later on a busy machine, and while it is open it takes the next
        click on the desk; so it is waited for and closed here, by an Escape posted to it.
        A typed one would go to the thread of the foreground window, the program's once
        its menu has been open; and a message posted after the commands reaches the
        shell's thread after every one of them, so none is left to open the menu again."""
        posted = self.probe("commands", exe, str(first), str(last))
        if posted.get("broadcast"):
            shell = {w["pid"] for w in self.probe("tray")}

            def start_menus():
                return [m for m in self.menus() if m["pid"] in shell]

            until(start_menus, PATIENCE, "the start menu that the broadcast opens")
            self.probe("post", MENU_CLASS, str(WM_KEYDOWN), str(VK_ESCAPE), "1", "0")
            until(lambda: not start_menus(), PATIENCE, "the start menu to close")
        return posted

    def press_ok(self, box):
        """Clicks the box's OK button with the mouse; returns the time of the click."""
        buttons = [c for c in box["children"] if c["class"] == "Button" and c["text"] == "OK"]
        if not buttons:
            raise Failure(f"the box {box['text']!r} has no OK button")
        left, top, right, bottom = buttons[0]["frame"]
        clicked = time.time()
        self.click(((left + right) // 2, (top + bottom) // 2))
        until(lambda: box["hwnd"] not in [b["hwnd"] for b in self.boxes()], PATIENCE,
              f"the box {box['text']!r} to close")
        self.move(RESTING_POINT)
        return clicked


def images_differ(a, b, diff):
    """The number of pixels in which two pictures differ (ImageMagick's compare)."""
    done = subprocess.run(["compare", "-metric", "AE", a, b, diff], capture_output=True,
                          text=True)
    try:
        return int(float(done.stderr.split()[0]))
    except (ValueError, IndexError):
        return -1  # different sizes or an unreadable picture
