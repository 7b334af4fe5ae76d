#!/usr/bin/python3
"""Independent check of a package's deflated entries with Python's zipfile and zlib.

Usage: check_deflated_parts.py PACKAGE EXPECTED_FOLDER

Every entry of PACKAGE must be deflated, read back through zipfile (which checks its CRC) as the
bytes of the file of the same name in EXPECTED_FOLDER, and its raw data must be exactly one
complete deflate stream: zlib ends it at its last byte, with nothing left over. Its local header
must give the same CRC and sizes as the central directory. Prints one line per difference; exit
status 1 when there is any.
"""
import os
import struct
import sys
import zipfile
import zlib


def main(package, expected_folder):
    problems = []
    with zipfile.ZipFile(package) as z, open(package, "rb") as raw:
        names = z.namelist()
        if sorted(names) != sorted(os.listdir(expected_folder)):
            problems.append(f"entries {sorted(names)} are not the expected {sorted(os.listdir(expected_folder))}")
        for info in z.infolist():
            with open(os.path.join(expected_folder, info.filename), "rb") as f:
                expected = f.read()
            if info.compress_type != zipfile.ZIP_DEFLATED:
                problems.append(f"{info.filename}: not deflated")
                continue
            if z.read(info.filename) != expected:
                problems.append(f"{info.filename}: zipfile reads other bytes")
            raw.seek(info.header_offset)
            header = raw.read(30)
            signature, _, flags, _, _, _, crc, csize, usize, name_len, extra_len = struct.unpack("<IHHHHHIIIHH", header)
            if signature != 0x04034B50:
                problems.append(f"{info.filename}: no local header")
                continue
            if not flags & 8 and (crc, csize, usize) != (info.CRC, info.compress_size, info.file_size):
                problems.append(f"{info.filename}: the local header gives {(crc, csize, usize)}, the directory "
                                f"{(info.CRC, info.compress_size, info.file_size)}")
            raw.seek(info.header_offset + 30 + name_len + extra_len)
            stream = zlib.decompressobj(-15)
            inflated = stream.decompress(raw.read(info.compress_size)) + stream.flush()
            if not stream.eof or stream.unused_data or inflated != expected:
                problems.append(f"{info.filename}: not one complete deflate stream of the expected bytes "
                                f"(ended {stream.eof}, {len(stream.unused_data)} bytes after its end)")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
