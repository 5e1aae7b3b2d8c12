#!/usr/bin/env python3
"""Takes the pictures the README shows, from the real velmora.exe under Wine.

    python3 tools/screenshots.py [--build BUILD_DIR] [--update-docs | --out DIR]

On a virtual display of its own, against the local stand-in service, in two throw-away
prefixes (tools/run_demo.py prepares them):
  menu.png       the icon's menu opened at the icon, after the first update, with the
                 status line, every item and the notification area below it;
  first-run.png  the first-run instructions box, in a prefix without config.ini.
Each is cropped to what it shows and saved as an indexed PNG, into BUILD_DIR/pictures:
the menu shows the time of its update, so every run makes a new menu.png, and the
committed ones in docs/images are replaced only when asked (`--update-docs`, or `--out`
for another folder). It builds what it needs
first (velmora, trust_ca, e2e_probe; BUILD_DIR, default build/windows, is configured
with the windows preset when it is not yet). Everything started here is stopped at
the end.
"""

import argparse
import contextlib
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no caches in the source tree

import run_demo  # noqa: E402  (the demo's prefix, on the rig)
from run_demo import desk, rig, say  # noqa: E402

ROOT = run_demo.ROOT
INSTRUCTIONS_TITLE = "Velmora \u2014 Configuracao"
# Room around what a picture shows, in pixels.
MARGIN = 10


def build_programs(build):
    steps = []
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        steps.append(["cmake", "--preset", "windows", "-B", build])
    steps.append(["cmake", "--build", build, "--target", "velmora", "trust_ca", "e2e_probe", "--", "-j2"])
    log = os.path.join(build, "screenshots-build.log")
    os.makedirs(build, exist_ok=True)
    with open(log, "wb") as f:
        for step in steps:
            if subprocess.run(step, cwd=ROOT, stdout=f, stderr=subprocess.STDOUT).returncode != 0:
                raise RuntimeError(f"the build failed (log: {log})")


def within_desktop(left, top, right, bottom):
    width, height = rig.DESKTOP_SIZE
    return max(left, 0), max(top, 0), min(right, width), min(bottom, height)


def save(shot, path):
    """The screenshot, stripped of its metadata, as a PNG of at most 256 colours (the
    pictures hold a few flat colours and the icon's): a fraction of the size."""
    subprocess.run(["convert", shot, "-strip", "+dither", "-colors", "256",
                    "-define", "png:compression-level=9", "-define", "png:exclude-chunks=date,time",
                    "PNG8:" + path], check=True)
    say(f"== {path} ({os.path.getsize(path)} bytes)")


def menu_picture(held, build, work, screen, standin, out):
    d = run_demo.prepare(held, build, os.path.join(work, "menu"), screen, standin, desktop=True,
                         shots=os.path.join(work, "shots"))
    program = run_demo.start(d, standin)
    icon = d.tray_slot(0)
    say(f"   tooltip: {run_demo.first_update(d, icon)}")
    left, top, right, bottom = d.open_menu(icon)
    # The menu and, below it, the taskbar's right end with the icon.
    width, height = rig.DESKTOP_SIZE
    frame = within_desktop(min(left, icon[0] - desk.TRAY_SLOT) - MARGIN, top - MARGIN, width, height)
    save(d.screenshot("menu", frame), os.path.join(out, "menu.png"))
    # "Sair" is the last entry: the first Up from no selection goes to it.
    d.keys((left, top, right, bottom), "Up", "Return")
    try:
        program.wait(10)
    except subprocess.TimeoutExpired:
        raise rig.Failure('velmora.exe did not end after "Sair"') from None


def first_run_picture(held, build, work, screen, standin, out):
    d = run_demo.prepare(held, build, os.path.join(work, "first-run"), screen, standin, desktop=True,
                         config=None, shots=os.path.join(work, "shots"))
    run_demo.start(d, standin)  # ended with the prefix, the box still open
    box = rig.until(lambda: [b for b in d.boxes() if b["text"] == INSTRUCTIONS_TITLE], 60,
                    f"the box {INSTRUCTIONS_TITLE!r}")[0]
    left, top, right, bottom = box["frame"]
    frame = within_desktop(left - MARGIN, top - MARGIN, right + MARGIN, bottom + MARGIN)
    save(d.screenshot("first-run", frame), os.path.join(out, "first-run.png"))


def run(build, work, out):
    build_programs(build)
    os.makedirs(out, exist_ok=True)
    os.makedirs(os.path.join(work, "shots"))
    with contextlib.ExitStack() as held:  # everything started here, stopped in reverse
        say("== starting the stand-in service and a virtual display")
        standin = held.enter_context(rig.StandIn(os.path.join(work, "standin")))
        display = held.enter_context(rig.Display(os.path.join(work, "xvfb.log")))
        say("== the menu, after the first update")
        with contextlib.ExitStack() as case:
            menu_picture(case, build, work, display.name, standin, out)
        say("== the first-run instructions, without config.ini")
        with contextlib.ExitStack() as case:
            first_run_picture(case, build, work, display.name, standin, out)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "windows"),
                        help="the windows build folder")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--update-docs", action="store_true",
                       help="replace the README's pictures in docs/images")
    where.add_argument("--out", help="where the pictures go (default: BUILD_DIR/pictures)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    if args.update_docs:
        out = os.path.join(ROOT, "docs", "images")
    else:
        out = os.path.abspath(args.out or os.path.join(build, "pictures"))
    return run_demo.in_work_folder("velmora-screenshots.", lambda work: run(build, work, out))


if __name__ == "__main__":
    sys.exit(main())
