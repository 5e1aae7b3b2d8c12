#!/usr/bin/env python3
"""Counts the test cases in the JUnit-style XML files below a folder: prints
"<passed> <failed>"."""
import pathlib
import sys
import xml.etree.ElementTree as ET

passed = failed = 0
for path in sorted(pathlib.Path(sys.argv[1]).rglob("*.xml")):
    try:
        tree = ET.parse(path)
    except ET.ParseError:
        failed += 1
        print(f"unreadable results: {path}", file=sys.stderr)
        continue
    for case in tree.iter("testcase"):
        if case.get("status") == "notrun" or case.find("skipped") is not None:
            continue
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        else:
            passed += 1
print(passed, failed)
