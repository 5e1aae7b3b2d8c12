"""The rig's face for shell scripts:

    python3 tools/rig wine-up WORK      a virtual display and a throw-away prefix (copied
                                        from a pristine one) in WORK; prints the shell's
                                        export lines (DISPLAY, WINEPREFIX, ...)
    python3 tools/rig wine-down WORK    stops what wine-up started and removes WORK
    python3 tools/rig pristine PATH     a pristine prefix at PATH, made on a display of
                                        its own unless this Wine made it already (the
                                        CTest fixture `wine`; several callers at once wait
                                        for the first)
    python3 tools/rig leftovers [--since FILE] [--results FILE] DIR...
                                        fails, naming them, when the folders hold anything
                                        newer than FILE: what the tests left behind (the
                                        CTest fixture `wine`'s last test)
    python3 tools/rig standin up DIR [--trust TRUST_CA_EXE] [--host HOST]
                                        the stand-in in the background, its CA trusted in
                                        $WINEPREFIX; prints its endpoints
    python3 tools/rig standin down DIR  stops the stand-in started with DIR
    python3 tools/rig report FILE SUITE CASE [--failure MESSAGE | --skipped REASON] [--seconds S]
                                        a report of one case
    python3 tools/rig isolated [--limit S] [--display-only] -- CMD...
                                        CMD in a fresh prefix and on a display of its own,
                                        everything it started ended afterwards (isolated.py)
    python3 tools/rig wine32            exits 0 when 32-bit Windows programs can run
                                        under Wine here, else prints why not, exits 1

tools/wine-env.sh and service/fixture.sh are the shell functions around these.
"""

import argparse
import fcntl
import json
import os
import contextlib
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.dont_write_bytecode = True  # no caches in the source tree

import rig  # noqa: E402
from rig.process import read_pid, stop_pid  # noqa: E402


def wine_up(args):
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    display = rig.Display(os.path.join(work, "xvfb.log"))
    try:
        with open(os.path.join(work, "xvfb.pid"), "w") as f:
            f.write(f"{display.pid}\n")
        pristine = rig.Prefix(os.path.join(work, "pristine-prefix"), display.name)
        if not os.path.isdir(pristine.path):
            pristine.make()
        prefix = os.path.join(work, "prefix")
        shutil.rmtree(prefix, ignore_errors=True)
        pristine.copy(prefix)
    except BaseException:
        display.stop()
        raise
    exports = {"DISPLAY": display.name, "WINEPREFIX": prefix, "VELMORA_PRISTINE_PREFIX": pristine.path,
               "WINEDEBUG": os.environ.get("WINEDEBUG", "-all"), "WINEDLLOVERRIDES": "mscoree,mshtml=", "VELMORA_XVFB_PID": str(display.pid),
               "PATH": rig.wine_path()}
    for name, value in exports.items():
        print(f"export {name}={shlex.quote(value)}")


def wine_down(args):
    work = os.path.abspath(args.work)
    prefix = os.path.join(work, "prefix")
    if os.path.isdir(prefix):
        rig.Prefix(prefix).stop()
    pid = read_pid(os.path.join(work, "xvfb.pid"))
    if pid:
        stop_pid(pid, "Xvfb")
    shutil.rmtree(work, ignore_errors=True)


