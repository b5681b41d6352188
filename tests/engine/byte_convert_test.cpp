// The byte path against the UTF-16 path it stands in for: bytes decoded by ICU, converted by
// LineStages and encoded by ICU again must be what ByteConvert writes, for every character
// alone, for characters with the neighbours they interact with, and for random lines, under
// every conversion and whitespace choice, with the vector paths on and off. Where the byte
// path declines a line, the UTF-16 path takes it, so declining is always allowed; but bytes
// that do not decode must be declined. A character whose result the encoding cannot hold keeps
// its form on both paths, counted the same; for a character alone or between ASCII, ICU alone
// tells which those are.

#include "engine/byte_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "engine/line_stages.h"
#include "tests/codec/codec_oracle.h"

namespace quindarel {
namespace {

using codectest::Enc;

constexpr CharConv kChars[] = {CharConv::AsIs,       CharConv::ToUpper,   CharConv::ToLower,
                               CharConv::ToProper,   CharConv::ToWide,    CharConv::ToNarrow,
                               CharConv::ToKatakana, CharConv::ToHiragana};
constexpr SpaceConv kSpaces[] = {SpaceConv::AsIs,         SpaceConv::TrimLeft,
                                 SpaceConv::TrimRight,    SpaceConv::TrimBoth,
                                 SpaceConv::WideToNarrow, SpaceConv::NarrowToWide,
                                 SpaceConv::SpaceToTab,   SpaceConv::BlankLineDel};

// The three ways through: the plain loops, the AVX2 kernels and the AVX-512 ones (UTF-8
// ToNarrow's, Windows-31J's conversions by stops), each where the machine has them.
enum Path { kPlain, kAvx2, kAvx512 };

// The path the tests of the moment take (the plain loops are also asked for each line).
Path currentPath = kAvx512;

void UsePath(Path p) {
  currentPath = p;
  ByteConvert::UseVectorPaths(p != kPlain, p == kAvx512);
}

// One run's settings on both paths, and the counts of what happened.
class Pair {
 public:
  Pair(TextEncoding encoding, const ConvSettings& s, std::int16_t tabWidth = 2)
      : enc_(encoding == TextEncoding::Windows31J ? Enc::Cp932 : Enc::Utf8),
        stages_(s, tabWidth, encoding),
        plain_(s, tabWidth),
        proper_(s.charConv == CharConv::ToProper),
        bytes_(s, tabWidth, encoding),
        what_(std::to_string(static_cast<int>(s.charConv)) + "/" +
              std::to_string(static_cast<int>(s.spaceConv)) + "/" +
              std::to_string(static_cast<int>(s.affixPos)) + "/" +
              std::to_string(static_cast<int>(s.tabConv))) {}

  // Checks one line; false once a difference was reported.
  bool Check(std::string_view line) {
    // What follows a line may be read: bytes that would change if they were converted.
    std::string padded(line);
    for (int k = 0; k < 24; ++k) padded += "\xE3\x81\x81";
    std::vector<char> out(bytes_.Room(line.size()) + 2, '\x55');
    const auto r =
        bytes_.Convert(std::string_view(padded).substr(0, line.size()), out.data(), scratch_);
    const codectest::Decoded read = codectest::IcuDecode(enc_, line);
    const bool decodes = read.scan.status == codec::Scan::Ok;
    const auto want =
        decodes ? stages_.Convert(read.units) : LineStages::Output{LineStages::Output::Text, {}};
    const codectest::Encoded made = decodes && want.kind == LineStages::Output::Text
                                        ? codectest::IcuEncode(enc_, want.text)
                                        : codectest::Encoded{0, {}};
    const std::string at = what_ + " line [" + codectest::Hex(line, 48) + "]";
    if (!decodes || made.result < 0) {
      EXPECT_EQ(r.kind, ByteConvert::Result::NotCovered) << at;
      return r.kind == ByteConvert::Result::NotCovered;
    }
    if (r.kind == ByteConvert::Result::NotCovered) {
      ++declined;
      return true;
    }
    ++covered;
    if (want.kind == LineStages::Output::Dropped || r.kind == ByteConvert::Result::Dropped) {
      EXPECT_EQ(r.kind == ByteConvert::Result::Dropped, want.kind == LineStages::Output::Dropped)
          << at;
      return (r.kind == ByteConvert::Result::Dropped) == (want.kind == LineStages::Output::Dropped);
    }
    const std::string expected =
        want.kind == LineStages::Output::Unchanged ? std::string(line) : made.bytes;
    const std::string got(r.data, r.size);
    if (r.kind == ByteConvert::Result::Unchanged) {
      EXPECT_EQ(got, line) << at;
    }
    std::string diff = codectest::FirstDifference(got, expected);
    EXPECT_EQ(diff, "") << at;
    EXPECT_EQ(r.kept, want.kept) << at;
    if (r.kept > 0) ++keptLines;
    if (currentPath != kPlain) {
      // A kernel writes what the plain loop writes wherever both take the line.
      const Path path = currentPath;
      UsePath(kPlain);
      std::vector<char> plainOut(bytes_.Room(line.size()) + 2, '\x55');
      const auto p = bytes_.Convert(std::string_view(padded).substr(0, line.size()),
                                    plainOut.data(), scratch_);
      UsePath(path);
      if (p.kind != ByteConvert::Result::NotCovered) {
        EXPECT_EQ(p.kind, r.kind) << at << " (plain)";
        const std::string plainDiff = codectest::FirstDifference(got, std::string(p.data, p.size));
        EXPECT_EQ(plainDiff, "") << at << " (plain)";
        if (diff.empty() && p.kind != r.kind) diff = "kind";
        if (diff.empty()) diff = plainDiff;
      }
    }
    return diff.empty() && r.kept == want.kept;
  }

