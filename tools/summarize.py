#!/usr/bin/env python3
"""Counts the test cases in the JUnit-style XML files below a folder: prints
"<passed> <failed> <skipped>", and on standard error one line for each skipped case with
its reason. A case that did not run by design (gtest's status "notrun": a disabled test
that another test runs as a helper) is not counted."""
import pathlib
import sys
import xml.etree.ElementTree as ET

passed = failed = skipped = 0
for path in sorted(pathlib.Path(sys.argv[1]).rglob("*.xml")):
    try:
        tree = ET.parse(path)
    except ET.ParseError:
        failed += 1
        print(f"unreadable results: {path}", file=sys.stderr)
        continue
    for case in tree.iter("testcase"):
        if case.get("status") == "notrun":
            continue
        skip = case.find("skipped")
        if skip is not None:
            skipped += 1
            # gtest's message starts with the file and line of GTEST_SKIP.
            lines = [line.strip() for line in (skip.get("message") or skip.text or "").splitlines()]
            reason = " ".join(line for line in lines if line) or "no reason given"
            where = path.relative_to(sys.argv[1])
            print(f"skipped: {case.get('classname')}.{case.get('name')} ({where}): {reason}",
                  file=sys.stderr)
        elif case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        else:
            passed += 1
print(passed, failed, skipped)
