#!/usr/bin/env python3
"""Runs velmora.exe end to end under Wine on a virtual display of its own.

    python3 tests/e2e/run_e2e.py --build BUILD_DIR [--cases MODULE] [--only CASE ...]

Starts the local stand-in service (its CONNECT proxy is the program's HTTPS_PROXY, its
throw-away CA is trusted in the prefix) and a prefix in which the shell recorder stands
in for the browser and the file manager. Every case runs in a fresh copy of that prefix.
Screenshots go to BUILD_DIR/e2e-screenshots, the results (JUnit XML) to
BUILD_DIR/test-results/e2e.xml. Everything started here is stopped at the end.
`--cases` names the module of cases (cases.py by default); one whose cases need servers
of their own starts them in its `servers()`.
"""

import argparse
import contextlib
import importlib
import os
import shutil
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from cases import Case  # noqa: E402
from desk import DESKTOP_SIZE, Desk, Display, Failure, find, rig  # noqa: E402,F401


def start_standin(source, state_dir, host):
    """The stand-in service of `source` with its state in `state_dir`: the process and
    its endpoints (rig.StandIn holds both, and the control client)."""
    service = rig.StandIn(state_dir, host, service=os.path.join(source, "service", "standin.py"))
    return service.process, service.endpoints


def prepare_prefix(path, display, standin, tools):
    """The pristine prefix of every case: one shared Wine desktop, the stand-in's CA
    trusted, the shell recorder registered (logging to C:\\shell-log.txt)."""
    prefix = rig.Prefix(path, display).make(rig.shared_pristine(), desktop=DESKTOP_SIZE)
    prefix.trust(tools["trust_ca"], standin.ca_der)
    os.makedirs(os.path.join(prefix.drive_c, "e2e"), exist_ok=True)
    shutil.copy(tools["shell_recorder"], os.path.join(prefix.drive_c, "e2e", "shell_recorder.exe"))
    done = prefix.run("C:\\e2e\\shell_recorder.exe", "--register", "C:\\shell-log.txt", timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"shell_recorder.exe failed ({done.returncode})")
    prefix.settle()
    return prefix


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the windows build folder")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(HERE)))
    parser.add_argument("--host", default="velmora.com.br")
    parser.add_argument("--period", type=float, default=4,
                        help="update period of velmora_shortperiod.exe, in seconds")
    parser.add_argument("--limit", type=float, default=15,
                        help="the programs' exchange limit, in seconds")
    parser.add_argument("--only", action="append", help="run only this case (repeatable)")
    parser.add_argument("--cases", default="cases", help="the module of cases (in tests/e2e)")
    args = parser.parse_args()
    module = importlib.import_module(args.cases)
    all_cases, extra_cases = module.all_cases, getattr(module, "EXTRA_CASES", [])

    build = os.path.abspath(args.build)
    env = {"host": args.host, "probe": "C:\\e2e\\probe.exe", "programs": {}, "limit": args.limit}
    suite = "e2e" if args.cases == "cases" else f"e2e_{args.cases}"
    shots = os.path.join(build, f"{suite}-screenshots")
    shutil.rmtree(shots, ignore_errors=True)
    os.makedirs(shots)
    cases = [(n, f) for n, f in all_cases(args.period) if not args.only or n in args.only]
    cases += [(n, f) for n, f in extra_cases if args.only and n in args.only]
    unknown = set(args.only or ()) - {n for n, _ in all_cases(args.period) + extra_cases}
    if unknown:
        parser.error(f"no such case: {', '.join(sorted(unknown))}")

    began = time.monotonic()
    report = rig.Report(suite)
    work = tempfile.mkdtemp(prefix="velmora-e2e-")
    with contextlib.ExitStack() as held:  # everything started here, stopped in reverse
        held.callback(shutil.rmtree, work, ignore_errors=True)
        try:
            env["programs"] = {"velmora": find(build, "velmora.exe"),
                               "shortperiod": find(build, "velmora_shortperiod.exe")}
            env["planted"] = find(build, "planted.dll")
            tools = {name: find(build, name + ".exe")
                     for name in ("probe", "trust_ca", "shell_recorder")}
            tools["detach_blocker"] = find(build, "detach_blocker.dll")
            display = held.enter_context(Display(os.path.join(work, "xvfb.log")))
            standin = held.enter_context(rig.StandIn(
                os.path.join(work, "standin"), args.host,
                service=os.path.join(args.source, "service", "standin.py")))
            if hasattr(module, "servers"):
                env.update(module.servers(held, work, standin, args.host))
            pristine = os.path.join(work, "pristine")
            prepare_prefix(pristine, display.name, standin, tools)
            # The probe runs from inside each prefix, like the program.
            shutil.copy(tools["probe"], os.path.join(pristine, "drive_c", "e2e", "probe.exe"))
            shutil.copy(tools["detach_blocker"],
                        os.path.join(pristine, "drive_c", "e2e", "detach_blocker.dll"))
        except Exception as e:  # no case can run: one failed entry says why
            report.add("setup", time.monotonic() - began, failure=f"{type(e).__name__}: {e}",
                       detail=traceback.format_exc())
            print(f"FAIL setup: {e}", flush=True)
            cases = []

        for name, run in cases:
            started = time.monotonic()
            failure = detail = skipped = ""
            standin.reset()
            with Desk(pristine, os.path.join(work, name), display.name, env["probe"], shots, name) as desk:
                try:
                    run(Case(desk, standin, env))
                except rig.Skip as e:  # what this platform cannot show, and why
                    skipped = str(e)
                except Failure as e:
                    failure, detail = str(e), traceback.format_exc()
                    desk.screenshot("failure")
                    detail += "\nthe programs' output, last lines:\n" + desk.log_tail()
                except Exception as e:  # a broken driver is a failed case, not a crash
                    failure, detail = f"{type(e).__name__}: {e}", traceback.format_exc()
                desk.failed = bool(failure)
            took = time.monotonic() - started
            report.add(name, took, failure=failure, detail=detail, skipped=skipped)
            mark = "FAIL" if failure else "skip" if skipped else "ok  "
            print(f"{mark} {name} ({took:.1f} s)"
                  + (f": {failure or skipped}" if failure or skipped else ""), flush=True)

    elapsed = time.monotonic() - began
    report.write(os.path.join(build, "test-results", f"{suite}.xml"), elapsed)
    failed = report.failed()
    skipped = sum(1 for case in report.cases if case[2] == "skipped")
    print(f"{suite}: {len(report.cases) - failed - skipped} passed, {failed} failed, "
          f"{skipped} skipped in {elapsed:.0f} s; "
          f"screenshots in {shots}")
    return 1 if failed or not report.cases else 0


if __name__ == "__main__":
    sys.exit(main())