  // A line of characters that each convert alone (one character, or one between ASCII): also
  // each character converted without keeping and written by ICU, in its own form where ICU
  // cannot write the result, must be what the byte path writes and counts.
  bool CheckEach(std::string_view line) {
    const std::size_t before = declined;
    if (proper_) return Check(line);  // a letter's case depends on the one before
    if (!Check(line)) return false;
    if (declined != before) return true;
    std::vector<char> out(bytes_.Room(line.size()) + 2, '\x55');
    std::string padded(line);
    padded.append(64, 'q');
    const auto r =
        bytes_.Convert(std::string_view(padded).substr(0, line.size()), out.data(), scratch_);
    if (r.kind != ByteConvert::Result::Bytes && r.kind != ByteConvert::Result::Unchanged) {
      return true;
    }
    const codectest::Decoded read = codectest::IcuDecode(enc_, line);
    std::string expected;
    std::size_t kept = 0;
    const std::u16string_view units = read.units;
    for (std::size_t i = 0; i < units.size();) {
      const std::size_t n = units[i] >= 0xD800 && units[i] < 0xDC00 && i + 1 < units.size() ? 2 : 1;
      const std::u16string_view one = units.substr(i, n);
      i += n;
      const LineStages::Output o = plain_.Convert(one);
      if (o.kind == LineStages::Output::Dropped) return true;  // no per-character oracle
      const codectest::Encoded made =
          codectest::IcuEncode(enc_, o.kind == LineStages::Output::Unchanged ? one : o.text);
      if (made.result >= 0) {
        expected += made.bytes;
      } else {
        expected += codectest::IcuEncode(enc_, one).bytes;
        ++kept;
      }
    }
    const std::string at = what_ + " line [" + codectest::Hex(line, 48) + "] (ICU)";
    EXPECT_EQ(codectest::FirstDifference(std::string(r.data, r.size), expected), "") << at;
    EXPECT_EQ(r.kept, kept) << at;
    return r.kept == kept;
  }

  std::size_t covered = 0, declined = 0, keptLines = 0;

