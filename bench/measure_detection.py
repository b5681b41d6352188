#!/usr/bin/env python3
"""Whether detection reads real Japanese text in the encoding it was written in.

  bench/measure_detection.py [--driver build/release/bin/guess_driver] [--program PATH] ROOT...

The test set is built from the Japanese documents under the roots (files or folders; .gz is
decompressed; every file that is UTF-8 with at least 5 kana in it is one document). Debian's
Japanese documentation serves (apt-get install, not among the build's dependencies): manpages-ja
manpages-ja-dev debian-reference-ja maint-guide-ja aptitude-doc-ja debian-faq-ja
developers-reference-ja debian-policy-ja, and with --no-install-recommends debian-edu-doc-ja
kicad-doc-ja scilab-doc-ja:

  bench/measure_detection.py --half-width /usr/share/man/ja /usr/share/doc/*-ja \
      /usr/share/doc/aptitude/html/ja /usr/share/doc/debian/FAQ/ja /usr/share/doc/debian-policy/ja \
      /usr/share/debian-reference /usr/share/developers-reference/ja /usr/share/doc/kicad/help/ja

From each document: the whole of it and --excerpts excerpts of 1 to 3 lines that hold
non-ASCII, each written in UTF-8, Windows-31J (cp932), EUC-JP (euc_jp) and ISO-2022-JP
(iso2022_jp) wherever the text converts exactly and back. Documents fall in two halves by a
stable hash of their path: "tune" (the half to set weights and thresholds on) and "check"
(the half to confirm them on). Per half and per encoding written in, it counts the samples read right, refused and
read as another encoding, split by their count of non-ASCII bytes (< 20, >= 20; in
ISO-2022-JP the bytes of its two-byte characters). It exits 1 when any sample is read wrong.

Without --program, each sample is decoded here under every encoding whose bytes decode
(iso2022_jp only for 7-bit bytes with a designation of it) and guess_driver gives the model's
choice among those decodings. With --program, the real converter is asked instead
(PROGRAM --guess FILE..., which prints "FILE: ENCODING (LF|CRLF|CR|mixed)" or fails).

--dump FILE writes every sample's candidates and scores (JSON lines) for a closer look.
"""

import argparse
import gzip
import hashlib
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import unicodedata

ENCODINGS = ["utf-8", "cp932", "euc_jp", "iso2022_jp"]
IDS = {name: i for i, name in enumerate(ENCODINGS)}
# Japanese text has kana: a file whose only non-ASCII is a few kanji (a Chinese name in an
# English changelog) is not counted as a Japanese document.
KANA = re.compile("[\u3041-\u30ff\uff66-\uff9f]")
DESIGNATION = re.compile(rb"\x1b\$[@B]|\x1b\(J|\x1b\(I|\x1b\$\(D")
HIGH = bytes(range(0x80, 0x100))
SMALL = 20


def files(roots):
    for root in roots:
        if os.path.isfile(root):
            yield root
        for folder, _, names in os.walk(root):
            for name in sorted(names):
                yield os.path.join(folder, name)


def documents(roots):
    """(path, text) of the files that are UTF-8 with Japanese in them."""
    seen = set()
    for path in files(roots):
        if os.path.islink(path) or not os.path.isfile(path) or path in seen:
            continue
        seen.add(path)
        try:
            with open(path, "rb") as f:
                data = f.read()
            if path.endswith(".gz"):
                data = gzip.decompress(data)
            text = data.decode("utf-8")
        except (OSError, EOFError, UnicodeDecodeError, gzip.BadGzipFile):
            continue
        if len(KANA.findall(text)) >= 5:
            yield path, text


def half_width_table():
    """Full-width katakana (and the punctuation that has half-width forms) to half-width."""
    table = {}
    for h in map(chr, range(0xFF61, 0xFFA0)):
        table[unicodedata.normalize("NFKC", h)] = h
    marks = {"\u3099": "\uff9e", "\u309a": "\uff9f"}
    for k in map(chr, range(0x30A1, 0x30FB)):
        d = unicodedata.normalize("NFD", k)
        if k not in table and len(d) == 2 and d[0] in table and d[1] in marks:
            table[k] = table[d[0]] + marks[d[1]]
    return str.maketrans(table)


