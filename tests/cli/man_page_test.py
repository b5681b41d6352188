#!/usr/bin/python3
"""The manual page renders without a warning and documents every option of --help.

Usage: man_page_test.py --page PATH --binary PATH

Skipped (exit 77) when groff or man is not installed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--page", required=True)
    parser.add_argument("--binary", required=True)
    options = parser.parse_args()
    groff, man, lexgrog = (shutil.which(t) for t in ("groff", "man", "lexgrog"))
    if not groff or not man:
        print("skipped: groff or man not installed")
        return 77

    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANPAGER="cat", PAGER="cat")
    problems = []
    # Every warning on (-ww), the input's UTF-8 read as such (-k).
    done = subprocess.run([groff, "-k", "-man", "-Tutf8", "-ww", "-z", options.page],
                          capture_output=True, env=env, timeout=60)
    if done.returncode != 0 or done.stderr:
        problems.append(f"groff -ww: exit {done.returncode}, {done.stderr.decode()!r}")

    done = subprocess.run([man, "--warnings=w", "-l", options.page], capture_output=True,
                          env=env, timeout=60)
    page = done.stdout.decode("utf-8", "replace")
    if done.returncode != 0 or done.stderr:
        problems.append(f"man -l: exit {done.returncode}, {done.stderr.decode()!r}")

    if lexgrog:
        done = subprocess.run([lexgrog, options.page], capture_output=True, env=env, timeout=60)
        if done.returncode != 0 or b'"quindarel-convert - ' not in done.stdout:
            problems.append(f"lexgrog: exit {done.returncode}, {done.stdout.decode()!r}")

    # Every option and every choice name that --help shows is in the page.
    help_text = subprocess.run([options.binary, "--help"], capture_output=True,
                               timeout=30).stdout.decode()
    names = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", help_text))
    names |= set(re.findall(r"--(?:char|space)=([a-z-]+)", help_text))
    missing = sorted(n for n in names if not re.search(r"(?<![\w-])" + re.escape(n) +
                                                       r"(?![\w-])", page))
    if missing:
        problems.append(f"not in the page: {missing}")

    for p in problems:
        print(f"FAIL {p}", file=sys.stderr)
    if not problems:
        print(f"ok   {options.page}: renders cleanly, {len(names)} names documented")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
