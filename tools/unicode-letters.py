#!/usr/bin/env python3
"""Writes src/platform/unicode_letters.inc: the ranges of code points whose general
category is a letter (Lu, Ll, Lt, Lm, Lo), from Debian's unicode-data package.

    tools/unicode-letters.py [UCD-FOLDER] > src/platform/unicode_letters.inc

UCD-FOLDER defaults to /usr/share/unicode. The data must be of Unicode 15.0.0 (checked
against the header of DerivedAge.txt in the same folder), so that every build agrees.
"""
import os
import sys

WANT = "15.0.0"


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    with open(os.path.join(folder, "DerivedAge.txt"), encoding="utf-8") as f:
        head = f.readline().strip()
    if head != "# DerivedAge-%s.txt" % WANT:
        sys.exit("unicode-letters: want Unicode %s data, found %r" % (WANT, head))

    letters = []
    first = None
    with open(os.path.join(folder, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 3:
                continue
            cp, name, cat = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            lo = cp
            if name.endswith(", Last>"):
                lo, first = first, None
            if cat in ("Lu", "Ll", "Lt", "Lm", "Lo"):
                letters.append((lo, cp))

    ranges = []
    for lo, hi in sorted(letters):
        if ranges and lo == ranges[-1][1] + 1:
            ranges[-1][1] = hi
        else:
            ranges.append([lo, hi])

    out = sys.stdout
    out.write("// Made by tools/unicode-letters.py from UnicodeData.txt of Unicode %s.\n" % WANT)
    out.write("// Code point ranges [first, last] of general category L; do not edit.\n")
    for lo, hi in ranges:
        out.write("{0x%04X, 0x%04X},\n" % (lo, hi))


if __name__ == "__main__":
    main()
