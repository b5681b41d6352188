// Random files through the whole file mode, compared with a rewrite made here from ICU and
// LineConvert alone: the lines are cut by a plain loop, decoded and encoded by ICU, so
// nothing of the program's own codec or line reader takes part in what is expected, and a
// fault there shows. Sizes lie on both sides of the points where the rewrite changes its
// ways (threads from 256 KB, a 1 MiB read buffer, 2 MiB blocks).
//
// QUINDAREL_ORACLE_SEED=n in the environment runs other random files than the usual ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "codec/codec.h"
#include "engine/char_convert.h"
#include "engine/conv_settings.h"
#include "engine/file_convert.h"
#include "file_convert_fixture.h"
#include "icu_oracle.h"
#include "line_oracle.h"
#include "platform/fake_platform.h"
#include "tests/codec/codec_oracle.h"

namespace quindarel {
namespace {

namespace ref = icuoracle;
using fctest::BytePathFrom;
using fctest::Bytes;
using fctest::ExpectNothingLost;
using fctest::LastMessage;
using fctest::Says;
using fctest::ScratchDir;
using fctest::Utf8;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// ---- The reference rewrite ----------------------------------------------------------------

bool IsUtf16(TextEncoding e) { return e == TextEncoding::Utf16LE || e == TextEncoding::Utf16BE; }

std::string_view BomBytes(TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8Bom:
      return "\xEF\xBB\xBF";
    case TextEncoding::Utf16LE:
      return "\xFF\xFE";
    case TextEncoding::Utf16BE:
      return "\xFE\xFF";
    default:
      return {};
  }
}

std::string_view LineEnd(TextEncoding e, bool crLf) {
  using namespace std::string_view_literals;
  if (e == TextEncoding::Utf16LE) return crLf ? "\r\0\n\0"sv : "\n\0"sv;
  if (e == TextEncoding::Utf16BE) return crLf ? "\0\r\0\n"sv : "\0\n"sv;
  return crLf ? "\r\n"sv : "\n"sv;
}

std::optional<std::u16string> RefDecode(TextEncoding e, std::string_view bytes) {
  switch (e) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
      return ref::FromUtf8(bytes);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
      return ref::FromUtf16(bytes, e == TextEncoding::Utf16BE);
    case TextEncoding::Windows31J:
      return ref::FromWindows31J(bytes);
    case TextEncoding::EucJp:
    case TextEncoding::Iso2022Jp:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> RefEncode(TextEncoding e, std::u16string_view text) {
  switch (e) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
      return ref::ToUtf8(text);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
      return ref::ToUtf16(text, e == TextEncoding::Utf16BE);
    case TextEncoding::Windows31J:
      return ref::ToWindows31J(text);
    case TextEncoding::EucJp:
    case TextEncoding::Iso2022Jp:
      break;
  }
  return std::nullopt;
}

// What a file's bytes say it is: a BOM decides; else UTF-8 when every byte of it is valid
// UTF-8; else Windows-31J.
TextEncoding RefDetect(std::string_view file) {
  for (const TextEncoding e :
       {TextEncoding::Utf8Bom, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
    if (file.starts_with(BomBytes(e))) return e;
  }
  return ref::FromUtf8(file) ? TextEncoding::Utf8 : TextEncoding::Windows31J;
}

// Whether body holds a CR; in UTF-16 as a unit, not a byte.
bool RefHoldsCr(TextEncoding e, std::string_view body) {
  const std::size_t unit = IsUtf16(e) ? 2 : 1;
  for (std::size_t i = 0; i + unit <= body.size(); i += unit) {
    const std::string_view u = body.substr(i, unit);
    if (unit == 1 ? u[0] == '\r'
                  : u == (e == TextEncoding::Utf16LE ? std::string_view("\r\0", 2)
                                                     : std::string_view("\0\r", 2)))
      return true;
  }
  return false;
}

// The lines of body without their ends: a line ends at CR LF or at a lone CR, or, in a body
// without any CR, at LF; in UTF-16 these are units, not bytes.
std::vector<std::string_view> RefLines(TextEncoding e, std::string_view body) {
  const char16_t end = RefHoldsCr(e, body) ? u'\r' : u'\n';
  const std::size_t unit = IsUtf16(e) ? 2 : 1;
  auto at = [&](std::size_t i) -> unsigned {
    if (unit == 1) return static_cast<unsigned char>(body[i]);
    const unsigned lo = static_cast<unsigned char>(body[e == TextEncoding::Utf16LE ? i : i + 1]);
    const unsigned hi = static_cast<unsigned char>(body[e == TextEncoding::Utf16LE ? i + 1 : i]);
    return hi << 8 | lo;
  };
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i + unit <= body.size()) {
    if (at(i) != end) {
      i += unit;
      continue;
    }
    lines.push_back(body.substr(start, i - start));
    i += unit;
    if (end == u'\r' && i + unit <= body.size() && at(i) == u'\n') i += unit;
    start = i;
  }
  if (start < body.size()) lines.push_back(body.substr(start));
  return lines;
}

struct Outcome {
  bool converted = true;
  std::string bytes;            // the file afterwards
  std::int64_t failedLine = 0;  // when not converted: the first line that cannot be written
};

// The file as the file mode must leave it: each line through LineConvert, written with CR LF
// (LF in a file without CR) in the file's encoding; blank lines left out under BlankLineDel (blank
// once the characters are converted); a line that comes out as it went in keeps its bytes. A
// converted line the encoding cannot hold stops the run, and the file keeps its bytes.
// Whether the file mode leaves the line out: a blank-line deletion among the whitespace steps
// finds it blank (U+0020 alone, or with U+3000 and the tab under allBlanks) once the steps
// before it have run, each one by LineConvert alone.
bool RefDropped(const std::u16string& line, const ConvSettings& s) {
  std::vector<SpaceConv> spaces{s.spaceConv};
  spaces.insert(spaces.end(), s.moreSpaces.begin(), s.moreSpaces.end());
  ConvSettings step;
  step.charConv = s.charConv;
  step.moreChars = s.moreChars;
  step.allBlanks = s.allBlanks;
  std::u16string t = LineConvert(line, step);
  step = ConvSettings{};
  step.allBlanks = s.allBlanks;
  for (const SpaceConv op : spaces) {
    if (op == SpaceConv::BlankLineDel && std::all_of(t.begin(), t.end(), [&](char16_t c) {
          return c == u' ' || (s.allBlanks && (c == u'\u3000' || c == u'\t'));
        })) {
      return true;
    }
    step.spaceConv = op;
    t = LineConvert(t, step);
  }
  return false;
}

// The file as the file mode must leave it: each line through LineConvert, written with CR LF
// (LF in a file without CR) in the file's encoding; blank lines left out under BlankLineDel (blank
// once the characters are converted); a line that comes out as it went in keeps its bytes. A
// character whose converted form the encoding cannot hold keeps its form; a line the encoding
// still cannot hold (its affix) stops the run, and the file keeps its bytes. Joined lines are
// written as one line, with its end, unless none is left.
Outcome RefConvert(std::string_view file, const ConvSettings& s) {
  const TextEncoding e = RefDetect(file);
  const std::string_view bom = BomBytes(e);
  Outcome out{true, std::string(bom), 0};
  std::int64_t lineNo = 0;
  const std::string_view body = file.substr(bom.size());
  const std::string_view end = LineEnd(e, RefHoldsCr(e, body));
  std::u16string joined;
  bool joinedAny = false;
  for (const std::string_view raw : RefLines(e, body)) {
    ++lineNo;
    const std::optional<std::u16string> line = RefDecode(e, raw);
    if (!line) throw std::runtime_error("a test file that does not decode");
    if (RefDropped(*line, s)) continue;
    // A character whose result the encoding cannot hold keeps its form; the affix does not.
    const std::u16string converted =
        LineConvert(*line, s, [e](std::u16string_view t) { return RefEncode(e, t).has_value(); });
    if (s.joinLines) {
      if (!RefEncode(e, converted)) return {false, std::string(file), lineNo};
      joined += converted;
      joinedAny = true;
      continue;
    }
    if (converted == *line) {
      out.bytes += raw;
    } else if (const std::optional<std::string> encoded = RefEncode(e, converted)) {
      out.bytes += *encoded;
    } else {
      return {false, std::string(file), lineNo};
    }
    out.bytes += end;
  }
  if (joinedAny) {
    out.bytes += *RefEncode(e, joined);
    out.bytes += end;
  }
  return out;
}

// ---- Random text --------------------------------------------------------------------------

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : g_(seed) {}
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(g_() % n); }
  bool OneIn(std::size_t n) { return Below(n) == 0; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(v.size())];
  }

 private:
  std::mt19937_64 g_;
};

