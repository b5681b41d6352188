/*
 * Checks the UTF-8 and Windows-31J scanners, decoders and encoders, mostly against ICU and on
 * pseudo-random text. RandomUtf8 and Cp932Chars supply characters that ICU or the table vouches
 * for, the tests join or damage them, and the codec's result is compared with what ICU makes of
 * the same bytes. The tests run once with the vector paths and once without, so both
 * implementations must meet the same expectations. The generators have fixed seeds, so a failing
 * round number names the same input on the next run.
 */
#include "codec/codec.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace quindarel::codec {
namespace {

// Random valid UTF-8 whose characters are drawn from mixes of lengths one to four, so that
// every block boundary meets every kind of sequence.
std::string RandomUtf8(std::mt19937& rng, size_t chars, int mix) {
  // mix is the percentage of characters outside ASCII: with 30, picks 0 to 69 give ASCII and 70 to
  // 99 a longer sequence.
  std::string s;
  for (size_t i = 0; i < chars; ++i) {
    uint32_t cp;
    int pick = static_cast<int>(rng() % 100);
    if (mix == 0 || pick < 100 - mix) {
      cp = rng() % 0x80;
    } else {
      // Two of the four cases share the three-byte range, so about half of the longer sequences
      // have three bytes.
      switch (rng() % 4) {
        case 0:
          cp = 0x80 + rng() % (0x800 - 0x80);
          break;
        case 1:
        case 2:
          // Surrogate code points have no valid UTF-8 form, so they are drawn again; the append
          // below does not check and would write them out as malformed bytes.
          do cp = 0x800 + rng() % (0x10000 - 0x800);
          while (cp >= 0xD800 && cp < 0xE000);
          break;
        default:
          cp = 0x10000 + rng() % (0x110000 - 0x10000);
          break;
      }
    }
    char buf[4];
    int32_t len = 0;
    // Writes without a bounds check and moves len on; four bytes are enough because cp never
    // passes 0x10FFFF.
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, cp);
    s.append(buf, static_cast<size_t>(len));
  }
  return s;
}

// The expected text for well-formed UTF-8. UTF-16 never needs more units than the UTF-8 had bytes,
// and the extra unit leaves room for ICU's terminating zero. Malformed input makes ICU report an
// error, which fails the calling test.
std::u16string IcuDecode(const std::string& s) {
  std::u16string out(s.size() + 1, u'\0');
  int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len,
                s.data(), static_cast<int32_t>(s.size()), &err);
  EXPECT_TRUE(U_SUCCESS(err));
  out.resize(static_cast<size_t>(len));
  return out;
}

// Every case with the vector paths (where the processor has them) and without.
class TextCodecTest : public ::testing::TestWithParam<bool> {
 protected:
  // The switch lives outside the fixture and outlasts a test, so TearDown turns the vector paths
  // back on whatever the parameter was.
  void SetUp() override { UseVectorPaths(GetParam()); }
  void TearDown() override { UseVectorPaths(true); }
};

TEST_P(TextCodecTest, DecodesRandomUtf8LikeIcu) {
  std::mt19937 rng(42);
  for (int round = 0; round < 3000; ++round) {
    // A quarter of the rounds are pure ASCII and a quarter have no ASCII at all; the rest draw a
    // percentage from 0 to 99.
    int mix = round % 4 == 0 ? 0 : round % 4 == 1 ? 100 : static_cast<int>(rng() % 100);
    std::string s = RandomUtf8(rng, rng() % 200, mix);
    std::u16string expected = IcuDecode(s);

    // One unit per byte is the worst case: sequences of one to three bytes give one unit, and
    // those of four bytes give two.
    std::u16string out(s.size(), u'\0');
    ASSERT_EQ(DecodeUtf8(s.data(), s.size(), out.data()), static_cast<ptrdiff_t>(expected.size()));
    out.resize(expected.size());
    ASSERT_EQ(out, expected) << "round " << round;

    // With room past the end, filled with bytes that must not matter.
    std::string padded = s;
    // Random bytes may look like the rest of a sequence or the start of a new one, so a decoder
    // that let them into its result would differ from expected.
    for (size_t k = 0; k < kDecodeReadPadding; ++k) padded += static_cast<char>(rng());
    std::u16string out2(s.size() + kDecodeWritePadding, u'\0');
    // The length passed leaves the padding out, and the count returned is what trims the slack
    // from the output.
    size_t n = DecodeValidUtf8Padded(padded.data(), s.size(), out2.data());
    out2.resize(n);
    ASSERT_EQ(out2, expected) << "padded, round " << round;
  }
}