HALF_WIDTH = half_width_table()


def half(path):
    return "tune" if hashlib.sha1(path.encode()).digest()[0] % 2 == 0 else "check"


def excerpts(text, rng, count):
    lines = text.splitlines(keepends=True)
    starts = [i for i, line in enumerate(lines) if any(ord(c) > 0x7F for c in line)]
    if not starts:
        return []
    return ["".join(lines[first : first + rng.randrange(1, 4)]) for first in (rng.choice(starts) for _ in range(count))]


def encoded(text, enc):
    try:
        data = text.encode(enc)
        if data.decode(enc) != text:
            return None
    except (UnicodeEncodeError, UnicodeDecodeError):
        return None
    return data


def candidates(data):
    """{encoding: decoding} for every encoding whose bytes decode."""
    out = {}
    for enc in ENCODINGS:
        if enc == "iso2022_jp" and (data.translate(None, bytes(range(0x80))) or not DESIGNATION.search(data)):
            continue
        try:
            out[enc] = data.decode(enc)
        except UnicodeDecodeError:
            pass
    return out


def non_ascii(data):
    """Bytes outside ASCII; in ISO-2022-JP, the bytes of its two-byte characters."""
    n = len(data) - len(data.translate(None, HIGH))
    if n == 0 and DESIGNATION.search(data):
        n = sum(sum(1 for c in part if c > 0x20) for part in re.findall(rb"\x1b\$[@B]([^\x1b]*)", data))
    return n


