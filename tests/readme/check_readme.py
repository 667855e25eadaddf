#!/usr/bin/env python3
"""Runs the README's commands as a reader would, word for word, and compares
what they print with what the README shows.

  check_readme.py example BINARY   the Example: a fresh collection with the
                                   three files its first `ls` shows, the
                                   binary installed as /home/me/bin/TrovCoCo
                                   below a scratch root (the README's
                                   program folder), each `$ ` command run on
                                   a terminal (`script`), as `ls` formats
                                   for one
  check_readme.py windows          the Windows section, from the source
                                   folder: every `sh` block's command runs
                                   (an `apt-get install` line is checked as
                                   installed packages instead), the test
                                   command must run tests and pass them all,
                                   and each `$ ` command prints what follows
                                   it

Any difference or failure exits non-zero with the two texts."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
README = os.path.join(ROOT, "README.md")

# The Example's collection: name, size, CRC-32 (two known images, one not).
EXAMPLE_FILES = [("DOWNLAND.CCC", 4096, "a923f5a2"), ("androne.rom", 8192, "7d1cac0e"),
                 ("unknown.rom", 4096, "12345678")]


def section(text, heading):
    """The text of the `## heading` section, up to the next `## ` heading."""
    m = re.search(r"^## " + re.escape(heading) + r"\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not m:
        sys.exit("README has no section '## %s'" % heading)
    return m.group(1)


def blocks(text):
    """(info string, lines) of every fenced block."""
    return [(m.group(1), m.group(2).split("\n")[:-1])
            for m in re.finditer(r"^```(\w*)\n(.*?)^```", text, re.M | re.S)]


def transcript(lines):
    """(command, expected output) pairs of a block of `$ ` lines."""
    pairs = []
    for line in lines:
        if line.startswith("$ "):
            pairs.append([line[2:], ""])
        elif pairs:
            pairs[-1][1] += line + "\n"
        else:
            sys.exit("README transcript starts with output: " + line)
    return pairs


def compare(command, expected, got):
    if got != expected:
        sys.stderr.write("README command: %s\n--- README shows:\n%s--- it printed:\n%s---\n" %
                         (command, expected, got))
        return False
    return True


def on_terminal(command, cwd, env):
    """What `command` shows on a terminal of 80 columns: LF line ends, tabs
    expanded as the terminal does."""
    run = subprocess.run(["script", "-qec", "stty cols 80 rows 24; " + command, "/dev/null"],
                         cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    return run.stdout.decode("utf-8", "replace").replace("\r\n", "\n").expandtabs(8)


def check_example(binary):
    pairs = transcript(blocks(section(open(README).read(), "Example"))[0][1])
    scratch = tempfile.mkdtemp(prefix="readme-example.")
    try:
        home = os.path.join(scratch, "home", "me")
        bindir = os.path.join(home, "bin")
        work = os.path.join(home, "coco")
        os.makedirs(bindir)
        os.makedirs(work)
        shutil.copy(binary, os.path.join(bindir, "TrovCoCo"))
        for name, size, crc in EXAMPLE_FILES:
            subprocess.run([sys.executable, os.path.join(ROOT, ".ci", "forge_image.py"),
                            os.path.join(work, name), str(size), crc], check=True)
        env = {"HOME": home, "PATH": bindir + ":/usr/bin:/bin", "LC_ALL": "C.UTF-8",
               "TERM": "dumb", "SHELL": "/bin/sh"}
        ok = True
        for command, expected in pairs:
            # The README's paths are those below the scratch root.
            got = on_terminal(command, work, env).replace(scratch, "")
            ok = compare(command, expected, got) and ok
        return ok
    finally:
        shutil.rmtree(scratch)


def run_to_file(command, stdout_only=False):
    """Runs `command` from the source folder; (result, what it printed). The
    output goes through a file, not a pipe: the Wine processes a command
    starts may outlive it holding its descriptors, and a pipe would not end
    before they do."""
    with tempfile.TemporaryFile() as out:
        run = subprocess.run(["bash", "-c", command], cwd=ROOT, stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.DEVNULL if stdout_only else subprocess.STDOUT)
        out.seek(0)
        return run, out.read().decode("utf-8", "replace")


def check_windows():
    text = section(open(README).read(), "Windows")
    ok = True
    for info, lines in blocks(text):
        if info == "sh":
            # A line ending in a backslash goes on in the next.
            for command in re.sub(r"\\\n", " ", "\n".join(lines)).split("\n"):
                command = command.strip()
                if not command:
                    continue
                if command.startswith("apt-get install"):
                    packages = [w for w in command.split()[2:] if not w.startswith("-")]
                    missing = [p for p in packages if subprocess.run(
                        ["dpkg", "-s", p], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode]
                    if missing:
                        sys.stderr.write("not installed: %s\n" % " ".join(missing))
                        ok = False
                    continue
                print("README: " + command, flush=True)
                run, out = run_to_file(command)
                if run.returncode != 0:
                    sys.stderr.write(out[-20000:] + "README command failed (%d): %s\n" % (run.returncode, command))
                    return False
                if "ctest" in command:
                    # The test command must have run the suite, not nothing.
                    m = re.search(r"(\d+)% tests passed, (\d+) tests failed out of (\d+)", out)
                    if not m or int(m.group(3)) == 0 or int(m.group(2)) != 0:
                        sys.stderr.write(out[-4000:] + "README test command ran no tests or failed\n")
                        return False
                    print("  " + m.group(0), flush=True)
        elif any(line.startswith("$ ") for line in lines):
            for command, expected in transcript(lines):
                ok = compare(command, expected, run_to_file(command, stdout_only=True)[1]) and ok
    return ok


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "example":
        return 0 if check_example(os.path.abspath(sys.argv[2])) else 1
    if len(sys.argv) == 2 and sys.argv[1] == "windows":
        return 0 if check_windows() else 1
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
