"""One test command in a prefix and on a display of its own, under a time limit.

    python3 tools/rig isolated [--limit S] [--display-only] -- CMD...

The prefix is a fresh copy of the pristine one that tools/wine-env.sh made
(VELMORA_PRISTINE_PREFIX; without one, a new prefix is made), in a folder beside it, so
that whatever is left behind when this command is killed goes with the caller's work
folder. When VELMORA_STANDIN_DIR and VELMORA_TRUST_CA (tools/win/trust_ca.exe) are set,
the CA of the stand-in whose state is in that folder is trusted in the prefix first.
CMD runs with WINEPREFIX and DISPLAY set, and with LD_PRELOAD set to VELMORA_PRELOAD when
that is set (a library for the test alone, such as libfaketime, which this command must
not run under); what it writes is passed on as it comes. With
--display-only there is no prefix (for a driver that makes prefixes of its own from the
pristine one).

When CMD has ended (or has been ended at the limit), every Wine process of the prefix
is ended through its own wineserver: a file manager or browser window that the test
opened holds no pipe of the caller's open after this command returns. Then the display
is stopped and the prefix removed. At the limit CMD is killed; with --display-only it is
interrupted first (SIGINT, so that a driver ends what it started in its own prefixes)
and killed if it has not ended half a minute later.
The exit status is CMD's, or 124 at the limit.

A Windows program (CMD `wine PROGRAM ...`) that Wine refused to start (refusal.py) is
started again in the same prefix, with the reason in the output; a program that ran and
failed is never started again.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from .display import Display
from .prefix import Prefix, shared_pristine
from .refusal import ATTEMPTS, note, refusal

TIMED_OUT = 124
# Variables that the command may need and the rig's own helpers (Xvfb, cp, the
# wineserver) must not get.
COMMAND_ONLY = ("LD_PRELOAD",)
# How long an interrupted command has to end what it started.
GRACE = 30


class Interrupted(Exception):
    pass


def _interrupt(signum, _frame):
    raise Interrupted(signal.Signals(signum).name)


# What of the command's output is kept to tell Wine's refusal from the program's output.
KEPT = 65536


def _pass_on(source, sink, kept):
    """Copies what the command writes to our own output until the pipe closes, and keeps
    its beginning in the bytearray `kept`."""
    for chunk in iter(lambda: source.read1(65536), b""):
        if len(kept) < KEPT:
            kept += chunk[:KEPT - len(kept)]
        sink.write(chunk)
        sink.flush()


def _kill(process):
    if process is not None and process.poll() is None:
        process.kill()
        process.wait()


def run(command, limit, with_prefix=True):
    """Runs `command` as described above; returns its exit status."""
    command_env = dict(os.environ)
    if os.environ.get("VELMORA_PRELOAD"):
        command_env["LD_PRELOAD"] = os.environ["VELMORA_PRELOAD"]
    for name in COMMAND_ONLY:
        os.environ.pop(name, None)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, _interrupt)

    pristine = shared_pristine()
    work = tempfile.mkdtemp(prefix="velmora-isolated-", dir=os.path.dirname(pristine) if pristine else None)
    display = prefix = process = reader = None
    status = 1
    began = ready = ended = time.monotonic()
    try:
        display = Display(os.path.join(work, "xvfb.log"))
        env = dict(command_env, DISPLAY=display.name)
        if with_prefix:
            path = os.path.join(work, "prefix")
            if pristine:
                prefix = Prefix(pristine, display.name).copy(path)
            else:
                prefix = Prefix(path, display.name).make()
            standin, trust_ca = command_env.get("VELMORA_STANDIN_DIR"), command_env.get("VELMORA_TRUST_CA")
            if standin and trust_ca:
                prefix.trust(trust_ca, os.path.join(standin, "ca.der"))
            env.update({k: v for k, v in prefix.env.items()
                        if k in ("WINEPREFIX", "WINEDLLOVERRIDES", "PATH")})
            env.setdefault("WINEDEBUG", prefix.env["WINEDEBUG"])
        ready = time.monotonic()
        windows = os.path.basename(command[0]) == "wine"
        for attempt in range(1, ATTEMPTS + 1):
            kept = bytearray()
            process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
            reader = threading.Thread(target=_pass_on, args=(process.stdout, sys.stdout.buffer, kept),
                                      daemon=True)
            reader.start()
            left = limit - (time.monotonic() - began) if limit else None
            try:
                status = process.wait(max(left, 1) if left is not None else None)
            except subprocess.TimeoutExpired:
                if not with_prefix:
                    process.send_signal(signal.SIGINT)
                try:
                    process.wait(0 if with_prefix else GRACE)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
                status = TIMED_OUT
                sys.stdout.buffer.flush()
                print(f"\nisolated: ended at the limit of {limit:g} s: {' '.join(command)}", flush=True)
                break
            reader.join(10)
            # A Windows program writes at least the test framework's first line.
            reason = refusal(status, bytes(kept), prints="any") if windows else None
            if reason is None or attempt == ATTEMPTS:
                break
            note(" ".join(command[1:2]), reason, attempt)
    except Interrupted as e:
        print(f"isolated: interrupted ({e}); ending the test", file=sys.stderr, flush=True)
        status = TIMED_OUT
    except (OSError, RuntimeError, subprocess.SubprocessError) as e:
        print(f"isolated: {type(e).__name__}: {e}", file=sys.stderr, flush=True)
        status = 1
    finally:
        ended = time.monotonic()
        # Not to be interrupted halfway: what is left running would hold the caller.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)
        # Each step whatever the one before it did: a display or a wineserver left
        # running would outlive the test.
        for what, end in (("the command", lambda: _kill(process)),
                          ("the prefix", prefix.stop if prefix is not None else None),
                          ("the display", display.stop if display is not None else None),
                          ("the output", lambda: reader is not None and reader.join(10)),
                          ("the work folder", lambda: shutil.rmtree(work, ignore_errors=True))):
            if end is None:
                continue
            try:
                end()
            except (OSError, subprocess.SubprocessError) as e:
                print(f"isolated: ending {what}: {type(e).__name__}: {e}", file=sys.stderr, flush=True)
        print(f"isolated: prefix and display ready in {ready - began:.1f} s, the test ran "
              f"{ended - ready:.1f} s, everything it started ended in {time.monotonic() - ended:.1f} s",
              flush=True)
    return status
