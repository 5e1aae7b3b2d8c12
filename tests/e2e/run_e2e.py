#!/usr/bin/env python3
"""Runs velmora.exe end to end under Wine on a virtual display of its own.

    python3 tests/e2e/run_e2e.py --build BUILD_DIR [--only CASE ...]

Starts the local stand-in service (its CONNECT proxy is the program's HTTPS_PROXY, its
throw-away CA is trusted in the prefix) and a prefix in which the shell recorder stands
in for the browser and the file manager. Every case runs in a fresh copy of that prefix.
Screenshots go to BUILD_DIR/e2e-screenshots, the results (JUnit XML) to
BUILD_DIR/test-results/e2e.xml. Everything started here is stopped at the end.
"""

import argparse
import glob
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import traceback
from xml.sax.saxutils import escape, quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from cases import EXTRA_CASES, Case, StandIn, all_cases  # noqa: E402
from desk import Desk, Display, Failure, make_pristine, stop, wine_env  # noqa: E402


def find(build, name):
    """The executable nearest to the top of the build folder (copies lie deeper)."""
    found = sorted(glob.glob(os.path.join(build, "**", name), recursive=True),
                   key=lambda p: (p.count(os.sep), p))
    if not found:
        raise RuntimeError(f"{name} is not in {build}: build it first")
    return found[0]


def start_standin(source, state_dir, host):
    process = subprocess.Popen(
        [sys.executable, os.path.join(source, "service", "standin.py"), "--state-dir",
         state_dir, "--host", host], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    ready, _, _ = select.select([process.stdout], [], [], 60)
    if not ready or process.stdout.readline().strip() != b"ready":
        process.terminate()
        process.wait()
        raise RuntimeError("the stand-in service did not start")
    with open(os.path.join(state_dir, "endpoints.json")) as f:
        return process, json.load(f)


def prepare_prefix(path, display, state_dir, tools):
    """The pristine prefix of every case: one shared Wine desktop, the stand-in's CA
    trusted, the shell recorder registered (logging to C:\\shell-log.txt)."""
    make_pristine(path, display, os.environ.get("VELMORA_PRISTINE_PREFIX"))
    env = wine_env(path, display)
    drive_c = os.path.join(path, "drive_c")
    shutil.copy(os.path.join(state_dir, "ca.der"), os.path.join(drive_c, "e2e-ca.der"))
    os.makedirs(os.path.join(drive_c, "e2e"), exist_ok=True)
    for exe in ("trust_ca", "shell_recorder"):
        shutil.copy(tools[exe], os.path.join(drive_c, "e2e", exe + ".exe"))
    for args in (["C:\\e2e\\trust_ca.exe", "C:\\e2e-ca.der"],
                 ["C:\\e2e\\shell_recorder.exe", "--register", "C:\\shell-log.txt"]):
        done = subprocess.run(["wine", *args], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=120)
        if done.returncode != 0:
            raise RuntimeError(f"{os.path.basename(args[0])} failed ({done.returncode})")
    subprocess.run(["wineserver", "-w"], env=env, check=True)


def write_junit(path, results, elapsed):
    failures = sum(1 for r in results if r["failure"])
    lines = [f'<?xml version="1.0" encoding="UTF-8"?>',
             f'<testsuites tests="{len(results)}" failures="{failures}" time="{elapsed:.1f}">',
             f'<testsuite name="e2e" tests="{len(results)}" failures="{failures}" '
             f'time="{elapsed:.1f}">']
    for r in results:
        head = f'<testcase classname="e2e" name={quoteattr(r["name"])} time="{r["time"]:.1f}"'
        if r["failure"]:
            lines.append(head + ">")
            lines.append(f'<failure message={quoteattr(r["failure"])}>'
                         f'{escape(r["detail"])}</failure>')
            lines.append("</testcase>")
        else:
            lines.append(head + "/>")
    lines += ["</testsuite>", "</testsuites>"]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the windows build folder")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(HERE)))
    parser.add_argument("--host", default="velmora.com.br")
    parser.add_argument("--period", type=float, default=4,
                        help="update period of velmora_shortperiod.exe, in seconds")
    parser.add_argument("--only", action="append", help="run only this case (repeatable)")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    env = {"host": args.host, "probe": "C:\\e2e\\probe.exe", "programs": {}}
    shots = os.path.join(build, "e2e-screenshots")
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    cases = [(n, f) for n, f in all_cases(args.period) if not args.only or n in args.only]
    cases += [(n, f) for n, f in EXTRA_CASES if args.only and n in args.only]

    began = time.monotonic()
    work = tempfile.mkdtemp(prefix="velmora-e2e-")
    display = standin_process = None
    results = []
    try:
        try:
            env["programs"] = {"velmora": find(build, "velmora.exe"),
                               "shortperiod": find(build, "velmora_shortperiod.exe")}
            tools = {name: find(build, name + ".exe")
                     for name in ("probe", "trust_ca", "shell_recorder")}
            display = Display(os.path.join(work, "xvfb.log"))
            state_dir = os.path.join(work, "standin")
            os.makedirs(state_dir)
            standin_process, endpoints = start_standin(args.source, state_dir, args.host)
            standin = StandIn(endpoints)
            pristine = os.path.join(work, "pristine")
            prepare_prefix(pristine, display.name, state_dir, tools)
            # The probe runs from inside each prefix, like the program.
            shutil.copy(tools["probe"], os.path.join(pristine, "drive_c", "e2e", "probe.exe"))
        except Exception as e:  # no case can run: one failed entry says why
            results.append({"name": "setup", "time": time.monotonic() - began,
                            "failure": f"{type(e).__name__}: {e}",
                            "detail": traceback.format_exc()})
            print(f"FAIL setup: {e}", flush=True)
            cases = []

        for name, run in cases:
            started = time.monotonic()
            failure = detail = ""
            standin.reset()
            desk = Desk(pristine, os.path.join(work, name), display.name, env["probe"],
                        shots, name)
            try:
                run(Case(desk, standin, env))
            except Failure as e:
                failure, detail = str(e), traceback.format_exc()
                desk.screenshot("failure")
                detail += "\nthe programs' output, last lines:\n" + desk.log_tail()
            except Exception as e:  # a broken driver is a failed case, not a crash
                failure, detail = f"{type(e).__name__}: {e}", traceback.format_exc()
            finally:
                desk.close()
            took = time.monotonic() - started
            results.append({"name": name, "time": took, "failure": failure, "detail": detail})
            print(f"{'FAIL' if failure else 'ok  '} {name} ({took:.1f} s)"
                  + (f": {failure}" if failure else ""), flush=True)
    finally:
        if standin_process:
            stop(standin_process)
        if display:
            display.stop()
        shutil.rmtree(work, ignore_errors=True)

    elapsed = time.monotonic() - began
    write_junit(os.path.join(build, "test-results", "e2e.xml"), results, elapsed)
    failed = [r for r in results if r["failure"]]
    print(f"e2e: {len(results) - len(failed)} passed, {len(failed)} failed in {elapsed:.0f} s; "
          f"screenshots in {shots}")
    return 1 if failed or not results else 0


if __name__ == "__main__":
    sys.exit(main())
