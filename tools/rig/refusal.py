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


def refusal(status, output, errors=b"", prints=None):
    """Why Wine did not start the program that ended with `status` after writing `output`
    and `errors` (bytes: its standard output and error, or both in `output`), or None when
    the program ran. Wine refused when every line is Wine's own and one of them is a
    refusal; and, for a program that writes on every run (`prints`: "output" on its
    standard output, "any" on either), when nothing but Wine's lines came where the
    program writes."""
    if status == 0:
        return None

    def lines(text):
        return [line.strip() for line in text.splitlines() if line.strip()]

    def own(found):
        return [line for line in found if not (WINE_REFUSALS.match(line) or WINE_LINES.match(line))]

    every = lines(output) + lines(errors)
    found = next((line for line in every if WINE_REFUSALS.match(line)), None)
    if found is not None and not own(every):
        return f"Wine did not start it: {found.decode('utf-8', 'replace')!r} (status {status})"
    if prints and not own(lines(output) if prints == "output" else every):
        said = b" / ".join(every[-3:]).decode("utf-8", "replace")
        return f"Wine did not start it: nothing of its own written (status {status}" + \
            (f"; Wine said {said!r})" if said else ")")
    return None


def note(what, reason, attempt):
    """The line that says why a start is made once more."""
    print(f"rig: {what}: {reason}; starting it again ({attempt + 1} of {ATTEMPTS})",
          file=sys.stderr, flush=True)
