#!/usr/bin/env python3
"""Writes N one-image ZIP archives (deflated, written by Python's zipfile, a
writer independent of ours) into DEST; one archive in EVERY holds a known image.

Usage: make_zips.py N DEST KNOWN_ROMS_CPP EVERY BENCH_FOLDER
"""
import os, random, sys, zipfile, zlib

n, dest, source, every = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
sys.dont_write_bytecode = True  # leave no cache in the work tree
sys.path.insert(0, sys.argv[5])
from make_corpus import crc_patch_solver, known_crcs

known = known_crcs(source)
sizes = [2048, 4096, 8192, 10240, 16384, 32768]
patch = crc_patch_solver()

rng = random.Random(n)
for i in range(n):
    size = sizes[i % len(sizes)]
    # Code-like bytes: random stretches between runs of filler, so members
    # deflate to roughly half their size, as cartridge images tend to.
    body = bytearray()
    while len(body) < size:
        body += rng.randbytes(rng.randint(16, 96))
        body += bytes([rng.choice((0x00, 0xFF, 0x12))]) * rng.randint(16, 96)
    body = body[:size]
    if known and i % every == 0:
        body[-4:] = bytes(4)
        body[-4:] = patch(known[i % len(known)] ^ zlib.crc32(body))
    with zipfile.ZipFile(os.path.join(dest, "Game %04d.zip" % i), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Game %04d.rom" % i, bytes(body))