constexpr CharConv kMappings[] = {CharConv::ToUpper,   CharConv::ToLower,  CharConv::ToProper,
                                  CharConv::ToWide,    CharConv::ToNarrow, CharConv::ToKatakana,
                                  CharConv::ToHiragana};

// The characters lines are made of. Those of the Windows-31J pools survive every mapping
// as characters Windows-31J holds; risky ones do not (ヴ becomes ゔ), and a file that has
// them fails under the mapping that does it.
struct Pools {
  std::vector<std::u16string> lowTrail;  // double-byte, trail byte 0x40-0x7E (ソ 83 5C, 表 95 5C)
  std::vector<std::u16string> highTrail;  // double-byte, trail byte 0x80-0xFC
  std::vector<std::u16string> kana;       // hiragana and katakana, for the kana mappings to change
  std::vector<std::u16string> halfKana;   // ｱ, ﾞ and the rest of 0xA1-0xDF
  std::vector<std::u16string> risky;
  std::vector<std::u16string> beyond;  // only in the Unicode encodings
};

bool SurvivesEveryMapping(const std::u16string& c) {
  return std::all_of(std::begin(kMappings), std::end(kMappings),
                     [&](CharConv m) { return ref::ToWindows31J(CharConvert(c, m)).has_value(); });
}

const Pools& ThePools() {
  static const Pools pools = [] {
    Pools p;
    auto add = [&p](std::vector<std::u16string>& to, const std::u16string& c) {
      (SurvivesEveryMapping(c) ? to : p.risky).push_back(c);
    };
    // Every pair that decodes and comes back as the same bytes; the second copies of the
    // NEC and IBM extensions do not, and user-defined characters are left out.
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      if ((lead > 0x9F && lead < 0xE0) || (lead >= 0xF0 && lead <= 0xF9)) continue;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        if (trail == 0x7F) continue;
        const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
        const auto c = ref::FromWindows31J(pair);
        if (!c || c->size() != 1 || ref::ToWindows31J(*c) != pair) continue;
        add(trail < 0x80 ? p.lowTrail : p.highTrail, *c);
      }
    }
    for (char16_t u = 0x3041; u <= 0x30FC; ++u) {
      const std::u16string c(1, u);
      if (ref::ToWindows31J(c)) add(p.kana, c);
    }
    for (char16_t u = 0xFF61; u <= 0xFF9F; ++u) add(p.halfKana, std::u16string(1, u));
    p.beyond = {u"é", u"ß", u"İ",  u"ǅ", u"ﬃ", u"한", u"ゔ", u"ヷ",
                u"¥", u"€", u"𠮟", u"😀", u"𝐀", u"Ａ̈", u"ｶﾟ"};
    return p;
  }();
  return pools;
}

