// Damaged UTF-8 against Windows-31J: the tally of well-formed UTF-8 against ICU, and what
// detection makes of small files of each kind.

#include "textio/encoding_guess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "codec/codec.h"
#include "platform/fake_platform.h"
#include "textio/text_file.h"
#include "utf8_tally_reference.h"

namespace quindarel {
namespace {

using testref::TallyByIcu;

Utf8Tally TallyWhole(const std::string& bytes) {
  Utf8Tally t;
  EXPECT_EQ(TallyUtf8(bytes.data(), bytes.size(), true, t), bytes.size());
  return t;
}

// The bytes fed a piece at a time of the given sizes, cycled, as a file is read, the cut-off
// sequence at each piece's end carried to the next, until the end or a full tally.
Utf8Tally TallyInPieces(const std::string& bytes, const std::vector<size_t>& sizes) {
  Utf8Tally t;
  std::string buf;
  size_t at = 0;
  for (size_t k = 0;; ++k) {
    const size_t take = std::min(sizes[k % sizes.size()], bytes.size() - at);
    buf.append(bytes, at, take);
    at += take;
    const bool end = at == bytes.size();
    const size_t used = TallyUtf8(buf.data(), buf.size(), end, t);
    if (TallyFull(t)) return t;
    if (end) {
      EXPECT_EQ(used, buf.size());
      return t;
    }
    EXPECT_GE(used + 3, buf.size()) << "only a cut-off sequence is left over";
    buf.erase(0, used);
  }
}

void ExpectSameTally(const Utf8Tally& got, const Utf8Tally& want) {
  EXPECT_EQ(got.nonAscii, want.nonAscii);
  EXPECT_EQ(got.wellFormed, want.wellFormed);
}

TEST(EncodingGuessTest, TallyAgreesWithIcuWholeAndInPieces) {
  const std::string cases[] = {
      "",
      "plain ASCII, more than eight bytes at a time",
      "\xE3\x81\x82\xE6\x97\xA5 \xC3\x97 \xF0\x9F\x98\x80",  // 3-, 2- and 4-byte characters
      "\xC0\x80\xC1\xBF",                                    // overlong two-byte forms
      "\xE0\x80\xAF\xE0\x9F\xBF\xE0\xA0\x80",                // overlong, then the first 3-byte
      "\xED\x9F\xBF\xED\xA0\x80\xED\xBF\xBF",                // last before and in surrogates
      "\xF0\x8F\xBF\xBF\xF0\x90\x80\x80",                    // overlong, then the first 4-byte
      "\xF4\x8F\xBF\xBF\xF4\x90\x80\x80\xF5\x80\x80\x80",    // U+10FFFF, then beyond it
      "\x80\xBF\xFE\xFF",                                    // strays
      "ab\xE3\x81",                                          // cut at the end
      "\xE3\x81\xE3\x81\x82",                                // cut, then a whole one
      "\xF0\x9F\x98",
      "\x83\x41\x82\xA0\x93\xFA\x96\x7B\r\n",  // Windows-31J
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    const Utf8Tally want = TallyByIcu(bytes);
    ExpectSameTally(TallyWhole(bytes), want);
    for (size_t piece : {1, 2, 3, 5}) ExpectSameTally(TallyInPieces(bytes, {piece}), want);
  }

  // Random text of ASCII runs, well-formed characters, cut ones and random bytes.
  std::mt19937 rng(7);
  const std::string parts[] = {
      "a",        "text ",    "\r\n",     "\xC3\x97", "\xE3\x81\x82", "\xF0\x9F\x98\x80",
      "\xE3\x81", "\xF0\x9F", "\x83\x41", "\x80",     "\xED\xA0\x80"};
  for (int round = 0; round < 300; ++round) {
    std::string bytes;
    const int n = static_cast<int>(rng() % 200);
    for (int i = 0; i < n; ++i) {
      if (rng() % 8 == 0) {
        bytes += static_cast<char>(rng() % 256);
      } else {
        bytes += parts[rng() % std::size(parts)];
      }
    }
    SCOPED_TRACE(testing::PrintToString(bytes));
    const Utf8Tally want = TallyByIcu(bytes);
    ExpectSameTally(TallyWhole(bytes), want);
    ExpectSameTally(TallyInPieces(bytes, {1 + rng() % 7, 1 + rng() % 20, 1 + rng() % 64}), want);
  }
}

TEST(EncodingGuessTest, TallyStopsOnceFull) {
  // Enough non-ASCII bytes: the sequence that fills the tally is taken whole.
  std::string japanese;
  while (japanese.size() < 3 * kTallyEnough) japanese += "\xE3\x81\x82";
  // The head's bytes: nothing past them is looked at.
  const std::string ascii = std::string(kTallyHead - 1, 'a') + "\xE3\x81\x82\x80";
  const struct {
    const char* what;
    const std::string& bytes;
    size_t used;
  } cases[] = {{"non-ASCII bytes", japanese, kTallyEnough + 2}, {"bytes", ascii, kTallyHead + 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Utf8Tally t;
    EXPECT_EQ(TallyUtf8(c.bytes.data(), c.bytes.size(), true, t), c.used);
    EXPECT_TRUE(TallyFull(t));
    ExpectSameTally(t, TallyByIcu(c.bytes, kTallyEnough, kTallyHead));
    EXPECT_EQ(TallyUtf8(c.bytes.data() + c.used, c.bytes.size() - c.used, true, t), 0u);
    // The same a piece at a time, with the bytes counted on.
    ExpectSameTally(TallyInPieces(c.bytes, {4096, 77}), t);
  }
}

// Stopping once the verdict is settled gives the verdict of the whole file, whatever follows:
// Windows-31J text, then UTF-8 that may outweigh it, then perhaps a cut character.
TEST(EncodingGuessTest, ASettledTallyHasTheWholeFilesVerdict) {
  std::mt19937 rng(11);
  const std::string w31j = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65 ";
  int settledEarly = 0;
  for (int round = 0; round < 400; ++round) {
    std::string bytes;
    for (int i = static_cast<int>(rng() % 60); i > 0; --i) bytes += w31j;
    for (int i = static_cast<int>(rng() % 400); i > 0; --i) bytes += rng() % 4 ? "日本語" : "ab";
    if (rng() % 2) bytes += "\xE5\xA4";
    if (rng() % 8 == 0) bytes = std::string(kTallyEnough, '\x83') + bytes;  // fills the tally
    SCOPED_TRACE(round);
    const bool want = testref::DamagedUtf8ByIcu(bytes);
    Utf8Tally t;
    size_t done = 0;  // bytes tallied
    while (!TallySettled(t, bytes.size() - done) && done < bytes.size()) {
      size_t piece = std::min<size_t>(1 + rng() % 100, bytes.size() - done);
      size_t took = TallyUtf8(bytes.data() + done, piece, done + piece == bytes.size(), t);
      if (took == 0) {  // a character cut by the piece's end: take the rest
        piece = bytes.size() - done;
        took = TallyUtf8(bytes.data() + done, piece, true, t);
      }
      done += took;
    }
    EXPECT_EQ(LooksLikeDamagedUtf8(t), want);
    if (!TallyFull(t) && done < bytes.size() / 2) ++settledEarly;
  }
  EXPECT_GT(settledEarly, 100);
}

TEST(EncodingGuessTest, RuleNeedsEnoughBytesAndFourInFive) {
  const struct {
    std::uint64_t nonAscii, wellFormed;
    bool damaged;
  } cases[] = {
      {0, 0, false},
      {19, 19, false},
      {20, 16, true},
      {20, 15, false},
      {100, 80, true},
      {100, 79, false},
      {kTallyEnough, 0, false},
      {kTallyEnough, kTallyEnough, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LooksLikeDamagedUtf8({c.nonAscii, c.wellFormed}), c.damaged)
        << c.nonAscii << " " << c.wellFormed;
  }
}

// Lines of real-looking UTF-8 whose bytes also happen to be valid Windows-31J, 27 non-ASCII
// bytes, CR LF line ends.
const std::string kUtf8Lines = "日本語変換\r\n設定結果\r\n";

// What detection says of a file: an encoding, or Undecodable and the line it names (0: none).
struct Detected {
  std::optional<TextEncoding> encoding;
  std::int64_t line = 0;
  bool operator==(const Detected&) const = default;
};

void PrintTo(const Detected& d, std::ostream* os) {
  *os << (d.encoding ? static_cast<int>(*d.encoding) : -1) << " line " << d.line;
}

Detected Detect(FakePlatform& fake, const std::string& bytes) {
  const auto path = fake.MakeFile("in.txt", bytes);
  try {
    return {ScanFileFormat(path).encoding, 0};
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::Undecodable);
    return {std::nullopt, e.line()};
  }
}

TEST(EncodingGuessTest, DamagedUtf8IsRefusedAndWindows31JStaysWindows31J) {
  FakePlatform fake;
  auto changed = [](size_t at, char to) {
    std::string s = kUtf8Lines;
    s[at] = to;
    return s;
  };
  const Detected w31j{TextEncoding::Windows31J, 0};
  const struct {
    const char* what;
    std::string bytes;
    Detected want;
    bool utf8Damaged;  // damaged UTF-8: the old rule took it for Windows-31J
  } cases[] = {
      {"cut inside a 2-byte character", kUtf8Lines + "\xC3", {std::nullopt, 3}, true},
      {"cut inside a 3-byte character", kUtf8Lines + "x\xE5\xA4", {std::nullopt, 3}, true},
      {"cut inside a 4-byte character", kUtf8Lines + "\xF0\x9F", {std::nullopt, 3}, true},
      {"cut after a first line", "abc\r\n" + kUtf8Lines + "\xE5\xA4", {std::nullopt, 4}, true},
      {"a lead byte made ASCII", changed(17, 'x'), {std::nullopt, 2}, true},
      {"a continuation byte made a lead", changed(25, '\xE3'), {std::nullopt, 2}, true},
      // 17 well-formed bytes and a cut 3-byte character: too few to tell; 18 and a cut one:
      // enough.
      {"19 non-ASCII bytes", "日本語変換×\xE5\xA4", w31j, true},
      {"20 non-ASCII bytes", "日本語変換語\xE5\xA4", {std::nullopt, 1}, true},
      // Windows-31J: kana, kanji, symbols and half-width katakana (which also pairs up as
      // UTF-8 in places), with few and with many non-ASCII bytes.
      {"Windows-31J, few", "memo: \x83\x65\x83\x58\x83\x67\r\n", w31j, false},
      {"Windows-31J, half-width", "\xC3\xBD\xC4\xC3\xDE\xB0\xC0\x20\xCC\xA7\xB2\xD9\r\n", w31j,
       false},
      {"Windows-31J, many",
       "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x82\xF0\x95\xCF\x8A\xB7"
       "\x82\xB5\x82\xDC\x82\xB7\x81\x42\r\n\x91\x53\x8A\x70\x82\xC6\x94\xBC\x8A\x70\x81\x41\xB6"
       "\xC0\xB6\xC5\x81\x41\x8B\x4C\x8D\x86\x81\x69\x87\x40\x87\x41\x81\x6A\x82\xE0\x8A\xDC\x82"
       "\xDD\x82\xDC\x82\xB7\x81\x42\r\n",
       w31j, false},
      {"UTF-8 undamaged", kUtf8Lines, {TextEncoding::Utf8, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.utf8Damaged) {
      // The fixture shows the fault only when its bytes also scan as Windows-31J.
      ASSERT_NE(codec::ScanUtf8(c.bytes.data(), c.bytes.size()).status, codec::Scan::Ok);
      ASSERT_EQ(codec::ScanCp932(c.bytes.data(), c.bytes.size()).status, codec::Scan::Ok);
    }
    if (c.utf8Damaged) {
      EXPECT_EQ(testref::DamagedUtf8ByIcu(c.bytes), !c.want.encoding);
    }
    EXPECT_EQ(Detect(fake, c.bytes), c.want);
  }
}

// EUC-JP's kana lead bytes (0xA4, 0xA5) are UTF-8 continuation bytes, and a pair whose second
// byte is 0xC2-0xDF (or 0xE0-0xF4) meets the next kana's lead as a well-formed sequence: kana
// lines of man pages tally as damaged UTF-8, and were refused as that, though they read as
// EUC-JP plainly (16 of 185,465 lines of 20 and more non-ASCII bytes). Damaged UTF-8 that
// reads as EUC-JP without kana stays refused.
TEST(EncodingGuessTest, EucJpKanaThatPairUpAsUtf8AreEucJp) {
  FakePlatform fake;
  const std::string lines[] = {
      // DISABLE フラグに関する記述を見よ。
      "DISABLE \xA5\xD5\xA5\xE9\xA5\xB0\xA4\xCB\xB4\xD8\xA4\xB9\xA4\xEB\xB5\xAD\xBD\xD2"
      "\xA4\xF2\xB8\xAB\xA4\xE8\xA1\xA3\n",
      // をインクルードすることになる。
      "\xA4\xF2\xA5\xA4\xA5\xF3\xA5\xAF\xA5\xEB\xA1\xBC\xA5\xC9\xA4\xB9\xA4\xEB\xA4\xB3"
      "\xA4\xC8\xA4\xCB\xA4\xCA\xA4\xEB\xA1\xA3\n",
      // (set\-group\-ID) ビットについては、 \fBinode\fP(7)  を見よ。
      "(set\\-group\\-ID) \xA5\xD3\xA5\xC3\xA5\xC8\xA4\xCB\xA4\xC4\xA4\xA4\xA4\xC6\xA4\xCF"
      "\xA1\xA2 \\fBinode\\fP(7)  \xA4\xF2\xB8\xAB\xA4\xE8\xA1\xA3\n",
      // 6.6. 部分的な再ﾋﾞﾙﾄﾞ (half-width katakana count as kana)
      "6.6. \xC9\xF4\xCA\xAC\xC5\xAA\xA4\xCA\xBA\xC6\x8E\xCB\x8E\xDE\x8E\xD9\x8E\xC4\x8E\xDE\n",
  };
  for (const std::string& bytes : lines) {
    SCOPED_TRACE(bytes);
    // The fixture shows the fault: damaged UTF-8 by the tally.
    ASSERT_TRUE(testref::DamagedUtf8ByIcu(bytes));
    EXPECT_EQ(Detect(fake, bytes), (Detected{TextEncoding::EucJp, 0}));
  }
  // Damaged UTF-8 of accented Latin letters (ó in jelszó cut to its lead) also reads as
  // EUC-JP, as kanji: still refused, naming its line.
  const std::string damaged =
      "k\xC3\xB3"
      "dol\xC3\xA1si m\xC3\xB3"
      "dja \xC3\xA9s biztons\xC3\xA1gos, a kulcsok sz\xC3\xA1ma, "
      "\xC3\xA9rt\xC3\xA9ke, jelsz\xC3\xEF v\xC3\xA9letlen, m\xC3\xBAlik.\n";
  ASSERT_TRUE(testref::DamagedUtf8ByIcu(damaged));
  ASSERT_EQ(codec::ScanEucJp(damaged.data(), damaged.size()).status, codec::Scan::Ok);
  EXPECT_EQ(Detect(fake, damaged), (Detected{std::nullopt, 1}));
}

// The tally reads the head of the file only, but the line is that of the first bad byte
// wherever it is.
TEST(EncodingGuessTest, DamageFarIntoABigFileNamesItsLine) {
  FakePlatform fake;
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += kUtf8Lines;  // 40000 lines, 540000 non-ASCII bytes
  bytes += "\xE5\xA4";
  EXPECT_EQ(Detect(fake, bytes), (Detected{std::nullopt, 40001}));
  bytes[10000 * kUtf8Lines.size() + 17] = 'x';  // well past the tally's end: line 20002's lead
  ASSERT_EQ(codec::ScanCp932(bytes.data(), bytes.size()).status, codec::Scan::Ok);
  EXPECT_EQ(Detect(fake, bytes), (Detected{std::nullopt, 20002}));
}

// A file's tally is read in steps and stops once settled: mixes of Windows-31J and UTF-8 that
// also scan as Windows-31J, in either order, cut or not, of sizes about the steps and the
// read buffers, get the verdict (and the line) of ICU over the whole file.
TEST(EncodingGuessTest, DetectionOfMixesAgreesWithIcu) {
  FakePlatform fake;
  std::mt19937 rng(5);
  const std::string w31j[] = {"\x83\x41", "\x93\xFA", "\x82\xA0", "\x81\x40", "\xB1"};
  const std::string utf8[] = {"日", "本", "覰", "姼", "¥", "©"};
  const std::string cuts[] = {"", "\xE5\xA4", "\xC3"};
  const size_t sizes[] = {256, 512, 4032, 4096, 131008, 131072, 262144};
  int refused = 0, kept = 0;
  for (int round = 0; round < 600; ++round) {
    const bool crlf = rng() % 2;
    auto run = [&](const std::string* set, size_t n, size_t count) {
      std::string s;
      for (size_t i = 0; i < count; ++i) {
        s += set[rng() % n];
        if (rng() % 16 == 0) s += crlf ? "\r\n" : "\n";
      }
      return s;
    };
    const std::string w = run(w31j, std::size(w31j), rng() % 300);
    const std::string u = run(utf8, std::size(utf8), rng() % 600);
    std::string bytes = std::string(rng() % 300, 'a') + (rng() % 2 ? w + u : u + w);
    bytes += cuts[rng() % std::size(cuts)];
    const size_t size = sizes[rng() % std::size(sizes)] + rng() % 3 - 1;
    if (rng() % 2 && bytes.size() < size) bytes.insert(0, size - bytes.size(), 'x');
    if (codec::ScanUtf8(bytes.data(), bytes.size()).status == codec::Scan::Ok ||
        codec::ScanCp932(bytes.data(), bytes.size()).status != codec::Scan::Ok)
      continue;
    SCOPED_TRACE(round);
    Detected want{TextEncoding::Windows31J, 0};
    if (testref::DamagedUtf8ByIcu(bytes)) {
      // The line of ICU's first ill-formed sequence.
      const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
      const auto n = static_cast<int32_t>(bytes.size());
      int32_t bad = 0;
      for (int32_t i = 0; i < n; bad = i) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) break;
      }
      const char end = bytes.find('\r') != std::string::npos ? '\r' : '\n';
      want = {std::nullopt, 1 + std::count(bytes.begin(), bytes.begin() + bad, end)};
      ++refused;
    } else {
      ++kept;
    }
    ASSERT_EQ(Detect(fake, bytes), want);
  }
  EXPECT_GT(refused, 100);
  EXPECT_GT(kept, 100);
}

}  // namespace
}  // namespace quindarel