 private:
  Enc enc_;
  LineStages stages_;
  LineStages plain_;  // the same conversion, keeping nothing
  bool proper_;
  ByteConvert bytes_;
  std::string scratch_;
  std::string what_;
};

std::string Utf8Of(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Every character the encoding has, as its bytes: every UTF-8 scalar of the BMP and some
// beyond it; every Windows-31J byte and every lead byte with every trail byte (those that do
// not decode included).
std::vector<std::string> EveryCharacter(TextEncoding e) {
  std::vector<std::string> all;
  if (e == TextEncoding::Windows31J) {
    for (int b = 0; b < 256; ++b) all.push_back(std::string(1, static_cast<char>(b)));
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
      if (lead == 0xA0) lead = 0xE0;  // the half-width kana between are single bytes
      for (int trail = 0; trail < 256; ++trail) {
        all.push_back({static_cast<char>(lead), static_cast<char>(trail)});
      }
    }
    return all;
  }
  for (char32_t cp = 0; cp < 0x10000; ++cp) {
    if (cp < 0xD800 || cp > 0xDFFF) all.push_back(Utf8Of(cp));
  }
  for (char32_t cp : {0x10000, 0x10428, 0x10400, 0x1D400, 0x1F600, 0x20000, 0x10FFFF}) {
    all.push_back(Utf8Of(cp));
  }
  return all;
}

class ByteConvertTest : public ::testing::TestWithParam<std::tuple<TextEncoding, Path>> {
 protected:
  void SetUp() override {
    const Path path = std::get<1>(GetParam());
    if (path == kAvx512 && !ByteConvert::WideVectorPaths()) {
      GTEST_SKIP() << "this machine lacks AVX-512 VBMI2: only the plain and AVX2 paths run here";
    }
    UsePath(path);
  }
  void TearDown() override { UsePath(kAvx512); }
  TextEncoding Encoding() const { return std::get<0>(GetParam()); }
};

// The characters whose neighbours matter: kana and their marks, half-width kana, spaces,
// letters with and without case, word breaks.
std::vector<std::string> Neighbours(TextEncoding e) {
  std::vector<char32_t> cps = {
      U' ',      U'\t',     U'a',  U'Z',  U'1',  U'-',  U'\u3000', U'ß',  U'ǅ',      U'Σ',
      U'ｶ',      U'ﾊ',      U'ｳ',  U'ﾜ',  U'ｦ',  U'ﾂ',  U'ｱ',      U'ｰ',  U'ﾞ',      U'ﾟ',
      U'\u3099', U'\u309A', U'゛', U'゜', U'か', U'は', U'う',     U'ゝ', U'ゞ',     U'カ',
      U'ハ',     U'ウ',     U'ヴ', U'ヷ', U'ヸ', U'ヺ', U'ヽ',     U'ヾ', U'ー',     U'ヵ',
      U'ａ',     U'Ａ',     U'、', U'。', U'「', U'・', U'漢',     U'\0', U'\u00A0', U'ガ',
      U'パ',     U'ア',     U'ン', U'ヰ', U'ん', U'を', U'々'};
  std::vector<std::string> out;
  for (char32_t cp : cps) {
    const std::u16string unit(1, static_cast<char16_t>(cp));
    if (e == TextEncoding::Windows31J) {
      const auto made = codectest::IcuEncode(Enc::Cp932, unit);
      if (made.result >= 0) out.push_back(made.bytes);
    } else {
      out.push_back(Utf8Of(cp));
    }
  }
  if (e == TextEncoding::Windows31J) {
    out.push_back("\xFA\x5B");  // ∵ as an IBM extension: read back as another code
    out.push_back("\xFA\x4A");  // Ⅰ the same, which ToLower changes
  }
  return out;
}

TEST_P(ByteConvertTest, EveryCharacterAloneUnderEveryConversion) {
  const auto all = EveryCharacter(Encoding());
  for (CharConv c : kChars) {
    for (SpaceConv sp : {SpaceConv::AsIs, SpaceConv::WideToNarrow, SpaceConv::NarrowToWide,
                         SpaceConv::SpaceToTab}) {
      ConvSettings s;
      s.charConv = c;
      s.spaceConv = sp;
      Pair pair(Encoding(), s);
      for (const std::string& ch : all) {
        if (!pair.CheckEach(ch) || !pair.CheckEach("x" + ch + "y")) break;
      }
      // UTF-8 keeps nothing; Windows-31J lacks ゔ and ゕ, so that ヴ and ヵ keep their form
      // under ToHiragana.
      if (Encoding() == TextEncoding::Utf8) {
        EXPECT_EQ(pair.keptLines, 0u);
      }
      if (c == CharConv::ToHiragana && Encoding() == TextEncoding::Windows31J) {
        EXPECT_GT(pair.keptLines, 0u);
      }
      // The byte path takes nearly everything; what it declines is the context it leaves
      // to UTF-16, the characters beyond the BMP under the case conversions, and the
      // Windows-31J codes that read back as others.
      EXPECT_LT(pair.declined, (pair.covered + pair.declined) / 12) << static_cast<int>(c);
    }
  }
}

TEST_P(ByteConvertTest, CharactersWithTheNeighboursTheyMeet) {
  const auto near = Neighbours(Encoding());
  for (CharConv c : kChars) {
    for (SpaceConv sp : kSpaces) {
      ConvSettings s;
      s.charConv = c;
      s.spaceConv = sp;
      Pair pair(Encoding(), s);
      bool ok = true;
      for (const std::string& a : near) {
        for (const std::string& b : near) {
          ok = ok && pair.Check(a + b) && pair.Check(" " + a + b + "x ") &&
               pair.Check("ab" + a + a + b);
        }
      }
      EXPECT_TRUE(ok);
    }
  }
}

// The vector kernels read UTF-8 in blocks of 32 bytes (UTF-8 ToNarrow's wider kernel in blocks
// of 64) and Windows-31J in blocks of 64: every character with its first byte at each of the
// last places of a block, so that it is cut by the block's end, and the line ending just after
// it or going on.
TEST_P(ByteConvertTest, EveryCharacterCutByABlockEnd) {
  const auto all = EveryCharacter(Encoding());
  const bool cp932 = Encoding() == TextEncoding::Windows31J;
  for (CharConv c : kChars) {
    ConvSettings s;
    s.charConv = c;
    Pair pair(Encoding(), s);
    bool ok = true;
    for (const int block : {32, 64}) {
      if (block == 32 ? cp932 : !cp932 && c != CharConv::ToNarrow) continue;
      for (int before = block - 3; before < block && ok; ++before) {
        const std::string filler(static_cast<std::size_t>(before), '-');
        for (const std::string& ch : all) {
          ok = ok && pair.Check(filler + ch) && pair.Check(filler + ch + "-");
        }
      }
    }
    EXPECT_TRUE(ok) << static_cast<int>(c);
  }
}

// Characters that move and those that do not, at every offset over three blocks, after
// single bytes and after pairs (which put a Windows-31J lead on either parity), with the line
// ending at the character or a little after it.
TEST_P(ByteConvertTest, EveryOffsetAroundTheBlocks) {
  const auto near = Neighbours(Encoding());
  const bool cp932 = Encoding() == TextEncoding::Windows31J;
  const std::string wide = cp932 ? "\x8A\xBF" : "\xE6\xBC\xA2";  // 漢, which never moves
  for (CharConv c : kChars) {
    for (SpaceConv sp : {SpaceConv::AsIs, SpaceConv::WideToNarrow, SpaceConv::TrimBoth}) {
      ConvSettings s;
      s.charConv = c;
      s.spaceConv = sp;
      Pair pair(Encoding(), s);
      bool ok = true;
      for (int at = 0; at < 200 && ok; ++at) {
        std::string bytes(static_cast<std::size_t>(at), 'q');
        std::string pairs;
        while (pairs.size() + wide.size() <= static_cast<std::size_t>(at)) pairs += wide;
        pairs.append(static_cast<std::size_t>(at) - pairs.size(), 'q');
        for (const std::string& ch : near) {
          for (const std::string* filler : {&bytes, &pairs}) {
            ok = ok && pair.Check(*filler + ch) && pair.Check(*filler + ch + ch + "q") &&
                 pair.Check(ch + *filler + ch);
          }
        }
      }
      EXPECT_TRUE(ok) << static_cast<int>(c) << "/" << static_cast<int>(sp);
    }
  }
}

// Lines long enough to cross the 32-byte blocks, from an alphabet that has something for
// every conversion, under every choice of every stage.
TEST_P(ByteConvertTest, RandomLinesUnderEveryChoice) {
  auto near = Neighbours(Encoding());
  for (const char* extra : {"abc", "Hello ", "\xE6\xBC\xA2\xE5\xAD\x97", "xyz"}) {
    near.push_back(extra);
  }
  if (Encoding() == TextEncoding::Windows31J) {
    near.push_back("\x8A\xBF");  // 漢
    near.push_back("\x82\xA0\x82\xA2\x83\x41");
  } else {
    near.push_back("\xF0\x9F\x98\x80");
    near.push_back("\xE3\x81\x82\xE3\x81\x84\xE3\x82\xA2");
  }
  std::mt19937 rng(20261222);
  for (CharConv c : kChars) {
    for (SpaceConv sp : kSpaces) {
      for (AffixPos pos : {AffixPos::None, AffixPos::LineHead, AffixPos::LineEnd}) {
        for (TabConv tab : {TabConv::AsIs, TabConv::TabToSpace}) {
          ConvSettings s;
          s.charConv = c;
          s.spaceConv = sp;
          s.affixPos = pos;
          s.affixText = pos == AffixPos::LineEnd ? u"\t;" : u"> ";
          s.tabConv = tab;
          Pair pair(Encoding(), s, 3);
          for (int k = 0; k < 120; ++k) {
            std::string line;
            const int parts = static_cast<int>(rng() % 40);
            for (int j = 0; j < parts; ++j) line += near[rng() % near.size()];
            // Now and then a byte that breaks the line's encoding.
            if (Encoding() == TextEncoding::Windows31J && rng() % 16 == 0) {
              line.insert(rng() % (line.size() + 1), 1, rng() % 2 ? '\x80' : '\x82');
            }
            if (!pair.Check(line)) break;
          }
        }
      }
    }
  }
}

// Text as the manuals are written, dense in katakana, voiced or not, and punctuation, after
// every offset of a block, so that each stop falls on every place of a block with others in the
// same block, before it and after it, and some are cut by the block's end.
TEST_P(ByteConvertTest, KanaTextAtEveryOffset) {
  std::vector<std::string> parts;
  for (const char16_t* text :
       {u"データベース", u"プログラム", u"ファイル", u"ガ", u"パ",     u"ア",   u"ー", u"ン", u"、",
        u"。",           u"「",         u"」",       u"・", u"\u3000", u"ＡＢ", u"１", u"ヴ", u"゛",
        u"゜",           u"ｶ",          u"ﾞ",        u"ん", u"を",     u"漢字", u"a",  u" ",  u"ヽ",
        u"ゝ",           u"ヰ",         u"ヵ"}) {
    const codectest::Encoded made =
        codectest::IcuEncode(Encoding() == TextEncoding::Windows31J ? Enc::Cp932 : Enc::Utf8, text);
    if (made.result >= 0) parts.push_back(made.bytes);
  }
  std::mt19937 rng(20270101);
  for (CharConv c : kChars) {
    ConvSettings s;
    s.charConv = c;
    Pair pair(Encoding(), s);
    bool ok = true;
    for (int at = 0; at < 128 && ok; ++at) {
      for (int k = 0; k < 24 && ok; ++k) {
        std::string line(static_cast<std::size_t>(at), 'q');
        const int n = 1 + static_cast<int>(rng() % 40);
        for (int j = 0; j < n; ++j) line += parts[rng() % parts.size()];
        ok = pair.Check(line);
      }
    }
    EXPECT_TRUE(ok) << static_cast<int>(c);
    EXPECT_GT(pair.covered, pair.declined) << static_cast<int>(c);
  }
}

// Runs of the full-width forms of ASCII of every length, each character of them in turn, at
// every offset over several blocks, alone and with voiced kana, the ideographic space, ASCII
// and the characters that share their first bytes around and between them: the bytes a run
// drops fall on every place of a block and across every block edge, with stops before, among
// and after them.
TEST_P(ByteConvertTest, FullWidthRunsAtEveryOffset) {
  const Enc enc = Encoding() == TextEncoding::Windows31J ? Enc::Cp932 : Enc::Utf8;
  auto bytesOf = [enc](std::u16string_view text) {
    const codectest::Encoded made = codectest::IcuEncode(enc, text);
    return made.result >= 0 ? made.bytes : std::string();
  };
  std::u16string forms;
  for (char16_t c = 0xFF01; c <= 0xFF5E; ++c) forms += c;
  forms += forms;
  std::vector<std::string> between;
  for (const char16_t* text : {u"", u"ガ", u"パビ", u"\u3000", u"a", u"アー", u"ヴ", u"漢", u"｟",
                               u"￥", u"ガ\u3000ゾ", u"ｶﾞ", u"ーポ"}) {
    between.push_back(bytesOf(text));
  }
  for (CharConv c : {CharConv::ToNarrow, CharConv::ToWide, CharConv::ToKatakana}) {
    ConvSettings s;
    s.charConv = c;
    Pair pair(Encoding(), s);
    bool ok = true;
    for (std::size_t at = 0; at < 200 && ok; ++at) {
      const std::string before(at, 'q');
      for (std::size_t n = 1; n <= 40 && ok; ++n) {
        const std::string run =
            bytesOf(std::u16string_view(forms).substr((at * 7 + n * 3) % 94, n));
        const std::string& mid = between[(at + n) % between.size()];
        const std::string& other = between[(at * 3 + n) % between.size()];
        ok = pair.Check(before + run) && pair.Check(before + run + mid + run + "q") &&
             pair.Check(before + mid + run + other) && pair.Check(mid + before + run + other + run);
      }
    }
    EXPECT_TRUE(ok) << static_cast<int>(c);
    EXPECT_GT(pair.covered, pair.declined) << static_cast<int>(c);
  }
}

// Random lines of full-width runs, voiced kana, the ideographic space and ASCII, under the
// whitespace choices that map or trim spaces.
TEST_P(ByteConvertTest, RandomFullWidthAndVoicedKana) {
  const Enc enc = Encoding() == TextEncoding::Windows31J ? Enc::Cp932 : Enc::Utf8;
  std::vector<std::string> parts;
  for (const char16_t* text : {u"ＡＢＣ",
                               u"ｘ",
                               u"１２３４５６７",
                               u"！？",
                               u"（）",
                               u"～＼＂＇",
                               u"ガ",
                               u"ギグ",
                               u"パ",
                               u"ヴ",
                               u"ヷ",
                               u"ダヂヅデド",
                               u"\u3000",
                               u"\u3000\u3000",
                               u"a",
                               u"OK ",
                               u" ",
                               u"カナ",
                               u"ー",
                               u"。",
                               u"漢字",
                               u"ひら",
                               u"｟｠",
                               u"￠￥",
                               u"ｶﾞ",
                               u"ﾞ",
                               u"Ａガ",
                               u"ガＡ"}) {
    const codectest::Encoded made = codectest::IcuEncode(enc, text);
    if (made.result >= 0) parts.push_back(made.bytes);
  }
  std::mt19937 rng(20270102);
  for (SpaceConv sp : {SpaceConv::AsIs, SpaceConv::WideToNarrow, SpaceConv::NarrowToWide,
                       SpaceConv::TrimBoth, SpaceConv::SpaceToTab}) {
    ConvSettings s;
    s.charConv = CharConv::ToNarrow;
    s.spaceConv = sp;
    Pair pair(Encoding(), s);
    for (int k = 0; k < 3000; ++k) {
      std::string line;
      const int n = static_cast<int>(rng() % 60);
      for (int j = 0; j < n; ++j) line += parts[rng() % parts.size()];
      if (!pair.Check(line)) break;
    }
    EXPECT_GT(pair.covered, pair.declined) << static_cast<int>(sp);
  }
}

// Dense lines of what ToNarrow moves (full-width Latin and spaces, katakana voiced or not, the
// marks and punctuation, the characters it leaves to their entries) among ASCII and kanji,
// cut from long random texts at every start and every end on a character up to 200 bytes on:
// each character falls on every place of the 32- and 64-byte blocks, first and last in them
// and cut by their ends, after every kind of neighbour, and every length of line ends there.
TEST_P(ByteConvertTest, DenseLinesOfEveryStartAndLength) {
  const Enc enc = Encoding() == TextEncoding::Windows31J ? Enc::Cp932 : Enc::Utf8;
  std::vector<std::string> parts;
  for (const char16_t* text :
       {u"Ａ", u"ｚ", u"０", u"！", u"～", u"\u3000", u"ガ", u"パ",     u"ヴ",    u"ヷ",
        u"ア", u"ー", u"ン", u"、", u"「", u"・",     u"゛", u"ヵ",     u"ヰ",    u"｟",
        u"￥", u"ｶ",  u"ﾞ",  u"漢", u"あ", u"a",      u" ",  u"\u00E9", u"\u2015"}) {
    const codectest::Encoded made = codectest::IcuEncode(enc, text);
    if (made.result >= 0) parts.push_back(made.bytes);
  }
  std::mt19937 rng(20270103);
  ConvSettings s;
  s.charConv = CharConv::ToNarrow;
  Pair pair(Encoding(), s);
  bool ok = true;
  for (int text = 0; text < 6 && ok; ++text) {
    std::string all;
    std::vector<std::size_t> starts;  // where each character starts
    while (all.size() < 340) {
      starts.push_back(all.size());
      all += parts[rng() % parts.size()];
    }
    starts.push_back(all.size());
    for (std::size_t a = 0; a < starts.size() && starts[a] < 130 && ok; ++a) {
      for (std::size_t b = a; b < starts.size() && starts[b] - starts[a] <= 200 && ok; ++b) {
        ok = pair.Check(std::string_view(all).substr(starts[a], starts[b] - starts[a]));
      }
    }
  }
  EXPECT_TRUE(ok);
  EXPECT_GT(pair.covered, pair.declined);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ByteConvertTest,
    ::testing::Combine(::testing::Values(TextEncoding::Utf8, TextEncoding::Windows31J),
                       ::testing::Values(kPlain, kAvx2, kAvx512)),
    [](const auto& info) {
      const Path path = std::get<1>(info.param);
      return std::string(std::get<0>(info.param) == TextEncoding::Utf8 ? "Utf8" : "Windows31J") +
             (path == kPlain  ? "Plain"
              : path == kAvx2 ? "Avx2"
                              : "Avx512");
    });

// EUC-JP: the byte path against the UTF-16 path it stands in for, the program's own codec
// reading the line, LineStages converting it and the codec writing it back, and against ICU
// reading and writing it. It takes only the conversions that map each character alone, with
// no other stage; under those it must take ASCII, nearly every JIS X 0208 pair and the
// half-width kana (SS2), and leave SS3 and bytes that do not decode to UTF-16.
class EucJpPair {
 public:
  explicit EucJpPair(const ConvSettings& s)
      : stages_(s, 2, TextEncoding::EucJp),
        plain_(s, 2),
        bytes_(s, 2, TextEncoding::EucJp),
        what_(static_cast<int>(s.charConv)) {}

