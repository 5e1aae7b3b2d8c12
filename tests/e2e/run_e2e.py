#!/usr/bin/env python3
"""Runs velmora.exe end to end under Wine on a virtual display of its own.

    python3 tests/e2e/run_e2e.py --build BUILD_DIR [--cases MODULE] [--only CASE ...] [--jobs N]
    python3 tests/e2e/run_e2e.py [--cases MODULE] --list

Starts the local stand-in service (its CONNECT proxy is the program's HTTPS_PROXY, its
throw-away CA is trusted in the prefix) and a prefix in which the shell recorder stands
in for the browser and the file manager. Every case runs in a fresh copy of that prefix.
Screenshots and each case's log (`CASE.log`: what its Windows programs wrote, Wine's
debug output among it) go to BUILD_DIR/e2e-screenshots (a run replaces those of its own
cases), the results (JUnit XML) to BUILD_DIR/test-results/e2e.xml or `--results`. The
run's folder (prefixes, the stand-in's state and throw-away CA) is made in
BUILD_DIR/e2e-work and removed at the end. Everything started here is stopped at the end.
`--cases` names the module of cases (cases.py by default); one whose cases need servers
of their own starts them in its `servers()`.

`--list` prints the cases that a run without `--only` runs, one a line: the name, then
its marks (cases.py's `marked`). tests/CMakeLists.txt registers a CTest test for each.

Before it starts, the driver makes sure that the programs it runs are those of the
sources: it builds them (`cmake --build BUILD_DIR --target ...`), or, under CTest
(VELMORA_NO_BUILD set), refuses to run programs older than their sources and names the
build command.

The cases run side by side on `--jobs` desks (by default one for every three processors
this process may use, at most four): each desk has a display, a stand-in and a pristine
prefix of its own, and takes the next case that waits. A module with `servers()` runs on
one desk (its servers are the module's own).
"""

import argparse
import contextlib
import glob
import importlib
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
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
    shutil.copy(tools["launch_recorder"], os.path.join(prefix.drive_c, "e2e", "launch_recorder.exe"))
    done = prefix.run("C:\\e2e\\launch_recorder.exe", "--register", "C:\\shell-log.txt", timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"launch_recorder.exe failed ({done.returncode})")
    prefix.settle()
    return prefix


# The targets whose programs a run starts (the probe's target is e2e_probe).
TARGETS = ("velmora", "velmora_shortperiod", "e2e_probe", "trust_ca", "launch_recorder",
           "detach_blocker", "e2e_planted")


