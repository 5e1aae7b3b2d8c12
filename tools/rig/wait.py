"""Waiting for a condition, and the failure a check that did not hold raises."""

import time

# How long a wait for something that is sure to come (a window, a process, a file, an
# exit after the step that causes it) may take before it counts as never coming. Each
# look is often a Wine process of its own, which takes seconds when every core is busy:
# this is far above what a quiet machine needs, so that a busy one only makes a test
# slower. It bounds no behaviour; the tests whose behaviour is a time say so.
PATIENCE = 60


class Failure(AssertionError):
    """A check of a test case that did not hold."""


def until(check, timeout, what, interval=0.2):
    """Polls `check` until it returns a true value, which is then returned."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= end:
            raise Failure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def until_count(fetch, count, timeout, what):
    """Polls the list `fetch` returns until it holds at least `count` entries; returns it."""
    return until(lambda: (lambda items: items if len(items) >= count else None)(fetch()), timeout, what)