  bool Active() const { return bytes_.Active(); }

  bool Check(std::string_view line) {
    std::string padded(line);
    // The 64 readable bytes the byte path may read past the line: あ, which ToKatakana moves.
    for (int k = 0; k < 32; ++k) padded += "\xA4\xA2";
    std::vector<char> out(bytes_.Room(line.size()) + 2, '\x55');
    const auto r =
        bytes_.Convert(std::string_view(padded).substr(0, line.size()), out.data(), scratch_);
    const std::string at = std::to_string(what_) + " line [" + codectest::Hex(line, 48) + "]";
    std::u16string units(line.size() + 1, u'\0');
    const std::ptrdiff_t read = codec::DecodeEucJp(line.data(), line.size(), units.data());
    std::optional<std::string> expected;
    std::size_t kept = 0;
    if (read >= 0) {
      units.resize(static_cast<std::size_t>(read));
      const LineStages::Output want = stages_.Convert(units);
      kept = want.kept;
      if (want.kind == LineStages::Output::Unchanged) {
        expected = std::string(line);
      } else if (want.kind == LineStages::Output::Text) {
        std::string made(want.text.size() * codec::kMaxEucJpPerUnit + 8, '\0');
        const std::ptrdiff_t n = codec::EncodeEucJp(want.text, made.data());
        if (n >= 0) expected = made.substr(0, static_cast<std::size_t>(n));
      }
    }
    if (!expected) {
      EXPECT_EQ(r.kind, ByteConvert::Result::NotCovered) << at;
      return r.kind == ByteConvert::Result::NotCovered;
    }
    if (r.kind == ByteConvert::Result::NotCovered) {
      ++declined;
      return true;
    }
    ++covered;
    EXPECT_NE(r.kind, ByteConvert::Result::Dropped) << at;
    const std::string got(r.data, r.size);
    // Unchanged exactly where the UTF-16 path keeps the line's bytes.
    EXPECT_EQ(r.kind == ByteConvert::Result::Unchanged, got == line && *expected == line) << at;
    std::string diff = codectest::FirstDifference(got, *expected);
    EXPECT_EQ(diff, "") << at;
    EXPECT_EQ(r.kept, kept) << at;
    if (r.kept != kept && diff.empty()) diff = "kept";
    if (r.kept > 0) ++keptLines;
    // ICU reads the line as the codec does and writes its conversion the same.
    const codectest::Decoded icuRead = codectest::IcuDecode(Enc::EucJp, line);
    EXPECT_EQ(icuRead.scan.status, codec::Scan::Ok) << at;
    if (icuRead.scan.status == codec::Scan::Ok) {
      const LineStages::Output want = stages_.Convert(icuRead.units);
      const codectest::Encoded made = want.kind == LineStages::Output::Text
                                          ? codectest::IcuEncode(Enc::EucJp, want.text)
                                          : codectest::Encoded{0, std::string(line)};
      EXPECT_GE(made.result, 0) << at;
      const std::string icuDiff = codectest::FirstDifference(got, made.bytes);
      EXPECT_EQ(icuDiff, "") << at << " (ICU)";
      if (diff.empty()) diff = icuDiff;
    }
    return diff.empty() && r.kind != ByteConvert::Result::Dropped;
  }

