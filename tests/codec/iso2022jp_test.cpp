// ISO-2022-JP: the plain codec against the oracle of codec_oracle.h (ICU's converter reading
// the characters in the program's framing) and against Python's iso2022_jp and
// iso2022_jp_ext codecs, which frame as the program does but for 0x20 and 0x7F inside a
// JIS X 0208 run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/jis_table.h"
#include "tests/codec/codec_oracle.h"

namespace quindarel::codec {
namespace {

using codectest::Decoded;
using codectest::Hex;
using codectest::IcuDecodeIso2022Jp;

// Drives the scan, the decoder and the encoder from a chosen start set and compares what they give
// with several independent readings. On the reading side, Ours runs scan and decoder on the same
// bytes and ties their answers together, and Check holds that result to the oracle; the
// exhaustive, slice and random tests feed these two. On the writing side, encoder output is read
// back through the oracle, and a batch of it through a Python child process. The set passes
// through most calls as an in-out argument, so each call needs a fresh copy of the start set or it
// would begin where the last one ended.
const char* SetName(JisSet s) {
  static const char* const kNames[] = {"Ascii", "Roman", "Jis1978", "Jis1983", "Katakana"};
  // The enumerator's value is the index, so the names must stay in the enumeration's order.
  return kNames[static_cast<int>(s)];
}

// The random tests pick from this with rng() % 5, so a set added here needs that divisor changed
// too.
constexpr JisSet kSets[] = {JisSet::Ascii, JisSet::Roman, JisSet::Jis1978, JisSet::Jis1983,
                            JisSet::Katakana};

// Python's reading of each line of hex bytes with `codec`: the units as hex, or "error".
std::vector<std::string> PythonDecode(const char* codec, const std::vector<std::string>& lines) {
  // mkstemp fills in the X's in place, so the path has to be a writable array. It holds no
  // character the shell treats specially, which lets it go unquoted into the command below.
  char path[] = "/tmp/iso2022jp_test_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // The descriptor only reserved the name; the stream below opens the file again by path.
  close(fd);
  {
    // The enclosing braces close the stream, and so flush it, before Python opens the file.
    std::ofstream f(path);
    for (const std::string& line : lines) {
      // Unsigned, because a negative char would be widened to an int and printed as eight digits:
      // 0xA4 would give ffffffa4, cut to "ff" by the three-byte buffer.
      for (unsigned char c : line) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", c);
        f << hex;
      }
      f << '\n';
    }
  }
  // One line is printed for each line read, "error" included, so answers match inputs by index;
  // empty input gives an empty line. An exception other than UnicodeDecodeError ends the script
  // early and shows up as a nonzero exit status and a short count.
  const std::string command = std::string(
                                  "/usr/bin/python3 -c '\n"
                                  "import sys\n"
                                  "for line in open(sys.argv[1]):\n"
                                  "  try: t = bytes.fromhex(line.strip()).decode(\"") +
                              codec +
                              "\")\n"
                              "  except UnicodeDecodeError: print(\"error\"); continue\n"
                              "  print(\" \".join(\"%04X\" % ord(c) for c in t))\n"
                              "' " +
                              path;
  std::vector<std::string> out;
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  // fgets would split a longer answer into two entries and shift those after it. A unit takes five
  // characters with its space, so a line of up to 800 units fits.
  char buf[4096];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    out.push_back(line);
  }
  if (p != nullptr) {
    EXPECT_EQ(pclose(p), 0);
  }
  unlink(path);
  EXPECT_EQ(out.size(), lines.size());
  return out;
}

// Writes units just as the Python script prints them, four upper-case hex digits with single
// spaces between, so that the two can be compared as strings: あ then b is "3042 0062".
std::string UnitsText(std::u16string_view units) {
  std::string s;
  for (char16_t u : units) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%s%04X", s.empty() ? "" : " ", static_cast<unsigned>(u));
    s += hex;
  }
  return s;
}

struct Result {
  Scan scan;
  std::u16string units;  // when the decoder gave any
  // The set in force where the scan stopped, filled in for faulty input as well.
  JisSet end;
};

