/*
 * Checks UTF-8 scanning, decoding and encoding against ICU on random text, and against a table of
 * damaged byte strings. RandomUtf8 makes the input and IcuDecode gives the UTF-16 to expect. The
 * fixture runs each test once with UseVectorPaths on and once with it off, so both settings have
 * to give the same answers. The generators have fixed seeds, so a round that fails can be reached
 * again by running the test again.
 */
#include "platform/text_codec.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <string>

namespace quindarel::codec {
namespace {

// Random valid UTF-8 whose characters are drawn from mixes of lengths one to four, so that
// every block boundary meets every kind of sequence.
std::string RandomUtf8(std::mt19937& rng, size_t chars, int mix) {
  std::string s;
  for (size_t i = 0; i < chars; ++i) {
    uint32_t cp;
    int pick = static_cast<int>(rng() % 100);
    // mix is the percentage of characters beyond ASCII: with 30, picks 0 to 69 give ASCII and 70
    // to 99 do not; with 100 no pick is below 0, so nothing is ASCII.
    if (mix == 0 || pick < 100 - mix) {
      cp = rng() % 0x80;
    } else {
      switch (rng() % 4) {
        case 0:
          cp = 0x80 + rng() % (0x800 - 0x80);
          break;
        // Two of the four cases give three-byte characters, so they make up about half of those
        // beyond ASCII.
        case 1:
        case 2:
          // Surrogates are drawn again, because valid UTF-8 cannot hold them.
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
    // The macro checks no bounds and moves len forward, so buf has to have room for the longest
    // sequence, four bytes.
    U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buf), len, cp);
    s.append(buf, static_cast<size_t>(len));
  }
  return s;
}

std::u16string IcuDecode(const std::string& s) {
  // UTF-16 never needs more units than UTF-8 has bytes: one to three bytes give one unit and four
  // give two. The extra unit leaves room for ICU's terminator.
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
  void SetUp() override { UseVectorPaths(GetParam()); }
  // The setting outlives the fixture, so it is put back on for whatever runs next.
  void TearDown() override { UseVectorPaths(true); }
};

TEST_P(TextCodecTest, DecodesRandomUtf8LikeIcu) {
  std::mt19937 rng(42);
  for (int round = 0; round < 3000; ++round) {
    // Of every four rounds one is pure ASCII, one has no ASCII at all, and two use a random mix.
    int mix = round % 4 == 0 ? 0 : round % 4 == 1 ? 100 : static_cast<int>(rng() % 100);
    std::string s = RandomUtf8(rng, rng() % 200, mix);
    std::u16string expected = IcuDecode(s);

    std::u16string out(s.size(), u'\0');
    ASSERT_EQ(DecodeUtf8(s.data(), s.size(), out.data()), static_cast<ptrdiff_t>(expected.size()));
    out.resize(expected.size());
    ASSERT_EQ(out, expected) << "round " << round;

    // With room past the end, filled with bytes that must not matter.
    std::string padded = s;
    // The decoder may read into these bytes but has to stop its output at s.size(); random values
    // would show up in the result if it did not.
    for (size_t k = 0; k < kDecodeReadPadding; ++k) padded += static_cast<char>(rng());
    std::u16string out2(s.size() + kDecodeWritePadding, u'\0');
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
    // Zero to two bytes are replaced. A hit can leave the text valid, for instance when one
    // continuation byte replaces another, so ICU decides what to expect.
    for (int k = static_cast<int>(rng() % 3); k > 0 && !s.empty(); --k)
      s[rng() % s.size()] = static_cast<char>(kBad[rng() % sizeof kBad]);
    int32_t len = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &len, s.data(), static_cast<int32_t>(s.size()), &err);
    // With no output buffer ICU only counts units. Overflow, or the missing terminator for empty
    // input, then still means that the text was well formed.
    bool icuOk =
        err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(err);
    Scan r = ScanUtf8(s.data(), s.size());
    ASSERT_EQ(r.status == Scan::Ok, icuOk) << "round " << round;
    // The valid prefix is valid, and decodes.
    ASSERT_LE(r.valid, s.size());
    // The prefix has to end between characters; if it ended inside one, this second scan would
    // report Truncated.
    EXPECT_EQ(ScanUtf8(s.data(), r.valid).status, Scan::Ok);
    std::u16string out(s.size(), u'\0');
    EXPECT_EQ(DecodeUtf8(s.data(), s.size(), out.data()) >= 0, icuOk);
  }
}

TEST_P(TextCodecTest, TellsACutSequenceFromABadOne) {
  const struct {
    std::string bytes;
    Scan::Status status;
    // Counts the bytes before the sequence that fails, not up to the failing byte: "ab\xE3\x81"
    // gives 2 because E3 and 81 belong to one unfinished character. In the long case 100 + 3 + 30
    // gives 133.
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
    // Text decoded from valid UTF-8 has no unpaired surrogates, so the encoder has no reason to
    // refuse it and n must not be negative.
    std::u16string text = IcuDecode(RandomUtf8(rng, rng() % 150, static_cast<int>(rng() % 100)));
    std::string out(text.size() * kMaxUtf8PerUnit, '\0');
    ptrdiff_t n = EncodeUtf8(text, out.data());
    ASSERT_GE(n, 0);
    out.resize(static_cast<size_t>(n));
    // Decoding back through ICU also proves the bytes well formed, since IcuDecode reports a
    // failure on malformed input.
    std::u16string back = IcuDecode(out);
    ASSERT_EQ(back, text);
  }
}

INSTANTIATE_TEST_SUITE_P(VectorOrPlain, TextCodecTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Vector" : "Plain"; });

}  // namespace
}  // namespace quindarel::codec
