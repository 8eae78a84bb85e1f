#!/usr/bin/python3
"""The reference for the store benchmark: Python's plistlib on the same work.

  reference_plist.py accounts <file> <accounts>   writes a list of <accounts> one-key dictionaries,
                                                  reads it back and walks it
  reference_plist.py repeated <file>              reads a file (of repeated keys) and counts its root

Prints the milliseconds the work took, timed inside this process (start-up not counted).
"""
import plistlib
import sys
import time


def accounts(path, count):
    start = time.perf_counter()
    with open(path, "wb") as f:
        plistlib.dump({"Accounts": [{"Email": "a@b.nl"} for _ in range(count)]}, f)
    with open(path, "rb") as f:
        tree = plistlib.load(f)
    found = sum(len(a["Email"]) == 6 for a in tree["Accounts"])
    took = time.perf_counter() - start
    assert found == count
    return took


def repeated(path):
    start = time.perf_counter()
    with open(path, "rb") as f:
        tree = plistlib.load(f)
    took = time.perf_counter() - start
    assert len(tree) > 0
    return took


if __name__ == "__main__":
    if sys.argv[1] == "accounts":
        seconds = accounts(sys.argv[2], int(sys.argv[3]))
    else:
        seconds = repeated(sys.argv[2])
    print(f"{seconds * 1000:.3f}")
