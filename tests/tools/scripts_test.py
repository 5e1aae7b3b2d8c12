#!/usr/bin/env python3
"""The repository's scripts refuse what would do harm or mislead, before doing anything:

- service/fixture.sh up refuses a folder that holds what no stand-in made (it would
  otherwise empty it: `up .` in a checkout), and reuses its own folder of an earlier run;
- tools/reproduce.sh --program-only with a reference that does not exist stops at once
  and names the command that builds it, instead of falling into the full two-clone form;
- cmake/signing_state.cmake, on which the release's package step depends, rewrites its
  file when the signing variables change and leaves it alone when they do not;
- the rig starts a Windows program again only for Wine's own refusals to start it, never
  for the program's or a test's failure (tools/rig/refusal.py);
- tools/summarize.py names each failed test and case, a test that failed without a failed
  case among its results included, with the command that runs it alone, and counts
  every case once;
- where 32-bit programs cannot run under Wine, the rig's reason for skipping the x86
  programs names the cause (not a missing package), and its Wine commands do not print
  Debian's advice to install wine32, which would break 64-bit Wine on such a machine.

    python3 tests/tools/scripts_test.py [--results FILE]

No Wine, no build: the stand-in is started without a prefix, and stopped again.
"""
import argparse
import contextlib
import os
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.dont_write_bytecode = True

import rig  # noqa: E402
from rig import Failure  # noqa: E402
from rig.refusal import refusal  # noqa: E402
from rig.standin import STATE_NAMES  # noqa: E402

# A refusal is immediate; the full form of reproduce.sh clones and builds for minutes.
REFUSAL_LIMIT = 30


def session_members(session):
    """The processes of the session `session`."""
    members = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            with contextlib.suppress(OSError):
                if os.getsid(int(name)) == session:
                    members.append(int(name))
    return members


def script(*args, env=None, timeout=REFUSAL_LIMIT):
    """Runs a script of the repository; its status and its output and error output."""
    process = subprocess.Popen(["bash", *args], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               start_new_session=True)
    try:
        out, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired as e:
        # Its session is its own: whatever it started (git, cmake, and the compilers,
        # which ninja puts into process groups of their own) goes too.
        for pid in session_members(process.pid):
            with contextlib.suppress(OSError):
                os.kill(pid, signal.SIGKILL)
        process.communicate()
        raise Failure(f"{' '.join(args)} still ran after {timeout} s") from e
    return process.returncode, out


def fixture_refuses_a_foreign_folder(work):
    folder = os.path.join(work, "checkout")
    os.makedirs(os.path.join(folder, "src"))
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("mine\n")
    status, out = script("service/fixture.sh", "up", folder)
    if status == 0:
        script("service/fixture.sh", "down", folder)
        raise Failure(f"fixture.sh up accepted a folder holding notes.txt and src/: {out}")
    if "notes.txt" not in out:
        raise Failure(f"the refusal does not name what the folder holds: {out!r}")
    left = sorted(os.listdir(folder))
    if left != ["notes.txt", "src"]:
        raise Failure(f"the refused folder was changed: it now holds {left}")


def fixture_reuses_its_own_folder(work):
    folder = os.path.join(work, "standin")
    try:
        for attempt in (1, 2):
            status, out = script("service/fixture.sh", "up", folder, timeout=120)
            if status != 0 or "stand-in up" not in out:
                raise Failure(f"fixture.sh up, run {attempt}, failed ({status}): {out}")
    finally:
        script("service/fixture.sh", "down", folder)
    made = set(os.listdir(folder))
    if not made or made - STATE_NAMES:
        raise Failure(f"the stand-in's folder holds {sorted(made)}, beyond what it may empty "
                      f"({sorted(STATE_NAMES)})")