// The scan and the decoder from `start`; they must agree on the end state.
Result Ours(const std::string& bytes, JisSet start) {
  // Two copies of the start set, as each call overwrites its own.
  JisSet scanned = start, decoded = start;
  const Scan s = ScanIso2022Jp(bytes.data(), bytes.size(), scanned);
  // One unit per byte is room enough: a single-byte set gives one unit a byte, a two-byte set one
  // for two, and an escape none.
  std::u16string units(bytes.size(), u'\0');
  const std::ptrdiff_t n = DecodeIso2022Jp(bytes.data(), bytes.size(), decoded, units.data());
  EXPECT_EQ(n >= 0, s.status == Scan::Ok) << Hex(bytes);
  // The decoder's end set is compared only when it succeeds; on a fault the result relies on the
  // scan's.
  if (n >= 0) {
    EXPECT_EQ(decoded, scanned) << Hex(bytes);
  }
  units.resize(n >= 0 ? static_cast<size_t>(n) : 0);
  return {s, units, scanned};
}

// Ours against the oracle, from `start`.
void Check(const std::string& bytes, JisSet start, const std::string& where) {
  // Holds the start set on the way in and the oracle's end set after the call.
  JisSet oracleEnd = start;
  const Decoded want = IcuDecodeIso2022Jp(bytes, oracleEnd);
  const Result got = Ours(bytes, start);
  EXPECT_TRUE(got.scan.status == want.scan.status && got.scan.valid == want.scan.valid)
      << where << " from " << SetName(start) << " [" << Hex(bytes)
      << "]: " << codectest::StatusName(got.scan.status) << " " << got.scan.valid << ", want "
      << codectest::StatusName(want.scan.status) << " " << want.scan.valid;
  // Compared for faulty input too: the set reached before the fault has to match, not just the
  // offset.
  EXPECT_EQ(got.end, oracleEnd) << where << " [" << Hex(bytes) << "]";
  if (want.scan.status == Scan::Ok) {
    EXPECT_EQ(codectest::FirstDifference(got.units, want.units), "") << where;
  }
}

// Every JIS X 0208 code under both escapes, as ICU (held to iconv) and Python read it.
TEST(Iso2022Jp, EveryJis0208CodeIsWhatIcuAndPythonRead) {
  // Each line enters the two-byte set, holds one code and returns to ASCII, so no state carries
  // from one line to the next. 94 rows by 94 cells under two escapes make 17,672 lines.
  std::vector<std::string> lines;
  for (int row = 0x21; row <= 0x7E; ++row)
    for (int cell = 0x21; cell <= 0x7E; ++cell)
      for (const char* escape : {"\x1b$B", "\x1b$@"})
        lines.push_back(escape + std::string{static_cast<char>(row), static_cast<char>(cell)} +
                        "\x1b(B");
  const std::vector<std::string> python = PythonDecode("iso2022_jp", lines);
  int decoded = 0, failures = 0;
  for (size_t k = 0; k < lines.size() && k < python.size(); ++k) {
    const Result got = Ours(lines[k], JisSet::Ascii);
    JisSet end = JisSet::Ascii;
    const Decoded icu = IcuDecodeIso2022Jp(lines[k], end);
    const std::string ours = got.scan.status == Scan::Ok ? UnitsText(got.units) : "error";
    const std::string want = icu.scan.status == Scan::Ok ? UnitsText(icu.units) : "error";
    decoded += ours != "error";
    if ((ours != want || ours != python[k]) && ++failures <= 20)
      ADD_FAILURE() << "[" << Hex(lines[k]) << "]: ours " << ours << ", ICU " << want << ", Python "
                    << python[k];
  }
  // Fixes the size of the repertoire, which agreement alone would not: a code that all three
  // readers refused would pass the loop. The 6,879 characters count once under each escape, 13,758
  // in all.
  EXPECT_EQ(decoded, 2 * 6879);
}