  // A character alone or between ASCII: also each character converted without keeping and
  // written by ICU, in its own form where ICU cannot write the result, must be what the byte
  // path writes and counts.
  bool CheckEach(std::string_view line) {
    const std::size_t before = declined;
    if (!Check(line)) return false;
    if (declined != before) return true;
    std::vector<char> out(bytes_.Room(line.size()) + 2, '\x55');
    std::string padded(line);
    padded.append(64, 'q');
    const auto r =
        bytes_.Convert(std::string_view(padded).substr(0, line.size()), out.data(), scratch_);
    if (r.kind != ByteConvert::Result::Bytes && r.kind != ByteConvert::Result::Unchanged) {
      return true;
    }
    const codectest::Decoded read = codectest::IcuDecode(Enc::EucJp, line);
    std::string expected;
    std::size_t kept = 0;
    for (const char16_t unit : read.units) {
      const std::u16string_view one(&unit, 1);
      const LineStages::Output o = plain_.Convert(one);
      const codectest::Encoded made =
          codectest::IcuEncode(Enc::EucJp, o.kind == LineStages::Output::Unchanged ? one : o.text);
      if (made.result >= 0) {
        expected += made.bytes;
      } else {
        expected += codectest::IcuEncode(Enc::EucJp, one).bytes;
        ++kept;
      }
    }
    const std::string at = std::to_string(what_) + " line [" + codectest::Hex(line, 48) + "] (ICU)";
    EXPECT_EQ(codectest::FirstDifference(std::string(r.data, r.size), expected), "") << at;
    EXPECT_EQ(r.kept, kept) << at;
    return r.kept == kept;
  }