def reproduce_needs_its_reference(work):
    for extra, preset in (([], "windows"), (["--x86"], "windows-x86")):
        missing = os.path.join(work, "no-build", "velmora.exe")
        began = time.monotonic()
        status, out = script("tools/reproduce.sh", "--program-only", missing, *extra)
        if status != 2:
            raise Failure(f"reproduce.sh --program-only {missing} {' '.join(extra)}: status {status}, "
                          f"not 2: {out}")
        wanted = f"cmake --preset {preset} && cmake --build --preset {preset}"
        if missing not in out or wanted not in out:
            raise Failure(f"the refusal names neither {missing} nor {wanted!r}: {out!r}")
        if time.monotonic() - began > 10:
            raise Failure("the refusal took more than 10 s")
    status, out = script("tools/reproduce.sh", "--x86")
    if status != 2:
        raise Failure(f"reproduce.sh --x86 without --program-only: status {status}, not 2: {out}")


def signing_state_follows_the_variables(work):
    state = os.path.join(work, "signing-state.txt")
    base = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_SIGN_")}

    def write(**variables):
        done = subprocess.run(["cmake", f"-DOUT={state}", "-P", os.path.join(ROOT, "cmake", "signing_state.cmake")],
                              env=dict(base, **variables), capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise Failure(f"signing_state.cmake failed: {done.stdout}{done.stderr}")
        with open(state) as f:
            return f.read(), os.stat(state).st_mtime_ns, done.stdout

    unsigned, first, out = write()
    if "unsigned" not in out:
        raise Failure(f"an unsigned release is not said so: {out!r}")
    time.sleep(0.05)
    again, second, _ = write()
    if (again, second) != (unsigned, first):
        raise Failure("the same (empty) variables rewrote the file: the release would be built every time")
    pkcs12 = os.path.join(work, "release.p12")
    with open(pkcs12, "wb") as f:
        f.write(b"not a real certificate")
    signed, third, out = write(VELMORA_SIGN_PKCS12=pkcs12, VELMORA_SIGN_PASSWORD_FILE=pkcs12 + ".pass")
    if signed == unsigned or third == first:
        raise Failure("setting VELMORA_SIGN_PKCS12 left the file as it was: the release would stay unsigned")
    if pkcs12 not in out:
        raise Failure(f"a signed release does not name its certificate: {out!r}")
    time.sleep(0.05)
    stamp = time.time() + 5
    os.utime(pkcs12, (stamp, stamp))
    renewed, _, _ = write(VELMORA_SIGN_PKCS12=pkcs12, VELMORA_SIGN_PASSWORD_FILE=pkcs12 + ".pass")
    if renewed == signed:
        raise Failure("a certificate file changed in place left the file as it was")
    cleared, _, _ = write()
    if cleared != unsigned:
        raise Failure("clearing the variables did not give back the unsigned state")


def only_wine_refusals_are_started_again(_folder):
    gtest_failure = (b"Running main() from gtest_main.cc\n[==========] Running 1 test\n"
                     b"tests/win/tray_test.cpp:1002: Failure\n[  FAILED  ] TrayShell.Ready\n")
    rows = [  # (status, output, error output, what the program always writes, started again)
        (1, b'wine: failed to start L"C:\\e2e\\probe.exe"\n', b"", None, True),
        (1, b"", b"Application could not be started, or no application associated with the "
                 b"specified file.\nShellExecuteEx failed: Internal error.\n", None, True),
        (1, b"0024:err:process:CreateProcessW failed: 1359\n", b"", None, True),
        (5, b"", b"", "any", True),  # a program that always writes wrote nothing: never ran
        (1, b"", b"0090:err:virtual:map_view out of memory\n", "output", True),
        (1, b"", b"something that is not Wine's\n", "output", True),
        (0, b"", b"", "any", False),
        (4, b"", b"", None, False),  # an installer ends silently with its own status
        (1, gtest_failure, b"", "any", False),
        (1, b'{"error": "no such window"}\n', b"", "output", False),
        (1, b"", b"reg: Unable to find the specified registry key or value\n", "any", False),
        # A program that ran and then met a refusal (of a helper it started) failed itself.
        (1, b"Running main() from gtest_main.cc\n0024:err:process:CreateProcessW failed: 1359\n",
         b"", "any", False),
        (1, b"0024:fixme:ver:GetCurrentPackageId stub\n", b'wine: failed to start L"x.exe"\n', None, True),
        (1, b"0024:fixme:ver:GetCurrentPackageId stub\n", b"", None, False),
    ]
    for status, output, errors, prints, again in rows:
        reason = refusal(status, output, errors, prints)
        if (reason is not None) != again:
            raise Failure(f"status {status}, output {output!r}, error output {errors!r}: "
                          f"{'started again: ' + reason if reason else 'not started again'}")


def summary_names_each_failure(folder):
    def case(name, inner=""):
        return f'<testcase classname="S" name="{name}" time="1">{inner}</testcase>'

    files = {
        "windows/e2e-gzip_bomb.xml": case("gzip_bomb", '<failure message="the outcome showed '
                                         '17.7 s after the request&#10;traceback"/>'),
        "windows/core_tests-Ticker.xml": case("Ticks") + case("Drift", '<skipped message="no clock"/>'),
        "windows/tray_tests-rest.xml": case("Ready"),
        "native/core_tests.xml": case("Parse") + case("Trim", '<failure message="x != y"/>'),
    }
    for name, body in files.items():
        os.makedirs(os.path.join(folder, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(folder, name), "w") as f:
            f.write(f'<testsuites><testsuite name="S">{body}</testsuite></testsuites>')
    # CTest's list of its failed tests: one with a failed case, one that wrote no failure.
    with open(os.path.join(folder, "windows", "LastTestsFailed.log"), "w") as f:
        f.write("36:e2e-gzip_bomb\n12:tray_tests-rest\n")
    with open(os.path.join(folder, "native", "LastTestsFailed.log"), "w") as f:
        f.write("1:core_tests\n")
    done = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "summarize.py"), folder],
                          capture_output=True, text=True, timeout=REFUSAL_LIMIT)
    if done.stdout.split() != ["3", "3", "1"]:
        raise Failure(f"counted {done.stdout!r}, expected 3 passed, 3 failed, 1 skipped")
    lines = done.stderr.splitlines()
    expected = [
        "FAILED: e2e-gzip_bomb: S.gzip_bomb: the outcome showed 17.7 s after the request traceback",
        "    alone: ctest --preset windows -R '^e2e-gzip_bomb$'",
        "FAILED: core_tests: S.Trim: x != y",
        "    alone: ctest --preset native -R '^core_tests$'",
        "FAILED: tray_tests-rest (windows): no failed case in its results",
        "    alone: ctest --preset windows -R '^tray_tests-rest$'",
    ]
    for want in expected:
        if not any(line.startswith(want) for line in lines):
            raise Failure(f"the summary lacks {want!r}:\n{done.stderr}")


