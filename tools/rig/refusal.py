"""Wine refusing to start a Windows program, told apart from the program's own failure.

Under load, now and then, Wine does not start a program at all: the loader reports that it
could not start it (`CreateProcessW` failing with error 1359, ERROR_INTERNAL_ERROR, which
start.exe words as "Internal error"), or the process ends before the program's first
instruction, with nothing written. Such a start is made once more, at most `ATTEMPTS`
times in all, each time with the reason on the rig's output. Anything else, a failure of
the program or of the test included, is the result as it is: never started again.
"""

import re
import sys

ATTEMPTS = 3

# Lines that only Wine itself writes when it could not start the program.
WINE_REFUSALS = re.compile(
    rb"^(wine: (failed to start|could not load|failed to create main module|failed to load start\.exe)"
    rb"|Application could not be started"
    rb"|ShellExecuteEx failed"
    rb"|[0-9a-f]{4}:err:[a-z]+:CreateProcessW?\b.*\b1359\b"
    rb"|a wine server seems to be running, but I cannot connect to it)")
# Other lines of Wine's own: its diagnostics ("0024:err:...") and messages ("wine: ...").
WINE_LINES = re.compile(rb"^([0-9a-f]{4}:(err|fixme|warn|trace):|wine: )")


def refusal(status, output, prints=False):
    """Why Wine did not start the program that ended with `status` after writing `output`
    (bytes, its standard output and error together), or None when the program ran: Wine
    refused only when every line is Wine's own and one of them is a refusal. With
    `prints`, the program writes something on every run, so that a run that wrote
    nothing at all never reached it."""
    if status == 0:
        return None
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    if not lines:
        return f"Wine did not start it: no output at all (status {status})" if prints else None
    if not all(WINE_REFUSALS.match(line) or WINE_LINES.match(line) for line in lines):
        return None  # the program wrote something: it ran
    found = next((line for line in lines if WINE_REFUSALS.match(line)), None)
    if found is None:
        return None
    return f"Wine did not start it: {found.decode('utf-8', 'replace')!r} (status {status})"


def note(what, reason, attempt):
    """The line that says why a start is made once more."""
    print(f"rig: {what}: {reason}; starting it again ({attempt + 1} of {ATTEMPTS})",
          file=sys.stderr, flush=True)
