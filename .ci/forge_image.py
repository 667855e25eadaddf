#!/usr/bin/env python3
"""Writes a file of SIZE bytes whose CRC-32 is CRC (hex): pseudo-random bytes,
then four bytes solved backwards through the CRC table.
   forge_image.py OUT SIZE CRC"""
import random
import sys
import zlib

TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    TABLE.append(c)
BY_TOP = {entry >> 24: i for i, entry in enumerate(TABLE)}


def forge(body, crc):
    # Walk back from the wanted register to the four table indices that
    # lead there, then pick the bytes that select them.
    want = crc ^ 0xFFFFFFFF
    picks = []
    for _ in range(4):
        i = BY_TOP[want >> 24]
        picks.append(i)
        want = ((want ^ TABLE[i]) << 8) & 0xFFFFFFFF
    reg = zlib.crc32(body) ^ 0xFFFFFFFF
    tail = bytearray()
    for i in reversed(picks):
        tail.append((reg ^ i) & 0xFF)
        reg = (reg >> 8) ^ TABLE[i]
    return body + bytes(tail)


def main():
    out, size, crc = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 16)
    rng = random.Random(crc)
    data = forge(bytes(rng.randrange(256) for _ in range(size - 4)), crc)
    assert zlib.crc32(data) == crc, "forging failed"
    with open(out, "wb") as f:
        f.write(data)


main()