// The framing, case by case: each is checked against the oracle too.
TEST(Iso2022Jp, EscapesAndSetsFrameTheBytes) {
  struct Case {
    std::string bytes;
    JisSet start;
    Scan::Status status;
    size_t valid;
    std::u16string units;
    JisSet end;
  };
  using S = JisSet;
  // For a fault, valid is the offset where the faulty sequence starts, accepted escapes included,
  // and end is the set in force there. In the last case ESC $ B takes bytes 0 to 2 and the pair
  // bytes 3 and 4, so the lone lead byte at 5 gives Truncated, 5, Jis1983. Truncated means that
  // more bytes could still complete the sequence: ESC ( at the end is truncated, while ESC N is
  // invalid at once.
  const Case kCases[] = {
      {"a\x1b$B$\"\x1b(Bb", S::Ascii, Scan::Ok, 10, u"aあb", S::Ascii},
      {"$\"\x1b(B", S::Jis1983, Scan::Ok, 5, u"あ", S::Ascii},           // a second line
      {"$\"\r\n$\"", S::Jis1983, Scan::Ok, 6, u"あ\r\nあ", S::Jis1983},  // CR LF keep the set
      {"\x1b$B\x1b$B$\"", S::Ascii, Scan::Ok, 8, u"あ", S::Jis1983},     // redundant escape
      {"\x1b$@0!\x1b(J\\~", S::Ascii, Scan::Ok, 10, u"亜\u00A5\u203E", S::Roman},
      {"\x1b(J\\\n\\", S::Ascii, Scan::Ok, 6, u"\u00A5\n\u00A5", S::Roman},
      {"\x1b(I!_\t1", S::Ascii, Scan::Ok, 7, u"\uFF61\uFF9F\t\uFF71", S::Katakana},
      {"$\" \t\x7f$\"", S::Jis1983, Scan::Ok, 7, u"あ \t\x7fあ", S::Jis1983},
      {"\x1b(I`", S::Ascii, Scan::Invalid, 3, u"", S::Katakana},
      {"$\"\x1b$A0!", S::Jis1983, Scan::Invalid, 2, u"", S::Jis1983},
      {"\x1b$(D0!", S::Ascii, Scan::Invalid, 0, u"", S::Ascii},
      {"\x1b$(Q0!", S::Ascii, Scan::Invalid, 0, u"", S::Ascii},
      {"\x1b.A", S::Ascii, Scan::Invalid, 0, u"", S::Ascii},
      {"a\x1bN", S::Ascii, Scan::Invalid, 1, u"", S::Ascii},
      {"a\x0e"
       "1\x0f",
       S::Ascii, Scan::Invalid, 1, u"", S::Ascii},
      {"a\x1b[31m", S::Ascii, Scan::Invalid, 1, u"", S::Ascii},
      {"a\x80", S::Ascii, Scan::Invalid, 1, u"", S::Ascii},
      {"$\"\xA4\xA2", S::Jis1983, Scan::Invalid, 2, u"", S::Jis1983},
      {"$\"$\t", S::Jis1983, Scan::Invalid, 2, u"", S::Jis1983},  // a pair cut by a control
      {"\"/", S::Jis1983, Scan::Invalid, 0, u"", S::Jis1983},     // unassigned
      {"-!", S::Jis1983, Scan::Invalid, 0, u"", S::Jis1983},      // NEC row 13
      {"a\x1b", S::Ascii, Scan::Truncated, 1, u"", S::Ascii},
      {"a\x1b$", S::Ascii, Scan::Truncated, 1, u"", S::Ascii},
      {"a\x1b(", S::Ascii, Scan::Truncated, 1, u"", S::Ascii},
      {"\x1b$B$\"$", S::Ascii, Scan::Truncated, 5, u"", S::Jis1983},
  };
  for (const Case& c : kCases) {
    const Result got = Ours(c.bytes, c.start);
    EXPECT_TRUE(got.scan.status == c.status && got.scan.valid == c.valid)
        << "[" << Hex(c.bytes) << "]: " << codectest::StatusName(got.scan.status) << " "
        << got.scan.valid;
    EXPECT_EQ(got.end, c.end) << Hex(c.bytes);
    if (c.status == Scan::Ok) {
      EXPECT_EQ(UnitsText(got.units), UnitsText(c.units)) << Hex(c.bytes);
    }
    Check(c.bytes, c.start, "case");
  }
}

