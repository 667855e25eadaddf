#!/usr/bin/env python3
"""Runs the Linux binary and the Windows executable (under Wine) over the same
collection and fails on any difference in what they print, write or move.

Usage: compare_builds.py LINUX_BINARY WINDOWS_EXE [WINE]

Each run starts from a fresh copy of one collection (plain images, a
duplicate, an unknown image, ZIP, GZ, RAR and 7z archives holding known images,
a sub-folder) with each binary in a program folder of its own. The run's
files (reports, logs, renamed and moved files, the have-state file) must be
byte for byte the same. Console output and the message log may differ only
in the path separator and in how the sandbox folder is spelt (Wine shows
/tmp/x as Z:\\tmp\\x).
"""
import gzip
import hashlib
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "bench"))
import make_corpus  # noqa: E402  (its CRC patch solver)

SOLVE = make_corpus.crc_patch_solver()

# Modes to compare, each over a fresh copy of the collection, with endings of
# files the run must leave (so two runs that both did nothing cannot pass).
RUNS = [
    (["list"], ["work/CoCoHave.txt", "work/CoCoMiss.txt", "work/CoCoDupesL.txt", "prog/TrovCoCo.db"]),
    (["rename", "changes"], ["work/CoCoLog.txt", "(26-3109).zip", "[!].gz", "[!].rar", "[!].ccc", "work/CoCoDupes/Androne (1983) (26-3096) [!].rom"]),
    (["scand"], ["work/CoCoScan.txt"]),
    (["rename", "logmsgs"], ["work/CoCoMsgs.txt", ".zip", ".gz", ".rar"]),
    (["inplace", "changesnew-"], ["work/CoCoLog.txt", "work/Color Scripsit II (1986) (26-3109).zip"]),
    (["move"], ["work/CoCoRen/stored.rar", "work/CoCoRen/packed.gz", "work/CoCoRen/solid.7z"]),
    # Collectors' lists: the MAME list, which the forged images match by CRC
    # only, and a datafile of some of the collection's own images.
    (["rename", "dat", "coco_cart.xml"], ["work/CoCoMiss.dat", "work/CoCoMiss.txt"]),
    (["rename", "dat", "own.xml"], ["work/CoCoMiss.dat", "work/CoCoHave.txt", "prog/TrovCoCo-own.db", "work/CoCoRen/Odd One.rom", "work/CoCoRen/Inner Own.zip"]),
]


def known_crcs():
    return make_corpus.known_crcs(os.path.join(REPO, "src", "database", "known_roms.cpp"))


def image(size, crc, seed):
    body = bytearray((seed * 7 + i * 13) & 0xFF for i in range(size))
    body[-4:] = bytes(4)
    body[-4:] = SOLVE(crc ^ zlib.crc32(bytes(body)))
    assert zlib.crc32(bytes(body)) == crc
    return bytes(body)


def rar_stored(members):
    """A RAR 2.0 archive whose members are stored (method 0x30)."""

    def block(kind, flags, body):
        head = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
        return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head

    out = b"Rar!\x1a\x07\x00" + block(0x73, 0, bytes(6))
    for name, data in members:
        raw = name.encode()
        fields = struct.pack("<IIBIIBBHI", len(data), len(data), 0, zlib.crc32(data),
                             0x5A210000, 20, 0x30, len(raw), 0x20)
        out += block(0x74, 0x8000, fields + raw) + data
    return out + block(0x7B, 0x4000, b"")


def zip_of(name, data):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo(name, date_time=(2001, 2, 3, 4, 5, 6))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
    return buf.getvalue()


def gz_of(name, data):
    buf = io.BytesIO()
    with gzip.GzipFile(filename=name, mode="wb", fileobj=buf, mtime=981173106) as g:
        g.write(data)
    return buf.getvalue()


def seven_of(members):
    """A solid 7z archive made by the build machine's 7-Zip."""
    tool = shutil.which("7zz") or shutil.which("7z")
    assert tool, "7-Zip (Debian package 7zip) is not installed"
    with tempfile.TemporaryDirectory() as d:
        for name, data in members:
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
            os.utime(os.path.join(d, name), (981173106, 981173106))  # the same bytes every time
        out = os.path.join(d, "out.7z")
        subprocess.run([tool, "a", "-bso0", "-bsp0", "-ms=on", out] + [os.path.join(d, n) for n, _ in members],
                       check=True)
        with open(out, "rb") as f:
            return f.read()