std::u16string RandomBlanks(Rng& r) {
  static const std::vector<std::u16string> blanks = {u" ", u" ", u"\u3000", u"\t"};
  std::u16string s;
  for (std::size_t k = 1 + r.Below(4); k > 0; --k) s += r.Pick(blanks);
  return s;
}

std::u16string RandomLine(Rng& r, const Pools& p, bool unicode) {
  if (r.OneIn(16)) return {};
  if (r.OneIn(16)) return RandomBlanks(r);
  std::size_t length = r.Below(100);
  if (r.OneIn(5)) length = r.OneIn(5) ? 600 + r.Below(2400) : 100 + r.Below(500);
  // Dense Japanese, half ASCII, or ASCII with a character here and there: long ASCII runs
  // after a double-byte character are where a decoder's fast path for ASCII takes over.
  static const std::size_t asciiShares[] = {0, 0, 50, 97};
  const std::size_t asciiShare = asciiShares[r.Below(std::size(asciiShares))];
  std::u16string line;
  if (r.OneIn(4)) line += RandomBlanks(r);
  while (line.size() < length) {
    if (r.Below(100) < asciiShare) {
      line += static_cast<char16_t>(r.OneIn(8) ? 0x20 : 0x21 + r.Below(0x5E));
      continue;
    }
    const std::size_t w = r.Below(100);
    if (w < 30) {
      line += r.Pick(p.lowTrail);
    } else if (w < 38) {
      line += r.Pick(p.highTrail);
    } else if (w < 58) {
      line += r.Pick(p.kana);
    } else if (w < 65) {
      line += r.Pick(p.halfKana);
    } else if (w < 82) {
      line += static_cast<char16_t>(0x21 + r.Below(0x5E));  // printable ASCII, \ and ~ too
    } else if (w < 88) {
      line += u' ';
    } else if (w < 91) {
      line += u'\u3000';
    } else if (w < 93) {
      line += u'\t';
    } else if (w < 94) {
      line += u'\n';  // a lone LF stays inside the line
    } else if (unicode) {
      line += r.OneIn(2) ? r.Pick(p.beyond) : r.Pick(p.risky);
    } else {
      line += r.Pick(p.lowTrail);
    }
  }
  if (r.OneIn(4)) line += RandomBlanks(r);
  return line;
}

// A file of about `target` bytes after its BOM: whole random lines, up to the one that would
// reach target (above: that one too). In a risky file some lines hold a character that some
// mapping cannot leave in Windows-31J.
std::string RandomFile(TextEncoding e, std::size_t target, bool above, bool risky, Rng& r) {
  const Pools& p = ThePools();
  const bool unicode = e != TextEncoding::Windows31J;
  const bool lfFile = r.OneIn(4);  // lines that end at LF alone
  // Half the CR LF files have some lines that end at a CR alone; in the others whole blocks
  // of lines end alike.
  const bool loneCrs = r.OneIn(2);
  std::string body;
  std::size_t lastEnd = 0;  // bytes of the last line end written
  while (true) {
    std::u16string line = RandomLine(r, p, unicode);
    if (risky && r.OneIn(std::max<std::size_t>(20, target / 2000))) {
      std::size_t at = r.Below(line.size() + 1);
      if (at > 0 && (line[at - 1] & 0xFC00) == 0xD800) --at;  // not inside a surrogate pair
      line.insert(at, r.Pick(p.risky));
    }
    const std::optional<std::string> bytes = RefEncode(e, line);
    if (!bytes) throw std::runtime_error("a random line that does not encode");
    const std::string endBytes = *RefEncode(e, lfFile                   ? u"\n"
                                               : loneCrs && r.OneIn(10) ? u"\r"
                                                                        : u"\r\n");
    const bool reaches = body.size() + bytes->size() + endBytes.size() >= target;
    if (reaches && !above) break;
    body += *bytes;
    body += endBytes;
    lastEnd = endBytes.size();
    if (reaches) break;
  }
  // Often the last line has no end (when that keeps the file on its side of target).
  if (lastEnd > 0 && r.OneIn(3) && (!above || body.size() - lastEnd >= target)) {
    body.resize(body.size() - lastEnd);
  }
  return std::string(BomBytes(e)) + body;
}

ConvSettings RandomSettings(Rng& r) {
  static const std::vector<std::u16string> affixes = {u"> ", u"",   u"【注】", u"ソ表\t",
                                                      u"ｶﾞ", u"  ", u"ab"};
  static const std::vector<std::u16string> widths = {u"0", u"1", u"2", u"4", u"8", u"3.5"};
  ConvSettings s;
  s.charConv = static_cast<CharConv>(r.Below(8));  // every one but TagDel
  s.spaceConv = static_cast<SpaceConv>(r.Below(8));
  s.affixPos = static_cast<AffixPos>(r.Below(3));
  s.affixText = r.Pick(affixes);
  s.tabConv = r.OneIn(3) ? TabConv::TabToSpace : TabConv::AsIs;
  s.tabWidthText = r.Pick(widths);
  return s;
}

// The same with the command line's steps: further character steps (mappings and classes),
// further whitespace steps, blanks with U+3000 and the tab, tab stops, joined lines.
ConvSettings RandomCommandLineSettings(Rng& r) {
  ConvSettings s = RandomSettings(r);
  for (std::size_t k = r.Below(3); k > 0; --k) {
    if (r.OneIn(2)) {
      s.moreChars.push_back(static_cast<ClassWidth>(r.Below(8)));
    } else {
      s.moreChars.push_back(static_cast<CharConv>(1 + r.Below(7)));
    }
  }
  for (std::size_t k = r.Below(3); k > 0; --k) {
    s.moreSpaces.push_back(static_cast<SpaceConv>(r.Below(8)));
  }
  s.allBlanks = r.OneIn(2);
  if (r.OneIn(2)) s.tabStops = static_cast<std::int16_t>(1 + r.Below(8));
  s.joinLines = r.OneIn(4);
  if (!s.HasCommandLineSteps()) s.allBlanks = true;
  return s;
}

