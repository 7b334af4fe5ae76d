#!/usr/bin/python3
"""Independent check of replaced workbooks with openpyxl.

Usage: check_replaced.py FIND REPLACE SOURCE OUTPUT [SOURCE OUTPUT ...]

For every cell of every worksheet, the output must hold the source's value with FIND replaced by
REPLACE (case-sensitive) in text and formula cells, and the same value in every other cell.
Sheet names and the sheet order must be the same. Prints one line per difference; exit status 1
when there is any. A source openpyxl itself cannot read is reported and skipped.
"""
import sys
import warnings

import openpyxl

warnings.filterwarnings("ignore")


def cells(ws):
    return {key: c.value for key, c in ws._cells.items()}


def main(argv):
    find, replace, rest = argv[1], argv[2], argv[3:]
    problems = 0
    for source, output in zip(rest[0::2], rest[1::2]):
        keep_vba = source.lower().endswith(("m",))
        try:
            before = openpyxl.load_workbook(source, keep_vba=keep_vba)
        except Exception as e:  # noqa: BLE001 - a reader failure is reported, not fatal
            print(f"SKIP {source}: openpyxl cannot read the source ({type(e).__name__})")
            continue
        try:
            after = openpyxl.load_workbook(output, keep_vba=keep_vba)
        except Exception as e:  # noqa: BLE001
            print(f"UNREADABLE {output}: {type(e).__name__}: {e}")
            problems += 1
            continue
        if before.sheetnames != after.sheetnames:
            print(f"SHEETS {output}: {before.sheetnames} != {after.sheetnames}")
            problems += 1
            continue
        for ws in before.worksheets:
            got = cells(after[ws.title])
            for key, value in cells(ws).items():
                expected = value.replace(find, replace) if isinstance(value, str) else value
                actual = got.get(key)
                if actual != expected:
                    print(f"CELL {output} {ws.title}!{key}: expected {expected!r:.80} got {actual!r:.80}")
                    problems += 1
    print(f"{problems} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
