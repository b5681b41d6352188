#!/usr/bin/env python3
"""How well "the non-ASCII bytes are mostly well-formed UTF-8" tells damaged UTF-8 from
Windows-31J, on real Japanese documents.

  bench/measure_detection.py [--driver build/release/bin/conv_driver] DOC_ROOT_OR_FILE...

Every file under the roots (.gz decompressed) that is UTF-8 with at least 20 Japanese
characters in it is one document, its lines ending in CR LF. From each it makes: the
Windows-31J version (when every character converts), a short Windows-31J excerpt of a few
lines, the UTF-8 cut inside a character and the UTF-8 with one byte changed (kept only when
that makes it invalid UTF-8). For each population it prints the fraction of non-ASCII bytes
inside well-formed UTF-8 sequences, over the whole file and over its head (the first --cap
non-ASCII bytes within the first --head bytes), and what the driver's detection says of the
files. The samples are written to a temporary folder that is removed afterwards.
"""

import argparse
import gzip
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

# Strict UTF-8 sequences of two bytes or more: no overlong forms, no surrogates, nothing
# above U+10FFFF.
WELL_FORMED = re.compile(
    rb"[\xC2-\xDF][\x80-\xBF]"
    rb"|\xE0[\xA0-\xBF][\x80-\xBF]|[\xE1-\xEC\xEE\xEF][\x80-\xBF]{2}|\xED[\x80-\x9F][\x80-\xBF]"
    rb"|\xF0[\x90-\xBF][\x80-\xBF]{2}|[\xF1-\xF3][\x80-\xBF]{3}|\xF4[\x80-\x8F][\x80-\xBF]{2}"
)
HIGH = bytes(range(0x80, 0x100))
JAPANESE = re.compile("[\u3041-\u30ff\u4e00-\u9fff]")


TOKEN = re.compile(rb"(" + WELL_FORMED.pattern + rb")|[\x80-\xFF]")


def evidence(data, cap=None, head=None):
    """(non-ASCII bytes, those inside well-formed sequences), read left to right a sequence
    or a stray byte at a time; with cap and head, only the sequences that start in the first
    head bytes, until cap non-ASCII bytes have been read."""
    if cap is None:
        total = len(data) - len(data.translate(None, HIGH))
        return total, sum(m.end() - m.start() for m in WELL_FORMED.finditer(data))
    total = good = 0
    for m in TOKEN.finditer(data):
        if m.start() >= head or total >= cap:
            break
        n = m.end() - m.start()
        total += n
        if m.group(1):
            good += n
    return total, good


BUCKETS = [(1, 10), (10, 20), (20, 40), (40, 80), (80, 160), (160, 1000), (1000, 1 << 62)]


def files(roots):
    for root in roots:
        if os.path.isfile(root):
            yield root
        for folder, _, names in os.walk(root):
            for name in sorted(names):
                yield os.path.join(folder, name)


def documents(roots):
    """Files of at least 20 Japanese characters: (path, UTF-8 bytes, text)."""
    for path in files(roots):
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        try:
            with open(path, "rb") as f:
                data = f.read()
            if path.endswith(".gz"):
                data = gzip.decompress(data)
            text = data.decode("utf-8")
        except (OSError, EOFError, UnicodeDecodeError, gzip.BadGzipFile):
            continue
        if len(JAPANESE.findall(text)) >= 20:
            # Lines end in CR LF, as in the files this program is for (and its line numbers).
            text = text.replace("\r\n", "\n").replace("\n", "\r\n")
            yield path, text.encode("utf-8"), text


def truncated(data, rng):
    starts = [i for i, b in enumerate(data) if b >= 0xC0]
    if not starts:
        return None
    i = rng.choice(starts)
    length = 2 if data[i] < 0xE0 else 3 if data[i] < 0xF0 else 4
    return data[: i + rng.randrange(1, length)]


def one_changed(data, rng):
    for _ in range(20):
        i = rng.randrange(len(data))
        b = rng.randrange(256)
        if b == data[i]:
            continue
        out = data[:i] + bytes([b]) + data[i + 1 :]
        try:
            out.decode("utf-8")
        except UnicodeDecodeError:
            return out
    return None


def excerpt(text, rng):
    """A few lines from a random place that hold Japanese."""
    lines = text.splitlines(keepends=True)
    starts = [i for i, line in enumerate(lines) if JAPANESE.search(line)]
    first = rng.choice(starts)
    return "".join(lines[first : first + rng.randrange(1, 6)])


