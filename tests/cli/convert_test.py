#!/usr/bin/python3
"""quindarel-convert through its process interface.

Usage: convert_test.py --binary PATH [--group NAME]

Each case runs the converter in a fresh folder and checks its exit status, its standard
output, its standard error line by line and every file of the folder afterwards. Expected
texts are written out here, their encodings made by Python's own codecs. Exits 0 when every
case of the chosen group (all groups by default) passed.
"""

import argparse
import os
import pty
import pwd
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PROGRAM = "quindarel-convert"
NO_TERMINAL = "いいえ（尋ねる端末がありません。置き換えるには --yes を付けてください）"
ABORTED = "処理を中断しました。"
FOLDER = "<folder>"


def link(target):
    """A symbolic link to target, as a file of a case's folder."""
    return ("link", target)


def replace_question(bak):
    return (f"バックアップしようとしているファイルと同じ名前のファイル[{bak}]があります。 "
            "内容を置き換えてもよろしいですか？")


def usage_error(reason):
    return [f"{PROGRAM}: {reason}",
            "使い方: quindarel-convert [オプション] ファイル...",
            "        quindarel-convert [オプション] --stdout ファイル",
            "        quindarel-convert [オプション] -",
            "        quindarel-convert --undo ファイル...",
            "詳しくは quindarel-convert --help を参照してください。"]


def summary(converted, refused):
    if converted == 0:
        return f"{PROGRAM}: {refused} 個のファイルを、どれも変換しませんでした。"
    text = f"{PROGRAM}: {converted} 個のファイルを変換しました。"
    return text + (f" {refused} 個は変換しませんでした。" if refused else "")


def sjis(text):
    return text.encode("cp932")