def ask_driver(driver, samples):
    """guess_driver's verdict and per-candidate scores for each sample."""
    chunks = []
    for s in samples:
        chunks.append(b"%d\n" % len(s["cands"]))
        for enc, text in s["cands"].items():
            units = text.encode("utf-16-le")
            chunks.append(b"%d 0 %d\n" % (IDS[enc], len(units) // 2))
            chunks.append(units)
        chunks.append(b"\n")
    out = subprocess.run([driver], input=b"".join(chunks), capture_output=True, check=True).stdout
    lines = out.decode().splitlines()
    assert len(lines) == len(samples), (len(lines), len(samples))
    for s, line in zip(samples, lines):
        fields = line.split("\t")
        chosen = int(fields[0])
        s["verdict"] = ENCODINGS[chosen] if chosen >= 0 else None
        s["scores"] = {}
        for f in fields[1:]:
            i, score, chars, counts = f.split(" ")
            s["scores"][ENCODINGS[int(i)]] = (float(score), int(chars), [int(c) for c in counts.split(",")])


PROGRAM_NAMES = {"utf8": "utf-8", "windows31j": "cp932", "shiftjis": "cp932", "cp932": "cp932",
                 "eucjp": "euc_jp", "iso2022jp": "iso2022_jp"}


def ask_program(program, samples):
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for i, s in enumerate(samples):
            path = os.path.join(folder, "%06d.txt" % i)
            with open(path, "wb") as f:
                f.write(s["data"])
            paths.append(path)
        verdicts = {}
        for k in range(0, len(paths), 200):
            batch = paths[k : k + 200]
            out = subprocess.run([program, "--guess"] + batch, capture_output=True, check=False)
            for line in out.stdout.decode("utf-8", "replace").splitlines():
                m = re.match(r"(.*): (\S+) \((?:LF|CRLF|CR|mixed|none)\)$", line)
                if m:
                    verdicts[m.group(1)] = PROGRAM_NAMES.get(re.sub(r"[^a-z0-9]", "", m.group(2).lower()), m.group(2))
            if out.returncode != 0 and len(batch) > 1:
                # One file it refuses may stop the batch: ask about the rest one at a time.
                for path in batch:
                    if path not in verdicts:
                        one = subprocess.run([program, "--guess", path], capture_output=True, check=False)
                        m = re.match(r"(.*): (\S+) \(", one.stdout.decode("utf-8", "replace"))
                        if one.returncode == 0 and m:
                            verdicts[path] = PROGRAM_NAMES.get(re.sub(r"[^a-z0-9]", "", m.group(2).lower()), m.group(2))
        for s, path in zip(samples, paths):
            s["verdict"] = verdicts.get(path)


def table(samples, title):
    print("\n%s" % title)
    print("%-15s %-6s %8s %8s %8s %8s %9s" % ("written in", "bytes", "samples", "right", "refused", "wrong", "right %"))
    groups = ENCODINGS + [e + " hw" for e in ENCODINGS]
    for group in groups:
        enc = group.split()[0]
        for bucket, test in (("<20", lambda n: n < SMALL), (">=20", lambda n: n >= SMALL)):
            sel = [s for s in samples if s["group"] == group and test(s["non_ascii"])]
            if not sel:
                continue
            right = sum(1 for s in sel if s["verdict"] == enc)
            refused = sum(1 for s in sel if s["verdict"] is None)
            wrong = len(sel) - right - refused
            print("%-15s %-6s %8d %8d %8d %8d %9.3f" % (group, bucket, len(sel), right, refused, wrong, 100.0 * right / len(sel)))
    wrong = [s for s in samples if s["verdict"] not in (None, s["enc"])]
    for s in wrong[:10]:
        print("  wrong: %s %s as %s: %r" % (s["path"], s["enc"], s["verdict"], s["data"][:80]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("roots", nargs="+")
    ap.add_argument("--driver", default="build/release/bin/guess_driver")
    ap.add_argument("--program", help="ask this converter (--guess) instead of guess_driver")
    ap.add_argument("--excerpts", type=int, default=8, help="excerpts taken from each document")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--half-width", action="store_true",
                    help="also each piece with its katakana half-width (not real documents: reported apart)")
    ap.add_argument("--dump", help="write every sample with its scores here (JSON lines)")
    args = ap.parse_args()
    rng = random.Random(args.seed)

    samples = []
    docs = {"tune": 0, "check": 0}
    for path, text in documents(args.roots):
        h = half(path)
        docs[h] += 1
        pieces = [("whole", text)] + [("excerpt", e) for e in excerpts(text, rng, args.excerpts)]
        if args.half_width:
            # The same with half-width katakana, as older Windows-31J files have them.
            pieces += [(kind + " hw", p.translate(HALF_WIDTH)) for kind, p in pieces if p.translate(HALF_WIDTH) != p]
        for kind, piece in pieces:
            for enc in ENCODINGS:
                data = encoded(piece, enc)
                if data is None or data.translate(None, bytes(range(0x80))) == b"" and enc != "iso2022_jp":
                    continue  # nothing to tell the encodings by
                if enc == "iso2022_jp" and not DESIGNATION.search(data):
                    continue
                group = enc + (" hw" if kind.endswith(" hw") else "")
                samples.append({"path": path, "half": h, "kind": kind, "enc": enc, "group": group, "data": data,
                                "non_ascii": non_ascii(data)})
    if not args.program:
        for s in samples:
            s["cands"] = candidates(s["data"])
        ask_driver(args.driver, samples)
    else:
        ask_program(args.program, samples)

    print("documents: %d tuned on, %d checked; samples: %d" % (docs["tune"], docs["check"], len(samples)))
    for h in ("tune", "check"):
        table([s for s in samples if s["half"] == h], "%s half:" % h)
    if args.dump:
        with open(args.dump, "w") as f:
            for s in samples:
                f.write(json.dumps({"path": s["path"], "half": s["half"], "kind": s["kind"], "enc": s["enc"],
                                    "group": s["group"],
                                    "non_ascii": s["non_ascii"], "verdict": s["verdict"],
                                    "data": s["data"].decode("latin-1"),
                                    "scores": s.get("scores", {})}, ensure_ascii=False) + "\n")
    wrong = sum(1 for s in samples if s["verdict"] not in (None, s["enc"]))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