TEST_P(TextCodecTest, ScansLikeIcuOnDamagedUtf8) {
  std::mt19937 rng(7);
  for (int round = 0; round < 5000; ++round) {
    std::string s = RandomUtf8(rng, rng() % 120, static_cast<int>(rng() % 100));
    // A few damaged bytes anywhere, including the surrogate and overlong ranges.
    static const unsigned char kBad[] = {0x80, 0xBF, 0xC0, 0xC1, 0xE0, 0xED, 0xF0,
                                         0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x8F, 0x90};
    // Zero to two bytes are replaced. The text may still be valid afterwards, for instance when
    // one continuation byte takes another's place, so the verdict has to come from ICU and not
    // from the number of replacements.
    for (int k = static_cast<int>(rng() % 3); k > 0 && !s.empty(); --k)
      s[rng() % s.size()] = static_cast<char>(kBad[rng() % sizeof kBad]);
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    // With no destination ICU only measures. Well-formed text then ends in a buffer overflow
    // error, or in the not-terminated warning when it is empty, and both count as success here; a
    // malformed sequence gives a different error.
    u_strFromUTF8(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), &err);
    bool icuOk =
        err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(err);
    Scan r = ScanUtf8(s.data(), s.size());
    ASSERT_EQ(r.status == Scan::Ok, icuOk) << "round " << round;
    // The valid prefix is valid, and decodes.
    ASSERT_LE(r.valid, s.size());
    // This proves that the prefix is well formed, not that it is the longest one; the table in the
    // next test pins exact positions.
    EXPECT_EQ(ScanUtf8(s.data(), r.valid).status, Scan::Ok);
    std::u16string out(s.size(), u'\0');
    EXPECT_EQ(DecodeUtf8(s.data(), s.size(), out.data()) >= 0, icuOk);
  }
}

TEST_P(TextCodecTest, TellsACutSequenceFromABadOne) {
  // valid counts the bytes before the sequence that failed. A sequence is Truncated when the text
  // ends while it could still be completed, and Invalid as soon as a byte rules that out: E3 81 at
  // the end lacks a third byte, while 41 can never follow E3. In the long case 100 + 3 + 30 bytes
  // precede the cut sequence, hence 133.
  const struct {
    std::string bytes;
    Scan::Status status;
    size_t valid;
  } cases[] = {
      {"abc", Scan::Ok, 3},
      {"ab\xE3\x81", Scan::Truncated, 2},
      {"ab\xF0\x9F\x98", Scan::Truncated, 2},
      {"ab\xC3", Scan::Truncated, 2},
      {"ab\xE3\x41", Scan::Invalid, 2},
      {"ab\xED\xA0\x80", Scan::Invalid, 2},  // surrogate
      {"ab\xC0\xAF", Scan::Invalid, 2},      // overlong
      {"ab\xF4\x90\x80\x80", Scan::Invalid, 2},
      // The same, after enough text for the vector scan.
      {std::string(100, 'x') + "\xE3\x81\x82" + std::string(30, 'y') + "\xE3\x81", Scan::Truncated,
       133},
      {std::string(64, 'x') + "\xE3", Scan::Truncated, 64},
      {std::string(63, 'x') + "\xE3\x81", Scan::Truncated, 63},
      {std::string(70, 'x') + "\x80" + std::string(70, 'x'), Scan::Invalid, 70},
  };
  for (const auto& c : cases) {
    Scan r = ScanUtf8(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.status, c.status) << c.bytes;
    EXPECT_EQ(r.valid, c.valid) << c.bytes;
  }
}