// Cuts fall inside escapes and pairs as well as between them, so a slice may begin with the tail
// of an escape, which then reads as text. The start set changes the meaning of the same bytes: $"
// is two characters in ASCII and one in JIS X 0208. The fixture is 58 bytes long, under the cap of
// 70, so every slice is tried, the empty one included.
TEST(Iso2022Jp, EverySliceOfAFixtureFromEverySetIsWhatTheOracleSays) {
  const std::string kFixture =
      "a\x1b$B$\"0!\x1b(J\\~b\x1b(I1_\r\n\x1b$@0!\t$\"\x1b$B\x1b(Bz\x1b(I`\x1b$(D\x1b$B\"/"
      "\x1b(B\x80\x1b(J\x0e\x1b";
  for (JisSet start : kSets)
    for (size_t from = 0; from <= kFixture.size(); ++from)
      for (size_t length = 0; length <= 70 && from + length <= kFixture.size(); ++length)
        Check(kFixture.substr(from, length), start,
              "from " + std::to_string(from) + ", length " + std::to_string(length));
}

TEST(Iso2022Jp, RandomBytesAreWhatTheOracleSays) {
  // Accepted escapes stand beside foreign ones, bare and half-written ones, controls and high
  // bytes. Joined at random, they also form sequences not listed here, such as a lone ESC
  // completed by the bytes that follow.
  const std::vector<std::string> pieces = {
      "\x1b(B", "\x1b(J", "\x1b$@", "\x1b$B", "\x1b(I", "\x1b$A", "\x1b$(D",  "\x1b", "\x1b(",
      "\n",     "\r\n",   " ",      "\t",     "\x7f",   "\x0e",   "\xA4\xA2", "\\",   "~"};
  // The seed is fixed, so the round number in a failure message is enough to bring the same input
  // back.
  std::mt19937 rng(1468);
  for (int round = 0; round < 4000; ++round) {
    std::string s;
    const size_t parts = rng() % 24;
    for (size_t k = 0; k < parts; ++k) {
      const unsigned pick = rng() % 3;
      if (pick == 0)
        s += pieces[rng() % pieces.size()];
      else
        s += static_cast<char>(0x21 + rng() % 0x5E);
    }
    Check(s, kSets[rng() % 5], "round " + std::to_string(round));
  }
}

// The text the encoder is given: ASCII, controls, the Roman pair, JIS X 0208 characters and
// half-width katakana.
std::u16string RandomText(std::mt19937& rng, size_t length) {
  // Built once, from every assigned cell of the table, so it holds kana and symbols as well as
  // kanji; zero marks an unassigned cell.
  static const std::vector<char16_t> kanji = [] {
    std::vector<char16_t> v;
    const JisTable& t = Jis();
    for (char16_t u : t.x0208)
      if (u != 0) v.push_back(u);
    return v;
  }();
  std::u16string text;
  for (size_t k = 0; k < length; ++k) {
    switch (rng() % 6) {
      case 0:
        text += static_cast<char16_t>(0x20 + rng() % 0x5F);
        break;
      case 1:
        // Backslash and tilde force a return to ASCII, since in the Roman set their bytes read as
        // the yen sign and the overline. Tab, space and DEL test how controls are framed.
        text += u"\t \\~\x7f"[rng() % 5];
        break;
      case 2:
        text += rng() % 2 ? u'\u00A5' : u'\u203E';
        break;
      case 3:
        // U+FF61 to U+FF9F, which the encoder takes only when half-width katakana are allowed, as
        // the caller below does.
        text += static_cast<char16_t>(0xFF61 + rng() % 0x3F);
        break;
      default:
        text += kanji[rng() % kanji.size()];
        break;
    }
  }
  return text;
}