// ---- Checking -----------------------------------------------------------------------------

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (const char c : bytes) {
    const auto v = static_cast<unsigned char>(c);
    s += digits[v >> 4];
    s += digits[v & 15];
    s += ' ';
  }
  return s;
}

// Where got first differs from want: the output line (from 1), and the bytes about it.
std::string FirstDifference(std::string_view got, std::string_view want, TextEncoding e) {
  const std::size_t at = static_cast<std::size_t>(
      std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin());
  const std::string_view crlf = LineEnd(e, RefHoldsCr(e, want));
  std::size_t lineStart = BomBytes(e).size();
  std::size_t line = 1;
  for (std::size_t f = want.find(crlf, lineStart); f != want.npos && f + crlf.size() <= at;
       f = want.find(crlf, lineStart)) {
    lineStart = f + crlf.size();
    ++line;
  }
  const std::size_t from = at - std::min<std::size_t>(at - std::min(lineStart, at), 24);
  auto around = [&](std::string_view s) {
    return Hex(s.substr(std::min(from, s.size()), at - from)) + "| " + Hex(s.substr(at, 24));
  };
  std::ostringstream out;
  out << "sizes " << got.size() << " (got) and " << want.size() << " (want); first difference at "
      << "byte " << at << ", byte " << at - std::min(lineStart, at) << " of output line " << line
      << "\n  got:  " << around(got) << "\n  want: " << around(want);
  return out.str();
}

std::string Describe(const ConvSettings& s) {
  std::ostringstream out;
  out << "char " << Utf8(Label(s.charConv)) << ", space " << Utf8(Label(s.spaceConv)) << ", affix "
      << Utf8(Label(s.affixPos)) << " \"" << Utf8(s.affixText) << "\", tab "
      << Utf8(Label(s.tabConv)) << " " << Utf8(s.tabWidthText);
  for (const CharStep& c : s.moreChars) {
    if (const auto* k = std::get_if<ClassWidth>(&c)) {
      out << ", class " << static_cast<int>(*k);
    } else {
      out << ", then " << Utf8(Label(std::get<CharConv>(c)));
    }
  }
  for (const SpaceConv op : s.moreSpaces) out << ", then " << Utf8(Label(op));
  out << (s.allBlanks ? ", all blanks" : "") << ", tab stops " << s.tabStops
      << (s.joinLines ? ", joined" : "");
  return out.str();
}

// A converted file is told about only the characters kept in their form, once.
void ExpectOnlyKeptSaid(const FakePlatform& fake) {
  EXPECT_LE(fake.messages.size(), 1U) << Utf8(LastMessage(fake));
  if (!fake.messages.empty()) {
    EXPECT_TRUE(Says(LastMessage(fake), u"元のままにしました")) << Utf8(LastMessage(fake));
  }
}

std::u16string Utf16Digits(std::int64_t n) {
  const std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

// Converts the file through FileConvert and holds the outcome to RefConvert's.
void ExpectAsReference(const std::string& before, const ConvSettings& s) {
  const Outcome want = RefConvert(before, s);
  ScratchDir dir;
  FakePlatform fake;
  const auto file = dir.Make("oracle.txt", before);
  const bool converted = FileConvert(fake, file.u16string(), s);
  ASSERT_EQ(converted, want.converted) << Utf8(LastMessage(fake));
  if (converted) {
    ExpectOnlyKeptSaid(fake);
    const std::string got = Bytes(file);
    EXPECT_TRUE(got == want.bytes) << FirstDifference(got, want.bytes, RefDetect(before));
  } else {
    const std::u16string said = LastMessage(fake);
    const std::u16string line =
        u"で表せない文字があります（" + Utf16Digits(want.failedLine) + u"行目）。";
    EXPECT_TRUE(Says(said, line)) << Utf8(said) << "\nexpected line " << want.failedLine;
    EXPECT_TRUE(Says(said, u"ファイルは元のままです。")) << Utf8(said);
  }
  ExpectNothingLost(fake, converted, file, before);
}

const char* NameOf(TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8:
      return "Utf8";
    case TextEncoding::Utf8Bom:
      return "Utf8Bom";
    case TextEncoding::Utf16LE:
      return "Utf16LE";
    case TextEncoding::Utf16BE:
      return "Utf16BE";
    case TextEncoding::Windows31J:
      return "Windows31J";
    case TextEncoding::EucJp:
      return "EucJp";
    case TextEncoding::Iso2022Jp:
      return "Iso2022Jp";
  }
  return "?";
}

std::uint64_t BaseSeed() {
  const char* env = std::getenv("QUINDAREL_ORACLE_SEED");
  return env != nullptr ? std::strtoull(env, nullptr, 10) : 20240611;
}

// The codec's vector paths where the processor has them, or its plain loops alone.
class CodecPaths {
 public:
  explicit CodecPaths(bool vector) { codec::UseVectorPaths(vector); }
  ~CodecPaths() { codec::UseVectorPaths(true); }
  CodecPaths(const CodecPaths&) = delete;
  CodecPaths& operator=(const CodecPaths&) = delete;
};

class BlockRewriteOracle : public ::testing::TestWithParam<std::tuple<TextEncoding, bool>> {};