TEST_P(TextCodecTest, EncodesRandomTextLikeIcu) {
  std::mt19937 rng(3);
  for (int round = 0; round < 2000; ++round) {
    std::u16string text = IcuDecode(RandomUtf8(rng, rng() % 150, static_cast<int>(rng() % 100)));
    std::string out(text.size() * kMaxUtf8PerUnit, '\0');
    ptrdiff_t n = EncodeUtf8(text, out.data());
    ASSERT_GE(n, 0);
    out.resize(static_cast<size_t>(n));
    // Comparing texts is enough to check the bytes: well-formed UTF-8 has just one form for a
    // given text, and ICU refuses overlong ones.
    std::u16string back = IcuDecode(out);
    ASSERT_EQ(back, text);
  }
}

// Every Windows-31J character as ICU's converter decodes it, but the control codes that its
// table swaps (0x1A, 0x1C, 0x7F), which the program keeps as themselves.
struct Cp932Char {
  std::string bytes;
  char16_t unit;
};

// Built on the first call and then shared. Single bytes come first, then pairs in byte order.
// Different byte sequences that decode to the same unit each keep their own entry.
const std::vector<Cp932Char>& Cp932Chars() {
  static const std::vector<Cp932Char> chars = [] {
    std::vector<Cp932Char> out;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open("windows-31j", &err);
    // Without the stop callback ICU would put a substitute character in place of bad bytes and
    // report success.
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    auto add = [&](std::string bytes) {
      UChar u[4];
      UErrorCode e = U_ZERO_ERROR;
      ucnv_resetToUnicode(cnv);
      int n = ucnv_toUChars(cnv, u, 4, bytes.data(), static_cast<int>(bytes.size()), &e);
      // Asking for exactly one unit drops two-byte strings that are really two characters, such as
      // B1 41, where B1 is a character by itself. A lone lead byte fails as truncated and is
      // dropped too.
      if (U_SUCCESS(e) && n == 1 && u[0] != 0xFFFD) out.push_back({bytes, u[0]});
    };
    for (int b = 0; b < 256; ++b)
      if (b != 0x1A && b != 0x1C && b != 0x7F) add(std::string(1, static_cast<char>(b)));
    for (int lead = 0x81; lead <= 0xFC; ++lead)
      for (int trail = 0x40; trail <= 0xFC; ++trail)
        add(std::string{static_cast<char>(lead), static_cast<char>(trail)});
    ucnv_close(cnv);
    return out;
  }();
  return chars;
}