def u16le_bom(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def u16be_bom(text):
    return b"\xfe\xff" + text.encode("utf-16-be")


def u8(text):
    return text.encode("utf-8")


class Case:
    """args run in a folder holding `files` (names str or bytes); `after` is the whole folder
    afterwards (None: as before). stderr: the exact lines, or None to leave them unchecked.
    env: variables set (a value None: unset) for the run."""

    def __init__(self, name, args, files=None, stdin=b"", code=0, stdout=b"", stderr=(),
                 after=None, env=None):
        self.name, self.args, self.stdin = name, args, stdin
        self.files = names_as_str(files or {})
        self.code, self.stdout = code, stdout
        self.after = None if after is None else names_as_str(after)
        self.stderr = None if stderr is None else list(stderr)
        self.env = env or {}


def names_as_str(files):
    """File names as os.listdir gives them: bytes that are not UTF-8 as surrogates."""
    return {os.fsdecode(k): v for k, v in files.items()}


class Runner:
    def __init__(self, binary):
        self.binary = os.path.abspath(binary)
        self.failures = 0

    def env(self, tmpdir):
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
        env["LC_ALL"] = "C"  # the texts are UTF-8 whatever the locale
        env["TMPDIR"] = tmpdir
        # Run records go beside the spool folder, never to the user's own state folder.
        env["XDG_STATE_HOME"] = os.path.join(os.path.dirname(tmpdir), "state")
        for name in ("VERSION_CONTROL", "SIMPLE_BACKUP_SUFFIX"):
            env.pop(name, None)
        return env

    def report(self, name, problems):
        if problems:
            self.failures += 1
            print(f"FAIL {name}:\n  " + "\n  ".join(problems), file=sys.stderr)
        else:
            print(f"ok   {name}")

    def run(self, case):
        with tempfile.TemporaryDirectory() as top:
            work = os.path.join(top, "work")
            spool = os.path.join(top, "tmp")
            os.mkdir(work)
            os.mkdir(spool)
            for name, data in case.files.items():
                if data == FOLDER:
                    os.mkdir(os.path.join(work, name))
                    continue
                if isinstance(data, tuple):
                    os.symlink(data[1], os.path.join(work, name))
                    continue
                with open(os.path.join(work, name), "wb") as f:
                    f.write(data)
            env = self.env(spool)
            for name, value in case.env.items():
                if value is None:
                    env.pop(name, None)
                else:
                    env[name] = value
            done = subprocess.run([self.binary, *case.args], cwd=work, input=case.stdin,
                                  capture_output=True, env=env, timeout=60)
            problems = []
            if done.returncode != case.code:
                problems.append(f"exit status {done.returncode}, expected {case.code}")
            if done.stdout != case.stdout:
                problems.append(f"standard output {done.stdout[:200]!r}, "
                                f"expected {case.stdout[:200]!r}")
            lines = done.stderr.decode("utf-8").splitlines()
            if case.stderr is not None and lines != case.stderr:
                problems.append(f"standard error {lines}, expected {case.stderr}")
            expected = case.files if case.after is None else case.after
            found = {}
            for name in sorted(os.listdir(work)):
                path = os.path.join(work, name)
                if os.path.islink(path):
                    found[name] = link(os.readlink(path))
                else:
                    found[name] = open(path, "rb").read() if os.path.isfile(path) else FOLDER
            if found != expected:
                problems.append(f"files {found}, expected {expected}")
            if os.listdir(spool):
                problems.append(f"left in TMPDIR: {os.listdir(spool)}")
            shown = " ".join(a if isinstance(a, str) else repr(a) for a in case.args)
            self.report(f"{case.name}: {shown}", problems)


def in_place_cases():
    memo = u8("abc def\r\nかな\r\n")
    return [
        Case("upper, CR LF kept, backup made", ["--char=upper", "memo.txt"],
             {"memo.txt": memo},
             after={"memo.txt": u8("ABC DEF\r\nかな\r\n"), "memo.bak": memo}),
        Case("a file without CR keeps LF; every tab two spaces", ["--tabs=2", "lf.txt"],
             {"lf.txt": b"a\tb\nc"}, after={"lf.txt": b"a  b\nc\n", "lf.bak": b"a\tb\nc"}),
        Case("a tab width of 0 deletes the tabs", ["--tabs=0", "t.txt"],
             {"t.txt": b"a\tb\r\n"}, after={"t.txt": b"ab\r\n", "t.bak": b"a\tb\r\n"}),
        Case("a lone CR ends a line and is written as CR LF", ["x.txt"],
             {"x.txt": b"a\rb\r\nc"}, after={"x.txt": b"a\r\nb\r\nc\r\n", "x.bak": b"a\rb\r\nc"}),
        Case("Windows-31J stays Windows-31J", ["--char=katakana", "sj.txt"],
             {"sj.txt": sjis("ひらがな\r\nです\r\n")},
             after={"sj.txt": sjis("ヒラガナ\r\nデス\r\n"), "sj.bak": sjis("ひらがな\r\nです\r\n")}),
        Case("UTF-16LE keeps its BOM", ["--char=wide", "w.txt"],
             {"w.txt": u16le_bom("ab 1\r\n")},
             after={"w.txt": u16le_bom("ａｂ　１\r\n"), "w.bak": u16le_bom("ab 1\r\n")}),
        Case("line head on every line, the empty one too", ["--line-head=> ", "q.txt"],
             {"q.txt": b"a\n\nb\n"}, after={"q.txt": b"> a\n> \n> b\n", "q.bak": b"a\n\nb\n"}),
        Case("line end, value as the next argument", ["--line-end", "。", "e.txt"],
             {"e.txt": u8("あ\r\nい\r\n")},
             after={"e.txt": u8("あ。\r\nい。\r\n"), "e.bak": u8("あ\r\nい\r\n")}),
        Case("blank lines deleted, the rest trimmed", ["--space=delete-blank-lines", "b.txt"],
             {"b.txt": b" a \r\n   \r\nb\r\n"},
             after={"b.txt": b"a\r\nb\r\n", "b.bak": b" a \r\n   \r\nb\r\n"}),
        Case("narrow-space turns only the ideographic space narrow",
             ["--space=narrow-space", "s.txt"], {"s.txt": u8("Ａ\u3000Ｂ\n")},
             after={"s.txt": u8("Ａ Ｂ\n"), "s.bak": u8("Ａ\u3000Ｂ\n")}),
        Case("a tag across a line end goes with it", ["--char=strip-tags", "h.txt"],
             {"h.txt": b"a<b\r\nc>d\r\ne\r\n"},
             after={"h.txt": b"ad\r\ne\r\n", "h.bak": b"a<b\r\nc>d\r\ne\r\n"}),
        Case("a refused file between two converted ones", ["--char=upper", "a.txt", "b.txt",
                                                             "c.txt"],
             {"a.txt": b"a\n", "b.txt": b"b\n", "b.bak": b"old\n", "c.txt": b"c\n"},
             code=1,
             stderr=[f"b.txt: {replace_question('b.bak')} {NO_TERMINAL}", f"b.txt: {ABORTED}",
                     summary(2, 1)],
             after={"a.txt": b"A\n", "a.bak": b"a\n", "b.txt": b"b\n", "b.bak": b"old\n",
                    "c.txt": b"C\n", "c.bak": b"c\n"}),
        Case("--yes replaces the old backup", ["--yes", "--char=upper", "b.txt"],
             {"b.txt": b"b\n", "b.bak": b"old\n"},
             stderr=[f"b.txt: {replace_question('b.bak')} はい（--yes）"],
             after={"b.txt": b"B\n", "b.bak": b"b\n"}),
        Case("--no keeps it", ["--no", "--char=upper", "b.txt"],
             {"b.txt": b"b\n", "b.bak": b"old\n"}, code=1,
             stderr=[f"b.txt: {replace_question('b.bak')} いいえ（--no）", f"b.txt: {ABORTED}"]),
        Case("a missing file, a folder and a control character in a name",
             ["none.txt", "dir", "a\x1b[2Jb.txt"], {"dir": FOLDER}, code=1,
             stderr=["none.txt: 指定されたファイルが見つかりません。",
                     "dir: ファイル[dir]は、フォルダーなどファイル以外のものです。",
                     "a?[2Jb.txt: 指定されたファイルが見つかりません。", summary(0, 3)],
             after={"dir": FOLDER}),
        Case("the backup name is the file's own", ["memo.bak"], {"memo.bak": b"x\n"}, code=1,
             stderr=["memo.bak: 加工するファイル名が、バックアップするファイル名と同じです。 "
                     "加工したいファイルの名前（拡張子）を変えてから実行してください。"]),
        Case("bytes of no known encoding", ["u.txt"], {"u.txt": b"a\xfdb\r\n"}, code=1,
             stderr=["u.txt: ファイル[u.txt]の文字コードを判別できません（UTF-8、UTF-16、"
                     "Windows-31J、EUC-JP、ISO-2022-JP のどれでも読めません）。 処理を中断しました。"]),
        Case("a character the file's encoding cannot hold: put back, no backup left",
             ["--line-head=€", "c.txt"], {"c.txt": sjis("あ\r\n")}, code=1,
             stderr=["c.txt: ファイル[c.txt]の変換結果に、ファイルの文字コード（Windows-31J）"
                     "で表せない文字があります（1行目）。 ファイルは元のままです。"],
             after={"c.txt": sjis("あ\r\n")}),
        Case("-- makes a name of what follows", ["--char=upper", "--", "-x.txt"],
             {"-x.txt": b"x\n"}, after={"-x.txt": b"X\n", "-x.bak": b"x\n"}),
        Case("a backup this run made is never replaced, even with --yes",
             ["--yes", "--char=upper", "a.2025.txt", "a.2026.txt", "b.txt"],
             {"a.2025.txt": b"old\n", "a.2026.txt": b"new\n", "b.txt": b"b\n", "b.bak": b"x\n"},
             code=1,
             stderr=["a.2026.txt: ファイル[a.2026.txt]のバックアップ[a.bak]は、この実行でファイル"
                     "[a.2025.txt]のバックアップとして作ったものです。 置き換えるとその元の内容が"
                     "失われるため、処理を中断しました。",
                     f"b.txt: {replace_question('b.bak')} はい（--yes）", summary(2, 1)],
             after={"a.2025.txt": b"OLD\n", "a.bak": b"old\n", "a.2026.txt": b"new\n",
                    "b.txt": b"B\n", "b.bak": b"b\n"}),
        Case("the same backup reached by another name is still this run's",
             ["--yes", "--char=upper", "m.txt", "./m.txt"], {"m.txt": b"m\n"}, code=1,
             stderr=["./m.txt: ファイル[./m.txt]のバックアップ[./m.bak]は、この実行でファイル"
                     "[m.txt]のバックアップとして作ったものです。 置き換えるとその元の内容が"
                     "失われるため、処理を中断しました。", summary(1, 1)],
             after={"m.txt": b"M\n", "m.bak": b"m\n"}),
        Case("a file named in the same run is never taken for a backup, even with --yes",
             ["--yes", "--char=upper", "memo.txt", "memo.bak"],
             {"memo.txt": b"memo\n", "memo.bak": b"mine\n"}, code=1,
             stderr=["memo.txt: ファイル[memo.txt]のバックアップ[memo.bak]は、この実行で変換する"
                     "ファイルです。 置き換えるとその内容が失われるため、処理を中断しました。",
                     "memo.bak: 加工するファイル名が、バックアップするファイル名と同じです。 "
                     "加工したいファイルの名前（拡張子）を変えてから実行してください。",
                     summary(0, 2)],
             after={"memo.txt": b"memo\n", "memo.bak": b"mine\n"}),
        Case("a backup the same run made is not converted in its turn",
             ["--suffix=.orig", "--char=upper", "a", "a.orig"], {"a": b"a\n"}, code=1,
             stderr=["a.orig: ファイル[a.orig]は、この実行でファイル[a]のバックアップとして作った"
                     "ものです。 バックアップは変換しないため、処理を中断しました。", summary(1, 1)],
             after={"a": b"A\n", "a.orig": b"a\n"}),
        Case("a link to nothing is told so, and a link to a file is converted",
             ["--char=upper", "gone.txt", "to.txt"],
             {"gone.txt": link("nowhere.txt"), "to.txt": link("t.txt"), "t.txt": b"t\n"},
             code=1,
             stderr=["gone.txt: ファイル[gone.txt]は、リンク先のないシンボリックリンクです。",
                     summary(1, 1)],
             after={"gone.txt": link("nowhere.txt"), "to.txt": link("t.txt"), "t.txt": b"T\n",
                    "to.bak": b"t\n"}),
        Case("a name that is not UTF-8 is converted like any other, shown with escapes",
             ["--verbose", "--char=upper", "a.txt", "b\udcff.txt"],
             {"a.txt": b"a\n", "b\udcff.txt": b"b\n"},
             stderr=["a.txt: UTF-8、変換しました、バックアップ[a.bak]（新しいファイルに置き換え）。",
                     "b\\xFF.txt: UTF-8、変換しました、バックアップ[b\\xFF.bak]（新しいファイルに置き換え）。",
                     summary(2, 0)],
             after={"a.txt": b"A\n", "a.bak": b"a\n", "b\udcff.txt": b"B\n",
                    "b\udcff.bak": b"b\n"}),
        Case("a name holding a CR or a line feed keeps its message on one line",
             ["--char=upper", "d\rx", "n\nl.txt", "a\r.txt"],
             {"d\rx": FOLDER, "a\r.txt": b"a\n", "a\r.bak": b"old\n"}, code=1,
             stderr=["d?x: ファイル[d?x]は、フォルダーなどファイル以外のものです。",
                     "n?l.txt: 指定されたファイルが見つかりません。",
                     f"a?.txt: {replace_question('a?.bak')} {NO_TERMINAL}", f"a?.txt: {ABORTED}",
                     summary(0, 3)]),
        Case("--verbose on a file not converted", ["--verbose", "--no", "b.txt"],
             {"b.txt": b"b\n", "b.bak": b"old\n"}, code=1,
             stderr=[f"b.txt: {replace_question('b.bak')} いいえ（--no）", f"b.txt: {ABORTED}",
                     "b.txt: UTF-8、変換しませんでした。"]),
        Case("-q keeps only the errors", ["-q", "--yes", "--char=upper", "a.txt", "b.txt", "none"],
             {"a.txt": b"a\n", "b.txt": b"b\n", "b.bak": b"old\n"}, code=1,
             stderr=["none: 指定されたファイルが見つかりません。"],
             after={"a.txt": b"A\n", "a.bak": b"a\n", "b.txt": b"B\n", "b.bak": b"b\n"}),
    ] + several_steps_cases()


def several_steps_cases():
    """The command line's own conversions: classes of characters, several steps in the order
    given with one backup, tab stops, blanks that include U+3000 and tab, joined lines."""
    def one(name, args, before, after):
        return Case(name, [*args, "f.txt"], {"f.txt": before},
                    after={"f.txt": after, "f.bak": before})
    kana = u8("ｶﾞｲﾄﾞ ﾊﾟｽ｡ｰ abc ＡＢＣ\r\n")
    blanks = u8("\u3000\ta b\t\u3000\r\n\u3000\t\r\n  \r\nc\r\n")
    return [
        one("wide-kana leaves ASCII and full-width letters alone", ["--char=wide-kana"], kana,
            u8("ガイド パス。ー abc ＡＢＣ\r\n")),
        one("wide-kana, then hiragana: one run, one backup", ["--char=wide-kana",
                                                               "--char=hiragana"], kana,
            u8("がいど ぱす。ー abc ＡＢＣ\r\n")),
        one("wide-kana in Windows-31J", ["--char=wide-kana"], sjis("ｶﾞｲﾄﾞ ABC\r\n"),
            sjis("ガイド ABC\r\n")),
        one("katakana, then narrow-kana", ["--char=katakana", "--char=narrow-kana"],
            u8("かな カナ Ａ\r\n"), u8("ｶﾅ ｶﾅ Ａ\r\n")),
        one("narrow-kana, then katakana: the hiragana stay full-width",
            ["--char=narrow-kana", "--char=katakana"], u8("かな カナ Ａ\r\n"),
            u8("カナ ｶﾅ Ａ\r\n")),
        one("narrow-alnum and narrow-symbol (nkf -Z0) keep the kana and U+3000",
            ["--char=narrow-alnum", "--char=narrow-symbol"], u8("ＡＢ１！（カ）\u3000ｶ\r\n"),
            u8("AB1!(カ)\u3000ｶ\r\n")),
        one("wide-alnum, wide-symbol, wide-space each their own class",
            ["--char=wide-alnum"], u8("a1! ｶ\r\n"), u8("ａ１! ｶ\r\n")),
        one("wide-symbol", ["--char=wide-symbol"], u8("a1!~ \r\n"), u8("a1！～ \r\n")),
        one("wide-space", ["--char=wide-space"], u8("a b\r\n"), u8("a\u3000b\r\n")),
        one("trims keep U+3000 and tab by default", ["--space=trim"], blanks,
            u8("\u3000\ta b\t\u3000\r\n\u3000\t\r\n\r\nc\r\n")),
        one("--all-blanks trims them", ["--space=trim", "--all-blanks"], blanks,
            u8("a b\r\n\r\n\r\nc\r\n")),
        one("--all-blanks deletes lines of U+3000 and tab",
            ["--all-blanks", "--space=delete-blank-lines"], blanks, u8("a b\r\nc\r\n")),
        one("narrow-space, then delete-blank-lines", ["--space=narrow-space",
                                                      "--space=delete-blank-lines"],
            u8("a\r\n\u3000\u3000\r\nb\r\n"), u8("a\r\nb\r\n")),
        one("delete-blank-lines, then narrow-space", ["--space=delete-blank-lines",
                                                      "--space=narrow-space"],
            u8("a\r\n\u3000\u3000\r\nb\r\n"), u8("a\r\n  \r\nb\r\n")),
        one("tab stops count display columns", ["--tab-stops=4"],
            u8("a\tb\r\nあ\tc\r\nｱ\td\r\n\te\r\nabcd\tf\r\n"),
            u8("a   b\r\nあ  c\r\nｱ   d\r\n    e\r\nabcd    f\r\n")),
        one("space-to-tab, then tab stops", ["--space=space-to-tab", "--tab-stops=3"],
            u8("ab c\r\n"), u8("ab c\r\n")),
        one("joined lines keep the last line end", ["--join-lines"], u8("a\r\nb\r\n\r\nc\r\n"),
            u8("abc\r\n")),
        one("joined after the line end string", ["--join-lines", "--line-end=;"], b"a\nb",
            b"a;b;\n"),
        one("joined after blank lines are gone", ["--join-lines", "--space=delete-blank-lines"],
            sjis("あ\r\n \r\nい\r\n"), sjis("あい\r\n")),
        Case("joined on standard input", ["--join-lines", "-"], stdin=u16be_bom("a\nb\n"),
             stdout=u16be_bom("ab\n")),
    ]


def stdout_cases():
    sj = sjis("ひらがな\r\n")
    return [
        Case("--stdout leaves the file alone", ["--char=katakana", "--stdout", "sj.txt"],
             {"sj.txt": sj}, stdout=sjis("ヒラガナ\r\n")),
        Case("--stdout when the backup name is taken", ["--stdout", "--char=upper", "b.txt"],
             {"b.txt": b"b\r", "b.bak": b"old"}, stdout=b"B\r\n"),
        Case("standard input, Windows-31J", ["--char=katakana", "-"], stdin=sj,
             stdout=sjis("ヒラガナ\r\n")),
        Case("standard input, UTF-16BE with its BOM", ["--char=upper", "-"],
             stdin=u16be_bom("ab\ncd"), stdout=u16be_bom("AB\nCD\n")),
        Case("standard input, UTF-8 BOM kept", ["--line-head=* ", "-"],
             stdin=b"\xef\xbb\xbfa\r\n", stdout=b"\xef\xbb\xbf* a\r\n"),
        Case("empty standard input", ["-"], stdout=b""),
        Case("standard input that no encoding reads", ["-"], stdin=b"\xfd\r\n", code=1,
             stderr=["-: 標準入力の文字コードを判別できません（UTF-8、UTF-16、Windows-31J、"
                     "EUC-JP、ISO-2022-JP のどれでも読めません）。 処理を中断しました。"]),
        Case("--stdout of a missing file", ["--stdout", "none.txt"], code=1,
             stderr=["none.txt: 指定されたファイルが見つかりません。"], after={}),
        Case("--stdout of a folder", ["--stdout", "dir"], {"dir": FOLDER}, code=1,
             stderr=["dir: ファイル[dir]は、フォルダーなどファイル以外のものです。"]),
        Case("--stdout of a link to nothing says so",
             ["--stdout", "gone.txt"], {"gone.txt": link("nowhere.txt")}, code=1,
             stderr=["gone.txt: ファイル[gone.txt]は、リンク先のないシンボリックリンクです。"]),
        Case("--guess of a link to nothing", ["--guess", "gone.txt"],
             {"gone.txt": link("nowhere.txt")}, code=1,
             stderr=["gone.txt: ファイル[gone.txt]は、リンク先のないシンボリックリンクです。"]),
        Case("no file and a pipe in: a filter, as with -", ["--char=katakana"], stdin=sj,
             stdout=sjis("ヒラガナ\r\n")),
        Case("no file and nothing piped in: an empty filter", [], stdout=b""),
        Case("--guess with no file reads the pipe", ["--guess"], stdin=sj,
             stdout=b"-: Windows-31J (CRLF)\n"),
        Case("--stdout reads /dev/stdin as a stream", ["--char=upper", "--stdout", "/dev/stdin"],
             stdin=u16le_bom("ab\r\n"), stdout=u16le_bom("AB\r\n")),
        Case("--guess reads /dev/stdin as a stream", ["--guess", "/dev/stdin"], stdin=sj,
             stdout=b"/dev/stdin: Windows-31J (CRLF)\n"),
        Case("--stdout of a name that is not UTF-8", ["--char=upper", "--stdout", b"b\xe9.txt"],
             {b"b\xe9.txt": b"ab\n"}, stdout=b"AB\n"),
        Case("--guess of names that are not UTF-8", ["--guess", b"b\xe9.txt", b"\xff.txt"],
             {b"b\xe9.txt": b"ab\n", b"\xff.txt": sj},
             stdout=b"b\\xE9.txt: UTF-8 (LF)\n\\xFF.txt: Windows-31J (CRLF)\n"),
        Case("--stdout of a missing name that is not UTF-8", ["--stdout", b"n\xe9.txt"], code=1,
             stderr=["n\\xE9.txt: 指定されたファイルが見つかりません。"]),
        Case("--stdout of a folder whose name is not UTF-8", ["--stdout", b"d\xe9"],
             {b"d\xe9": FOLDER}, code=1,
             stderr=["d\\xE9: ファイル[d\\xE9]は、フォルダーなどファイル以外のものです。"]),
        Case("--stdout and --guess of a link to nothing say so, as a run does",
             ["--stdout", "gone.txt"], {"gone.txt": link("nowhere.txt")}, code=1,
             stderr=["gone.txt: ファイル[gone.txt]は、リンク先のないシンボリックリンクです。"]),
        Case("--guess of a link to nothing", ["--guess", "a.txt", "gone.txt"],
             {"a.txt": b"a\n", "gone.txt": link("nowhere.txt")}, code=1,
             stdout=b"a.txt: UTF-8 (LF)\n",
             stderr=["gone.txt: ファイル[gone.txt]は、リンク先のないシンボリックリンクです。"]),
        Case("--guess of a folder whose name holds a CR", ["--guess", "d\rx"], {"d\rx": FOLDER},
             code=1, stderr=["d?x: ファイル[d?x]は、フォルダーなどファイル以外のものです。"]),
        # ヴ has no hiragana in Windows-31J: kept, and said as the in-place run says it.
        Case("--stdout says what it kept", ["--char=hiragana", "--stdout", "v.txt"],
             {"v.txt": sjis("カナ\r\nヴカ\r\n")}, stdout=sjis("かな\r\nヴか\r\n"),
             stderr=["v.txt: ファイル[v.txt]の 1 文字は、変換するとファイルの文字コード"
                     "（Windows-31J）で表せないため、元のままにしました（最初は 2 行目）。"]),
        Case("a filter says what it kept", ["--char=hiragana", "-"],
             stdin=sjis("ヴ\r\nヴ\r\n"), stdout=sjis("ヴ\r\nヴ\r\n"),
             stderr=["-: 標準入力の 2 文字は、変換するとファイルの文字コード"
                     "（Windows-31J）で表せないため、元のままにしました（最初は 1 行目）。"]),
        Case("--quiet keeps what it kept to itself", ["-q", "--char=hiragana", "--stdout", "v.txt"],
             {"v.txt": sjis("ヴ\r\n")}, stdout=sjis("ヴ\r\n")),
    ]


def option_cases():
    files = {"a.txt": b"a\n"}
    bad = [
        (["--bogus", "a.txt"], "オプション[--bogus]は使えません。"),
        (["-x", "a.txt"], "オプション[-x]は使えません。"),
        (["--line-head=a", "--line-head=b", "a.txt"],
         "オプション[--line-head]が二度指定されています。"),
        (["-h", "--help"], "オプション[--help]が二度指定されています。"),
        (["--char=shout", "a.txt"],
         "オプション[--char]の値[shout]は使えません（as-is、upper、lower、proper、wide、"
         "narrow、katakana、hiragana、strip-tags、wide-kana、narrow-kana、wide-alnum、"
         "narrow-alnum、wide-symbol、narrow-symbol、wide-space、narrow-space のどれかです）。"),
        (["--space=wide", "a.txt"],
         "オプション[--space]の値[wide]は使えません（as-is、trim-left、trim-right、trim、"
         "narrow-space、wide-space、space-to-tab、delete-blank-lines のどれかです）。"),
        *[([f"--tabs={v}", "a.txt"],
           f"オプション[--tabs]の値[{v}]は使えません（0 から 32767 までの整数です）。")
          for v in ("32768", "-1", "2.5", "abc", "4x", " 4", "")],
        *[([f"--tab-stops={v}", "a.txt"],
           f"オプション[--tab-stops]の値[{v}]は使えません（1 から 32767 までの整数です）。")
          for v in ("0", "32768", "8x", "+8")],
        (["--tabs=4", "--tab-stops=8", "a.txt"],
         "オプション[--tabs]と[--tab-stops]は一緒に使えません。"),
        *[([*pair, "a.txt"], f"オプション[{pair[0]}]と[{pair[1]}]は、後のほうが前のほうの"
           "変換を元に戻すため、一緒に使えません。")
          for pair in (("--char=wide", "--char=narrow"), ("--char=wide-kana", "--char=narrow-kana"),
                       ("--char=narrow", "--char=wide-alnum"), ("--char=upper", "--char=lower"),
                       ("--char=hiragana", "--char=katakana"),
                       ("--char=wide-space", "--space=narrow-space"),
                       ("--space=wide-space", "--space=narrow-space"))],
        (["--char=upper", "--char=strip-tags", "a.txt"],
         "オプション[--char=strip-tags]は、最初の --char として指定してください。"),
        *[([*args, "a.txt"], "オプション[--all-blanks]は、--space の trim、trim-left、"
           "trim-right、delete-blank-lines のどれかと一緒に指定してください。")
          for args in (["--all-blanks"], ["--all-blanks", "--space=narrow-space"])],
        (["--join-lines=yes", "a.txt"], "オプション[--join-lines]には値を付けられません。"),
        (["a.txt", "--char"], "オプション[--char]には値が必要です。"),
        (["--stdout=yes", "a.txt"], "オプション[--stdout]には値を付けられません。"),
        (["--line-head=>", "--line-end=<", "a.txt"],
         "オプション[--line-head]と[--line-end]は一緒に使えません。"),
        (["--yes", "--no", "a.txt"], "オプション[--yes]と[--no]は一緒に使えません。"),
        (["--stdout", "a.txt", "b.txt"], "オプション[--stdout]では、ファイルを一つだけ指定してください。"),
        (["-", "a.txt"], "標準入力（-）は、ほかのファイルと一緒には指定できません。"),
        ([b"--line-head=\xff", "a.txt"],
         "オプション[--line-head]の値が UTF-8 ではありません。"),
        *backup_usage_errors(),
    ]
    cases = [Case("usage error", args, files, code=2, stderr=usage_error(reason))
             for args, reason in bad]
    methods = "none、off、numbered、t、existing、nil、simple、never"
    for value, reason in (("x", f"は使えません（{methods} のどれかです）。"),
                          ("n", "は、none、numbered、nil、never のどれの略とも取れるため使えません。"),
                          ("simplest", f"は使えません（{methods} のどれかです）。")):
        for args in (["--backup", "a.txt"], ["-b", "a.txt"], ["--backup=", "a.txt"]):
            cases.append(Case("VERSION_CONTROL of no method", args, files, code=2,
                              env={"VERSION_CONTROL": value},
                              stderr=usage_error(f"環境変数 VERSION_CONTROL の値[{value}]{reason}")))
    # Accepted: the run goes on (to standard output, which makes no backup).
    for args, env in ((["--backup=nu"], {}), (["-qb"], {}), (["-vS", "~"], {}),
                      (["--backup=t", "--suffix=.orig", "--backup-by-copying"], {}),
                      (["-b"], {"VERSION_CONTROL": "nil"}), (["-b"], {"VERSION_CONTROL": ""}),
                      ([], {"VERSION_CONTROL": "bogus"}),
                      (["--backup=simple"], {"VERSION_CONTROL": "bogus"})):
        cases.append(Case("backup options taken", [*args, "--char=upper", "--stdout", "a.txt"],
                          files, env=env, stdout=b"A\n"))
    return cases


def backup_usage_errors():
    methods = "none、off、numbered、t、existing、nil、simple、never"
    return [
        (["--backup=x", "a.txt"], f"オプション[--backup]の値[x]は使えません（{methods} のどれかです）。"),
        (["--backup=n", "a.txt"],
         "オプション[--backup]の値[n]は、none、numbered、nil、never のどれの略とも取れるため使えません。"),
        (["--backup=ex", "--backup=t", "a.txt"], "オプション[--backup]が二度指定されています。"),
        (["--backup=none", "a.txt"],
         "バックアップを作らない方法（none）は、オプション[--yes]と一緒に指定してください。"),
        (["-S", "a/b", "a.txt"],
         "オプション[-S]の値[a/b]は使えません（/ を含まない、一文字以上の文字列です）。"),
        (["--suffix=", "a.txt"],
         "オプション[--suffix]の値[]は使えません（/ を含まない、一文字以上の文字列です）。"),
        (["a.txt", "-S"], "オプション[-S]には値が必要です。"),
        (["--backup-by-copying=1", "a.txt"],
         "オプション[--backup-by-copying]には値を付けられません。"),
        (["-qv", "a.txt"], "オプション[--quiet]と[--verbose]は一緒に使えません。"),
        (["-q", "--quiet", "a.txt"], "オプション[--quiet]が二度指定されています。"),
        (["--undo", "--char=upper", "a.txt"], "オプション[--undo]は、[--char]と一緒には使えません。"),
        (["--undo", "--stdout", "a.txt"], "オプション[--undo]は、[--stdout]と一緒には使えません。"),
        (["--undo"], "元に戻すファイルを指定してください。"),
        (["--undo", "-"], "標準入力（-）は元に戻せません。"),
        ([b"--\xe9", "a.txt"], "オプション[--\\xE9]は使えません。"),
    ]


def check_help(runner):
    done = subprocess.run([runner.binary, "--help"], capture_output=True, timeout=30)
    out = done.stdout.decode("utf-8")
    # Every entry with its option name and the window's label on one line.
    rows = [("--char=as-is", "そのまま"), ("--char=upper", "小文字→大文字"),
            ("--char=lower", "大文字→小文字"), ("--char=proper", "単語の先頭を大文字"),
            ("--char=wide", "半角→全角"), ("--char=narrow", "全角→半角"),
            ("--char=katakana", "かな→カナ"), ("--char=hiragana", "カナ→かな"),
            ("--char=strip-tags", "HTMLタグの削除"), ("--space=trim-left", "左余白の削除"),
            ("--space=trim-right", "右余白の削除"), ("--space=trim", "左右余白の削除"),
            ("--space=narrow-space", "全角→半角"), ("--space=wide-space", "半角→全角"),
            ("--space=space-to-tab", "空白→タブ"), ("--space=delete-blank-lines", "空白行の削除"),
            ("--line-head=", "行頭"), ("--line-end=", "行末"), ("--tabs=", "空白に変換"),
            ("--char=wide-kana", "半角カナ"), ("--char=narrow-kana", "カタカナ"),
            ("--char=wide-alnum", "０～９"), ("--char=narrow-alnum", "０～９"),
            ("--char=wide-symbol", "! から ~"), ("--char=narrow-symbol", "！ から ～"),
            ("--char=wide-space", "U+3000"), ("--char=narrow-space", "U+3000"),
            ("--all-blanks", ""), ("--tab-stops=", "倍数"), ("--join-lines", "改行"),
            ("--yes", ""), ("--no", ""), ("--stdout", ""), ("--help", ""), ("--version", ""),
            ("--backup[=", "方法"), ("simple, never", "memo.bak"),
            ("numbered, t", ".~1~"), ("existing, nil", "numbered"), ("none, off", "--yes"),
            ("-S, --suffix=", "接尾辞"), ("--backup-by-copying", ""), ("--undo", "戻します"),
            ("-q, --quiet", "誤り"), ("-v, --verbose", "文字コード")]
    missing = [f"{o} {label}" for o, label in rows
               if not any(o in line and label in line for line in out.splitlines())]
    problems = []
    if done.returncode != 0 or done.stderr:
        problems.append(f"exit {done.returncode}, stderr {done.stderr!r}")
    if missing:
        problems.append(f"rows missing: {missing}")
    runner.report("--help lists every choice with its label", problems)


def check_undo(runner):
    """--undo after a run, and of the undo; refused when the file changed since, when the
    backup is gone, or with no run to undo; files named from another folder."""
    before, after = u8("abc\r\nかな\r\n"), u8("ABC\r\nかな\r\n")
    problems = []

    def files(work):
        return {n: open(os.path.join(work, n), "rb").read() for n in sorted(os.listdir(work))}

    def expect(what, done, code, lines, work, found):
        got = done.stderr.decode("utf-8").splitlines()
        if done.returncode != code or got != lines:
            problems.append(f"{what}: exit {done.returncode}, stderr {got}; "
                            f"expected {code}, {lines}")
        if files(work) != found:
            problems.append(f"{what}: files {files(work)}, expected {found}")

    with tempfile.TemporaryDirectory() as top:
        work = os.path.join(top, "work")
        os.mkdir(work)
        env = dict(runner.env(top), XDG_STATE_HOME=os.path.join(top, "state"))

        def run(*args, cwd=work):
            return subprocess.run([runner.binary, *args], cwd=cwd, capture_output=True,
                                  env=env, timeout=60)

        def put(name, data):
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)

        put("memo.txt", before)
        expect("the run", run("--char=upper", "memo.txt"), 0, [], work,
               {"memo.bak": before, "memo.txt": after})
        undone = ("memo.txt: ファイル[memo.txt]を変換前の内容に戻しました。 "
                  "置き換えた内容はバックアップ[memo.bak]にあります。")
        expect("undo", run("--undo", "memo.txt"), 0, [undone], work,
               {"memo.bak": after, "memo.txt": before})
        redone = ("work/memo.txt: ファイル[work/memo.txt]を変換後の内容に戻しました。 "
                  "置き換えた内容はバックアップ[work/memo.bak]にあります。")
        expect("undo of the undo, from another folder", run("--undo", "work/memo.txt", cwd=top),
               0, [redone], work, {"memo.bak": before, "memo.txt": after})

        put("memo.txt", after + b"more\r\n")
        changed = ("memo.txt: ファイル[memo.txt]は、前回の変換の後で変更されています。 "
                   "元に戻すとその変更が失われるため、処理を中断しました。")
        expect("edited since", run("--undo", "memo.txt"), 1, [changed], work,
               {"memo.bak": before, "memo.txt": after + b"more\r\n"})

        put("memo.txt", after)
        os.remove(os.path.join(work, "memo.bak"))
        gone = ("memo.txt: バックアップ[memo.bak]が見つからないため、ファイル[memo.txt]を"
                "元に戻せません。 ファイルは元のままです。")
        expect("backup gone", run("--undo", "memo.txt"), 1, [gone], work, {"memo.txt": after})

        put("new.txt", before)
        expect("a batch, one never converted, one missing",
               run("--undo", "new.txt", "none.txt"), 1,
               ["new.txt: ファイル[new.txt]には、元に戻せる変換の記録がありません。",
                "none.txt: 指定されたファイルが見つかりません。",
                f"{PROGRAM}: 2 個のファイルを、どれも元に戻しませんでした。"],
               work, {"memo.txt": after, "new.txt": before})
        odd = b"caf\xe9.txt"
        with open(os.path.join(os.fsencode(work), odd), "wb") as f:
            f.write(before)
        expect("a name that is not UTF-8", run("--char=upper", odd), 0, [], work,
               {"caf\udce9.bak": before, "caf\udce9.txt": after, "memo.txt": after,
                "new.txt": before})
        expect("its undo, quiet", run("-q", "--undo", odd), 0, [], work,
               {"caf\udce9.bak": after, "caf\udce9.txt": before, "memo.txt": after,
                "new.txt": before})
        expect("the undo of its undo", run("--undo", odd), 0,
               ["caf\\xE9.txt: ファイル[caf\\xE9.txt]を変換後の内容に戻しました。 "
                "置き換えた内容はバックアップ[caf\\xE9.bak]にあります。"], work,
               {"caf\udce9.bak": before, "caf\udce9.txt": after, "memo.txt": after,
                "new.txt": before})
        usage = run("--undo", "--char=upper", "memo.txt")
        if usage.returncode != 2:
            problems.append(f"--undo with a conversion: exit {usage.returncode}")
    runner.report("--undo", problems)