TEST_P(BlockRewriteOracle, RandomFilesComeOutAsIcuAndLineConvertMakeThem) {
  const TextEncoding e = std::get<0>(GetParam());
  const CodecPaths paths(std::get<1>(GetParam()));
  struct Size {
    std::size_t bytes;
    bool above;
  };
  std::vector<Size> sizes = {{0, false}, {0, true}};
  const std::uint64_t base = BaseSeed();
  Rng pickSizes(base ^ static_cast<std::uint64_t>(e));
  for (int k = 0; k < 40; ++k) {
    sizes.push_back({pickSizes.Below(24 * kKiB), pickSizes.OneIn(2)});
  }
  for (const std::size_t edge : {256 * kKiB, 1 * kMiB, 2 * kMiB}) {
    sizes.push_back({edge, false});
    sizes.push_back({edge, true});
  }
  sizes.push_back({4 * kMiB + kMiB / 2, true});
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const std::uint64_t seed = base * 1000003 + static_cast<std::uint64_t>(e) * 1000 + k;
    Rng r(seed);
    const bool risky = r.OneIn(4);
    ConvSettings s = RandomSettings(r);
    // The mappings under which a risky character leaves Windows-31J (Å to å, ヴ to ゔ).
    if (risky && r.OneIn(2)) s.charConv = r.OneIn(2) ? CharConv::ToLower : CharConv::ToHiragana;
    const std::string before = RandomFile(e, sizes[k].bytes, sizes[k].above, risky, r);
    // Every other case takes the byte path however small the file; the rest as the program
    // chooses (a small file then goes through UTF-16 alone).
    const bool bytePath = k % 2 == 0;
    const BytePathFrom from(bytePath ? std::optional<std::size_t>(0) : std::nullopt);
    SCOPED_TRACE(::testing::Message()
                 << "case " << k << ", seed " << seed << " (base " << base << "): " << NameOf(e)
                 << ", " << before.size() << " bytes" << (sizes[k].above ? ", from " : ", under ")
                 << sizes[k].bytes << (risky ? ", risky" : "") << "; " << Describe(s)
                 << (bytePath ? "; byte path at once" : ""));
    ExpectAsReference(before, s);
  }
}

// The command line's steps over the same files and sizes: they go through UTF-16 alone
// whatever the byte path would take, and one line at a time when the lines are joined.
TEST_P(BlockRewriteOracle, CommandLineStepsComeOutAsIcuAndLineConvertMakeThem) {
  const TextEncoding e = std::get<0>(GetParam());
  const CodecPaths paths(std::get<1>(GetParam()));
  const std::uint64_t base = BaseSeed() ^ 0x5157;
  Rng pick(base ^ static_cast<std::uint64_t>(e));
  std::vector<std::pair<std::size_t, bool>> sizes = {{0, false}};
  for (int k = 0; k < 24; ++k) sizes.emplace_back(pick.Below(24 * kKiB), pick.OneIn(2));
  for (const std::size_t edge : {256 * kKiB, 2 * kMiB}) sizes.emplace_back(edge, true);
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const std::uint64_t seed = base * 1000003 + static_cast<std::uint64_t>(e) * 1000 + k;
    Rng r(seed);
    const bool risky = r.OneIn(4);
    const ConvSettings s = RandomCommandLineSettings(r);
    const std::string before = RandomFile(e, sizes[k].first, sizes[k].second, risky, r);
    const BytePathFrom from(k % 2 == 0 ? std::optional<std::size_t>(0) : std::nullopt);
    SCOPED_TRACE(::testing::Message()
                 << "case " << k << ", seed " << seed << ": " << NameOf(e) << ", " << before.size()
                 << " bytes" << (risky ? ", risky" : "") << "; " << Describe(s));
    ExpectAsReference(before, s);
  }
}

// A Windows-31J double-byte character at every offset of a long line, after ASCII or after
// other double-byte characters, with long ASCII after it; each line changes, so how its
// bytes were decoded shows in the file.
TEST(BlockRewriteOracleLines, DoubleByteCharacterAtEveryOffsetOfALongLine) {
  // 8F 4B, 83 5C, 95 5C, 81 41: trail bytes that read as ASCII; 82 A0 and B1 for the rest.
  const std::u16string marks[] = {u"習", u"ソ", u"表", u"、", u"あ", u"ｱ"};
  const struct {
    const char* name;
    bool kana;
    CharConv conv;
  } prefixes[] = {{"after ASCII", false, CharConv::ToUpper},
                  {"after kana", true, CharConv::ToKatakana}};
  for (const bool vector : {true, false}) {
    const CodecPaths paths(vector);
    // With the byte path's tables and without them (UTF-16 alone, as for a small file).
    for (const std::optional<std::size_t> from :
         {std::optional<std::size_t>(0), std::optional<std::size_t>(SIZE_MAX)}) {
      const BytePathFrom tables(from);
      for (const auto& prefix : prefixes) {
        SCOPED_TRACE(::testing::Message()
                     << prefix.name << (vector ? ", vector paths" : ", plain loops")
                     << (*from == 0 ? ", byte path" : ", UTF-16 alone"));
        std::u16string text;
        for (const std::u16string& mark : marks) {
          for (std::size_t offset = 0; offset < 200; ++offset) {
            // offset bytes before the mark: a kana takes two, an odd byte is an 'a'.
            text += prefix.kana
                        ? std::u16string(offset / 2, u'あ') + std::u16string(offset % 2, u'a')
                        : std::u16string(offset, u'a');
            text += mark;
            text += std::u16string(140, u'b');
            text += u"\r\n";
          }
        }
        ConvSettings s;
        s.charConv = prefix.conv;
        ExpectAsReference(*ref::ToWindows31J(text), s);
      }
    }
  }
}

