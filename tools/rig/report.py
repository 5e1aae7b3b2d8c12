"""Test reports: JUnit-style XML, as tools/summarize.py reads them."""

import contextlib
import os
import time
import traceback
import xml.etree.ElementTree as ET

from .wait import Failure


class Skip(Exception):
    """A test case that cannot run here, with the reason."""


class Report:
    """The cases of one suite, written as <testsuites><testsuite name=SUITE>...; a case
    is passed, failed (a message and its detail) or skipped (a reason)."""

    def __init__(self, suite):
        self.suite = suite
        self.cases = []  # (name, seconds, kind, message, detail); kind None, "failure", "skipped"

    def add(self, name, seconds, failure=None, detail=None, skipped=None):
        kind = "failure" if failure else "skipped" if skipped else None
        self.cases.append((name, seconds, kind, failure or skipped, detail))

    @contextlib.contextmanager
    def case(self, name):
        """Runs the block as the case `name`: a Failure (or assertion) fails it with its
        message, Skip skips it, and any other exception fails it with its traceback (a
        broken step is a failed case, not a crashed run). Prints one line."""
        start = time.monotonic()
        failure = skipped = None
        try:
            yield
        except Skip as skip:
            skipped = str(skip)
        except Failure as e:
            failure = str(e)
        except Exception:
            failure = traceback.format_exc()
        seconds = time.monotonic() - start
        self.add(name, seconds, failure=failure, skipped=skipped)
        label = "FAILED" if failure else "skipped" if skipped else "ok"
        message = failure or skipped
        print(f"[{label}] {name} ({seconds:.1f} s)" + (f"\n    {message}" if message else ""), flush=True)

    def failed(self):
        return sum(1 for c in self.cases if c[2] == "failure")

    def write(self, path, seconds=None):
        if seconds is None:
            seconds = sum(c[1] for c in self.cases)
        counts = {"tests": str(len(self.cases)), "failures": str(self.failed()),
                  "skipped": str(sum(1 for c in self.cases if c[2] == "skipped")), "time": f"{seconds:.1f}"}
        root = ET.Element("testsuites", counts)
        suite = ET.SubElement(root, "testsuite", name=self.suite, **counts)
        for name, took, kind, message, detail in self.cases:
            case = ET.SubElement(suite, "testcase", classname=self.suite, name=name, time=f"{took:.1f}")
            if kind:
                first = (message or "").strip().splitlines() or [""]
                ET.SubElement(case, kind, message=first[0][:200]).text = detail or message
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        ET.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)
