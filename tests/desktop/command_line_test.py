#!/usr/bin/python3
"""The program's command line, run without any display.

Usage: command_line_test.py --binary PATH --version X.Y

--help and --version answer and exit 0 without a display; a command line that cannot be used
gets a usage error on standard error and exit code 2; a usable one goes on to look for the
display and, finding none, says so and exits 1. Exits 0 when every case passed.
"""

import argparse
import os
import subprocess
import sys


def run(binary, args):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env["LC_ALL"] = "C"  # the texts are UTF-8 whatever the locale
    done = subprocess.run([binary, *args], env=env, capture_output=True, timeout=30)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--version", required=True)
    options = parser.parse_args()

    usage = "使い方: quindarel [オプション] [ファイル]\n"
    version = f"Quindarel {options.version}\n"
    # (arguments, exit code, standard output, text on standard error or None for nothing)
    cases = [
        (["--version"], 0, version, None),
        (["-v"], 0, version, None),
        (["--version", "a.txt"], 0, version, None),
        (["--help", "--version"], 0, None, None),
        (["--bogus"], 2, "", "quindarel: オプション[--bogus]は使えません。\n" + usage),
        (["-x", "a.txt"], 2, "", "quindarel: オプション[-x]は使えません。\n" + usage),
        (["--help=yes"], 2, "", "quindarel: コマンドラインを解釈できませんでした。\n" + usage),
        (["a.txt", "b.txt"], 2, "", "quindarel: 開くファイルは一つだけ指定できます。\n" + usage),
        # Usable: the display is looked for next.
        (["a.txt"], 1, "", "ディスプレイが見つかりません"),
        (["--", "--help"], 1, "", "ディスプレイが見つかりません"),
        ([], 1, "", "ディスプレイが見つかりません"),
    ]
    failures = 0
    for args, code, out, err in cases:
        got_code, got_out, got_err = run(options.binary, args)
        problems = []
        if got_code != code:
            problems.append(f"exit code {got_code}, expected {code}")
        if out is not None and got_out != out:
            problems.append(f"standard output {got_out!r}, expected {out!r}")
        if err is None and got_err:
            problems.append(f"standard error {got_err!r}, expected nothing")
        if err is not None and err not in got_err:
            problems.append(f"standard error {got_err!r} lacks {err!r}")
        if problems:
            failures += 1
            print(f"FAIL quindarel {' '.join(args)}: {'; '.join(problems)}", file=sys.stderr)
        else:
            print(f"ok   quindarel {' '.join(args)}")

    code, out, err = run(options.binary, ["--help"])
    help_problems = [f"lacks {word!r}" for word in
                     ("使い方", "--help", "-h", "--version", "-v", "ファイル") if word not in out]
    if code != 0 or err or help_problems:
        failures += 1
        print(f"FAIL quindarel --help: exit {code}, stderr {err!r}, {help_problems}\n{out}",
              file=sys.stderr)
    else:
        print("ok   quindarel --help")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