// What the encoder writes reads back as the text (from where it started), ends in ASCII,
// stays within its bound, and holds no escape it could do without: dropping any one of
// them changes what the bytes read as, or leaves the line outside ASCII, or puts a control
// or space inside a run where other readers refuse it, or (ESC $ B after ESC $ @) reads a code
// the 1978 edition reads otherwise; the encoder's cases show that last one.
TEST(Iso2022Jp, EncoderOutputReadsBackAndNeedsEveryEscape) {
  std::mt19937 rng(50221);
  std::vector<std::string> forPython;
  std::vector<std::u16string> texts;
  for (int round = 0; round < 2000; ++round) {
    const std::u16string text = RandomText(rng, rng() % 30);
    const JisSet start = kSets[rng() % 5];
    JisSet state = start;
    // The extra room is a fixed amount per line, not per unit: even an empty text may need an
    // escape back to ASCII.
    std::string out(text.size() * kMaxIso2022JpPerUnit + kIso2022JpLineExtra, '\0');
    const std::ptrdiff_t n = EncodeIso2022Jp(text, state, true, out.data());
    ASSERT_GE(n, 0) << Hex(text);
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(state, JisSet::Ascii);
    JisSet end = start;
    const Decoded back = IcuDecodeIso2022Jp(out, end);
    ASSERT_EQ(back.scan.status, Scan::Ok) << Hex(out);
    EXPECT_EQ(codectest::FirstDifference(back.units, text), "") << Hex(out);
    EXPECT_EQ(end, JisSet::Ascii) << Hex(out);
    for (size_t at = out.find('\x1b'); at != std::string::npos; at = out.find('\x1b', at + 1)) {
      std::string without = out;
      // Three bytes is the length of each set's escape, which the last test of this file asserts.
      without.erase(at, 3);
      JisSet e = start;
      const Decoded d = IcuDecodeIso2022Jp(without, e);
      // For あ from ASCII, dropping the first escape turns $" into two ASCII characters, and
      // dropping the last leaves the line in Jis1983; either one counts as a change.
      const bool changes = d.scan.status != Scan::Ok || d.units != text || e != JisSet::Ascii;
      // A control or space after ESC ( B must not follow a two-byte or katakana run.
      const bool guardsControl = out.compare(at, 3, "\x1b(B") == 0 && at + 3 < out.size() &&
                                 (out[at + 3] <= 0x20 || out[at + 3] == 0x7F);
      // At 0, at - 1 would wrap round and rfind would search the whole line. With no earlier
      // escape, the set in force is the one the line started in.
      const size_t before = at == 0 ? std::string::npos : out.rfind('\x1b', at - 1);
      const bool in1978 = before == std::string::npos ? start == JisSet::Jis1978
                                                      : out.compare(before, 3, "\x1b$@") == 0;
      const bool leaves1978 = in1978 && out.compare(at, 3, "\x1b$B") == 0;
      EXPECT_TRUE(changes || guardsControl || leaves1978)
          << "escape at " << at << " of [" << Hex(out, 96) << "] from " << SetName(start);
    }
    // Python reads it from ASCII; a line that starts elsewhere gets its set's escape first.
    forPython.push_back(std::string(JisEscape(start)) + out);
    texts.push_back(text);
  }
  // The extended codec is used because the plain iso2022_jp one does not know the katakana escape
  // ESC ( I.
  const std::vector<std::string> python = PythonDecode("iso2022_jp_ext", forPython);
  int failures = 0;
  for (size_t k = 0; k < python.size(); ++k) {
    if (python[k] != UnitsText(texts[k]) && ++failures <= 10)
      ADD_FAILURE() << "Python reads [" << Hex(forPython[k], 96) << "] as " << python[k];
  }
}

TEST(Iso2022Jp, EncoderWritesOnlyTheEscapesNeeded) {
  struct Case {
    std::u16string text;
    JisSet start;
    bool halfKana;
    std::string bytes;
  };
  using S = JisSet;
  // An escape is written only once a character needs it: from Roman, "ab" goes out as it is and
  // ESC ( B waits for the backslash, which Roman would show as a yen sign. Empty text that starts
  // in another set still gets ESC ( B, since the line has to end in ASCII.
  const Case kCases[] = {
      {u"ab", S::Ascii, false, "ab"},
      {u"", S::Jis1983, false, "\x1b(B"},
      {u"あい", S::Jis1983, false, "$\"$$\x1b(B"},
      {u"あ a", S::Ascii, false, "\x1b$B$\"\x1b(B a"},
      {u"ab\\", S::Roman, false, "ab\x1b(B\\"},
      {u"\u00A5x\u203E", S::Ascii, false, "\x1b(J\\x~\x1b(B"},
      {u"亜", S::Jis1978, false, "0!\x1b(B"},            // the same in 1978
      {u"┌", S::Jis1978, false, "\x1b$B(#\x1b(B"},       // added in 1983
      {u"\u9BF5", S::Jis1978, false, "\x1b$B03\x1b(B"},  // 0x3033, swapped in 1983
      {u"\uFF71\uFF72", S::Ascii, true, "\x1b(I12\x1b(B"},
      {u"\uFF71", S::Katakana, true, "1\x1b(B"},
  };
  for (const Case& c : kCases) {
    JisSet state = c.start;
    char out[64];
    const std::ptrdiff_t n = EncodeIso2022Jp(c.text, state, c.halfKana, out);
    ASSERT_GE(n, 0) << Hex(c.text);
    EXPECT_EQ(Hex(std::string(out, static_cast<size_t>(n))), Hex(c.bytes)) << Hex(c.text);
    EXPECT_EQ(state, JisSet::Ascii);
  }
}

