#!/usr/bin/env python3
"""Every character conversion on real documents written in EUC-JP and ISO-2022-JP.

  bench/check_real_conversions.py [--program build/release/bin/quindarel-convert]
      [--jobs 6] [--limit N] [--in-place 40] ROOT...

Each UTF-8 document under the roots (.gz decompressed, at least 5 kana) is kept to the lines
that Python's euc_jp (or iso2022_jp) writes and reads back exactly, and written in that
encoding. For ISO-2022-JP a second form carries the set over line ends (a line that ends in
JIS X 0208 and a next line that begins there lose the escapes between them), as real mail
and old files have it. Every --char conversion is run with --stdout on each form and on the
same text in UTF-8:

- the codec layer: the output read by Python (euc_jp, or iso2022_jp_ext, which reads ESC ( I)
  must be the text the converter makes of the UTF-8 form. 8F A2 B7 is read as U+FF5E, as
  the program's table has it (Python alone reads it as U+007E);
- every line the conversion leaves alone (the UTF-8 form's line unchanged) keeps its bytes.
  In ISO-2022-JP a changed line ends in ASCII, so the unchanged line after it may gain the
  escape of the set it began in, and nothing else;
- a character whose converted form the encoding cannot hold (Python cannot write it, or it
  is U+FF5E in ISO-2022-JP) keeps its own form: such a line must be the other characters
  converted, each as the UTF-8 form converts it alone, and that one as it was;
- a refusal must name a line whose converted text the encoding cannot hold; such refusals
  are counted apart.

--in-place N converts N documents of each form in place (--yes) and requires the backup to
equal the original byte for byte. Exits 1 on any mismatch.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure_detection  # noqa: E402  (the test set's documents, read alike)

CHARS = ["upper", "lower", "proper", "wide", "narrow", "katakana", "hiragana", "strip-tags"]
KANA = re.compile("[\u3041-\u30ff\uff66-\uff9f]")
ESC_SET = {
    b"\x1b(B": "ascii",
    b"\x1b(J": "roman",
    b"\x1b$@": "jis78",
    b"\x1b$B": "jis83",
    b"\x1b(I": "kana",
}
SET_ESC = {v: k for k, v in ESC_SET.items()}
LINE_NO = re.compile(r"(\d+)\s*行目")


def documents(roots):
    """The test set's documents (measure_detection.py's), less those that already hold what
    the encodings written here give a meaning of their own: CR, ESC, SO and SI."""
    for path, text in measure_detection.documents(roots):
        if "\r" in text or "\x1b" in text or "\x0e" in text or "\x0f" in text:
            continue
        yield path, text


def lines_of(data):
    """Lines with their LF kept."""
    return data.splitlines(keepends=True) if data else []


def exact_lines(text, codec):
    kept = []
    for line in text.splitlines(keepends=True):
        try:
            if line.encode(codec).decode(codec) == line:
                kept.append(line)
        except UnicodeError:
            pass
    return "".join(kept)


def iso_sets(line_bytes, start):
    """The set at the end of a line read from `start`."""
    state = start
    i = 0
    while i < len(line_bytes):
        esc = line_bytes[i:i + 3]
        if esc in ESC_SET:
            state = ESC_SET[esc]
            i += 3
        else:
            i += 1
    return state


def carry_over(data):
    """ISO-2022-JP bytes with the set carried over a line end wherever both sides allow."""
    out = lines_of(data)
    for k in range(len(out) - 1):
        a, b = out[k], out[k + 1]
        if a.endswith(b"\x1b(B\n") and b.startswith(b"\x1b$B"):
            if iso_sets(a[:-4], "ascii") == "jis83":
                out[k] = a[:-4] + b"\n"
                out[k + 1] = b[3:]
    return b"".join(out)


def decode_out(data, encoding):
    if encoding == "euc-jp":
        return "\uff5e".join(p.decode("euc_jp") for p in data.split(b"\x8f\xa2\xb7"))
    return data.decode("iso2022_jp_ext")


# The program writes these to EUC-JP as the JIS codes that read back as the others, so that
# Windows-31J text moves across; Python's euc_jp writes them nowhere.
EUC_ALIASES = str.maketrans({"\uff0d": "\u2212", "\u2225": "\u2016", "\uffe0": "\u00a2",
                             "\uffe1": "\u00a3", "\uffe2": "\u00ac"})


def holds(text, encoding):
    if encoding == "iso-2022-jp" and "\uff5e" in text:
        return False
    if encoding == "euc-jp":
        text = text.translate(EUC_ALIASES)
    try:
        text.encode("euc_jp" if encoding == "euc-jp" else "iso2022_jp_ext")
        return True
    except UnicodeError:
        # Python's euc_jp writes U+FF5E nowhere; the program has 8F A2 B7 for it.
        if encoding == "euc-jp":
            try:
                text.replace("\uff5e", "~").encode("euc_jp")
                return True
            except UnicodeError:
                return False
        return False


MARKS = "\uff9e\uff9f"


def units_of(line):
    """The line's characters, a half-width kana with the voiced marks after it as one."""
    units = []
    for c in line:
        if c in MARKS and units and "\uff66" <= units[-1][-1] <= "\uff9f":
            units[-1] += c
        else:
            units.append(c)
    return units