TEST_P(TextCodecTest, DecodesRandomWindows31JLikeIcu) {
  const auto& chars = Cp932Chars();
  std::vector<size_t> ascii, other;
  for (size_t k = 0; k < chars.size(); ++k)
    (chars[k].bytes.size() == 1 && chars[k].unit < 0x80 ? ascii : other).push_back(k);
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    // The range includes 100, so a line can consist wholly of characters from either pool.
    int mix = static_cast<int>(rng() % 101);
    std::string bytes;
    std::u16string expected;
    for (size_t n = rng() % 200; n > 0; --n) {
      const auto& pool = static_cast<int>(rng() % 100) < mix ? other : ascii;
      const Cp932Char& c = chars[pool[rng() % pool.size()]];
      bytes += c.bytes;
      expected += c.unit;
    }
    ASSERT_EQ(ScanCp932(bytes.data(), bytes.size()).status, Scan::Ok);
    std::u16string out(bytes.size(), u'\0');
    ptrdiff_t n = DecodeCp932(bytes.data(), bytes.size(), out.data());
    ASSERT_EQ(n, static_cast<ptrdiff_t>(expected.size())) << "round " << round;
    out.resize(expected.size());
    ASSERT_EQ(out, expected) << "round " << round;

    std::string padded = bytes;
    for (size_t k = 0; k < kDecodeReadPadding; ++k) padded += static_cast<char>(rng());
    std::u16string out2(bytes.size() + kDecodeWritePadding, u'\0');
    n = DecodeCp932Padded(padded.data(), bytes.size(), out2.data());
    ASSERT_EQ(n, static_cast<ptrdiff_t>(expected.size())) << "padded, round " << round;
    out2.resize(expected.size());
    ASSERT_EQ(out2, expected) << "padded, round " << round;

    // Encoding gives bytes that decode to the same text (a character with several byte pairs
    // takes the preferred one).
    std::string enc(expected.size() * kMaxCp932PerUnit, '\0');
    ptrdiff_t m = EncodeCp932(expected, enc.data());
    ASSERT_GE(m, 0);
    std::u16string back(static_cast<size_t>(m), u'\0');
    // The argument is evaluated first, so the decoder writes into back at its full size of m units
    // before the string is cut to the count returned.
    back.resize(static_cast<size_t>(DecodeCp932(enc.data(), static_cast<size_t>(m), back.data())));
    ASSERT_EQ(back, expected) << "round " << round;
  }
}

// A pair at every offset of ASCII text, so that some are cut by the decoder's block ends;
// trail bytes in the ASCII range must not come out as characters of their own.
TEST_P(TextCodecTest, DecodesPairsAtEveryOffsetLikeIcu) {
  std::vector<Cp932Char> pairs;
  for (const Cp932Char& c : Cp932Chars()) {
    // The first two pairs have trail bytes that are ASCII characters, 5C and 40; the third has one
    // above 7F.
    if (c.bytes == "\x95\x5C" || c.bytes == "\x83\x40" || c.bytes == "\x82\xA0") pairs.push_back(c);
  }
  // A pair missing from the table would otherwise shrink the test without notice.
  ASSERT_EQ(pairs.size(), 3u);
  for (const Cp932Char& c : pairs) {
    for (size_t at = 0; at + 2 <= 200; ++at) {
      std::string bytes(200, 'x');
      bytes.replace(at, 2, c.bytes);
      // The pair turns 200 bytes into 199 units, and its unit lands at index at because each byte
      // before it is one unit.
      std::u16string expected(199, u'x');
      expected[at] = c.unit;
      std::string padded = bytes + std::string(kDecodeReadPadding, 'y');
      std::u16string out(bytes.size() + kDecodeWritePadding, u'\0');
      ptrdiff_t n = DecodeCp932(bytes.data(), bytes.size(), out.data());
      // A negative result becomes an empty string, so a refusal shows up as a mismatch and is not
      // turned into a huge length.
      EXPECT_EQ(out.substr(0, n < 0 ? 0 : static_cast<size_t>(n)), expected) << "pair at " << at;
      n = DecodeCp932Padded(padded.data(), bytes.size(), out.data());
      EXPECT_EQ(out.substr(0, n < 0 ? 0 : static_cast<size_t>(n)), expected)
          << "padded, pair at " << at;
    }
  }
}