def pristine(args):
    path = os.path.abspath(args.path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    stamp = path + ".made-by"
    wine = subprocess.run(["wine", "--version"], env=rig.wine_env(path), capture_output=True,
                          text=True).stdout.strip()
    with open(path + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        os.utime(lock.name)  # the run's beginning, for `leftovers`
        try:
            with open(stamp) as f:
                if f.read().strip() == wine and os.path.isdir(path):
                    print(f"pristine prefix {path}: made by {wine} already")
                    return
        except OSError:
            pass
        shutil.rmtree(path, ignore_errors=True)
        with contextlib.suppress(OSError):
            os.remove(stamp)
        with rig.Display(path + ".xvfb.log") as display:
            rig.Prefix(path, display.name).make()
        with open(stamp, "w") as f:
            f.write(wine + "\n")
        print(f"pristine prefix {path}: made by {wine}")


def leftovers(args):
    since = os.stat(args.since).st_mtime if args.since and os.path.exists(args.since) else 0
    found, emptied = [], []
    for folder in args.dirs:
        if not os.path.isdir(folder):
            continue
        for path in sorted(os.path.join(folder, name) for name in os.listdir(folder)):
            if os.lstat(path).st_mtime < since:
                continue
            # Debian's Wine now and then names a new server folder that no wineserver
            # then used (two of a prefix's first processes at once): empty, it holds
            # nothing of a test, and goes now that every test has ended.
            if os.path.basename(path).startswith("wine-") and os.path.isdir(path) and not os.listdir(path):
                os.rmdir(path)
                emptied.append(path)
            else:
                found.append(path)
    report = rig.Report("leftovers")
    failure = ("left behind: " + ", ".join(found)) if found else None
    report.add("the tests left nothing behind", 0.0, failure=failure)
    if args.results:
        report.write(args.results)
    if emptied:
        print("removed Wine's empty server folders: " + ", ".join(emptied))
    if failure:
        raise RuntimeError(failure)
    print("nothing left behind in " + ", ".join(args.dirs))


def standin(args):
    if args.action == "down":
        rig.StandIn.stop_in(args.dir)
        return
    service = rig.StandIn(os.path.abspath(args.dir), args.host, detached=True)
    try:
        if args.trust:
            prefix = os.environ.get("WINEPREFIX")
            if not prefix:
                raise RuntimeError("--trust needs WINEPREFIX")
            # The caller's own environment: the prefix is theirs, as is its display.
            rig.Prefix(prefix, env={k: os.environ[k] for k in ("WINEDEBUG", "WINEDLLOVERRIDES")
                                    if k in os.environ}).trust(args.trust, service.ca_der)
    except BaseException:
        service.stop()
        raise
    print("stand-in up: " + json.dumps(service.endpoints, separators=(",", ":")))


def report(args):
    r = rig.Report(args.suite)
    r.add(args.case, args.seconds, failure=args.failure, skipped=args.skipped)
    r.write(args.file)


def wine32(args):
    reason = rig.wine32_status()
    if reason:
        raise RuntimeError(f"no 32-bit Windows programs under Wine here: {reason}")


def isolated(args):
    from rig import isolated as run_isolated
    command = args.command_line[1:] if args.command_line[:1] == ["--"] else args.command_line
    if not command:
        raise RuntimeError("isolated: no command given")
    return run_isolated.run(command, args.limit, with_prefix=not args.display_only)


def main():
    parser = argparse.ArgumentParser(prog="python3 tools/rig", description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    for name, run in (("wine-up", wine_up), ("wine-down", wine_down)):
        p = commands.add_parser(name)
        p.add_argument("work")
        p.set_defaults(run=run)
    p = commands.add_parser("pristine")
    p.add_argument("path")
    p.set_defaults(run=pristine)
    p = commands.add_parser("leftovers")
    p.add_argument("--since", help="a file touched when the run began")
    p.add_argument("--results")
    p.add_argument("dirs", nargs="+")
    p.set_defaults(run=leftovers)
    p = commands.add_parser("standin")
    p.add_argument("action", choices=("up", "down"))
    p.add_argument("dir")
    p.add_argument("--trust", help="trust_ca.exe, to trust the CA in $WINEPREFIX")
    p.add_argument("--host")
    p.set_defaults(run=standin)
    p = commands.add_parser("isolated")
    p.add_argument("--limit", type=float, help="seconds the command may take")
    p.add_argument("--display-only", action="store_true", help="a display of its own, no prefix")
    p.add_argument("command_line", nargs=argparse.REMAINDER)
    p.set_defaults(run=isolated)
    p = commands.add_parser("wine32")
    p.set_defaults(run=wine32)
    p = commands.add_parser("report")
    p.add_argument("file")
    p.add_argument("suite")
    p.add_argument("case")
    p.add_argument("--failure")
    p.add_argument("--skipped")
    p.add_argument("--seconds", type=float, default=0.0)
    p.set_defaults(run=report)
    args = parser.parse_args()
    try:
        status = args.run(args)
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 1
    return status or 0


if __name__ == "__main__":
    sys.exit(main())