def x86_skips_say_why(work):
    env = rig.wine_env(os.path.join(work, "prefix"), extra={"WINEDEBUG": "+winhttp"})
    done = subprocess.run(["wine", "--version"], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0 or "wine32" in done.stdout + done.stderr:
        raise Failure(f"wine --version through the rig (status {done.returncode}) printed: "
                      f"{done.stdout + done.stderr!r}")
    kernel = subprocess.run(["bash", os.path.join(ROOT, "tools", "ia32.sh")], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=60)
    reason = rig.wine32_status()
    if kernel.returncode != 0:
        cause = kernel.stdout.strip()
        if not reason or cause not in reason or "statically" not in reason:
            raise Failure(f"tools/ia32.sh says {cause!r}, but the x86 skip reason is {reason!r}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--results")
    args = ap.parse_args()
    report = rig.Report("scripts")
    with tempfile.TemporaryDirectory(prefix="velmora-scripts-") as work:
        for check in (fixture_refuses_a_foreign_folder, fixture_reuses_its_own_folder,
                      reproduce_needs_its_reference, signing_state_follows_the_variables,
                      only_wine_refusals_are_started_again, summary_names_each_failure,
                      x86_skips_say_why):
            folder = os.path.join(work, check.__name__)
            os.makedirs(folder)
            with report.case(check.__name__):
                check(folder)
    if args.results:
        report.write(args.results)
    return 1 if report.failed() or not report.cases else 0


if __name__ == "__main__":
    sys.exit(main())