// ---- EUC-JP and ISO-2022-JP ---------------------------------------------------------------
//
// The reference reads EUC-JP with ICU held to iconv (codec_oracle.h), and ISO-2022-JP with that
// oracle's own framing of the escapes; it writes ISO-2022-JP here, character by character from
// the EUC-JP codes, with an escape only where the set must change and ESC ( B at the end of a
// changed line. A line the conversion leaves alone keeps its bytes; one that starts in a set
// other than the one the output is in there (after a changed line) is led by its set's escape.

namespace ct = codectest;
using codec::JisSet;

std::string_view RefEscape(JisSet set) {
  switch (set) {
    case JisSet::Ascii:
      return "\x1b(B";
    case JisSet::Roman:
      return "\x1b(J";
    case JisSet::Jis1978:
      return "\x1b$@";
    case JisSet::Jis1983:
      return "\x1b$B";
    case JisSet::Katakana:
      return "\x1b(I";
  }
  return {};
}

// The set at the end of bytes read from `set`: the last escape decides.
JisSet RefSetAfter(std::string_view bytes, JisSet set) {
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') continue;
    for (const JisSet s :
         {JisSet::Ascii, JisSet::Roman, JisSet::Jis1978, JisSet::Jis1983, JisSet::Katakana}) {
      if (bytes.substr(i, 3) == RefEscape(s)) set = s;
    }
  }
  return set;
}

// ISO-2022-JP for text from `set`, back in ASCII at the end; nothing for a unit it cannot hold.
std::optional<std::string> RefEncodeIso2022Jp(std::u16string_view text, JisSet set) {
  std::string out;
  for (const char16_t u : text) {
    JisSet need;
    std::string bytes;
    if (u < 0x80) {
      need = JisSet::Ascii;
      bytes = static_cast<char>(u);
    } else if (u >= 0xFF61 && u <= 0xFF9F) {
      need = JisSet::Katakana;
      bytes = static_cast<char>(u - 0xFF61 + 0x21);
    } else {
      // Windows-31J's look-alikes are EUC-JP's to write, not ISO-2022-JP's.
      if (u == 0x2225 || u == 0xFF0D || (u >= 0xFFE0 && u <= 0xFFE2)) return std::nullopt;
      const std::string& euc = ct::EucJpCodes()[u];
      if (euc.size() != 2 || static_cast<unsigned char>(euc[0]) < 0xA1) return std::nullopt;
      need = JisSet::Jis1983;
      bytes = {static_cast<char>(euc[0] - 0x80), static_cast<char>(euc[1] - 0x80)};
    }
    if (need != set) out += RefEscape(need);
    set = need;
    out += bytes;
  }
  if (set != JisSet::Ascii) out += RefEscape(JisSet::Ascii);
  return out;
}

std::optional<std::string> RefEncodeJis(TextEncoding e, std::u16string_view text, JisSet from) {
  if (e == TextEncoding::Iso2022Jp) return RefEncodeIso2022Jp(text, from);
  const ct::Encoded r = ct::IcuEncode(ct::Enc::EucJp, text);
  if (r.result < 0) return std::nullopt;
  return r.bytes;
}

// RefConvert for a file read as EUC-JP or ISO-2022-JP.
Outcome RefConvertJis(TextEncoding e, std::string_view file, const ConvSettings& s) {
  ConvSettings blankTest;
  blankTest.charConv = s.charConv;
  blankTest.spaceConv = SpaceConv::BlankLineDel;
  Outcome out{true, {}, 0};
  std::int64_t lineNo = 0;
  const std::string_view end = LineEnd(e, RefHoldsCr(e, file));
  JisSet in = JisSet::Ascii;   // the file's set where the line starts
  JisSet got = JisSet::Ascii;  // the output's
  for (const std::string_view raw : RefLines(e, file)) {
    ++lineNo;
    std::optional<std::u16string> line;
    if (e == TextEncoding::EucJp) {
      ct::Decoded d = ct::IcuDecode(ct::Enc::EucJp, raw);
      if (d.scan.status == codec::Scan::Ok) line = std::move(d.units);
    } else {
      JisSet at = in;
      ct::Decoded d = ct::IcuDecodeIso2022Jp(raw, at);
      if (d.scan.status == codec::Scan::Ok) line = std::move(d.units);
    }
    if (!line) throw std::runtime_error("a test file that does not decode");
    const JisSet inAfter = RefSetAfter(raw, in);
    const bool dropped =
        s.spaceConv == SpaceConv::BlankLineDel && LineConvert(*line, blankTest).empty();
    if (!dropped) {
      const std::u16string converted = LineConvert(*line, s, [e](std::u16string_view t) {
        return RefEncodeJis(e, t, JisSet::Ascii).has_value();
      });
      if (converted == *line) {
        if (got != in && in != JisSet::Ascii) {
          out.bytes += RefEscape(in);
        } else if (got != in && !raw.starts_with('\x1b')) {
          out.bytes += RefEscape(JisSet::Ascii);
        }
        out.bytes += raw;
        got = inAfter;
      } else if (const auto encoded = RefEncodeJis(e, converted, got)) {
        out.bytes += *encoded;
        got = JisSet::Ascii;
      } else {
        return {false, std::string(file), lineNo};
      }
      out.bytes += end;
    }
    in = inAfter;
  }
  return out;
}

struct JisPools {
  std::vector<std::u16string> kanji;     // JIS X 0208 beyond the kana
  std::vector<std::u16string> kana;      // hiragana and katakana
  std::vector<std::u16string> halfKana;  // U+FF61-U+FF9F
  std::vector<std::u16string> jis0212;   // EUC-JP only
  std::vector<std::u16string> risky;     // some mapping takes them out of both encodings
};

