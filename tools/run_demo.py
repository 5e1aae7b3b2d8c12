#!/usr/bin/env python3
"""Runs a built velmora.exe under Wine against the local stand-in service, in a
throw-away prefix that trusts the stand-in's CA and holds a valid demo config.ini
(tools/run.sh builds it first and calls this).

    python3 tools/run_demo.py --build BUILD_DIR

With a display (DISPLAY set and reachable) the program opens there and runs until you
choose "Sair" in its icon's menu. Without one it runs on a virtual display of its own:
this opens the menu, saves a screenshot of it (BUILD_DIR/run-screenshots/menu.png),
and quits the program with "Sair". Everything started here is stopped at the end.
"""

import argparse
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.dont_write_bytecode = True  # no caches in the source tree

import desk  # noqa: E402  (the hands and eyes of the end-to-end driver)
from desk import rig  # noqa: E402

START_TOOLTIP = "Velmora \u2014 DNS Dinamico"
DEMO_CONFIG = b"id=demo\nsenha=demo42\n"


def say(text):
    print(text, flush=True)


def prepare(held, build, work, screen, standin, desktop, config=DEMO_CONFIG, shots=None):
    """A throw-away prefix in `work` on the display `screen`, trusting the stand-in's CA,
    with velmora.exe and the probe in C:\\velmora and, unless `config` is None, a
    config.ini of that content. With `desktop` its programs share one Wine desktop with
    a taskbar, so that the icon has a notification area. Returns its Desk (screenshots
    in `shots`, by default BUILD/run-screenshots), stopped and removed with `held`."""
    os.makedirs(work, exist_ok=True)
    prefix = os.path.join(work, "prefix")
    rig.Prefix(prefix, screen).make(rig.shared_pristine(), desktop=rig.DESKTOP_SIZE if desktop else None)
    d = held.enter_context(desk.Desk(None, prefix, screen, "C:\\velmora\\probe.exe",
                                     shots or os.path.join(build, "run-screenshots"), "run"))
    folder = os.path.join(d.wine_prefix.drive_c, "velmora")
    os.makedirs(folder)
    for exe in ("velmora.exe", "probe.exe"):
        shutil.copy(rig.find_exe(build, exe), folder)
    # The desk's wineserver runs until the desk is closed: the programs started next see
    # the trusted CA through it (waiting here for it to end would wait for ever).
    d.wine_prefix.trust(rig.find_exe(build, "trust_ca.exe"), standin.ca_der)
    if config is not None:
        path = os.path.join(d.roaming, "Velmora", "config.ini")
        os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write(config)
        say(f"   demo config.ini: {path}")
    return d


def start(d, standin):
    """Starts velmora.exe in the desk's prefix, its service the stand-in (HTTPS_PROXY)."""
    return d.start("C:\\velmora\\velmora.exe", env={"HTTPS_PROXY": standin.proxy})


def first_update(d, icon, timeout=90):
    """Waits until the tooltip reports the first update's result, and returns it."""
    def updated():
        # The first result of an update replaces the start-up tooltip.
        try:
            tip = d.hover_tooltip(icon, timeout=8)
        except rig.Failure:  # no tooltip yet
            return None
        return tip if tip.startswith("Velmora ") and tip != START_TOOLTIP else None

    return rig.until(updated, timeout, "the first update in the tooltip")


def run(build, work):
    with contextlib.ExitStack() as held:  # everything started here, stopped in reverse
        say("== starting the stand-in service")
        standin = held.enter_context(rig.StandIn(os.path.join(work, "standin")))
        screen = os.environ.get("DISPLAY")
        virtual = not rig.Display.reachable(screen)
        if virtual:
            display = held.enter_context(rig.Display(os.path.join(work, "xvfb.log")))
            screen = display.name
            say(f"== no display: using the virtual display {screen}")

        say("== preparing a throw-away Wine prefix")
        d = prepare(held, build, work, screen, standin, desktop=virtual)

        say("== starting velmora.exe (its service is the stand-in, through HTTPS_PROXY)")
        program = start(d, standin)
        if not virtual:
            say('   the icon is in the notification area; choose "Sair" in its menu to end')
            program.wait()
            say("== velmora.exe has ended")
            return 0

        icon = d.tray_slot(0)
        say(f"   tooltip: {first_update(d, icon)}")
        frame = d.open_menu(icon)
        os.makedirs(d.shots_dir, exist_ok=True)
        shot = os.path.join(d.shots_dir, "menu.png")
        os.replace(d.screenshot("menu"), shot)
        say(f"== screenshot of the opened menu: {shot}")
        time.sleep(3)
        # "Sair" is the last entry: the first Up from no selection goes to it.
        d.keys(frame, "Up", "Return")
        try:
            code = program.wait(10)
        except subprocess.TimeoutExpired:
            say('velmora.exe did not end after "Sair"; ending it')
            return 1  # the clean-up ends it, by its process id
        say(f"== velmora.exe has ended (exit status {code})")
        return 0 if code == 0 else 1


def in_work_folder(prefix, body):
    """Runs `body(work)` with a temporary folder that is removed afterwards, SIGTERM taken
    as an exit; returns the exit status: body's, 1 after a failure it prints, 130 on
    Ctrl+C."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        return body(work)
    except (rig.Failure, RuntimeError, subprocess.CalledProcessError) as e:
        print(e, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the windows build folder")
    args = parser.parse_args()
    return in_work_folder("velmora-run.", lambda work: run(os.path.abspath(args.build), work))


if __name__ == "__main__":
    sys.exit(main())
