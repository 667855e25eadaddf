#!/usr/bin/env python3
"""Builds a benchmark collection: N files in nested folders.

Usage: make_corpus.py N DEST [KNOWN_ROMS_CPP [FILES_PER_LEAF]]

The tree has three levels (gNNN/sNN/ leaf folders of at most 100 files, a few
files higher up). Files take the six cartridge sizes in turn; about one in
five carries the CRC-32 of a known row (read from the known table's source,
so scannew would drop it), the rest unknown CRCs; one in twenty has a name
the default extension list refuses (.bin, .txt), so the walker must pass it
over unread. The same N always gives the same tree.
"""
import os
import random
import re
import sys
import zlib

SIZES = [2048, 4096, 8192, 10240, 16384, 32768]
FILES_PER_LEAF = 100


def crc_patch_solver():
    """The last four bytes of a message change its CRC-32 by a linear map
    that does not depend on what comes before them; invert it once."""
    base = zlib.crc32(bytes(4))
    cols = []
    for bit in range(32):
        p = bytearray(4)
        p[bit // 8] = 1 << (bit % 8)
        cols.append(zlib.crc32(bytes(p)) ^ base)
    # Gaussian elimination over GF(2): rows (value, combination of patch bits).
    rows = []
    for bit in range(32):
        v, m = cols[bit], 1 << bit
        for rv, rm in rows:
            if v & (rv & -rv):
                v ^= rv
                m ^= rm
        if v:
            low = v & -v
            rows = [((rv ^ v, rm ^ m) if rv & low else (rv, rm)) for rv, rm in rows]
            rows.append((v, m))
    assert len(rows) == 32

    def solve(delta):
        sol = 0
        for rv, rm in rows:
            if delta & (rv & -rv):
                delta ^= rv
                sol ^= rm
        assert delta == 0
        return sol.to_bytes(4, "little")

    return solve


def known_crcs(source):
    try:
        with open(source, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return []
    return [int(h, 16) for h in re.findall(r'^\s*"([0-9a-f]{8}) ', text, re.M)]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    n = int(sys.argv[1])
    dest = sys.argv[2]
    known = known_crcs(sys.argv[3]) if len(sys.argv) > 3 else []
    global FILES_PER_LEAF
    if len(sys.argv) > 4:
        FILES_PER_LEAF = int(sys.argv[4])
    solve = crc_patch_solver()
    rng = random.Random(n)
    os.makedirs(dest, exist_ok=True)
    for i in range(n):
        leaf = i // FILES_PER_LEAF
        if i % 997 == 0:
            folder = dest  # a few files at the top
        elif i % 101 == 0:
            folder = os.path.join(dest, "g%03d" % (leaf // 100))
        else:
            folder = os.path.join(dest, "g%03d" % (leaf // 100), "s%02d" % (leaf % 100))
        os.makedirs(folder, exist_ok=True)
        size = SIZES[i % len(SIZES)]
        body = bytearray(rng.randbytes(size))
        if known and i % 5 == 0:
            want = known[i % len(known)]
            body[-4:] = bytes(4)
            body[-4:] = solve(want ^ zlib.crc32(body))
            assert zlib.crc32(body) == want
        if i % 20 == 7:
            ext = ".bin" if i % 40 == 7 else ".txt"
        else:
            ext = ".ccc" if i % 3 == 0 else ".rom"
        with open(os.path.join(folder, "Game %06d%s" % (i, ext)), "wb") as f:
            f.write(body)


if __name__ == "__main__":
    main()