def make_collection(dest):
    crcs = known_crcs()
    assert len(crcs) == 72, "known table not found"
    files = {
        "DOWNLAND.CCC": image(8192, crcs[10], 1),
        "androne.rom": image(16384, crcs[1], 2),
        "again.rom": image(16384, crcs[1], 3),  # a second copy: duplicates
        "unknown.rom": image(8192, 0x12345678, 4),
        "notes.txt": b"not an image\r\nsecond line\n",
        "zipped.zip": zip_of("inner.rom", image(8192, crcs[20], 5)),
        "packed.gz": gz_of("packed.rom", image(4096, crcs[30], 6)),
        "stored.rar": rar_stored([("game.ccc", image(8192, crcs[40], 7))]),
        "sub/deeper.rom": image(8192, crcs[50], 8),
        "sub/inner.zip": zip_of("x.rom", image(2048, crcs[60], 9)),
        "sub/odd.rom": image(10240, 0x0BADF00D, 10),
        "solid.7z": seven_of([("seven.rom", image(4096, crcs[35], 11))]),
        "sub/pair.7z": seven_of([("a.ccc", image(8192, crcs[45], 12)), ("b.rom", image(2048, 0x00C0FFEE, 13))]),
    }
    # A datafile of three of them, one at a size only a list may hold, by
    # their own SHA-1.
    files["odd16k.rom"] = image(16128, 0x0DDF00D5, 14)
    own = [("Downland Own.ccc", files["DOWNLAND.CCC"]), ("Inner Own.rom", image(8192, crcs[20], 5)),
           ("Odd One.rom", files["odd16k.rom"])]
    dat = "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>own</name></header>\n"
    for name, data in own:
        dat += '<game name="%s"><rom name="%s" size="%d" crc="%08x" sha1="%s"/></game>\n' % (
            name, name, len(data), zlib.crc32(data), hashlib.sha1(data).hexdigest())
    files["own.xml"] = (dat + "</datafile>\n").encode()
    with open(os.path.join(REPO, "tests", "fixtures", "dat", "coco_cart.xml"), "rb") as f:
        files["coco_cart.xml"] = f.read()
    for rel, data in files.items():
        path = os.path.join(dest, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def snapshot(root):
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root).replace(os.sep, "/")] = f.read()
    return out


def unify(text, root):
    """Spells the sandbox root and the separator the same for both builds."""
    wine_root = "Z:" + root.replace("/", "\\")
    text = text.replace(wine_root, "<root>").replace(root, "<root>")
    return text.replace("\\", "/")


# Files that carry messages, and so the separator of the platform.
MESSAGE_FILES = {"CoCoMsgs.txt"}

# The journal's run headers carry the local date and time of the run, which
# two runs one after the other need not share.
JOURNAL_STAMP = re.compile(rb"^((?:run \d+ \S+|undo \d+ \d+)) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d", re.M)
# The identities of the start folder, of the links on the way and of the
# files moved (their file system and their number there) are the disk's own.
JOURNAL_IDENTITY = re.compile(rb"^((?:where \d+|link \d+ \S+|move \d+ \d+ \S+ \S+ \d+)) \d+ \d+$", re.M)


def run_one(kind, binary, args, base, wine):
    root = os.path.join(base, kind)
    prog, work, home = (os.path.join(root, d) for d in ("prog", "work", "home"))
    for d in (prog, work, home):
        os.makedirs(d)
    make_collection(work)
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "HOME": home}
    if kind == "windows":
        exe = os.path.join(prog, "TrovCoCo.exe")
        shutil.copy(binary, exe)
        # Wine keeps its prefix under the real home folder.
        env["WINEPREFIX"] = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
        env["WINEDEBUG"] = "-all"
        cmd = [wine, exe] + args
    else:
        exe = os.path.join(prog, "TrovCoCo")
        shutil.copy(binary, exe)
        cmd = [exe] + args
    p = subprocess.run(cmd, cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    files = snapshot(root)
    for name in list(files):
        if name.split("/")[-1] in MESSAGE_FILES:
            files[name] = unify(files[name].decode("utf-8", "replace"), root).encode()
        elif name.split("/")[-1] == "CoCoUndo.txt":
            files[name] = JOURNAL_STAMP.sub(rb"\1 <date> <time>", files[name])
            files[name] = JOURNAL_IDENTITY.sub(rb"\1 <volume> <index>", files[name])
    exe_name = os.path.basename(exe)
    files.pop("prog/" + exe_name)
    return {
        "exit": p.returncode,
        "stdout": unify(p.stdout.decode("utf-8", "replace"), root),
        "stderr": unify(p.stderr.decode("utf-8", "replace"), root),
        "files": files,
    }


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    linux_bin, win_exe = sys.argv[1], sys.argv[2]
    wine = sys.argv[3] if len(sys.argv) > 3 else shutil.which("wine") or "wine"
    failures = 0
    for args, must in RUNS:
        with tempfile.TemporaryDirectory(prefix="trovcmp.") as base:
            lin = run_one("linux", linux_bin, args, base, wine)
            win = run_one("windows", win_exe, args, base, wine)
            label = " ".join(args)
            problems = []
            for key in ("exit", "stdout", "stderr"):
                a, b = lin[key], win[key]
                if a != b:
                    problems.append("%s differs:\n--- linux\n%s\n--- windows\n%s" % (key, a, b))
            lf, wf = lin["files"], win["files"]
            for end in must:
                if not any(n.endswith(end) for n in lf):
                    problems.append("the Linux run left no file ending in %s: %s" % (end, sorted(lf)))
            for name in sorted(set(lf) | set(wf)):
                if name not in wf:
                    problems.append("only the Linux run has " + name)
                elif name not in lf:
                    problems.append("only the Windows run has " + name)
                elif lf[name] != wf[name]:
                    problems.append("%s differs:\n--- linux\n%r\n--- windows\n%r" % (name, lf[name], wf[name]))
            if problems:
                failures += 1
                print("FAIL %s\n  %s" % (label, "\n  ".join(problems)))
            else:
                print("same: %s (%d files)" % (label, len(lf)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
