#!/usr/bin/env python3
"""Runs the Windows executable under Wine on a console of its own and through
pipes, and fails unless the progress line reaches the console only, and is
erased there before the run's last lines.

Usage: console_progress.py WINDOWS_EXE [WINE]

`script` gives Wine a terminal, which Wine's console host drives for the
program's console calls: the bytes it receives are read back into the lines
the screen shows. TROVCOCO_PROGRESS_DELAY_MS=0 shows the line from the first
file, so a walk of a few files shows it too.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compare_builds  # noqa: E402  (its collection)

PROGRESS = "Files seen: "
CSI = re.compile(r"\x1b\[([0-9;?]*)([A-Za-z])")


def screen_lines(text):
    """The lines a terminal shows once it has taken `text`: carriage return,
    line feed, and the few sequences Wine's console host sends (erase in
    line, cursor forward and back, cursor shown and hidden)."""
    lines, col, i = [""], 0, 0
    while i < len(text):
        m = CSI.match(text, i)
        if m:
            arg, op = m.group(1), m.group(2)
            n = int(arg) if arg.isdigit() else 0
            line = lines[-1]
            if op == "K":
                if n == 0:
                    lines[-1] = line[:col]
                elif n == 1:
                    lines[-1] = " " * col + line[col:]
                else:
                    lines[-1] = ""
            elif op == "C":
                col += max(n, 1)
            elif op == "D":
                col = max(col - max(n, 1), 0)
            elif op == "G":
                col = max(n, 1) - 1
            elif not arg.startswith("?") and op != "m":
                raise ValueError("no reading for %r" % m.group(0))
            i = m.end()
            continue
        c = text[i]
        i += 1
        if c == "\n":
            lines.append("")
            col = 0
        elif c == "\r":
            col = 0
        else:
            line = lines[-1].ljust(col)
            lines[-1] = line[:col] + c + line[col + 1:]
            col += 1
    return [line.rstrip(" ") for line in lines]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    win_exe = sys.argv[1]
    wine = sys.argv[2] if len(sys.argv) > 2 else shutil.which("wine") or "wine"
    problems = []
    with tempfile.TemporaryDirectory(prefix="trovcon.") as root:
        prog, work, home = (os.path.join(root, d) for d in ("prog", "work", "home"))
        for d in (prog, home):
            os.makedirs(d)
        exe = os.path.join(prog, "TrovCoCo.exe")
        shutil.copy(win_exe, exe)
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C", "HOME": home, "WINEDEBUG": "-all",
               "WINEPREFIX": os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine")),
               "TROVCOCO_PROGRESS_DELAY_MS": "0"}

        def fresh():
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            compare_builds.make_collection(work)
            # Files of a size no image has: a line each, between the draws.
            for k in range(40):
                with open(os.path.join(work, "sub", "probe%02d.rom" % k), "wb") as f:
                    f.write(b"U" * 100)
            for name in os.listdir(prog):
                if name != "TrovCoCo.exe":
                    os.remove(os.path.join(prog, name))

        fresh()
        piped = subprocess.run([wine, exe, "listd"], cwd=work, env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
        out = piped.stdout.decode("utf-8", "replace")
        err = piped.stderr.decode("utf-8", "replace")
        if PROGRESS in err or "\r" in err or "\x1b" in err:
            problems.append("a pipe got progress bytes on standard error:\n%r" % err)
        if "Scanning .\\sub\\" not in out:
            problems.append("the piped run did not walk the collection:\n" + out)

        fresh()
        command = "%s %s listd" % (shlex.quote(wine), shlex.quote(exe))
        shown = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=work, env=env,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        raw = shown.stdout.decode("utf-8", "replace")
        if PROGRESS + "1, images found: 0, archives opened: 0" not in raw:
            problems.append("the console never showed the progress line:\n%r" % raw)
        try:
            screen = screen_lines(raw)
        except ValueError as e:
            problems.append(str(e))
            screen = []
        left = [line for line in screen if PROGRESS in line]
        if left:
            problems.append("the progress line was left on the console: %r" % left)
        # From the walk's first line the run writes alone (the information
        # box's thread has ended): the console ends with the piped lines.
        walk = out[out.index("Scanning "):].split("\n")
        if screen[-len(walk):] != walk:
            problems.append("the console's last lines differ from the pipe's:\n--- console\n%s\n--- pipe\n%s"
                            % ("\n".join(screen[-len(walk):]), "\n".join(walk)))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
