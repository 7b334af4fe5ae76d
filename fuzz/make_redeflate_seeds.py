#!/usr/bin/env python3
"""Writes the seeds of fuzz_redeflate into fuzz/seeds-redeflate: recipes in the target's layout
(see the head of fuzz_redeflate.cpp) for worksheet XML and repeated bytes under each kind of
compression, with cell rewrites, edits at both ends, long edits and each way of doing it wrong,
plus raw deflate streams of XML for the stream reader. Deterministic: the same bytes on every run.

    python3 fuzz/make_redeflate_seeds.py [folder]
"""
import os
import struct
import sys
import zlib

# Edit kinds, as the target numbers them.
REPLACE, INSERT, DELETE, AT_START, AT_END, LONG, CELL, ONE_BYTE, ELSEWHERE = range(9)

XML_TEXT = b'alpha beta <c r="A1" t="s"><v>12</v></c> &amp; gamma'


def edit(kind, gap=0, amount=0, text=b""):
    return bytes([kind, gap, amount, len(text)]) + text


def recipe(mode, compression, window, size, material, edits, wrong=b"\0\0\0", ops=()):
    return (bytes([mode, compression, window, size]) + struct.pack("<H", len(material)) + material
            + bytes([len(edits)]) + b"".join(edits) + wrong + struct.pack("<H", len(ops)) + b"".join(ops))


def literals(n, flags=0):
    """Flags: 2 makes the run 97 times longer, 4 repeats one byte."""
    return bytes([flags & 6, n - 1])


def copy(length, distance):
    return bytes([1, length - 3]) + struct.pack("<H", distance - 1)


def seeds():
    cells = [edit(CELL, 10, 0, b"aomega"), edit(CELL, 40, 0, b"a"), edit(CELL, 200, 0, b"1xyz")]
    yield "xml-cells-default", recipe(1, 6, 6 | 7 << 3, 120, XML_TEXT, cells)
    yield "xml-cells-best", recipe(1, 9, 6 | 8 << 3, 250, XML_TEXT, cells * 3)
    yield "xml-fixed", recipe(1, 10, 6, 60, XML_TEXT, [edit(AT_START, 0, 5, b"<?XML"), edit(AT_END, 0, 12, b"</worksheet>\n")])
    yield "xml-rle", recipe(1, 11, 6, 60, XML_TEXT, [edit(INSERT, 100, 0, b"<!-- note -->"), edit(DELETE, 130, 200)])
    yield "xml-huffman-only", recipe(1, 12, 6, 60, XML_TEXT, [edit(REPLACE, 3, 9, b"<c r=\"Z9\">")])
    yield "xml-filtered", recipe(1, 13, 6, 60, XML_TEXT, [edit(ELSEWHERE, 50, 17, b"0123456789")])
    yield "xml-stored", recipe(1, 0, 6, 60, XML_TEXT, [edit(ONE_BYTE, 0, 1)] * 20)
    yield "xml-long-edit", recipe(1, 6, 6 | 7 << 3, 230, XML_TEXT, [edit(LONG, 150, 120, b"zz"), edit(LONG, 10, 0, b"<row/>")])
    yield "xml-small-window", recipe(1, 5, 0 | 1 << 3, 200, XML_TEXT, cells)
    yield "xml-bytes-changed", recipe(1 | 1 << 1, 6, 6, 100, XML_TEXT, cells, b"\x05\x11\x22")
    yield "xml-edit-moved", recipe(1 | 2 << 1, 6, 6, 100, XML_TEXT, cells, b"\x02\x01\x03")
    yield "xml-other-parse", recipe(1 | 3 << 1, 9, 6, 100, XML_TEXT, cells, b"\x00\x40\x07")
    material = bytes(range(256)) + b"the same words again " * 8
    yield "bytes-repeated", recipe(0, 6, 6, 40, material, [edit(REPLACE, 20, 5, b"X"), edit(DELETE, 130, 3), edit(AT_END, 0, 2, b"!")])
    yield "bytes-far-repeat", recipe(0, 9, 6, 63, bytes(range(256)) * 3, [edit(ONE_BYTE, 100), edit(INSERT, 255, 0, b"abc")])
    yield "bytes-empty", recipe(0, 6, 6, 0, b"", [edit(INSERT, 0, 0, b"new")])
    ops = [literals(30), copy(40, 7), copy(258, 1), literals(200, 6), copy(3, 30000), literals(250, 2)] * 40
    yield "writer-runs", recipe(0, 6, 6, 1, b"ab", [], ops=ops)
    xml = b"".join(b'<row r="%d"><c r="A%d"><v>%d</v></c></row>' % (r, r, r * 7) for r in range(1, 150))
    for level in (0, 1, 6, 9):
        yield "stream-level%d" % level, zlib.compress(xml, level)[2:-4]
    fixed = zlib.compressobj(6, zlib.DEFLATED, -15, 8, zlib.Z_FIXED)
    yield "stream-fixed", fixed.compress(xml) + fixed.flush()


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "seeds-redeflate")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
