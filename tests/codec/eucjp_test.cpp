// EUC-JP: the carried table against ICU and glibc's iconv, and the plain codec against the
// oracle of codec_oracle.h (ICU's converter held to iconv) on every sequence and around a
// fixture at every offset and length.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/jis_icu.h"
#include "codec/jis_table.h"
#include "codec/plain.h"
#include "tests/codec/codec_oracle.h"

namespace quindarel::codec {
namespace {

using codectest::Decoded;
using codectest::Enc;
using codectest::Hex;

// ICU's own reading of one sequence, without the oracle's settlement: 0 when it does not.
char16_t IcuUnit(std::string_view seq) {
  UConverter* cnv = codectest::Converter(Enc::EucJp);
  ucnv_resetToUnicode(cnv);
  UChar out[4];
  UErrorCode e = U_ZERO_ERROR;
  const int got = ucnv_toUChars(cnv, out, 4, seq.data(), static_cast<int32_t>(seq.size()), &e);
  return U_SUCCESS(e) && got == 1 && out[0] != 0xFFFD ? out[0] : 0;
}

// Every sequence of one to three bytes that EUC-JP's syntax allows, and some it does not.
std::vector<std::string> AllSequences() {
  std::vector<std::string> all;
  for (int b = 0; b < 0x100; ++b) all.push_back(std::string(1, static_cast<char>(b)));
  for (int a = 0x8E; a < 0x100; ++a)
    for (int b = 0x00; b < 0x100; ++b) {
      if (a != 0x8E && a < 0xA1) continue;
      all.push_back({static_cast<char>(a), static_cast<char>(b)});
    }
  for (int a = 0xA1; a < 0xFF; ++a)
    for (int b = 0xA1; b < 0xFF; ++b)
      all.push_back({'\x8F', static_cast<char>(a), static_cast<char>(b)});
  return all;
}

char16_t OneUnit(std::string_view seq) {
  char16_t out[4];
  const std::ptrdiff_t n = plain::DecodeEucJp(seq.data(), seq.size(), out);
  return n == 1 ? out[0] : 0;
}

// The table the program carries was written at build time; it must be what the ICU and glibc
// it runs with give now.
TEST(JisTable, CarriedTableIsTheOraclesTable) {
  auto fresh = std::make_unique<JisTable>();
  BuildJisTable(*fresh);
  const JisTable& t = Jis();
  int differences = 0;
  auto expect = [&](const char* field, int i, unsigned carried, unsigned now) {
    if (carried == now || ++differences > 20) return;
    ADD_FAILURE() << field << "[0x" << std::hex << i << "]: carried 0x" << carried << ", now 0x"
                  << now;
  };
  for (int i = 0; i < JisTable::kCells * JisTable::kCells; ++i) {
    expect("x0208", i, t.x0208[i], fresh->x0208[i]);
    expect("x0212", i, t.x0212[i], fresh->x0212[i]);
  }
  for (int i = 0; i < 0x10000; ++i) expect("enc", i, t.enc[i], fresh->enc[i]);
  EXPECT_EQ(differences, 0);
}

// Sequence by sequence, straight from the two converters: what decodes is what both read,
// or for the six codes they part on, iconv's (and Python's) reading; what does not decode is
// what at most one of them reads, and the single bytes 0x80-0x8D and 0x90-0x9F that both
// read as C1 controls. ICU alone reads 481 more sequences (NEC row 13, the IBM kanji at rows
// 89-92 and 0x8FF3, three at 0x8EE0-E2).
TEST(JisTable, EverySequenceIsWhatIcuAndIconvRead) {
  struct Parting {
    const char* seq;
    char16_t icu, kept;
  };
  const Parting kPartings[] = {
      {"\xA1\xC1", u'\uFF5E', u'\u301C'}, {"\xA1\xC2", u'\u2225', u'\u2016'},
      {"\xA1\xDD", u'\uFF0D', u'\u2212'}, {"\xA1\xF1", u'\uFFE0', u'\u00A2'},
      {"\xA1\xF2", u'\uFFE1', u'\u00A3'}, {"\xA2\xCC", u'\uFFE2', u'\u00AC'},
  };
  int decoded = 0, parted = 0, c1 = 0, icuOnly = 0, iconvOnly = 0, failures = 0;
  for (const std::string& seq : AllSequences()) {
    const char16_t ours = OneUnit(seq), icu = IcuUnit(seq);
    const char16_t glibc = codectest::IconvEucJpUnit(seq);
    const Parting* parting = nullptr;
    for (const Parting& p : kPartings)
      if (seq == p.seq) parting = &p;
    bool right;
    if (parting != nullptr) {
      right = icu == parting->icu && glibc == parting->kept && ours == parting->kept;
      ++parted;
    } else if (seq.size() == 1 && seq[0] & 0x80) {
      right = ours == 0;  // C1 controls, which both read
      c1 += icu != 0 && glibc != 0;
    } else if (icu != 0 && glibc != 0) {
      right = icu == glibc && ours == icu;
    } else {
      right = ours == 0;
      icuOnly += icu != 0;
      iconvOnly += glibc != 0;
    }
    decoded += plain::ScanEucJp(seq.data(), seq.size()).status == Scan::Ok;
    if (!right && ++failures <= 20)
      ADD_FAILURE() << "[" << Hex(seq) << "]: ours " << Hex(std::u16string(1, ours)) << ", ICU "
                    << Hex(std::u16string(1, icu)) << ", iconv " << Hex(std::u16string(1, glibc));
  }
  EXPECT_EQ(parted, 6);
  EXPECT_EQ(c1, 30);
  std::printf("EUC-JP: %d sequences decode; ICU alone reads %d, iconv alone %d\n", decoded, icuOnly,
              iconvOnly);
}

// Codes that do not come from the builder, so that a table of some other code page would
// fail even if the builder and both converters agreed on it.
TEST(JisTable, KnownCodes) {
  EXPECT_EQ(OneUnit("\xA4\xA2"), u'あ');
  EXPECT_EQ(OneUnit("\xB0\xA1"), u'亜');
  EXPECT_EQ(OneUnit("\xA1\xC1"), u'\u301C');      // the wave dash, not Windows' U+FF5E
  EXPECT_EQ(OneUnit("\x8F\xA2\xB7"), u'\uFF5E');  // the JIS X 0212 tilde takes U+FF5E
  EXPECT_EQ(OneUnit("\x8F\xB0\xA1"), u'丂');
  EXPECT_EQ(OneUnit("\x8E\xB1"), u'\uFF71');
  EXPECT_EQ(OneUnit("\xAD\xA1"), 0);  // NEC row 13 (①) is not in the table
  EXPECT_EQ(OneUnit("\xF9\xA1"), 0);  // nor are the IBM kanji
  EXPECT_EQ(Jis().enc[u'漢'], 0x3441);
  EXPECT_EQ(Jis().enc[u'\uFF5E'], JisTable::kX0212 | 0x2237);
}

// Decoding never changes a byte on the way back: every valid sequence alone, and all of them
// in one string.
TEST(EucJp, EveryValidSequenceEncodesBackToItself) {
  std::string all;
  int failures = 0;
  for (const std::string& seq : AllSequences()) {
    if (plain::ScanEucJp(seq.data(), seq.size()).status != Scan::Ok) continue;
    all += seq;
    char16_t units[4];
    const std::ptrdiff_t n = plain::DecodeEucJp(seq.data(), seq.size(), units);
    char back[8];
    const std::ptrdiff_t m = plain::EncodeEucJp({units, static_cast<size_t>(n)}, back);
    if ((m < 0 || std::string(back, static_cast<size_t>(m)) != seq) && ++failures <= 20)
      ADD_FAILURE() << "[" << Hex(seq) << "] comes back as " << m;
  }
  std::u16string text(all.size(), u'\0');
  const std::ptrdiff_t n = DecodeEucJp(all.data(), all.size(), text.data());
  ASSERT_GT(n, 0);
  text.resize(static_cast<size_t>(n));
  std::string back(text.size() * kMaxEucJpPerUnit, '\0');
  const std::ptrdiff_t m = EncodeEucJp(text, back.data());
  ASSERT_GT(m, 0);
  back.resize(static_cast<size_t>(m));
  EXPECT_EQ(codectest::FirstDifference(back, all), "");
}

struct Oracle {
  codectest::GuardedRegion in{1 << 16}, out{1 << 18};