TEST(Iso2022Jp, EncodeNamesTheFirstUnitItCannotHold) {
  struct Case {
    std::u16string text;
    bool halfKana;
    std::ptrdiff_t result;
  };
  // The result is minus the one-based position of the refused unit, so the lone surrogate at index
  // 2 of the third-last case gives -3. ESC, SO and SI are refused although they are ASCII, because
  // a reader would take them for framing.
  const Case kCases[] = {
      {u"a\uFF71", false, -2}, {u"a\x1b", true, -2},    {u"a\x0e", true, -2},
      {u"\x0f", true, -1},     {u"a\u4E02", true, -2},  // JIS X 0212 only
      {u"\u2460", true, -1},   {u"\uFF5E", true, -1},   // no aliases here
      {u"\u2225", true, -1},   {u"ab\xD800", true, -3}, {u"\xDC00", true, -1},
  };
  for (const Case& c : kCases) {
    // Starting outside ASCII makes the last check tell: an encoder that reset or advanced the set
    // before failing would be caught.
    JisSet state = JisSet::Jis1983;
    char out[64];
    EXPECT_EQ(EncodeIso2022Jp(c.text, state, c.halfKana, out), c.result) << Hex(c.text);
    EXPECT_EQ(state, JisSet::Jis1983);
  }
}

TEST(Iso2022Jp, DetectionTellsOtherVariants) {
  struct Case {
    std::string bytes;
    bool other;
  };
  // Terminal colour sequences and this codec's own escapes must not count as another variant, nor
  // must an escape cut off before it can be told apart, such as a final ESC $.
  const Case kCases[] = {
      {"plain text", false},
      {"\x1b[31mred\x1b[0m", false},
      {"\x1b$B$\"\x1b(B", false},
      {"\x1b(J\\\x1b(I1\x1b$@0!", false},
      {"\x1b$A0!", true},
      {"\x1b$(D0!\x1b(B", true},
      {"\x1b$(Q", true},
      {"\x1b$(O", true},
      {"\x1b$(P", true},
      {"\x1b$(C", true},
      {"\x1b.A\x1bNA", true},
      {"\x1b.F", true},
      {"\x1bO!", true},
      {"a\x0e"
       "1\x0f",
       true},
      {"\x1b$", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Iso2022JpOtherEscape(c.bytes.data(), c.bytes.size()), c.other) << Hex(c.bytes);
  }
  // Leaving ASCII: the four escapes into the other sets, not ESC ( B (tput sgr0 writes it).
  for (const auto& [bytes, leaves] :
       std::initializer_list<std::pair<std::string, bool>>{{"\x1b(B\x1b[m", false},
                                                           {"\x1b$(D0!\x1b(B", false},
                                                           {"\x1b$B$\"", true},
                                                           {"\x1b$@0!", true},
                                                           {"\x1b(J\\", true},
                                                           {"\x1b(I1", true},
                                                           {"\x1b$", false}}) {
    // An escape of another variant does not count as leaving ASCII here, and neither does an
    // unfinished one.
    EXPECT_EQ(Iso2022JpLeavesAscii(bytes.data(), bytes.size()), leaves) << Hex(bytes);
  }
  // The test that drops each escape from the encoder's output erases three bytes at a time and
  // depends on this.
  for (JisSet s : kSets) EXPECT_EQ(JisEscape(s).size(), 3u);
}

}  // namespace
}  // namespace quindarel::codec