def up_to_date(build):
    """Builds the programs a run starts, or, with VELMORA_NO_BUILD set (under CTest, where
    other tests run beside this one), checks that they need no build; returns None when
    they are current, else why not."""
    command = ["cmake", "--build", build, "--target", *TARGETS]
    if not os.environ.get("VELMORA_NO_BUILD"):
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            return f"the build failed ({' '.join(command)}):\n{done.stdout[-2000:]}"
        return None
    # Ninja's dry run names what it would do, and "no work to do" when nothing.
    done = subprocess.run(command + ["--", "-n"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if done.returncode == 0 and "no work to do" in done.stdout:
        return None
    pending = "\n".join(done.stdout.splitlines()[:5])
    return (f"the programs in {build} are older than their sources: build them first "
            f"({' '.join(command)}); the build would do:\n{pending}")


def marks(case):
    return sorted(getattr(case, "marks", ()))


def default_jobs():
    """One desk for every three processors this process may use (taskset and cgroups
    included), at least one, at most four: a desk's programs, its Wine and its X server
    keep more than one processor busy at times, and the cases' waits are for a machine
    that is not overloaded."""
    try:
        usable = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        usable = os.cpu_count() or 1
    return max(1, min(4, usable // 3))


class Desks:
    """The desks the cases run on, each set up on a thread of its own; all of them
    stopped by `held` at the end."""

    def __init__(self, held, work, args, module, build):
        self.held, self.work, self.args, self.module, self.build = held, work, args, module, build
        self.lock = threading.Lock()
        self.ready = []  # (index, display name, stand-in, pristine path, env)
        self.failures = []  # (index, error, traceback)

    def open(self, index):
        """A display, a stand-in and a pristine prefix of desk `index`."""
        args, build = self.args, self.build
        try:
            with self.lock:  # ExitStack is not for several threads at once
                desk_held = self.held.enter_context(contextlib.ExitStack())
            base = os.path.join(self.work, f"desk{index}")
            os.makedirs(base)
            env = {"host": args.host, "probe": "C:\\e2e\\probe.exe", "limit": args.limit,
                   "programs": {"velmora": find(build, "velmora.exe"),
                                "shortperiod": find(build, "velmora_shortperiod.exe")},
                   "planted": find(build, "planted.dll")}
            tools = {name: find(build, name + ".exe") for name in ("probe", "trust_ca", "launch_recorder")}
            tools["detach_blocker"] = find(build, "detach_blocker.dll")
            display = desk_held.enter_context(Display(os.path.join(base, "xvfb.log")))
            standin = desk_held.enter_context(rig.StandIn(
                os.path.join(base, "standin"), args.host,
                service=os.path.join(args.source, "service", "standin.py")))
            if hasattr(self.module, "servers"):
                env.update(self.module.servers(desk_held, base, standin, args.host))
            pristine = os.path.join(base, "pristine")
            prepare_prefix(pristine, display.name, standin, tools)
            # The probe runs from inside each prefix, like the program.
            shutil.copy(tools["probe"], os.path.join(pristine, "drive_c", "e2e", "probe.exe"))
            shutil.copy(tools["detach_blocker"],
                        os.path.join(pristine, "drive_c", "e2e", "detach_blocker.dll"))
            with self.lock:
                self.ready.append((index, display.name, standin, pristine, env))
        except Exception as e:  # this desk takes no case; the others may
            with self.lock:
                self.failures.append((index, f"{type(e).__name__}: {e}", traceback.format_exc()))
            print(f"FAIL setup of desk {index}: {e}", flush=True)


def run_case(name, run, desk, shots):
    """Runs one case on `desk`; returns (seconds, failure, detail, skipped)."""
    _, display, standin, pristine, env = desk
    work = os.path.dirname(pristine)
    started = time.monotonic()
    failure = detail = skipped = ""
    standin.reset()
    with Desk(pristine, os.path.join(work, name), display, env["probe"], shots, name) as d:
        try:
            run(Case(d, standin, env))
        except rig.Skip as e:  # what this platform cannot show, and why
            skipped = str(e)
        except Failure as e:
            failure, detail = str(e), traceback.format_exc()
            d.screenshot("failure")
            detail += "\nthe programs' output, last lines:\n" + d.log_tail()
        except Exception as e:  # a broken driver is a failed case, not a crash
            failure, detail = f"{type(e).__name__}: {e}", traceback.format_exc()
        d.failed = bool(failure)  # its prefix is kept with VELMORA_KEEP_FAILED
    # What the case's Windows programs wrote (Wine's debug output among it), passed or not.
    shutil.copyfile(d.log.name, os.path.join(shots, f"{name}.log"))
    return time.monotonic() - started, failure, detail, skipped


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", help="the windows build folder")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(HERE)))
    parser.add_argument("--host", default="velmora.com.br")
    parser.add_argument("--period", type=float, default=4,
                        help="update period of velmora_shortperiod.exe, in seconds")
    parser.add_argument("--limit", type=float, default=15,
                        help="the programs' exchange limit, in seconds")
    parser.add_argument("--only", action="append", help="run only this case (repeatable)")
    parser.add_argument("--cases", default="cases", help="the module of cases (in tests/e2e)")
    parser.add_argument("--jobs", type=int, default=default_jobs(),
                        help="desks the cases run on side by side")
    parser.add_argument("--results", help="the JUnit XML file to write "
                        "(default BUILD_DIR/test-results/<suite>.xml)")
    parser.add_argument("--list", action="store_true", help="print the cases and their marks")
    args = parser.parse_args()
    module = importlib.import_module(args.cases)
    all_cases, extra_cases = module.all_cases, getattr(module, "EXTRA_CASES", [])
    if args.list:
        for name, run in all_cases(args.period):
            print(" ".join([name, *marks(run)]))
        return 0
    if not args.build:
        parser.error("--build is needed to run cases")

    cases = [(n, f) for n, f in all_cases(args.period) if not args.only or n in args.only]
    cases += [(n, f) for n, f in extra_cases if args.only and n in args.only]
    unknown = set(args.only or ()) - {n for n, _ in all_cases(args.period) + extra_cases}
    if unknown:
        parser.error(f"no such case: {', '.join(sorted(unknown))}")
    build = os.path.abspath(args.build)
    stale = up_to_date(build)
    if stale:
        print(stale, file=sys.stderr, flush=True)
        return 1
    suite = "e2e" if args.cases == "cases" else f"e2e_{args.cases}"
    shots = os.path.join(build, f"{suite}-screenshots")
    os.makedirs(shots, exist_ok=True)
    for name, _ in cases:  # the pictures of an earlier run of these cases
        for old in glob.glob(os.path.join(glob.escape(shots), f"{glob.escape(name)}-[0-9][0-9]-*.png")):
            os.remove(old)
    jobs = 1 if hasattr(module, "servers") else max(1, min(args.jobs, len(cases)))

    began = time.monotonic()
    report = rig.Report(suite)
    os.makedirs(os.path.join(build, "e2e-work"), exist_ok=True)
    work = tempfile.mkdtemp(prefix=f"{suite}-", dir=os.path.join(build, "e2e-work"))
    results = {}  # case name: (seconds, failure, detail, skipped)
    with contextlib.ExitStack() as held:  # everything started here, stopped in reverse
        held.callback(shutil.rmtree, work, ignore_errors=True)
        desks = Desks(held, work, args, module, build)
        openers = [threading.Thread(target=desks.open, args=(i,)) for i in range(jobs)]
        for t in openers:
            t.start()
        for t in openers:
            t.join()
        for index, error, detail in desks.failures:
            report.add("setup" if jobs == 1 else f"setup (desk {index})", time.monotonic() - began,
                       failure=error, detail=detail)
        if not desks.ready:  # no case can run: the failed set-up says why
            cases = []

        waiting = queue.SimpleQueue()
        # The long cases first, so that none of them starts last on a desk while the
        # others wait; every other case keeps its place in the module's order.
        for case in sorted(cases, key=lambda c: "long" not in marks(c[1])):
            waiting.put(case)

        def work_at(desk):
            while True:
                try:
                    name, run = waiting.get_nowait()
                except queue.Empty:
                    return
                took, failure, detail, skipped = run_case(name, run, desk, shots)
                results[name] = (took, failure, detail, skipped)
                mark = "FAIL" if failure else "skip" if skipped else "ok  "
                print(f"{mark} {name} ({took:.1f} s)"
                      + (f": {failure or skipped}" if failure or skipped else ""), flush=True)

        workers = [threading.Thread(target=work_at, args=(desk,)) for desk in desks.ready]
        for t in workers:
            t.start()
        for t in workers:
            t.join()

    for name, _ in cases:  # in the cases' own order
        took, failure, detail, skipped = results.get(name, (0.0, "the case did not run", "", ""))
        report.add(name, took, failure=failure, detail=detail, skipped=skipped)

    elapsed = time.monotonic() - began
    report.write(args.results or os.path.join(build, "test-results", f"{suite}.xml"), elapsed)
    failed = report.failed()
    skipped = sum(1 for case in report.cases if case[2] == "skipped")
    print(f"{suite}: {len(report.cases) - failed - skipped} passed, {failed} failed, "
          f"{skipped} skipped in {elapsed:.0f} s on {jobs} desk(s); "
          f"screenshots and each case's log in {shots}")
    return 1 if failed or not report.cases else 0


if __name__ == "__main__":
    sys.exit(main())