bool JisSurvivesEveryMapping(const std::u16string& c, bool eucJpOnly) {
  return std::all_of(std::begin(kMappings), std::end(kMappings), [&](CharConv m) {
    const std::u16string to = CharConvert(c, m);
    return RefEncodeJis(TextEncoding::EucJp, to, JisSet::Ascii) &&
           (eucJpOnly || RefEncodeJis(TextEncoding::Iso2022Jp, to, JisSet::Ascii));
  });
}

const JisPools& TheJisPools() {
  static const JisPools pools = [] {
    JisPools p;
    // Every pair with one reading and one code for it; ICU's eucJP-ms extras do not read.
    for (unsigned a = 0xA1; a <= 0xFE; ++a) {
      for (unsigned b = 0xA1; b <= 0xFE; ++b) {
        for (const bool ss3 : {false, true}) {
          std::string seq;
          if (ss3) seq += '\x8F';
          seq += {static_cast<char>(a), static_cast<char>(b)};
          const ct::Decoded d = ct::IcuDecode(ct::Enc::EucJp, seq);
          if (d.scan.status != codec::Scan::Ok || d.units.size() != 1) continue;
          const std::u16string c = d.units;
          if (ct::EucJpCodes()[c[0]] != seq) continue;
          const bool kana = (c[0] >= 0x3041 && c[0] <= 0x30FF);
          if (!JisSurvivesEveryMapping(c, ss3)) {
            if (!ss3) p.risky.push_back(c);
          } else {
            (ss3 ? p.jis0212 : kana ? p.kana : p.kanji).push_back(c);
          }
        }
      }
    }
    for (char16_t u = 0xFF61; u <= 0xFF9F; ++u) p.halfKana.push_back(std::u16string(1, u));
    return p;
  }();
  return pools;
}

// pairsOnly: no half-width kana nor JIS X 0212, so that EUC-JP's byte path takes most lines.
std::u16string RandomJisLine(Rng& r, const JisPools& p, bool eucJp, bool pairsOnly = false) {
  if (r.OneIn(16)) return {};
  if (r.OneIn(16)) return RandomBlanks(r);
  std::size_t length = r.Below(100);
  if (r.OneIn(5)) length = r.OneIn(5) ? 600 + r.Below(2400) : 100 + r.Below(500);
  static const std::size_t asciiShares[] = {0, 0, 50, 97};
  const std::size_t asciiShare = asciiShares[r.Below(std::size(asciiShares))];
  std::u16string line;
  if (r.OneIn(4)) line += RandomBlanks(r);
  while (line.size() < length) {
    const std::size_t w = r.Below(100);
    if (r.Below(100) < asciiShare || w < 15) {
      line += static_cast<char16_t>(r.OneIn(8) ? 0x20 : 0x21 + r.Below(0x5E));
    } else if (w < 50) {
      line += r.Pick(p.kanji);
    } else if (w < 75) {
      line += r.Pick(p.kana);
    } else if (w < 84) {
      line += pairsOnly ? r.Pick(p.kana) : r.Pick(p.halfKana);
    } else if (w < 88) {
      line += eucJp && !pairsOnly ? r.Pick(p.jis0212) : r.Pick(p.kanji);
    } else if (w < 93) {
      line += u' ';
    } else if (w < 96) {
      line += u'\u3000';
    } else if (w < 98) {
      line += u'\t';
    } else {
      line += u'\n';  // a lone LF stays inside the line
    }
  }
  if (r.OneIn(4)) line += RandomBlanks(r);
  return line;
}

// Random lines as RandomFile makes them. In ISO-2022-JP a line that ends in JIS X 0208 and a
// next that starts there often lose the escapes between them, so the set goes over the line
// end as old files and mail have it.
std::string RandomJisFile(TextEncoding e, std::size_t target, bool risky, Rng& r,
                          bool pairsOnly = false) {
  const JisPools& p = TheJisPools();
  const bool eucJp = e == TextEncoding::EucJp;
  const bool lfFile = r.OneIn(4);
  const bool loneCrs = r.OneIn(2);
  std::string body;
  bool endsInKanji = false;  // the last line ends in ASCII after a JIS X 0208 character
  while (body.size() < target || body.empty()) {
    std::u16string line = RandomJisLine(r, p, eucJp, pairsOnly);
    if (risky && r.OneIn(std::max<std::size_t>(20, target / 2000))) {
      line.insert(r.Below(line.size() + 1), r.Pick(p.risky));
    }
    std::string bytes = *RefEncodeJis(e, line, JisSet::Ascii);
    const std::string_view jis = RefEscape(JisSet::Jis1983);
    const std::string_view ascii = RefEscape(JisSet::Ascii);
    JisSet start = JisSet::Ascii;
    if (!eucJp && endsInKanji && bytes.starts_with(jis) && r.OneIn(2)) {
      body.erase(body.rfind(ascii), ascii.size());
      bytes.erase(0, jis.size());
      start = JisSet::Jis1983;
    }
    endsInKanji = !eucJp && bytes.ends_with(ascii) &&
                  RefSetAfter(std::string_view(bytes).substr(0, bytes.size() - ascii.size()),
                              start) == JisSet::Jis1983;
    body += bytes;
    body += lfFile ? "\n" : loneCrs && r.OneIn(10) ? "\r" : "\r\n";
  }
  if (r.OneIn(3)) body.pop_back();  // the last line without its end (or with a lone CR)
  return body;
}