def unit_conversions(program, units, char, tmp):
    """Each unit converted alone by the UTF-8 form's conversion (one line each)."""
    units = sorted(set(units))
    path = os.path.join(tmp, "units.txt")
    with open(path, "wb") as f:
        f.write("".join(u + "\n" for u in units).encode("utf-8"))
    rc, out, _ = run(program, ["--from=utf-8", "--char=" + char, "--stdout"], path)
    got = out.decode("utf-8").split("\n")[:-1] if rc == 0 else []
    return dict(zip(units, got)) if len(got) == len(units) else {}


def expected_lines(program, utf8_lines, conv_lines, encoding, char, tmp):
    """The lines as the program must write them: converted, except that a character whose
    converted form the encoding cannot hold keeps its own (told apart by Python's codec). A
    conversion that looks at a character's neighbours (proper) or joins lines is left as the
    UTF-8 form makes it; such lines are then compared where the encoding holds them only."""
    if char == "proper" or len(utf8_lines) != len(conv_lines):
        return list(conv_lines), False
    need = [k for k, c in enumerate(conv_lines) if not holds(c, encoding)]
    if not need:
        return list(conv_lines), True
    bodies = [utf8_lines[k].rstrip("\r\n") for k in need]
    table = unit_conversions(program, [u for b in bodies for u in units_of(b)], char, tmp)
    want = list(conv_lines)
    for k, body in zip(need, bodies):
        # The line end as the UTF-8 form writes it (a last line gets one).
        end = conv_lines[k][len(conv_lines[k].rstrip("\r\n")):]
        parts = []
        for u in units_of(body):
            c = table.get(u)
            parts.append(c if c is not None and holds(c, encoding) else u)
        want[k] = "".join(parts) + end
    return want, True