  std::size_t covered = 0, declined = 0, keptLines = 0;

 private:
  LineStages stages_;
  LineStages plain_;  // the same conversion, keeping nothing
  ByteConvert bytes_;
  std::string scratch_;
  int what_;
};

constexpr CharConv kEucJpMaps[] = {CharConv::ToKatakana, CharConv::ToHiragana, CharConv::ToUpper,
                                   CharConv::ToLower,    CharConv::ToNarrow,   CharConv::ToWide};

ConvSettings CharsOnly(CharConv c) {
  ConvSettings s;
  s.charConv = c;
  return s;
}

// With the vector kernel and with the plain loops alone.
class EucJpByteConvert : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ByteConvert::UseVectorPaths(GetParam()); }
  void TearDown() override { ByteConvert::UseVectorPaths(true); }
};

TEST_P(EucJpByteConvert, TakesOnlyCharacterMapsWithNoOtherStage) {
  for (CharConv c : kChars) {
    const bool maps =
        std::find(std::begin(kEucJpMaps), std::end(kEucJpMaps), c) != std::end(kEucJpMaps);
    EXPECT_EQ(EucJpPair(CharsOnly(c)).Active(), maps) << static_cast<int>(c);
    for (SpaceConv sp : kSpaces) {
      if (sp == SpaceConv::AsIs) continue;
      ConvSettings s = CharsOnly(c);
      s.spaceConv = sp;
      EXPECT_FALSE(EucJpPair(s).Active()) << static_cast<int>(c) << "/" << static_cast<int>(sp);
    }
    ConvSettings affix = CharsOnly(c);
    affix.affixPos = AffixPos::LineHead;
    affix.affixText = u"> ";
    EXPECT_FALSE(EucJpPair(affix).Active());
    ConvSettings tabs = CharsOnly(c);
    tabs.tabConv = TabConv::TabToSpace;
    EXPECT_FALSE(EucJpPair(tabs).Active());
  }
}