def check_stdout_streams(runner):
    """--stdout reads a process substitution and a FIFO as streams, and /dev/stdin that is a
    redirected file as that file."""
    problems = []
    bash = shutil.which("bash")
    with tempfile.TemporaryDirectory() as top:
        text = sjis("ひらがな\r\n")
        if bash:
            done = subprocess.run([bash, "-c", 'exec "$0" --char=katakana --stdout <(cat "$1")',
                                   runner.binary, "-"], input=text, capture_output=True,
                                  cwd=top, timeout=60)
            if done.returncode != 0 or done.stdout != sjis("ヒラガナ\r\n") or done.stderr:
                problems.append(f"<(…): exit {done.returncode}, {done.stdout!r}, "
                                f"{done.stderr.decode()!r}")
        fifo = os.path.join(top, "fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([runner.binary, "--char=upper", "--stdout", "fifo"], cwd=top,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Written once the program has opened it; a program that never does is not waited for.
        writer = None
        while writer is None and proc.poll() is None:
            try:
                writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                time.sleep(0.01)
        if writer is not None:
            os.set_blocking(writer, True)
            os.write(writer, b"ab\ncd\n")
            os.close(writer)
        out, err = proc.communicate(timeout=60)
        if proc.returncode != 0 or out != b"AB\nCD\n" or err:
            problems.append(f"FIFO: exit {proc.returncode}, {out!r}, {err.decode()!r}")
        path = os.path.join(top, "in.txt")
        with open(path, "wb") as f:
            f.write(text)
        with open(path, "rb") as f:
            done = subprocess.run([runner.binary, "--guess", "/dev/stdin"], stdin=f,
                                  capture_output=True, cwd=top, timeout=60)
        if done.returncode != 0 or done.stdout != b"/dev/stdin: Windows-31J (CRLF)\n":
            problems.append(f"< file: exit {done.returncode}, {done.stdout!r}")
        if sorted(os.listdir(top)) != ["fifo", "in.txt"]:
            problems.append(f"files left: {os.listdir(top)}")
    runner.report("--stdout reads <(…) and a FIFO as streams", problems)


def check_version(runner):
    done = subprocess.run([runner.binary, "--version"], capture_output=True, timeout=30)
    ok = done.returncode == 0 and done.stdout.startswith(b"quindarel-convert (Quindarel) ")
    runner.report("--version", [] if ok else [f"{done.returncode} {done.stdout!r}"])


def check_stdout_matches_in_place(runner):
    """What --stdout and - write is what the in-place conversion writes to the file, on each
    path of the rewrite: blocks (UTF-8, Windows-31J, several blocks), lines (UTF-16, tags)."""
    big = "".join(f"行 {i}\tかな カナ abc <b>x</b>\u3000 \r\n" for i in range(120000)).encode()
    inputs = {
        "utf8.txt": u8("  a\tb \r\nかな\rカナ\n<i>x\r\ny</i>z\r\n\r\n末尾"),
        "lf.txt": u8("x\ty\n\n  z  \n"),
        "sjis.txt": sjis("ひらがな\tｶﾀｶﾅ \r\n\r\n全角　空白\r\n"),
        "u16.txt": u16le_bom("a<b\r\nc>d\te\r\n\r\n"),
        "big.txt": big,
    }
    options = [["--char=katakana", "--tabs=3"], ["--char=strip-tags", "--line-end=$"],
               ["--space=delete-blank-lines", "--line-head=> "], ["--space=space-to-tab"],
               ["--char=narrow", "--space=trim"], ["--join-lines", "--line-end=;"],
               ["--char=wide-kana", "--char=hiragana", "--tab-stops=8"],
               ["--space=trim", "--all-blanks", "--space=delete-blank-lines"]]
    problems = []
    with tempfile.TemporaryDirectory() as top:
        for name, data in inputs.items():
            for opts in options:
                path = os.path.join(top, name)
                with open(path, "wb") as f:
                    f.write(data)
                shown = subprocess.run([runner.binary, *opts, "--stdout", name], cwd=top,
                                       capture_output=True, timeout=120)
                piped = subprocess.run([runner.binary, *opts, "-"], cwd=top, input=data,
                                       capture_output=True, timeout=120)
                if open(path, "rb").read() != data:
                    problems.append(f"{name} {opts}: --stdout changed the file")
                converted = subprocess.run([runner.binary, "--yes", *opts, name], cwd=top,
                                           capture_output=True, timeout=120)
                written = open(path, "rb").read()
                for label, run in (("--stdout", shown), ("-", piped)):
                    if run.returncode != 0 or run.stderr or run.stdout != written:
                        problems.append(f"{name} {opts} {label}: exit {run.returncode}, "
                                        f"{len(run.stdout)} bytes, the file has {len(written)};"
                                        f" {run.stderr[:200]!r}")
                if converted.returncode != 0:
                    problems.append(f"{name} {opts}: in place {converted.stderr[:200]!r}")
    runner.report("--stdout and - write what the in-place conversion writes", problems)


def check_pipe_closed_early(runner):
    text = ("かなカナ abc\r\n" * 400000).encode()
    problems = []
    with tempfile.TemporaryDirectory() as top:
        path = os.path.join(top, "big.txt")
        with open(path, "wb") as f:
            f.write(text)
        for args, stdin in ((["--char=upper", "--stdout", "big.txt"], None),
                            (["--char=upper", "-"], text),
                            (["--char=strip-tags", "--stdout", "big.txt"], None)):
            with open(os.path.join(top, "err"), "w+b") as err:
                proc = subprocess.Popen([runner.binary, *args], cwd=top, stdout=subprocess.PIPE,
                                        stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                        stderr=err)
                if stdin:
                    proc.stdin.write(stdin)
                    proc.stdin.close()
                head = proc.stdout.read(100)
                proc.stdout.close()
                code = proc.wait(timeout=120)
                err.seek(0)
                lines = err.read().splitlines()
            if not head.startswith("かなカナ".encode()):
                problems.append(f"{args}: output began {head!r}")
            if code <= 0:
                problems.append(f"{args}: exit status {code}, expected a failure of its own")
            if len(lines) > 1:
                problems.append(f"{args}: standard error {lines}")
        if open(path, "rb").read() != text or sorted(os.listdir(top)) != ["big.txt", "err"]:
            problems.append(f"files changed: {os.listdir(top)}")
    runner.report("a reader that stops early ends the run quietly", problems)


def check_stdout_is_the_file(runner):
    with tempfile.TemporaryDirectory() as top:
        path = os.path.join(top, "a.txt")
        with open(path, "wb") as f:
            f.write(b"a\r\n")
        with open(path, "ab") as out:
            done = subprocess.run([runner.binary, "--stdout", "a.txt"], cwd=top, stdout=out,
                                  stderr=subprocess.PIPE, timeout=30)
        problems = []
        if done.returncode != 1 or open(path, "rb").read() != b"a\r\n":
            problems.append(f"exit {done.returncode}, file {open(path, 'rb').read()!r}")
        expected = ("a.txt: ファイル[a.txt]の変換結果を、そのファイル自身に書き出すことは"
                    "できません。 処理を中断しました。\n")
        if done.stderr.decode() != expected:
            problems.append(f"standard error {done.stderr.decode()!r}")
    runner.report("--stdout into the file it reads", problems)


def check_interrupt(runner):
    """SIGINT, SIGTERM, SIGHUP or SIGQUIT while a file is rewritten: the file is finished or
    put back, never left half written; the run says which, names the files converted and not,
    and exits 130. The signal is sent once the backup is there, whenever the rewrite then
    stands."""
    line = "かなカナ abc def ghi jkl\r\n"
    text, converted = (line * 2000000).encode(), (line[:-2] + "x\r\n").encode() * 2000000
    problems = []
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        with tempfile.TemporaryDirectory() as top:
            path = os.path.join(top, "huge.txt")
            with open(path, "wb") as f:
                f.write(text)
            with open(os.path.join(top, "next.txt"), "wb") as f:
                f.write(b"n\n")
            # One line at a time (tags), so the rewrite lasts long enough to be interrupted.
            env = dict(runner.env(top), XDG_STATE_HOME=os.path.join(top, "state"))
            proc = subprocess.Popen([runner.binary, "--char=strip-tags", "--line-end=x",
                                     "huge.txt", "next.txt"], cwd=top, stderr=subprocess.PIPE,
                                    env=env)
            while proc.poll() is None and not os.path.exists(os.path.join(top, "huge.bak")):
                time.sleep(0.0005)
            proc.send_signal(sig)
            err = proc.stderr.read().decode("utf-8").splitlines()
            code = proc.wait(timeout=60)
            data = open(path, "rb").read()
            name = signal.Signals(sig).name
            put_back = ["huge.txt: 処理を取り消しました。 ファイルは元のままです。"
                        "元の内容はバックアップ[huge.bak]にもあります。",
                        f"{PROGRAM}: 割り込み（{name}）のため、処理を中断しました。 "
                        "変換したファイル: なし。 変換しなかったファイル: huge.txt、next.txt。"]
            finished = ["huge.txt: ファイル[huge.txt]の変換は、中断する前に終わりました。",
                        f"{PROGRAM}: 割り込み（{name}）のため、処理を中断しました。 "
                        "変換したファイル: huge.txt。 変換しなかったファイル: next.txt。"]
            untouched = open(os.path.join(top, "next.txt"), "rb").read() == b"n\n"
            if not (code == 130 and untouched and ((data == text and err == put_back) or
                                                   (data == converted and err == finished))):
                problems.append(f"{name}: exit {code}, {len(data)} bytes (old {len(text)}, "
                                f"new {len(converted)}), next untouched {untouched}, said {err}")
    # A signal ignored by whoever started the batch (nohup, a script's background job) stays
    # ignored: the batch goes on to the end.
    with tempfile.TemporaryDirectory() as top:
        path = os.path.join(top, "huge.txt")
        with open(path, "wb") as f:
            f.write(text)
        env = dict(runner.env(top), XDG_STATE_HOME=os.path.join(top, "state"))
        proc = subprocess.Popen([runner.binary, "--char=strip-tags", "--line-end=x", "huge.txt"],
                                cwd=top, stderr=subprocess.PIPE, env=env,
                                preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        while proc.poll() is None and not os.path.exists(os.path.join(top, "huge.bak")):
            time.sleep(0.0005)
        proc.send_signal(signal.SIGHUP)
        err = proc.stderr.read().decode("utf-8")
        code = proc.wait(timeout=60)
        if code != 0 or err or open(path, "rb").read() != converted:
            problems.append(f"SIGHUP ignored at the start: exit {code}, said {err!r}")
    runner.report("an interrupt finishes or puts back the file and ends the batch", problems)


def check_closed_streams(runner):
    """A standard stream the shell closed: no input is not an empty input, and the messages
    meant for a closed standard error never land in a file the run opens."""
    problems = []
    with tempfile.TemporaryDirectory() as top:
        env = dict(runner.env(top), XDG_STATE_HOME=os.path.join(top, "state"))
        for name, data in (("a.txt", b"a\n"), ("a.bak", b"old\n")):
            with open(os.path.join(top, name), "wb") as f:
                f.write(data)
        done = subprocess.run([runner.binary, "--char=upper"], cwd=top, env=env,
                              capture_output=True, timeout=60,
                              preexec_fn=lambda: os.close(0))
        if done.returncode != 1 or done.stderr.decode() != (
                "-: 標準入力を読み込めませんでした。 処理を中断しました。\n"):
            problems.append(f"standard input closed: exit {done.returncode}, {done.stderr!r}")
        for args in (["--yes", "--char=upper", "a.txt"], ["--undo", "a.txt"]):
            done = subprocess.run([runner.binary, *args], cwd=top, env=env, timeout=60,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  preexec_fn=lambda: os.close(2))
            found = {n: open(os.path.join(top, n), "rb").read() for n in ("a.txt", "a.bak")}
            if done.returncode != 0 or sorted(found.values()) != [b"A\n", b"a\n"]:
                problems.append(f"{args} with standard error closed: exit {done.returncode}, "
                                f"{found}")
    runner.report("standard streams the shell closed", problems)


def check_undo_interrupt(runner):
    """SIGTERM while a file is undone: the undo is finished, said so, the batch stops after it
    and the summary names the files put back and not; exit 130."""
    before = ("かなカナ abc def ghi jkl\n" * 2000000).encode()
    after = before.upper()
    problems = []
    with tempfile.TemporaryDirectory() as top:
        env = dict(runner.env(top), XDG_STATE_HOME=os.path.join(top, "state"))
        for name, data in (("huge.txt", before), ("next.txt", b"n\n")):
            with open(os.path.join(top, name), "wb") as f:
                f.write(data)
        subprocess.run([runner.binary, "--char=upper", "huge.txt", "next.txt"], cwd=top,
                       env=env, capture_output=True, timeout=60)
        proc = subprocess.Popen([runner.binary, "--undo", "huge.txt", "next.txt"], cwd=top,
                                stderr=subprocess.PIPE, env=env)
        # The copy of what the file holds is made first: the undo has begun.
        while proc.poll() is None and not os.path.exists(os.path.join(top, "huge.bak.undo")):
            time.sleep(0.0005)
        proc.send_signal(signal.SIGTERM)
        err = proc.stderr.read().decode("utf-8").splitlines()
        code = proc.wait(timeout=60)
        expected = ["huge.txt: ファイル[huge.txt]を変換前の内容に戻しました。 "
                    "置き換えた内容はバックアップ[huge.bak]にあります。",
                    f"{PROGRAM}: 割り込み（SIGTERM）のため、処理を中断しました。 "
                    "元に戻したファイル: huge.txt。 元に戻さなかったファイル: next.txt。"]
        data = open(os.path.join(top, "huge.txt"), "rb").read()
        nxt = open(os.path.join(top, "next.txt"), "rb").read()
        if code != 130 or err != expected or data != before or nxt != b"N\n":
            problems.append(f"exit {code}, said {err}, file put back {data == before}, "
                            f"next {nxt!r}")
    runner.report("an interrupt lets the undo of the file finish and ends the batch", problems)


def as_other_user(runner, top, args):
    """Runs the converter in top as a user that root's rights do not cover, so that modes
    count; None when not root."""
    uid = next(u for u in range(4242, 65000) if not known_uid(u))
    binary = shutil.copy(runner.binary, os.path.join(top, "quindarel-convert"))
    os.chmod(binary, 0o755)
    state = os.path.join(top, "state")
    os.mkdir(state)
    os.chown(state, uid, uid)
    env = dict(runner.env(state), XDG_STATE_HOME=state)
    done = subprocess.run([binary, *args], cwd=top, env=env, capture_output=True, user=uid,
                          group=uid, extra_groups=[], timeout=60)
    return uid, done


def check_permissions(runner):
    """A file that may be written but not read, and a file in a folder that may not be
    written, are each told the right reason; nothing changes."""
    if os.geteuid() != 0:
        print("skip the permission reasons (needs root to run as another user)")
        return
    problems = []
    with tempfile.TemporaryDirectory() as top:
        os.chmod(top, 0o755)
        uid = next(u for u in range(4242, 65000) if not known_uid(u))
        os.chown(top, uid, uid)
        secret = os.path.join(top, "w.txt")
        with open(secret, "wb") as f:
            f.write(b"w\n")
        os.chown(secret, uid, uid)
        os.chmod(secret, 0o200)
        closed = os.path.join(top, "ro")
        os.mkdir(closed)
        os.chmod(closed, 0o755)  # root's: the other user may not add a backup here
        inside = os.path.join(closed, "m.txt")
        with open(inside, "wb") as f:
            f.write(b"m\n")
        os.chown(inside, uid, uid)
        _, done = as_other_user(runner, top, ["--char=upper", "w.txt", "ro/m.txt"])
        err = done.stderr.decode("utf-8").splitlines()
        expected = ["w.txt: ファイル[w.txt]を読み込めません（読み取りが許可されていないファイル"
                    "です）。 バックアップは作っていません。ファイルは元のままです。",
                    "ro/m.txt: フォルダー[ro]に書き込めないため、バックアップ[ro/m.bak]を"
                    "作れませんでした。 ファイルは元のままです。",
                    summary(0, 2)]
        os.chmod(secret, 0o600)
        if done.returncode != 1 or err != expected:
            problems.append(f"exit {done.returncode}, said {err}, expected {expected}")
        if open(secret, "rb").read() != b"w\n" or open(inside, "rb").read() != b"m\n":
            problems.append("a file changed")
        if sorted(os.listdir(closed)) != ["m.txt"] or os.path.exists(os.path.join(top, "w.bak")):
            problems.append(f"a backup was left: {os.listdir(top)} {os.listdir(closed)}")
    runner.report("unreadable file and unwritable folder, each with its reason", problems)


def check_without_home(runner):
    """With neither HOME nor XDG_STATE_HOME set, the state folder comes from the user
    database; a user it does not know still gets a run that ends normally, the file whole."""
    if os.geteuid() != 0:
        print("skip a user without HOME (needs root to run as another user)")
        return
    uid = next(u for u in range(4242, 65000) if not known_uid(u))
    text, converted = u8("かな abc\r\n"), u8("カナ abc\r\n")
    problems = []
    with tempfile.TemporaryDirectory() as top:
        os.chmod(top, 0o777)
        path = os.path.join(top, "memo.txt")
        with open(path, "wb") as f:
            f.write(text)
        os.chmod(path, 0o666)
        # A copy the other user may run, wherever the build lies (a home folder is often
        # closed to others).
        binary = shutil.copy(runner.binary, os.path.join(top, "quindarel-convert"))
        os.chmod(binary, 0o755)
        env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_STATE_HOME")}
        done = subprocess.run([binary, "--char=katakana", "memo.txt"], cwd=top, env=env,
                              capture_output=True, user=uid, group=uid, extra_groups=[],
                              timeout=60)
        data = open(path, "rb").read()
        if done.returncode not in (0, 1) or data not in (text, converted):
            problems.append(f"exit {done.returncode}, file {data!r}, "
                            f"stderr {done.stderr.decode('utf-8', 'replace')!r}")
    runner.report("a user the user database does not know, without HOME", problems)


def check_no_backup(runner):
    """--yes --backup=none puts the new text in place in one step and keeps nothing else (an
    older backup stays, there is nothing to undo); a file with a second name cannot be replaced
    so, and is refused as it is."""
    text, converted = u8("かな\r\n"), u8("カナ\r\n")
    problems = []
    with tempfile.TemporaryDirectory() as root:
        top, spool = os.path.join(root, "work"), os.path.join(root, "tmp")
        os.mkdir(top)
        os.mkdir(spool)
        path = os.path.join(top, "memo.txt")
        with open(path, "wb") as f:
            f.write(text)
        with open(os.path.join(top, "memo.bak"), "wb") as f:
            f.write(b"old")
        before = os.stat(path)
        env = runner.env(spool)
        run = lambda *args: subprocess.run([runner.binary, *args], cwd=top, capture_output=True,
                                           env=env, timeout=60)
        done = run("--yes", "--backup=none", "-v", "--char=katakana", "memo.txt")
        said = "memo.txt: UTF-8、変換しました、バックアップなし（新しいファイルに置き換え）。\n"
        if done.returncode != 0 or done.stderr.decode() != said:
            problems.append(f"exit {done.returncode}, stderr {done.stderr.decode()!r}")
        if open(path, "rb").read() != converted or os.stat(path).st_ino == before.st_ino:
            problems.append("the file was not replaced by the new text")
        if sorted(os.listdir(top)) != ["memo.bak", "memo.txt"] or os.listdir(spool):
            problems.append(f"left in the folder: {sorted(os.listdir(top))}")
        if open(os.path.join(top, "memo.bak"), "rb").read() != b"old":
            problems.append("the older backup was touched")
        undo = run("--undo", "memo.txt")
        if undo.returncode == 0 or open(path, "rb").read() != converted:
            problems.append(f"undo of a run without a backup: exit {undo.returncode}")

        with open(path, "wb") as f:
            f.write(text)
        os.link(path, os.path.join(top, "other.txt"))
        done = run("--yes", "--backup=none", "--char=katakana", "memo.txt")
        said = ("memo.txt: ファイル[memo.txt]は、新しいファイルに一度で置き換えることができないため、"
                "バックアップを作らずには変換できません。 ファイルは元のままです。\n")
        if done.returncode != 1 or done.stderr.decode() != said:
            problems.append(f"second name: exit {done.returncode}, "
                            f"stderr {done.stderr.decode()!r}")
        if open(path, "rb").read() != text:
            problems.append("a file with a second name was changed")
        if sorted(os.listdir(top)) != ["memo.bak", "memo.txt", "other.txt"]:
            problems.append(f"left in the folder: {sorted(os.listdir(top))}")
    runner.report("--yes --backup=none replaces in one step or refuses", problems)


def check_backup_by_link(runner):
    """A file with one name is backed up by a second name (the backup is the original: its
    inode, times, mode and attributes) and the new text takes its place with the same mode,
    owner and attributes; a file with two names is copied and rewritten in place, so that its
    other name sees the new text."""
    text, converted = u8("かな abc\r\n"), u8("カナ abc\r\n")
    problems = []
    with tempfile.TemporaryDirectory() as root:
        top, spool = os.path.join(root, "work"), os.path.join(root, "tmp")
        os.mkdir(top)
        os.mkdir(spool)
        path = os.path.join(top, "memo.txt")
        with open(path, "wb") as f:
            f.write(text)
        os.chmod(path, 0o640)
        try:
            os.setxattr(path, "user.note", b"kept")
        except OSError:
            pass
        before = os.stat(path)
        attributes = {a: os.getxattr(path, a) for a in os.listxattr(path)}
        done = subprocess.run([runner.binary, "--char=katakana", "memo.txt"], cwd=top,
                              capture_output=True, env=runner.env(spool), timeout=60)
        after, backup = os.stat(path), os.stat(os.path.join(top, "memo.bak"))
        if done.returncode != 0 or open(path, "rb").read() != converted:
            problems.append(f"exit {done.returncode}, stderr {done.stderr!r}")
        if (backup.st_ino, backup.st_mtime_ns) != (before.st_ino, before.st_mtime_ns):
            problems.append("the backup is not the original file with its times")
        for f in ("st_mode", "st_uid", "st_gid"):
            if getattr(after, f) != getattr(before, f) or getattr(backup, f) != getattr(before, f):
                problems.append(f"{f} not kept")
        for p in (path, os.path.join(top, "memo.bak")):
            if {a: os.getxattr(p, a) for a in os.listxattr(p)} != attributes:
                problems.append(f"attributes of {os.path.basename(p)} not kept")
        if sorted(os.listdir(top)) != ["memo.bak", "memo.txt"] or os.listdir(spool):
            problems.append(f"left in the folder: {sorted(os.listdir(top))}")

        os.remove(os.path.join(top, "memo.bak"))
        other = os.path.join(top, "other.txt")
        with open(path, "wb") as f:
            f.write(text)
        os.link(path, other)
        before = os.stat(path)
        done = subprocess.run([runner.binary, "--char=katakana", "memo.txt"], cwd=top,
                              capture_output=True, env=runner.env(spool), timeout=60)
        if (done.returncode != 0 or os.stat(path).st_ino != before.st_ino
                or open(other, "rb").read() != converted
                or open(os.path.join(top, "memo.bak"), "rb").read() != text):
            problems.append(f"a file with two names: exit {done.returncode}, "
                            f"other name {open(other, 'rb').read()!r}")
    runner.report("the backup by a second name, and a copy for a file with two names", problems)


def known_uid(uid):
    try:
        pwd.getpwuid(uid)
        return True
    except KeyError:
        return False


def on_terminal(runner, top, args, answer=None, interrupt=False):
    """Runs with standard input and standard error on a terminal; answers the first question
    (or interrupts it). Returns the exit status and what the terminal showed."""
    master, slave = pty.openpty()
    with tempfile.TemporaryDirectory() as state:
        env = dict(os.environ, XDG_STATE_HOME=state)  # run records kept out of the user's
        return watch_terminal(master, slave, [runner.binary, *args], top, env, answer, interrupt)


def watch_terminal(master, slave, argv, top, env, answer, interrupt):
    proc = subprocess.Popen(argv, cwd=top, stdin=slave, stderr=slave, stdout=subprocess.DEVNULL,
                            start_new_session=True, env=env)
    os.close(slave)
    shown = b""
    answered = False
    while True:
        ready, _, _ = select.select([master], [], [], 30)
        if not ready:
            proc.kill()
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        if not answered and b"[y/N] " in shown:
            answered = True
            if interrupt:
                os.killpg(proc.pid, signal.SIGINT)
            else:
                os.write(master, answer)
    os.close(master)
    return proc.wait(timeout=30), shown.decode("utf-8", "replace")


def check_terminal(runner):
    problems = []
    # No file and standard input a terminal: nothing to filter, so the usage error.
    for args in ([], ["--char=upper"]):
        with tempfile.TemporaryDirectory() as top:
            got, shown = on_terminal(runner, top, args)
            if got != 2 or "変換するファイルを指定してください。" not in shown:
                problems.append(f"{args} on a terminal: exit {got}, shown {shown!r}")
    question = f"b.txt: {replace_question('b.bak')} [y/N] "
    for answer, code, after in ((b"y\n", 0, {"b.txt": b"B\n", "b.bak": b"b\n"}),
                                (b"YES\n", 0, {"b.txt": b"B\n", "b.bak": b"b\n"}),
                                ("はい\n".encode(), 0, {"b.txt": b"B\n", "b.bak": b"b\n"}),
                                ("いいえ\n".encode(), 1, {"b.txt": b"b\n", "b.bak": b"old\n"}),
                                # Anything else is asked again.
                                (b"maybe\ny\n", 0, {"b.txt": b"B\n", "b.bak": b"b\n"}),
                                (b"n\n", 1, {"b.txt": b"b\n", "b.bak": b"old\n"}),
                                (b"\n", 1, {"b.txt": b"b\n", "b.bak": b"old\n"}),
                                (b"\x04", 1, {"b.txt": b"b\n", "b.bak": b"old\n"}),
                                (None, 130, {"b.txt": b"b\n", "b.bak": b"old\n"})):
        with tempfile.TemporaryDirectory() as top:
            for name, data in (("b.txt", b"b\n"), ("b.bak", b"old\n")):
                with open(os.path.join(top, name), "wb") as f:
                    f.write(data)
            got, shown = on_terminal(runner, top, ["--char=upper", "b.txt"], answer,
                                     interrupt=answer is None)
            found = {n: open(os.path.join(top, n), "rb").read() for n in os.listdir(top)}
            if got != code or found != after or question not in shown:
                problems.append(f"answer {answer!r}: exit {got}, files {found}, shown {shown!r}")
            if code == 1 and f"b.txt: {ABORTED}" not in shown:
                problems.append(f"answer {answer!r}: no {ABORTED} in {shown!r}")
            if answer == b"maybe\ny\n" and shown.count(question) != 2:
                problems.append(f"an unknown answer was not asked again: {shown!r}")
            if answer is None and "割り込み（SIGINT）のため、処理を中断しました。" not in shown:
                problems.append(f"an interrupt at the question was not told: {shown!r}")
    runner.report("the replace question on a terminal", problems)


def check_progress(runner):
    """A file over 100 MB shows its progress on a terminal, on one line rewritten in place
    and taken away at the end, so that the messages after it start a line of their own."""
    problems = []
    with tempfile.TemporaryDirectory() as top:
        line = "かなカナ abc def ghi jkl\n".encode("utf-8")
        with open(os.path.join(top, "big.txt"), "wb") as f:
            f.write(line * ((110 << 20) // len(line)))
        with open(os.path.join(top, "big.bak"), "wb") as f:
            f.write(b"old\n")
        started = time.monotonic()
        got, shown = on_terminal(runner, top, ["--yes", "--char=katakana", "big.txt"])
        took = time.monotonic() - started
        progress = re.findall(r"\rbig\.txt: (\d+)% \((\d+) MB / (\d+) MB\)\x1b\[K", shown)
        if got != 0:
            problems.append(f"exit {got}: {shown[-300:]!r}")
        if took > 1.0 and not progress:
            problems.append(f"no progress line in {took:.1f} s: {shown[-300:]!r}")
        if any(int(p[2]) < 100 or int(p[1]) > int(p[2]) for p in progress):
            problems.append(f"figures out of range: {progress}")
        if progress and not shown.endswith("\r\x1b[K"):
            problems.append(f"the last progress line stays: {shown[-120:]!r}")
        if "\x1b[K" in shown.split("はい（--yes）")[0]:
            problems.append("progress before the question was answered")
    runner.report("progress of a big file on a terminal", problems)


def euc(text):
    return text.encode("euc_jp")


def jis(text):
    return text.encode("iso2022_jp")


def encoding_cases():
    kana = "カタカナの説明。\n"
    mail = "こんにちは abc\nさようなら\n"
    # A line that starts in JIS X 0208 (the escape is on the line before) and one that returns
    # to ASCII only on the next line: unchanged lines keep their bytes.
    carried = b"\x1b$B$3$s\n$K$A$O\x1b(B abc\nxyz\n"
    return [
        Case("EUC-JP read and kept", ["--char=hiragana", "k.txt"], {"k.txt": euc(kana)},
             after={"k.txt": euc("かたかなの説明。\n"), "k.bak": euc(kana)}),
        Case("ISO-2022-JP: the changed line back in ASCII, the others as they were",
             ["--char=upper", "m.txt"], {"m.txt": jis(mail)},
             after={"m.txt": jis("こんにちは ABC\n") + jis("さようなら\n"), "m.bak": jis(mail)}),
        Case("ISO-2022-JP whose set runs over a line end", ["--char=upper", "c.txt"],
             {"c.txt": carried},
             after={"c.txt": b"\x1b$B$3$s\n$K$A$O\x1b(B ABC\nXYZ\n", "c.bak": carried}),
        Case("a line that starts in JIS X 0208 with an escape of its own, after a changed line, "
             "keeps its bytes", ["--from=iso-2022-jp", "--char=upper", "--stdout", "r.txt"],
             {"r.txt": b"abc \x1b$B$\"\n\x1b$B$\"$$\x1b(B\n\x1b(B\n"},
             stdout=b"ABC \x1b$B$\"\x1b(B\n\x1b$B$\"$$\x1b(B\n\x1b(B\n"),
        Case("--from skips the detection", ["--from=EUCJP", "--stdout", "k.txt"],
             {"k.txt": euc("漢字\n")}, stdout=euc("漢字\n")),
        Case("--from with bytes that are not text in it", ["--from=utf-8", "k.txt"],
             {"k.txt": b"ok\n" + euc("漢字\n")}, code=1,
             stderr=["k.txt: ファイル[k.txt]は、UTF-8 として読めません（2行目）。 処理を中断しました。"]),
        Case("--to changes the encoding in place, with the backup", ["--to=utf8", "s.txt"],
             {"s.txt": sjis("ひらがな\r\n")},
             after={"s.txt": u8("ひらがな\r\n"), "s.bak": sjis("ひらがな\r\n")}),
        Case("--to and a conversion in one run", ["--to=iso-2022-jp", "--char=katakana", "-"],
             stdin=u8("ひらがな abc\n"), stdout=jis("ヒラガナ abc\n")),
        Case("--to an encoding that cannot hold a character: refused, no backup left",
             ["--to=sjis", "u.txt"], {"u.txt": u8("a\n€ü\n")}, code=1,
             stderr=["u.txt: ファイル[u.txt]の変換結果に、書き出す文字コード（Windows-31J）"
                     "で表せない文字があります（2行目）。 ファイルは元のままです。"],
             after={"u.txt": u8("a\n€ü\n")}),
        Case("--line-ends=crlf and lf", ["--line-ends=crlf", "l.txt", "w.txt"],
             {"l.txt": b"a\nb", "w.txt": b"c\r\n"},
             stderr=[summary(2, 0)],
             after={"l.txt": b"a\r\nb\r\n", "l.bak": b"a\nb", "w.txt": b"c\r\n",
                    "w.bak": b"c\r\n"}),
        Case("--line-ends=lf", ["--line-ends=lf", "--stdout", "w.txt"],
             {"w.txt": b"a\r\nb\rc"}, stdout=b"a\nb\nc\n"),
        Case("--guess says what each file is and changes nothing",
             ["--guess", "a.txt", "s.txt", "e.txt", "j.txt", "m.txt", "b.txt"],
             {"a.txt": b"plain\n", "s.txt": sjis("ひらがなです。\r\n"),
              "e.txt": euc("カタカナの説明。\n"), "j.txt": jis(mail),
              "m.txt": b"a\r\nb\nc", "b.txt": u16le_bom("x\r")},
             stdout=b"a.txt: UTF-8 (LF)\ns.txt: Windows-31J (CRLF)\ne.txt: EUC-JP (LF)\n"
                    b"j.txt: ISO-2022-JP (LF)\nm.txt: UTF-8 (mixed)\nb.txt: UTF-16LE (CR)\n"),
        Case("--guess of bytes that read alike in two encodings", ["--guess", "x.txt"],
             {"x.txt": b"\xb4\xc1\n"}, code=1, stderr=None),
        Case("ISO-2022-JP of another kind is refused, not read as ASCII", ["--char=upper", "k.txt"],
             {"k.txt": b"a\x1b$(Dxx\x1b(B\n"}, code=1,
             stderr=["k.txt: ファイル[k.txt]は、対応していない種類の ISO-2022-JP"
                     "（ISO-2022-JP-2 など）で書かれています。 処理を中断しました。"]),
        Case("an unknown encoding name", ["--to=latin1", "a.txt"], {"a.txt": b"a\n"}, code=2,
             stderr=usage_error("オプション[--to]の値[latin1]は使えません（utf-8、utf-8-bom、"
                                "windows-31j、euc-jp、iso-2022-jp、utf-16le、utf-16be のどれかです）。")),
        Case("an unknown line end", ["--line-ends=mac", "a.txt"], {"a.txt": b"a\n"}, code=2,
             stderr=usage_error("オプション[--line-ends]の値[mac]は使えません（lf、crlf、keep "
                                "のどれかです）。")),
    ]


COMPLETION = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                          "resources", "quindarel-convert.bash")


def complete(top, words, cword=None, breaks=True):
    """The replies of the completion function, sourced in bash, for the command line `words`
    with the cursor at the end of word `cword` (the last by default). breaks: whether "=" is
    a word break, as COMP_WORDBREAKS has it by default."""
    cword = len(words) - 1 if cword is None else cword
    script = ('[[ -n $2 ]] || COMP_WORDBREAKS=${COMP_WORDBREAKS//=}; source "$1" || exit 3; '
              'shift 2; COMP_CWORD=$1; shift; COMP_WORDS=("$@"); COMP_LINE="$*"; '
              'COMP_POINT=${#COMP_LINE}; _quindarel_convert; printf "%s\\n" "${COMPREPLY[@]}"')
    done = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash", COMPLETION,
                           "1" if breaks else "", str(cword), *words], cwd=top,
                          capture_output=True, timeout=30)
    if done.returncode != 0 or done.stderr:
        return [f"exit {done.returncode}: {done.stderr.decode()!r}"]
    return sorted(w for w in done.stdout.decode().split("\n") if w)


def check_completion(runner):
    """The bash completion offers the options, the choices each takes (the very names the
    program takes) and file names."""
    if not shutil.which("bash"):
        print("skip bash completion (no bash)")
        return
    problems = []
    help_text = subprocess.run([runner.binary, "--help"], capture_output=True,
                               timeout=30).stdout.decode()

    def listed(args):
        """The choices a usage error lists, for an option given a value it does not take."""
        err = subprocess.run([runner.binary, *args, "a"], capture_output=True,
                             timeout=30).stderr.decode().splitlines()[0]
        names = re.search(r"（(.*) のどれかです）", err).group(1)
        return sorted(names.split("、"))

    chars, spaces = (sorted(set(re.findall(rf"--{o}=([a-z-]+)", help_text)))
                     for o in ("char", "space"))
    # The options that lead the rows of the help ("  -S, --suffix=接尾辞"), "=" kept.
    options = set()
    for row in re.findall(r"^  (-[^\s,]*(?:, -\S*)?)", help_text, re.M):
        options |= {re.sub(r"=.*|\[.*", lambda m: "=" if m.group().startswith("=") else "", o)
                    for o in row.split(", ")}
    with tempfile.TemporaryDirectory() as top:
        for name in ("memo.txt", "mine two.txt", "-x.txt"):
            open(os.path.join(top, name), "wb").close()
        os.mkdir(os.path.join(top, "mydir"))
        cmd = "quindarel-convert"
        cases = [
            ([cmd, "--ch"], ["--char="]),
            ([cmd, "--backup"], ["--backup", "--backup-by-copying", "--backup="]),
            ([cmd, "-"], None),  # every option: checked against --help below
            ([cmd, "--char", "=", ""], chars),
            ([cmd, "--char", "="], chars),
            ([cmd, "--char", "=", "ka"], ["katakana"]),
            ([cmd, "--space", ""], spaces),
            ([cmd, "--to", "=", ""], listed(["--to=x"])),
            ([cmd, "--from", "=", "utf-1"], ["utf-16be", "utf-16le"]),
            ([cmd, "--from", "e"], ["euc-jp"]),
            ([cmd, "--line-ends", "=", ""], ["crlf", "keep", "lf"]),
            ([cmd, "--backup", "=", ""], listed(["--backup=x"])),
            ([cmd, "--backup", "=", "n"], ["never", "nil", "none", "numbered"]),
            ([cmd, "--line-head", ""], []),
            ([cmd, "--tabs", "=", ""], []),
            ([cmd, "-S", ""], []),
            ([cmd, "--char=upper", "m"], ["memo.txt", "mine two.txt", "mydir"]),
            ([cmd, "--backup", "me"], ["memo.txt"]),
            ([cmd, "--", "-"], ["-x.txt"]),
            ([cmd, "--line-head", "--", "-"], None),
            ([cmd, "--undo", ""], ["-x.txt", "memo.txt", "mine two.txt", "mydir"]),
        ]
        for words, expected in cases:
            got = complete(top, words)
            if expected is None:
                if not all(o in got for o in options) or "--char=" not in got:
                    problems.append(f"{words[1:]}: {got}, missing "
                                    f"{[o for o in options if o not in got]}")
            elif got != sorted(expected):
                problems.append(f"{words[1:]}: {got}, expected {sorted(expected)}")
        # With "=" not a word break the value comes in the word and goes back with it.
        got = complete(top, [cmd, "--space=tr"], breaks=False)
        if got != ["--space=trim", "--space=trim-left", "--space=trim-right"]:
            problems.append(f"--space=tr without the = break: {got}")
        done = subprocess.run(["bash", "--norc", "-c", 'source "$0" && complete -p '
                               'quindarel-convert', COMPLETION], capture_output=True, timeout=30)
        if b"-F _quindarel_convert quindarel-convert" not in done.stdout:
            problems.append(f"complete -p: {done.stdout!r} {done.stderr!r}")
    runner.report("bash completion of options, their values and file names", problems)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--group",
                        choices=("in_place", "stdout", "options", "terminal", "encodings",
                                 "undo", "completion"))
    options = parser.parse_args()
    runner = Runner(options.binary)
    group = options.group
    if group in (None, "in_place"):
        for case in in_place_cases():
            runner.run(case)
        check_interrupt(runner)
        check_permissions(runner)
        check_without_home(runner)
        check_backup_by_link(runner)
        check_no_backup(runner)
    if group in (None, "stdout"):
        for case in stdout_cases():
            runner.run(case)
        check_stdout_matches_in_place(runner)
        check_pipe_closed_early(runner)
        check_stdout_is_the_file(runner)
        check_stdout_streams(runner)
        check_closed_streams(runner)
    if group in (None, "options"):
        for case in option_cases():
            runner.run(case)
        check_help(runner)
        check_version(runner)
    if group in (None, "encodings"):
        for case in encoding_cases():
            runner.run(case)
    if group in (None, "undo"):
        check_undo(runner)
        check_undo_interrupt(runner)
    if group in (None, "completion"):
        check_completion(runner)
    if group in (None, "terminal"):
        check_terminal(runner)
        check_progress(runner)
    return 1 if runner.failures else 0


if __name__ == "__main__":
    sys.exit(main())