  // The scan, the decoder and the encoder of what the oracle decodes, against the oracle.
  void Check(const std::string& bytes, const std::string& where) {
    const Decoded want = codectest::IcuDecode(Enc::EucJp, bytes);
    char* p = in.Tail(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    const Scan s = ScanEucJp(p, bytes.size());
    EXPECT_TRUE(s.status == want.scan.status && s.valid == want.scan.valid)
        << where << " [" << Hex(bytes) << "]: scan " << codectest::StatusName(s.status) << " "
        << s.valid << ", want " << codectest::StatusName(want.scan.status) << " "
        << want.scan.valid;
    char16_t* units = out.TailUnits(bytes.size());
    const std::ptrdiff_t n = DecodeEucJp(p, bytes.size(), units);
    if (want.scan.status != Scan::Ok) {
      EXPECT_EQ(n, -1) << where << " [" << Hex(bytes) << "]";
      return;
    }
    ASSERT_GE(n, 0) << where << " [" << Hex(bytes) << "]";
    EXPECT_EQ(codectest::FirstDifference(std::u16string(units, static_cast<size_t>(n)), want.units),
              "")
        << where;
    CheckEncode(want.units, where);
  }

  void CheckEncode(std::u16string_view text, const std::string& where) {
    const codectest::Encoded want = codectest::IcuEncode(Enc::EucJp, text);
    char* bytes = out.Tail(text.size() * kMaxEucJpPerUnit);
    const std::ptrdiff_t m = EncodeEucJp(text, bytes);
    ASSERT_EQ(m, want.result) << where << " encoding [" << Hex(text) << "]";
    if (m >= 0) {
      EXPECT_EQ(codectest::FirstDifference(std::string(bytes, static_cast<size_t>(m)), want.bytes),
                "")
          << where;
    }
  }
};

// A line with every kind of character and a fault of each kind near its end; every slice of
// it starts and ends inside or between characters.
TEST(EucJp, EverySliceOfAFixtureIsWhatTheOracleSays) {
  const std::string kFixture =
      "a\xA4\xA2\x8E\xB1z\x8F\xB0\xA1\xA1\xC1\x8F\xA2\xB7\xB4\xC1\x8E\xDF\r\n"
      "\xAD\xA1\x8E\xE0\xA4\x41\x8F\xA2\x41\x80\xFF\x8E\xA1\xA0\xA1\xA4\xA4";
  Oracle o;
  for (size_t from = 0; from <= kFixture.size(); ++from)
    for (size_t length = 0; length <= 70 && from + length <= kFixture.size(); ++length)
      o.Check(kFixture.substr(from, length),
              "from " + std::to_string(from) + ", length " + std::to_string(length));
}

// Random strings of valid sequences, some with a byte changed or cut.
TEST(EucJp, RandomTextIsWhatTheOracleSays) {
  std::vector<std::string> valid;
  for (const std::string& seq : AllSequences())
    if (codectest::IcuDecode(Enc::EucJp, seq).scan.status == Scan::Ok) valid.push_back(seq);
  std::mt19937 rng(20261231);
  Oracle o;
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    const size_t chars = rng() % 40;
    for (size_t k = 0; k < chars; ++k)
      s += rng() % 3 == 0 ? std::string(1, static_cast<char>(0x20 + rng() % 0x5F))
                          : valid[rng() % valid.size()];
    if (round % 2 == 1 && !s.empty()) s[rng() % s.size()] = static_cast<char>(rng());
    if (round % 5 == 1 && !s.empty()) s.resize(rng() % s.size());
    o.Check(s, "round " + std::to_string(round));
    // Units of any value, mostly near the table's characters.
    std::u16string units;
    for (size_t k = 0; k < chars; ++k)
      units += static_cast<char16_t>(rng() % 2 ? rng() : 0x3000 + rng() % 0x6000);
    o.CheckEncode(units, "units of round " + std::to_string(round));
  }
}

// Where the bytes stop being valid: each fault at its own sequence's start.
TEST(EucJp, FaultsStopAtTheirSequence) {
  struct Case {
    const char* bytes;
    size_t n;
    Scan::Status status;
    size_t valid;
  };
  const Case kCases[] = {
      {"a\x80", 2, Scan::Invalid, 1},          {"a\x8D\xA1", 3, Scan::Invalid, 1},
      {"a\x90\xA1", 3, Scan::Invalid, 1},      {"a\xA0\xA1", 3, Scan::Invalid, 1},
      {"a\xFF", 2, Scan::Invalid, 1},          {"\xA4\xA2\xA4\x41", 4, Scan::Invalid, 2},
      {"\xA4\xFF", 2, Scan::Invalid, 0},       {"\x8E\xE0", 2, Scan::Invalid, 0},
      {"\x8E\xA0", 2, Scan::Invalid, 0},       {"\x8E\x41", 2, Scan::Invalid, 0},
      {"\x8F\xA2\x41", 3, Scan::Invalid, 0},   {"\x8F\x41\xA1", 3, Scan::Invalid, 0},
      {"\x8F\xA1\xA1", 3, Scan::Invalid, 0},   {"\xAD\xA1", 2, Scan::Invalid, 0},
      {"a\xA4", 2, Scan::Truncated, 1},        {"a\x8E", 2, Scan::Truncated, 1},
      {"a\x8F", 2, Scan::Truncated, 1},        {"a\x8F\xB0", 3, Scan::Truncated, 1},
      {"\xA4\xA2\xAD", 3, Scan::Truncated, 2}, {"\x8F\x41", 2, Scan::Invalid, 0},
      {"\x00\x7F\xA4\xA2", 4, Scan::Ok, 4},
  };
  for (const Case& c : kCases) {
    const Scan s = ScanEucJp(c.bytes, c.n);
    EXPECT_TRUE(s.status == c.status && s.valid == c.valid)
        << "[" << Hex({c.bytes, c.n}) << "]: " << codectest::StatusName(s.status) << " " << s.valid;
    char16_t out[8];
    EXPECT_EQ(DecodeEucJp(c.bytes, c.n, out) >= 0, c.status == Scan::Ok) << Hex({c.bytes, c.n});
  }
}

TEST(EucJp, EncodeNamesTheFirstUnitItCannotHold) {
  struct Case {
    std::u16string text;
    std::ptrdiff_t result;
    std::string bytes;
  };
  const Case kCases[] = {
      {u"a\u2460", -2, ""},       // ① (NEC row 13)
      {u"\u3042\u2160", -2, ""},  // Ⅰ
      {u"\u3231", -1, ""},        // ㈱
      {u"a\u00A5", -2, ""},       // the yen sign has no code
      {u"a\xD800"
       u"b",
       -2, ""},                                      // lone high surrogate
      {u"ab\xDC00", -3, ""},                         // lone low surrogate
      {u"\xD83D\xDE00", -1, ""},                     // a pair outside the BMP
      {u"\uFF5E\u2225\uFF0D\uFFE0\uFFE1\uFFE2", 13,  // Windows-31J's readings
       "\x8F\xA2\xB7\xA1\xC2\xA1\xDD\xA1\xF1\xA1\xF2\xA2\xCC"},
      {u"\uFF61\uFF9F\u4E02", 7, "\x8E\xA1\x8E\xDF\x8F\xB0\xA1"},
  };
  for (const Case& c : kCases) {
    char out[64];
    const std::ptrdiff_t got = EncodeEucJp(c.text, out);
    EXPECT_EQ(got, c.result) << Hex(c.text);
    if (got > 0) {
      EXPECT_EQ(std::string(out, static_cast<size_t>(got)), c.bytes) << Hex(c.text);
    }
  }
}

}  // namespace
}  // namespace quindarel::codec