// Every byte alone, every pair of bytes from A1 on (every JIS X 0208 code, those unassigned
// included), every SS2 sequence (half-width kana, and SS2 with bytes that are none), and SS3
// sequences, alone and within a line.
TEST_P(EucJpByteConvert, EveryCharacterAloneUnderEveryMap) {
  std::vector<std::string> all;
  for (int b = 0; b < 256; ++b) all.push_back(std::string(1, static_cast<char>(b)));
  for (int lead = 0xA1; lead <= 0xFF; ++lead) {
    for (int trail = 0x80; trail <= 0xFF; ++trail) {
      all.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
  }
  for (int trail = 0; trail <= 0xFF; ++trail) all.push_back({'\x8E', static_cast<char>(trail)});
  const std::vector<std::string> upper = {"\x8F\xB0\xA1", "\x8F\xA2\xAF", "a\x8F\xB0\xA1",
                                          "\x8E\xB6\x8F\xB0\xA1"};
  for (CharConv c : kEucJpMaps) {
    EucJpPair pair(CharsOnly(c));
    ASSERT_TRUE(pair.Active());
    bool ok = true;
    for (const std::string& ch : all) {
      ok = ok && pair.CheckEach(ch) && pair.CheckEach("x" + ch + "y");
    }
    // JIS X 0208 lacks ＂ and ＇, and ゔ and ゕ: under ToWide and ToHiragana the characters
    // they would come from keep their form.
    EXPECT_EQ(pair.keptLines > 0, c == CharConv::ToWide || c == CharConv::ToHiragana)
        << static_cast<int>(c);
    const std::size_t declined = pair.declined;
    EXPECT_LT(declined, (pair.covered + declined) / 50) << static_cast<int>(c);
    for (const std::string& ch : upper) {
      ok = ok && pair.Check(ch);
      std::vector<char> out(64);
      std::string scratch;
      const std::string padded = ch + std::string(64, 'q');
      EXPECT_EQ(ByteConvert(CharsOnly(c), 2, TextEncoding::EucJp)
                    .Convert(std::string_view(padded).substr(0, ch.size()), out.data(), scratch)
                    .kind,
                ByteConvert::Result::NotCovered)
          << codectest::Hex(ch, 16);
    }
    EXPECT_TRUE(ok) << static_cast<int>(c);
  }
}

// The half-width kana and their marks with every neighbour that may combine with them or
// split into them (each SS2 sequence, the full-width kana, voiced and not, the full-width
// marks), two by two: at the line's start, between ASCII and after a pair; a mark that has
// no kana before it included.
TEST_P(EucJpByteConvert, HalfWidthKanaWithTheirNeighbours) {
  std::vector<std::string> near;
  for (int trail = 0xA1; trail <= 0xDF; ++trail) near.push_back({'\x8E', static_cast<char>(trail)});
  for (const char* full : {"\xA5\xAB", "\xA5\xAC", "\xA5\xCF", "\xA5\xD0", "\xA5\xD1", "\xA5\xA6",
                           "\xA5\xF4", "\xA4\xAB", "\xA4\xAC", "\xA4\xD1", "\xA1\xAB", "\xA1\xAC",
                           "\xA1\xBC", "\xA5\xF5", "\xA5\xF6"}) {
    near.push_back(full);
  }
  for (CharConv c : kEucJpMaps) {
    EucJpPair pair(CharsOnly(c));
    bool ok = true;
    for (const std::string& a : near) {
      for (const std::string& b : near) {
        ok = ok && pair.Check(a + b) && pair.Check("x" + a + b + "y") &&
             pair.Check("\xB4\xC1" + a + a + b);
      }
    }
    EXPECT_TRUE(ok) << static_cast<int>(c);
    // Only the marks that may join the kana before them are left to UTF-16.
    EXPECT_GT(pair.covered, pair.declined) << static_cast<int>(c);
  }
}

// Every character with its first byte at each of the last places of a 64-byte block of the
// vector kernel (and so of the eight-byte ASCII runs of the plain loop), so that it is cut by
// the block's end, and the line ending just after it or going on. Where a character stands
// must not change whether its line is taken.
TEST_P(EucJpByteConvert, EveryCharacterCutByABlockEnd) {
  std::vector<std::string> all;
  for (int b = 0; b < 0x80; ++b) all.push_back(std::string(1, static_cast<char>(b)));
  for (int lead = 0xA1; lead <= 0xFE; ++lead) {
    for (int trail = 0xA1; trail <= 0xFE; ++trail) {
      all.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
  }
  for (int trail = 0xA1; trail <= 0xDF; ++trail) all.push_back({'\x8E', static_cast<char>(trail)});
  all.push_back("\x8F\xB0\xA1");
  all.push_back("\xA4");
  for (CharConv c : kEucJpMaps) {
    EucJpPair pair(CharsOnly(c));
    bool ok = true;
    for (const std::string& ch : all) {
      std::size_t declined = pair.declined;
      ok = ok && pair.Check("q" + ch + "q");
      const bool taken = pair.declined == declined;
      for (int before = 61; before < 64 && ok; ++before) {
        const std::string filler(static_cast<std::size_t>(before), 'q');
        for (const std::string& line : {filler + ch, filler + ch + "q"}) {
          declined = pair.declined;
          ok = ok && pair.Check(line);
          EXPECT_EQ(pair.declined == declined, taken) << codectest::Hex(line.substr(60), 8);
        }
      }
    }
    EXPECT_TRUE(ok) << static_cast<int>(c);
  }
}

// Characters that move and those that do not at every offset over three 64-byte blocks,
// after ASCII and after pairs (so that a character starts on either parity), with the line
// ending at the character or a little after it.
TEST_P(EucJpByteConvert, EveryOffsetAroundTheBlocks) {
  const std::vector<std::string> near = {
      "a",        "Z",        " ",        "\xA4\xA2", "\xA5\xA2",     "\xA5\xAC",
      "\xA5\xF4", "\xA1\xA2", "\xA1\xA3", "\xA1\xB5", "\xA3\xC1",     "\xA3\xE1",
      "\xA1\xA1", "\x8E\xB6", "\x8E\xDE", "\x8E\xB3", "\x8F\xB0\xA1", "\xA4",
      "\x8E"};
  for (CharConv c : kEucJpMaps) {
    EucJpPair pair(CharsOnly(c));
    bool ok = true;
    for (int at = 0; at < 200 && ok; ++at) {
      std::string bytes(static_cast<std::size_t>(at), 'q');
      std::string pairs;
      while (pairs.size() + 2 <= static_cast<std::size_t>(at)) pairs += "\xB4\xC1";  // 漢
      pairs.append(static_cast<std::size_t>(at) - pairs.size(), 'q');
      for (const std::string& ch : near) {
        for (const std::string* filler : {&bytes, &pairs}) {
          ok = ok && pair.Check(*filler + ch) && pair.Check(*filler + ch + ch + "q") &&
               pair.Check(ch + *filler + ch);
        }
      }
    }
    EXPECT_TRUE(ok) << static_cast<int>(c);
  }
}

// Lines of characters that move and that do not, across the eight-byte ASCII runs, with now
// and then a voiced mark, SS3 or a byte that does not decode, a lead byte at the end included.
TEST_P(EucJpByteConvert, RandomLinesWithFaults) {
  const std::vector<std::string> parts = {
      "a",        "Z",        " ",        "\t",       "abcdefgh", "0123456789",
      "\xA4\xA2", "\xA4\xF3", "\xA5\xA2", "\xA5\xF4", "\xA5\xF6", "\xA1\xB3",
      "\xA1\xB4", "\xA1\xB5", "\xA1\xB6", "\xA3\xC1", "\xA3\xE1", "\xA6\xA1",
      "\xA6\xC1", "\xA7\xA1", "\xA7\xD1", "\xB4\xC1", "\xBB\xFA", "\xA1\xA1",
      "\xA1\xBC", "\xA2\xA1", "\x8E\xB6", "\x8E\xB1", "\x8E\xCA", "\xA5\xAC",
      "\xA5\xD1", "\xA1\xAB", "\"",       "'",        "\xA5\xF5", "\x8E\xB3\x8E\xDE"};
  const std::vector<std::string> faults = {"\x8F\xB0\xA1", "\x80", "\xA4",     "\xFF",
                                           "\xA4\x41",     "\x8E", "\x8E\xDE", "\x8E\x41"};
  std::mt19937 rng(20270101);
  for (CharConv c : kEucJpMaps) {
    EucJpPair pair(CharsOnly(c));
    for (int k = 0; k < 3000; ++k) {
      std::string line;
      const int n = static_cast<int>(rng() % 60);
      for (int j = 0; j < n; ++j) line += parts[rng() % parts.size()];
      if (rng() % 8 == 0) line.insert(rng() % (line.size() + 1), faults[rng() % faults.size()]);
      if (rng() % 16 == 0) line += '\xA4';
      if (!pair.Check(line)) break;
    }
    // ToHiragana's lines mostly hold ヴ or ヵ, whose hiragana EUC-JP lacks: they keep their
    // form on the byte path too. (Its voiced marks go to UTF-16.)
    EXPECT_GT(pair.covered, 1000u) << static_cast<int>(c);
    if (c == CharConv::ToWide || c == CharConv::ToHiragana) {
      EXPECT_GT(pair.keptLines, 100u) << static_cast<int>(c);
    }
  }
}

// The plain mapping joins a half-width voiced mark to the kana before it (ｶﾞ to ガ) under
// ToWide and ToHiragana, in every encoding: lines of marks after kana, after their own kind,
// after other characters, at the line's start and alone are taken, and come out as the UTF-16
// path makes them.
TEST(ByteConvertMarks, VoicedMarksJoinTheKanaBefore) {
  const char16_t* const lines[] = {u"ｶﾞ",   u"aｶﾞb",  u"ﾊﾟﾋﾟﾌﾟ", u"ﾞ",    u"ﾟa",   u"ｶﾞﾞ",
                                   u"ﾞﾞﾟ",  u"ｱﾞ",    u"ｰﾞ",     u"漢ﾞ",  u"ｶ ﾞ",  u"カﾞ",
                                   u"ｳﾞ",   u"ﾜﾞ",    u"ｶﾞｷﾞｸﾞ", u"ﾀﾞﾁﾞ", u"ｷﾞｮｳ", u"ﾊﾟﾞ",
                                   u"ｦﾞｶﾞ", u"ｽﾞﾞｰﾑ", u"ﾎﾟﾟ"};
  UsePath(kPlain);
  for (CharConv c : {CharConv::ToWide, CharConv::ToHiragana}) {
    ConvSettings s;
    s.charConv = c;
    for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Windows31J, TextEncoding::EucJp}) {
      const bool eucJp = e == TextEncoding::EucJp;
      // ToHiragana takes EUC-JP by the pairs' table alone, which leaves every mark to UTF-16.
      if (eucJp && c == CharConv::ToHiragana) continue;
      const Enc enc = e == TextEncoding::Utf8 ? Enc::Utf8 : eucJp ? Enc::EucJp : Enc::Cp932;
      Pair pair(eucJp ? TextEncoding::Utf8 : e, s);
      EucJpPair euc(s);
      for (const char16_t* text : lines) {
        const codectest::Encoded line = codectest::IcuEncode(enc, text);
        ASSERT_GE(line.result, 0);
        const std::size_t& declined = eucJp ? euc.declined : pair.declined;
        const std::size_t before = declined;
        EXPECT_TRUE(eucJp ? euc.Check(line.bytes) : pair.Check(line.bytes));
        EXPECT_EQ(declined, before) << codectest::Hex(line.bytes) << " under "
                                    << static_cast<int>(c) << " in " << static_cast<int>(e);
      }
    }
  }
  UsePath(kAvx512);
}

INSTANTIATE_TEST_SUITE_P(Paths, EucJpByteConvert, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Vector" : "Plain"; });

}  // namespace
}  // namespace quindarel