void ExpectJisAsReference(TextEncoding e, const std::string& before, const ConvSettings& s) {
  const Outcome want = RefConvertJis(e, before, s);
  ScratchDir dir;
  FakePlatform fake;
  const auto file = dir.Make("oracle.txt", before);
  FileRunOptions options;
  options.from = e;
  const bool converted = FileConvert(fake, file.u16string(), s, nullptr, options);
  ASSERT_EQ(converted, want.converted) << Utf8(LastMessage(fake));
  if (converted) {
    ExpectOnlyKeptSaid(fake);
    const std::string got = Bytes(file);
    EXPECT_TRUE(got == want.bytes) << FirstDifference(got, want.bytes, e);
  } else {
    const std::u16string said = LastMessage(fake);
    const std::u16string line =
        u"で表せない文字があります（" + Utf16Digits(want.failedLine) + u"行目）。";
    EXPECT_TRUE(Says(said, line)) << Utf8(said) << "\nexpected line " << want.failedLine;
    EXPECT_TRUE(Says(said, u"ファイルは元のままです。")) << Utf8(said);
  }
  ExpectNothingLost(fake, converted, file, before);
}

class JisRewriteOracle : public ::testing::TestWithParam<std::tuple<TextEncoding, bool>> {};

TEST_P(JisRewriteOracle, RandomFilesComeOutAsIcuAndLineConvertMakeThem) {
  const TextEncoding e = std::get<0>(GetParam());
  const CodecPaths paths(std::get<1>(GetParam()));
  std::vector<std::size_t> sizes = {0, 1};
  const std::uint64_t base = BaseSeed();
  Rng pickSizes(base ^ static_cast<std::uint64_t>(e));
  for (int k = 0; k < 40; ++k) sizes.push_back(pickSizes.Below(24 * kKiB));
  for (const std::size_t edge : {256 * kKiB, 1 * kMiB, 2 * kMiB}) {
    sizes.push_back(edge - 100);
    sizes.push_back(edge);
  }
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const std::uint64_t seed = base * 1000003 + static_cast<std::uint64_t>(e) * 1000 + k;
    Rng r(seed);
    const bool risky = r.OneIn(4);
    ConvSettings s = RandomSettings(r);
    if (risky && r.OneIn(2)) s.charConv = r.OneIn(2) ? CharConv::ToWide : CharConv::ToHiragana;
    const std::string before = RandomJisFile(e, sizes[k], risky, r);
    const bool bytePath = k % 2 == 0;
    const BytePathFrom from(bytePath ? std::optional<std::size_t>(0) : std::nullopt);
    SCOPED_TRACE(::testing::Message()
                 << "case " << k << ", seed " << seed << " (base " << base << "): " << NameOf(e)
                 << ", " << before.size() << " bytes" << (risky ? ", risky" : "") << "; "
                 << Describe(s) << (bytePath ? "; byte path at once" : ""));
    ExpectJisAsReference(e, before, s);
  }
}

// The conversions EUC-JP's byte path takes (each character mapped alone, no other stage),
// with the tables made at once, so that every line the byte path covers goes through it and
// the others through UTF-16, in one file.
TEST_P(JisRewriteOracle, CharacterMapsThroughTheBytePathComeOutAsIcuMakesThem) {
  const TextEncoding e = std::get<0>(GetParam());
  const CodecPaths paths(std::get<1>(GetParam()));
  std::vector<std::size_t> sizes = {0, 1};
  const std::uint64_t base = BaseSeed() ^ 0xE0C;
  Rng pickSizes(base ^ static_cast<std::uint64_t>(e));
  for (int k = 0; k < 36; ++k) sizes.push_back(pickSizes.Below(24 * kKiB));
  for (const std::size_t edge :
       {64 * kKiB, 256 * kKiB, 256 * kKiB, 1 * kMiB, 2 * kMiB, 1 * kMiB, 2 * kMiB}) {
    sizes.push_back(edge + 100);
  }
  static constexpr CharConv kMaps[] = {CharConv::ToKatakana, CharConv::ToHiragana,
                                       CharConv::ToUpper,    CharConv::ToLower,
                                       CharConv::ToNarrow,   CharConv::ToWide};
  const BytePathFrom from(0);
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    const std::uint64_t seed = base * 1000003 + static_cast<std::uint64_t>(e) * 1000 + k;
    Rng r(seed);
    const bool risky = r.OneIn(4);
    ConvSettings s;
    s.charConv = kMaps[k % std::size(kMaps)];
    // Most files with nothing but ASCII and JIS X 0208, which the byte path takes whole.
    const bool pairsOnly = !r.OneIn(4);
    std::string before = RandomJisFile(e, sizes[k], risky, r, pairsOnly);
    // Often every line end alike, LF or CR LF, so that whole pieces of lines go as one.
    const std::size_t ends = r.Below(3);
    if (ends != 0) std::erase(before, '\r');
    if (ends == 2) {
      std::string crlf;
      for (const char c : before) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      before = std::move(crlf);
    }
    SCOPED_TRACE(::testing::Message()
                 << "case " << k << ", seed " << seed << " (base " << base << "): " << NameOf(e)
                 << ", " << before.size() << " bytes" << (risky ? ", risky" : "")
                 << (pairsOnly ? ", pairs only" : "") << ", line ends " << ends << "; "
                 << Describe(s));
    ExpectJisAsReference(e, before, s);
  }
}

INSTANTIATE_TEST_SUITE_P(EucJpAndIso2022Jp, JisRewriteOracle,
                         ::testing::Combine(::testing::Values(TextEncoding::EucJp,
                                                              TextEncoding::Iso2022Jp),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(NameOf(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "_VectorPaths" : "_PlainLoops");
                         });

INSTANTIATE_TEST_SUITE_P(
    EveryEncoding, BlockRewriteOracle,
    ::testing::Combine(::testing::Values(TextEncoding::Utf8, TextEncoding::Utf8Bom,
                                         TextEncoding::Utf16LE, TextEncoding::Utf16BE,
                                         TextEncoding::Windows31J),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(NameOf(std::get<0>(info.param))) +
             (std::get<1>(info.param) ? "_VectorPaths" : "_PlainLoops");
    });

}  // namespace
}  // namespace quindarel
