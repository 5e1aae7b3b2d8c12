#!/usr/bin/env python3
"""Counts the test cases in the JUnit-style XML files below a folder: prints
"<passed> <failed> <skipped>", and on standard error one line for each skipped case with
its reason, then one for each failed case with its message, and how to run its test alone.
A case that did not run by design (gtest's status "notrun": a disabled test that another
test runs as a helper) is not counted.

The results of a CTest run lie in a folder named after its preset (<preset>/<test>.xml,
one file for each CTest test, named after it), beside CTest's list of its failed tests
(<preset>/LastTestsFailed.log, lines "N:NAME"). A failed test whose results hold no failed
case (it ended at its limit, or crashed before it wrote them) counts as one failed case."""
import pathlib
import sys
import xml.etree.ElementTree as ET

FAILED_TESTS = "LastTestsFailed.log"


def message(element, lines=None):
    """An element's message on one line (with `lines`, its first lines only)."""
    found = [line.strip() for line in (element.get("message") or element.text or "").splitlines()]
    text = " ".join(line for line in found[:lines] if line)
    return text if lines is None or len(text) <= 300 else text[:297] + "..."


def alone(root, path):
    """How to run the test that wrote `path` by itself: its CTest command, or None for a
    step of the test script."""
    where = path.relative_to(root)
    if len(where.parts) < 2:
        return None
    return f"ctest --preset {where.parts[0]} -R '^{path.stem}$'"


def main(root):
    root = pathlib.Path(root)
    passed = failed = skipped = 0
    skips, failures = [], []
    failing = set()  # (preset, test) of the results that hold a failed case
    for path in sorted(root.rglob("*.xml")):
        where = path.relative_to(root)
        try:
            tree = ET.parse(path)
        except ET.ParseError:
            failed += 1
            failing.add((where.parts[0], path.stem))
            failures.append((f"unreadable results: {where}", alone(root, path)))
            continue
        for case in tree.iter("testcase"):
            if case.get("status") == "notrun":
                continue
            skip = case.find("skipped")
            problem = case.find("failure")
            if problem is None:
                problem = case.find("error")
            name = f"{case.get('classname')}.{case.get('name')}"
            if skip is not None:
                skipped += 1
                # gtest's message starts with the file and line of GTEST_SKIP.
                skips.append(f"skipped: {name} ({where}): {message(skip) or 'no reason given'}")
            elif problem is not None:
                failed += 1
                failing.add((where.parts[0], path.stem))
                failures.append((f"FAILED: {path.stem}: {name}: {message(problem, 3) or 'no message'}"
                                 f" ({where})", alone(root, path)))
            else:
                passed += 1
    for log in sorted(root.glob(f"*/{FAILED_TESTS}")):
        preset = log.parent.name
        for line in log.read_text(errors="replace").splitlines():
            test = line.split(":", 1)[-1].strip()
            if test and (preset, test) not in failing:
                failed += 1
                failures.append((f"FAILED: {test} ({preset}): no failed case in its results (it "
                                 "ended at its limit, or before it wrote them; see its output in "
                                 f"logs/tests-{preset}.log)", f"ctest --preset {preset} -R '^{test}$'"))
    for line in skips:
        print(line, file=sys.stderr)
    for line, command in failures:
        print(line, file=sys.stderr)
        if command:
            print(f"    alone: {command}", file=sys.stderr)
    print(passed, failed, skipped)


if __name__ == "__main__":
    main(sys.argv[1])
