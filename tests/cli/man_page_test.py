#!/usr/bin/python3
"""The manual page renders without a warning, documents every option of --help and names
among its related pages only ones of this program's that exist.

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

    # quindarel-convert.1 describes quindarel-convert.
    program = os.path.splitext(os.path.basename(options.page))[0]
    if lexgrog:
        done = subprocess.run([lexgrog, options.page], capture_output=True, env=env, timeout=60)
        if done.returncode != 0 or f'"{program} - '.encode() not in done.stdout:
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

    # Each option has one entry: a second one contradicts the first sooner or later.
    entries = re.findall(r"^\.TP\n\.B[IR]?\s+((?:\\-){1,2}(?:[a-z]|\\-)+)", open(
        options.page, encoding="utf-8").read(), re.M)
    twice = sorted({e.replace("\\", "") for e in entries if entries.count(e) > 1})
    if twice:
        problems.append(f"options with two entries: {twice}")

    # The related pages of this program's own are pages beside this one.
    source = open(options.page, encoding="utf-8").read()
    related = source.split(".SH 関連項目", 1)[-1].split("\n.SH", 1)[0]
    for name, section in re.findall(r"^\.BR\s+(\S+)\s+\((\d)\)", related, re.M):
        name = name.replace("\\-", "-")
        if name.startswith("quindarel") and not os.path.exists(
                os.path.join(os.path.dirname(options.page), f"{name}.{section}")):
            problems.append(f"related page {name}({section}) does not exist")
        if name == program:
            problems.append("the page names itself as related")

    for p in problems:
        print(f"FAIL {p}", file=sys.stderr)
    if not problems:
        print(f"ok   {options.page}: renders cleanly, {len(names)} names documented")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