def summary(values):
    if not values:
        return "none"
    return "min %.3f  median %.3f  max %.3f" % (min(values), statistics.median(values), max(values))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("roots", nargs="+")
    ap.add_argument("--driver", default="build/release/bin/conv_driver")
    ap.add_argument("--minimum", type=int, default=20, help="non-ASCII bytes below which the old rule stays")
    ap.add_argument("--threshold", type=float, default=0.8)
    ap.add_argument("--cap", type=int, default=16384, help="non-ASCII bytes the head holds at most")
    ap.add_argument("--head", type=int, default=1 << 20, help="bytes the head holds at most")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--per-document", type=int, default=1, help="damaged copies made of each document")
    ap.add_argument("--keep", help="write the samples here and keep them")
    args = ap.parse_args()
    rng = random.Random(args.seed)

    populations = {"windows-31j": [], "windows-31j-excerpt": [], "utf8-truncated": [], "utf8-one-byte": []}
    docs = 0
    for _, data, text in documents(args.roots):
        docs += 1
        try:
            populations["windows-31j"].append(text.encode("cp932"))
        except UnicodeEncodeError:
            pass
        try:
            populations["windows-31j-excerpt"].append(excerpt(text, rng).encode("cp932"))
        except UnicodeEncodeError:
            pass
        for name, make in (("utf8-truncated", truncated), ("utf8-one-byte", one_changed)):
            for _ in range(args.per_document):
                sample = make(data, rng)
                if sample is not None:
                    populations[name].append(sample)
    print("documents: %d" % docs)

    work = args.keep or tempfile.mkdtemp(prefix="measure_detection_")
    try:
        for name, samples in populations.items():
            folder = os.path.join(work, name)
            os.makedirs(folder, exist_ok=True)
            paths = []
            for k, sample in enumerate(samples):
                paths.append(os.path.join(folder, "%05d" % k))
                with open(paths[-1], "wb") as f:
                    f.write(sample)
            detected, lines = {}, {}
            for k in range(0, len(paths), 500):
                out = subprocess.run([args.driver, "detect"] + paths[k : k + 500], capture_output=True, check=False)
                for line in out.stdout.decode().splitlines():
                    what, path = line.split("\t", 1)
                    detected[path] = what.split(":")[0]
                    lines[path] = int(what.split(":")[1]) if ":" in what else None

            whole, capped, small = [], [], 0
            refused = 0
            buckets = {}  # by non-ASCII bytes: fractions
            after = {}
            for path, sample in zip(paths, samples):
                total, good = evidence(sample)
                t, g = evidence(sample, args.cap, args.head)
                if total > 0:
                    bucket = next(b for b in BUCKETS if total < b[1])
                    buckets.setdefault(bucket, []).append(good / total)
                before = detected.get(path, "?")
                rule = before == "Windows-31J" and t >= args.minimum and g / t >= args.threshold
                after[before if not rule else "undecodable"] = after.get(before if not rule else "undecodable", 0) + 1
                if total < args.minimum:
                    small += 1
                    continue
                whole.append(good / total)
                capped.append(g / t)
                refused += g / t >= args.threshold
            wrong_line = 0
            for path, sample in zip(paths, samples):
                if lines.get(path) is not None:
                    try:
                        sample.decode("utf-8")
                    except UnicodeDecodeError as e:
                        wrong_line += lines[path] != 1 + sample[: e.start].count(b"\r")
            counts = {}
            for what in detected.values():
                counts[what] = counts.get(what, 0) + 1
            print("\n%s: %d files, %d with fewer than %d non-ASCII bytes" % (name, len(samples), small, args.minimum))
            print("  fraction, whole file:        %s" % summary(whole))
            print("  fraction, head:              %s" % summary(capped))
            for edge in (0.5, 0.6, 0.7, 0.8, 0.86, 0.9):
                print("    >= %.2f: %d" % (edge, sum(v >= edge for v in capped)), end="")
            print("\n  rule (>= %.2f, at least %d): %d refused" % (args.threshold, args.minimum, refused))
            print("  by non-ASCII bytes:")
            for bucket in BUCKETS:
                if bucket in buckets:
                    print("    %6d-%-6d %5d files  %s" % (bucket[0], bucket[1] - 1, len(buckets[bucket]), summary(buckets[bucket])))
            print("  detection: %s" % ", ".join("%s %d" % kv for kv in sorted(counts.items())))
            print("  refusals naming another line than the first bad byte's: %d" % wrong_line)
            print("  with the rule added: %s" % ", ".join("%s %d" % kv for kv in sorted(after.items())))
    finally:
        if not args.keep:
            subprocess.run(["rm", "-rf", "--", work], check=False)


if __name__ == "__main__":
    sys.exit(main())