TEST_P(TextCodecTest, FindsDamageInWindows31J) {
  const auto& chars = Cp932Chars();
  std::set<std::string> known;
  for (const Cp932Char& c : chars) known.insert(c.bytes);
  std::mt19937 rng(5);
  for (int round = 0; round < 4000; ++round) {
    std::string bytes;
    for (size_t n = rng() % 150; n > 0; --n) bytes += chars[rng() % chars.size()].bytes;
    for (int k = static_cast<int>(rng() % 3); k > 0 && !bytes.empty(); --k)
      bytes[rng() % bytes.size()] = static_cast<char>(rng() % 2 ? 0x80 + rng() % 0x80 : rng());
    // Reference: a character at a time through ICU.
    Scan expected{Scan::Ok, bytes.size()};
    // i stands at the start of a character and everything before it has decoded, so i is the
    // expected valid length wherever the walk stops. Damage can shift the boundaries: if the lead
    // of 95 5C becomes 41, both bytes are read as ASCII and the line is still valid.
    for (size_t i = 0; i < bytes.size();) {
      auto fits = [&](size_t len) {
        return i + len <= bytes.size() && known.count(bytes.substr(i, len)) > 0;
      };
      auto lead = static_cast<unsigned char>(bytes[i]);
      bool isLead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
      // The three control codes are accepted by name because Cp932Chars leaves them out.
      if (!isLead && (fits(1) || lead == 0x1A || lead == 0x1C || lead == 0x7F)) {
        ++i;
      } else if (isLead && i + 1 == bytes.size()) {
        // The check for a lead in the last position comes before the pair lookup, which would fail
        // there and report the cut as Invalid.
        expected = {Scan::Truncated, i};
        break;
      } else if (isLead && fits(2)) {
        i += 2;
      } else {
        expected = {Scan::Invalid, i};
        break;
      }
    }
    Scan r = ScanCp932(bytes.data(), bytes.size());
    ASSERT_EQ(r.status, expected.status) << "round " << round;
    ASSERT_EQ(r.valid, expected.valid) << "round " << round;
    std::u16string out(bytes.size(), u'\0');
    EXPECT_EQ(DecodeCp932(bytes.data(), bytes.size(), out.data()) >= 0,
              expected.status == Scan::Ok);
  }
}

TEST_P(TextCodecTest, RefusesUnitsWindows31JCannotHold) {
  // In every position of a line long enough for the vector paths.
  for (char16_t bad : {char16_t{u'ゔ'}, char16_t{0xA5}, char16_t{0xD83D}, char16_t{0xFFFF}}) {
    for (size_t at : {0, 5, 15, 16, 17, 31, 40}) {
      std::u16string text(41, u'あ');
      text[at] = bad;
      std::string out(text.size() * kMaxCp932PerUnit, '\0');
      // The result is minus the index plus one, so a bad unit at index 0 gives -1 and stays
      // distinct from the 0 bytes of an empty text; index 16 gives -17.
      EXPECT_EQ(EncodeCp932(text, out.data()), -static_cast<ptrdiff_t>(at + 1));
    }
  }
}

// Text to show: every unpaired surrogate, wherever it stands, becomes U+FFFD; pairs and
// everything else come out as EncodeUtf8 writes them.
TEST_P(TextCodecTest, ShowsUnpairedSurrogatesAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string smile = "\xF0\x9F\x98\x80";
  const std::u16string pad(20, u'a');  // long enough for the vector paths
  // The last case puts a lone low surrogate right before a real pair: it must be replaced by
  // itself, without disturbing the pair after it.
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {pad + u"\U0001F600", std::string(20, 'a') + smile},
      {std::u16string(1, u'\xD83D'), fffd},
      {std::u16string(1, u'\xDE00') + pad, fffd + std::string(20, 'a')},
      {pad + u'\xD83D' + u"x" + u'\xDE00' + u"\U0001F600",
       std::string(20, 'a') + fffd + "x" + fffd + smile},
  };
  for (const auto& c : cases) {
    std::string out(c.in.size() * kMaxUtf8PerUnit, '\0');
    out.resize(EncodeUtf8Replacing(c.in, out.data()));
    EXPECT_EQ(out, c.out);
  }
}

// Bool() yields false and true, and the lambda names the runs Plain and Vector in the test output.
INSTANTIATE_TEST_SUITE_P(VectorOrPlain, TextCodecTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Vector" : "Plain"; });

}  // namespace
}  // namespace quindarel::codec