def run(program, args, path):
    p = subprocess.run([program, *args, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def check_form(program, form_bytes, encoding, utf8_lines, ref_out, tmp, name):
    """Results for one form and one conversion: (kind, message)."""
    path = os.path.join(tmp, name)
    with open(path, "wb") as f:
        f.write(form_bytes)
    rc, out, err = run(program, ["--char=" + ref_out[0], "--stdout"], path)
    detected = True
    if rc != 0 and ("--from" in err):
        detected = False
        rc, out, err = run(program, ["--from=" + encoding, "--char=" + ref_out[0], "--stdout"],
                           path)
    conv_lines = ref_out[1]
    if rc != 0:
        m = LINE_NO.search(err)
        if m:
            n = int(m.group(1))
            if 1 <= n <= len(conv_lines) and not holds(conv_lines[n - 1], encoding):
                return "refused", err.strip().splitlines()[0], detected
            return "mismatch", "refused line %d wrongly: %s" % (n, err.strip()), detected
        return "mismatch", "failed: " + err.strip(), detected
    try:
        got = decode_out(out, encoding)
    except UnicodeError as e:
        return "mismatch", "output does not decode: %s" % e, detected
    conv_lines, exact = expected_lines(program, utf8_lines, conv_lines, encoding, ref_out[0], tmp)
    if encoding == "euc-jp":
        got = got.translate(EUC_ALIASES)
        conv_lines = [c.translate(EUC_ALIASES) for c in conv_lines]
    want = "".join(conv_lines)
    if got != want:
        gl, wl = got.splitlines(keepends=True), conv_lines
        for k in range(max(len(gl), len(wl))):
            g = gl[k] if k < len(gl) else None
            w = wl[k] if k < len(wl) else None
            if g != w and (exact or w is None or holds(w, encoding)):
                return "mismatch", "text line %d: got %r want %r" % (k + 1, g, w), detected
    in_lines, out_lines = lines_of(form_bytes), lines_of(out)
    if len(utf8_lines) != len(conv_lines) or len(in_lines) != len(out_lines):
        return "ok", "", detected  # a conversion that joins lines: text compared only
    in_state = out_state = "ascii"
    for k, (a, b) in enumerate(zip(in_lines, out_lines)):
        source = utf8_lines[k].translate(EUC_ALIASES) if encoding == "euc-jp" else utf8_lines[k]
        unchanged = source == conv_lines[k]
        if unchanged:
            if encoding == "euc-jp" or in_state == out_state:
                ok = a == b
            else:
                ok = b == SET_ESC[in_state] + a and not a.startswith(b"\x1b")
                ok = ok or (a.startswith(b"\x1b") and a == b)
            if not ok:
                return "mismatch", "kept line %d: bytes %r became %r" % (k + 1, a, b), detected
        elif encoding == "iso-2022-jp":
            if iso_sets(b, out_state) != "ascii":
                return "mismatch", "changed line %d does not end in ASCII: %r" % (k + 1, b), \
                    detected
        if encoding == "iso-2022-jp":
            in_state = iso_sets(a, in_state)
            out_state = iso_sets(b, out_state)
    return "ok", "", detected


def forms_of(body, encoding, codec):
    forms = [(encoding, body.encode(codec))]
    if encoding == "iso-2022-jp":
        carried = carry_over(forms[0][1])
        if carried != forms[0][1]:
            assert carried.decode(codec) == body
            forms.append(("iso-2022-jp carried", carried))
    return forms


def check_body(program, body, encoding, codec, char, tmp, suffix, results):
    """Checks one conversion of body in every form; the UTF-8 form's converted lines."""
    utf8_path = os.path.join(tmp, "u8.txt")
    with open(utf8_path, "wb") as f:
        f.write(body.encode("utf-8"))
    utf8_lines = body.splitlines(keepends=True)
    forms = forms_of(body, encoding, codec)
    rc, out, err = run(program, ["--from=utf-8", "--char=" + char, "--stdout"], utf8_path)
    if rc != 0:
        for form, _ in forms:
            results.append((form + suffix, char, "mismatch", "UTF-8 form failed: " + err, True,
                            len(utf8_lines)))
        return None
    conv = out.decode("utf-8").splitlines(keepends=True)
    for form, data in forms:
        kind, msg, det = check_form(program, data, encoding, utf8_lines, (char, conv), tmp,
                                    "doc.txt")
        results.append((form + suffix, char, kind, msg, det, len(utf8_lines)))
    return utf8_lines, conv


def check_document(program, doc):
    path, text = doc
    results = []  # (form, char, kind, message, detected, lines)
    with tempfile.TemporaryDirectory() as tmp:
        for encoding, codec in (("euc-jp", "euc_jp"), ("iso-2022-jp", "iso2022_jp")):
            body = exact_lines(text, codec)
            if len(KANA.findall(body)) < 5:
                continue
            for char in CHARS:
                got = check_body(program, body, encoding, codec, char, tmp, "", results)
                if got is None:
                    continue
                # A conversion refused for some lines is checked again on the others.
                utf8_lines, conv = got
                if len(conv) != len(utf8_lines) or all(holds(c, encoding) for c in conv):
                    continue
                kept = "".join(u for u, c in zip(utf8_lines, conv) if holds(c, encoding))
                if len(KANA.findall(kept)) >= 5:
                    check_body(program, kept, encoding, codec, char, tmp, " (lines it holds)",
                               results)
    return path, results


def in_place(program, docs, count):
    bad = []
    done = 0
    with tempfile.TemporaryDirectory() as tmp:
        for i, (path, text) in enumerate(docs[:count]):
            for encoding, codec in (("euc-jp", "euc_jp"), ("iso-2022-jp", "iso2022_jp")):
                data = exact_lines(text, codec).encode(codec)
                if encoding == "iso-2022-jp":
                    data = carry_over(data)
                for char in ("katakana", "wide"):
                    name = os.path.join(tmp, "f%d.txt" % i)
                    with open(name, "wb") as f:
                        f.write(data)
                    backup = os.path.join(tmp, "f%d.bak" % i)
                    if os.path.exists(backup):
                        os.remove(backup)
                    rc, _, err = run(program, ["--from=" + encoding, "--char=" + char, "--yes"],
                                     name)
                    if rc != 0:
                        with open(name, "rb") as f:
                            if f.read() != data:
                                bad.append((path, encoding, char, "refused run changed file"))
                        continue
                    done += 1
                    with open(backup, "rb") as f:
                        if f.read() != data:
                            bad.append((path, encoding, char, "backup differs"))
    return done, bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default="build/release/bin/quindarel-convert")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--in-place", type=int, default=40)
    ap.add_argument("roots", nargs="+")
    a = ap.parse_args()
    docs = list(documents(a.roots))
    if a.limit:
        docs = docs[:a.limit]
    table = {}
    examples = {}
    undetected = {}
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        for path, results in pool.map(lambda d: check_document(a.program, d), docs):
            for form, char, kind, msg, det, nlines in results:
                row = table.setdefault(form, {"docs": set(), "lines": 0, "runs": 0, "ok": 0,
                                              "refused": 0, "mismatch": 0})
                if path not in row["docs"]:
                    row["docs"].add(path)
                    row["lines"] += nlines
                row["runs"] += 1
                row[kind] += 1
                if not det:
                    undetected[form] = undetected.get(form, 0) + 1
                if kind != "ok":
                    examples.setdefault((form, kind), []).append((path, char, msg))
    print("| form | documents | lines | conversions run | ok | refused (cannot hold) "
          "| mismatches | needed --from |")
    print("|---|---|---|---|---|---|---|---|")
    for form, row in table.items():
        print("| %s | %d | %d | %d | %d | %d | %d | %d |" % (
            form, len(row["docs"]), row["lines"], row["runs"], row["ok"], row["refused"],
            row["mismatch"], undetected.get(form, 0)))
    print("\nrefused, by conversion:")
    for (form, kind), items in sorted(examples.items()):
        if kind == "refused":
            by = {}
            for _, char, _ in items:
                by[char] = by.get(char, 0) + 1
            print("  %s: %s" % (form, ", ".join("%s %d" % kv for kv in sorted(by.items()))))
    for (form, kind), items in sorted(examples.items()):
        print("\n%s, %s: %d" % (form, kind, len(items)))
        for path, char, msg in items[:5]:
            print("  %s --char=%s: %s" % (path, char, msg[:300]))
    failed = any(row["mismatch"] for row in table.values())
    if a.in_place:
        done, bad = in_place(a.program, docs, a.in_place)
        print("\nin place: %d runs, %d with a backup that differs or a refusal that wrote"
              % (done, len(bad)))
        for item in bad[:10]:
            print("  ", item)
        failed = failed or bool(bad)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
