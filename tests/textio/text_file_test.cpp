#include "textio/text_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "platform/fake_platform.h"
#include "platform/file_system.h"
#include "textio/encoding_cache.h"

namespace quindarel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class TextFileTest : public ::testing::Test {
 protected:
  std::vector<std::u16string> ReadAll(const std::filesystem::path& path) {
    TextFileReader r;
    r.Open(path);
    std::vector<std::u16string> lines;
    std::u16string line;
    while (!r.Eof()) {
      r.ReadLine(line);
      lines.push_back(line);
    }
    r.Close();
    return lines;
  }
  std::vector<std::string> RawLines(const std::filesystem::path& path) {
    TextFileReader r;
    r.Open(path);
    std::vector<std::string> lines;
    std::u16string line;
    while (!r.Eof()) {
      r.ReadLine(line);
      lines.emplace_back(r.LastLineBytes());
    }
    return lines;
  }
  std::string Write(TextEncoding e, const std::vector<std::u16string>& lines) {
    auto path = fake.Root() / "out.txt";
    TextFileWriter w;
    w.Open(path, e);
    for (const auto& l : lines) w.WriteLine(l);
    w.Close();
    return FakePlatform::ReadBytes(path);
  }
  FakePlatform fake;
};

struct LineCase {
  const char* bytes;
  std::vector<std::u16string> lines;
};

// A file with any CR ends its lines at CR LF or a lone CR, keeping a lone LF inside its
// line; a file without CR ends them at LF.
TEST_F(TextFileTest, SplitsLinesAtCrLfAndLoneCrOrAtLfWithoutCr) {
  const LineCase cases[] = {
      {"", {}},
      {"a", {u"a"}},
      {"a\r\n", {u"a"}},
      {"a\rb\r\n", {u"a", u"b"}},
      {"a\nb\r", {u"a\nb"}},
      {"\r\n\r\n", {u"", u""}},
      {"\r\r\n\r", {u"", u"", u""}},
      {"a\n\rb", {u"a\n", u"b"}},
      {"a\r\n\nb", {u"a", u"\nb"}},
      {"a\nb\n", {u"a", u"b"}},
      {"a\nb", {u"a", u"b"}},
      {"\n\n", {u"", u""}},
      {"a\n\nb\n", {u"a", u"", u"b"}},
  };
  for (const auto& c : cases) {
    auto path = fake.MakeFile("in.txt", c.bytes);
    EXPECT_THAT(ReadAll(path), ElementsAreArray(c.lines)) << "input: " << c.bytes;
  }
}

TEST_F(TextFileTest, DetectsEachEncoding) {
  const struct {
    std::string bytes;
    TextEncoding encoding;
  } cases[] = {
      {"", TextEncoding::Utf8},
      {"plain ASCII\r\n", TextEncoding::Utf8},
      {"\xE3\x81\x82\xE6\xBC\xA2\xF0\x9F\x98\x80", TextEncoding::Utf8},  // あ漢😀
      {"\xEF\xBB\xBF", TextEncoding::Utf8Bom},
      {"\xEF\xBB\xBF\xE3\x81\x82", TextEncoding::Utf8Bom},
      {std::string("\xFF\xFE\x42\x30", 4), TextEncoding::Utf16LE},
      {std::string("\xFE\xFF\x30\x42\xD8\x3D\xDE\x00", 8), TextEncoding::Utf16BE},
      {"\x82\xA0\x8A\xBF\xB1\x5C", TextEncoding::Windows31J},  // あ漢ｱ backslash
      {"\x87\x40\xED\x40\xFA\x40", TextEncoding::Windows31J},  // NEC and IBM extensions
      // カタカナの説明。: valid Windows-31J too, but half-width kana among level-2 kanji
      {"\xA5\xAB\xA5\xBF\xA5\xAB\xA5\xCA\xA4\xCE\xC0\xE2\xCC\xC0\xA1\xA3\n", TextEncoding::EucJp},
      {"\x8E\xB1\x8E\xB2 \xB4\xC1\xBB\xFA\xA4\xC7\xA4\xB9\n", TextEncoding::EucJp},  // ｱｲ 漢字です
      {"\x1B$B$3$s$K$A$O\x1B(B abc\n", TextEncoding::Iso2022Jp},
      {"\x1B(Jx\\y\x1B(B\n", TextEncoding::Iso2022Jp},
      {"\x1B[31mred\x1B[0m\n", TextEncoding::Utf8},  // colour escapes are no ISO-2022
  };
  for (const auto& c : cases) {
    auto path = fake.MakeFile("in.txt", c.bytes);
    EXPECT_EQ(DetectFileFormat(path).encoding, c.encoding) << c.bytes;
    TextFileReader r;
    r.Open(path);
    EXPECT_EQ(r.Encoding(), c.encoding) << c.bytes;
  }
}

TEST_F(TextFileTest, RefusesBytesNoEncodingReads) {
  const std::string cases[] = {
      "\x82",                                      // lead byte at the end
      "\x81\x20",                                  // lead byte without a trail byte
      "\xA0",                                      // unassigned single byte
      "\xEF\x40",                                  // unassigned pair
      "\xEF\xBB\xBF\x82\xA0",                      // BOM says UTF-8, the rest is not
      std::string("\xFF\xFE\x41", 3),              // odd length
      std::string("\xFF\xFE\x00\xDC", 4),          // lone low surrogate
      std::string("\xFE\xFF\xD8\x3D\x00\x41", 6),  // high surrogate without its pair
  };
  for (const auto& bytes : cases) {
    auto path = fake.MakeFile("bad.txt", bytes);
    try {
      TextFileReader r;
      r.Open(path);
      ADD_FAILURE() << "opened " << bytes;
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.kind(), PlatformError::Kind::Undecodable) << bytes;
      EXPECT_EQ(e.path(), path);
    }
  }
}

// Bytes that read as text in several encodings alike are refused with the readings named;
// ISO-2022 escapes of a kind not read here are refused, never read as ASCII.
TEST_F(TextFileTest, RefusesBytesThatDoNotTellTheirEncoding) {
  auto path = fake.MakeFile("two.txt", "\xB4\xC1\n");  // 漢 in EUC-JP, ｴﾁ in Windows-31J
  try {
    DetectFileFormat(path);
    ADD_FAILURE() << "detected";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::Undecodable);
    EXPECT_THAT(e.readings(), ::testing::Contains(TextEncoding::EucJp));
    EXPECT_THAT(e.readings(), ::testing::Contains(TextEncoding::Windows31J));
  }
  for (const char* bytes : {"a\x1B$(Dxx\x1B(B\n", "\x1B$Axx\x1B(B\n", "a\x1B$Bxx\x0E\n"}) {
    path = fake.MakeFile("other.txt", bytes);
    try {
      DetectFileFormat(path);
      ADD_FAILURE() << "detected " << bytes;
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.kind(), PlatformError::Kind::Undecodable) << bytes;
      EXPECT_TRUE(e.readings().empty()) << bytes;
    }
  }
}

// A file read as the encoding it is said to be in: its format, or the line of its first byte
// that is not text in it.
TEST_F(TextFileTest, ReadsAFileAsTheEncodingGiven) {
  auto path = fake.MakeFile("given.txt", "ok\r\n\xB4\xC1\r\n");
  EXPECT_EQ(ScanFileFormatAs(path, TextEncoding::EucJp),
            (TextFormat{TextEncoding::EucJp, LineEnds::CrLf}));
  EXPECT_EQ(ScanFileFormatAs(path, TextEncoding::Windows31J),
            (TextFormat{TextEncoding::Windows31J, LineEnds::CrLf}));
  try {
    ScanFileFormatAs(path, TextEncoding::Utf8);
    ADD_FAILURE() << "read as UTF-8";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::Undecodable);
    EXPECT_EQ(e.line(), 2);
  }
}

TEST_F(TextFileTest, DecodesEachEncodingWithoutTheBom) {
  const std::vector<std::u16string> lines = {u"あい漢字ｱｲ\\~", u"", u"abc😀"};
  const struct {
    std::string bytes;
    TextEncoding encoding;
    std::vector<std::u16string> lines;
  } cases[] = {
      {"\xE3\x81\x82\xE3\x81\x84\xE6\xBC\xA2\xE5\xAD\x97\xEF\xBD\xB1\xEF\xBD\xB2\\~\r\n\r\n"
       "abc\xF0\x9F\x98\x80",
       TextEncoding::Utf8, lines},
      {"\xEF\xBB\xBF"
       "\xE3\x81\x82\xE3\x81\x84\xE6\xBC\xA2\xE5\xAD\x97\xEF\xBD\xB1\xEF\xBD\xB2\\~\r\n\r\n"
       "abc\xF0\x9F\x98\x80\r\n",
       TextEncoding::Utf8Bom, lines},
      {std::string("\xFF\xFE\x42\x30\r\0\n\0\r\0a\0\r\0\n\0=\xD8\0\xDE", 20),
       TextEncoding::Utf16LE,
       {u"あ", u"", u"a", u"😀"}},
      {std::string("\xFE\xFF\x30\x42\0\r\0\n\0a\0\n\0\r", 14),
       TextEncoding::Utf16BE,
       {u"あ", u"a\n"}},
      {"\x82\xA0\x82\xA2\x8A\xBF\x8E\x9A\xB1\xB2\x5C\x7E\r\n\r\n\x81\x60\x87\x40\xED\x40\xFA\x40",
       TextEncoding::Windows31J,
       {u"あい漢字ｱｲ\\~", u"", u"～①纊ⅰ"}},
      // 0x0D bytes that are no CR: in 」 (U+300D) and U+0D0A.
      {std::string("\xFF\xFE\x0D\x30\x0A\x0D\r\0\n\0\x0D\x30", 12),
       TextEncoding::Utf16LE,
       {u"」\u0D0A", u"」"}},
      {std::string("\xFE\xFF\x30\x0D\x0D\x0A\0\r\x30\x0D", 10),
       TextEncoding::Utf16BE,
       {u"」\u0D0A", u"」"}},
      // Control codes stay themselves; the user-defined area is private use.
      {"\x82\xA0\x1A\x1C\x7F\xF0\x40", TextEncoding::Windows31J, {u"あ\x1A\x1C\x7F\uE000"}},
  };
  for (const auto& c : cases) {
    auto path = fake.MakeFile("in.txt", c.bytes);
    TextFileReader r;
    r.Open(path);
    EXPECT_EQ(r.Encoding(), c.encoding);
    EXPECT_THAT(ReadAll(path), ElementsAreArray(c.lines)) << c.bytes;
  }
}

TEST_F(TextFileTest, WritesEachEncodingWithBomAndCrLf) {
  const std::vector<std::u16string> lines = {u"aあ漢ｱ～①", u""};
  EXPECT_EQ(Write(TextEncoding::Utf8, lines),
            "a\xE3\x81\x82\xE6\xBC\xA2\xEF\xBD\xB1\xEF\xBD\x9E\xE2\x91\xA0\r\n\r\n");
  EXPECT_EQ(Write(TextEncoding::Utf8Bom, {u"a"}),
            "\xEF\xBB\xBF"
            "a\r\n");
  EXPECT_EQ(Write(TextEncoding::Utf16LE, {u"aあ😀"}),
            std::string("\xFF\xFE"
                        "a\0\x42\x30\x3D\xD8\x00\xDE\r\0\n\0",
                        14));
  EXPECT_EQ(Write(TextEncoding::Utf16BE, {u"aあ"}), std::string("\xFE\xFF\0a\x30\x42\0\r\0\n", 10));
  EXPECT_EQ(Write(TextEncoding::Windows31J, lines),
            "a\x82\xA0\x8A\xBF\xB1\x81\x60\x87\x40\r\n\r\n");
  EXPECT_EQ(Write(TextEncoding::Utf8, {}), "");
  EXPECT_EQ(Write(TextEncoding::Utf16LE, {}), "\xFF\xFE");
}

TEST_F(TextFileTest, Windows31JEncodesDuplicatesTheWayWindowsDoes) {
  // Characters with more than one byte pair: JIS row 2 before NEC row 13, NEC row 13 before
  // IBM, IBM before NEC-selected IBM.
  EXPECT_EQ(Write(TextEncoding::Windows31J, {u"\uFFE2∵≒Ⅰⅰ纊＇"}),
            "\x81\xCA\x81\xE6\x81\xE0\x87\x54\xFA\x40\xFA\x5C\xFA\x56\r\n");
}

TEST_F(TextFileTest, RoundTripsEveryWindows31JCharacter) {
  // Every decodable single byte and pair, written back from what it decodes to, gives the
  // bytes the encoder prefers for it; decoding those again gives the same text.
  std::string all;
  for (int b = 0x20; b < 0x7F; ++b) all += static_cast<char>(b);
  for (int b = 0xA1; b <= 0xDF; ++b) all += static_cast<char>(b);
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead >= 0xA0 && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char16_t unit[2];
      if (codec::DecodeCp932(pair, 2, unit) == 1) all.append(pair, 2);
    }
  }
  auto path = fake.MakeFile("all.txt", all);
  auto text = ReadAll(path);
  ASSERT_EQ(text.size(), 1u);
  std::string written = Write(TextEncoding::Windows31J, text);
  auto again = ReadAll(fake.MakeFile("again.txt", written));
  EXPECT_EQ(again, text);
  // About 9,600 characters (with the user-defined area).
  EXPECT_GT(text[0].size(), 9000u);
}

TEST_F(TextFileTest, RefusesCharactersTheEncodingCannotHoldWithoutWritingTheLine) {
  const struct {
    TextEncoding encoding;
    std::u16string line;
  } cases[] = {
      {TextEncoding::Windows31J, u"aゔb"},
      {TextEncoding::Windows31J, u"ヷ"},
      {TextEncoding::Windows31J, u"x😀"},
      {TextEncoding::Windows31J, u"¥"},
      {TextEncoding::Utf8, std::u16string(u"a") + char16_t(0xD800) + u"b"},
      {TextEncoding::Utf8, std::u16string(1, char16_t(0xDC00))},
      {TextEncoding::Utf16LE, std::u16string(u"a") + char16_t(0xD83D)},
      {TextEncoding::Utf16BE, std::u16string(1, char16_t(0xDE00)) + u"a"},
  };
  for (const auto& c : cases) {
    auto path = fake.Root() / "out.txt";
    TextFileWriter w;
    w.Open(path, c.encoding);
    w.WriteLine(u"ok");
    try {
      w.WriteLine(c.line);
      ADD_FAILURE() << "wrote an unencodable line";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.kind(), PlatformError::Kind::Unencodable);
      EXPECT_EQ(e.path(), path);
    }
    w.WriteLine(u"next");
    w.Close();
    auto lines = ReadAll(path);
    EXPECT_THAT(lines, ElementsAre(u"ok", u"next"));
  }
}

TEST_F(TextFileTest, RawLinesCopyAFileByteForByte) {
  const struct {
    std::string bytes;
    TextEncoding encoding;
  } cases[] = {
      {"\xEF\xBB\xBFone\r\n\xE3\x81\x82\r\nlone\nLF\r\n", TextEncoding::Utf8Bom},
      {"\x82\xA0\x5C\r\n\r\n\xB1\r\n", TextEncoding::Windows31J},
      {std::string("\xFF\xFE\x42\x30\r\0\n\0\n\0\r\0\n\0", 14), TextEncoding::Utf16LE},
      {std::string("\xFE\xFF\x30\x42\0\r\0\n", 8), TextEncoding::Utf16BE},
      {"\xA4\xA2\x8E\xB1\x8F\xB0\xA1\r\n\xB4\xC1\xBB\xFA\xA4\xC7\xA4\xB9\r\n", TextEncoding::EucJp},
      // The set runs over line ends; a redundant escape; Roman; the file ends in JIS X 0208.
      {"\x1B$B$3$s\r\n$K$A\x1B$B$O\x1B(B abc\r\n\x1B(Jx\\y\r\n\x1B$@$3\r\n",
       TextEncoding::Iso2022Jp},
  };
  for (const auto& c : cases) {
    auto in = fake.MakeFile("in.txt", c.bytes);
    auto out = fake.Root() / "copy.txt";
    TextFileReader r;
    r.Open(in);
    TextFileWriter w;
    w.Open(out, r.Encoding());
    std::u16string line;
    while (!r.Eof()) {
      r.ReadLine(line);
      w.WriteRawLine(r.LastLineBytes(), r.LastLineLead());
    }
    w.Close();
    EXPECT_EQ(FakePlatform::ReadBytes(out), c.bytes);
  }
  // Line 1's raw bytes leave the BOM out.
  auto path = fake.MakeFile("bom.txt",
                            "\xEF\xBB\xBF"
                            "abc\r\n");
  EXPECT_THAT(RawLines(path), ElementsAre("abc"));
}

TEST_F(TextFileTest, LinesAndCharactersCutByTheReadBuffer) {
  // The reader's buffer is 1 MiB: put a CR LF, a lone CR and a multi-byte character across
  // its end.
  constexpr size_t kBuf = size_t{1} << 20;
  const std::string crlfAcross = std::string(kBuf - 1, 'a') + "\r\nb";
  const std::string crAcross = std::string(kBuf - 1, 'a') + "\rb";
  const std::string charAcross = std::string(kBuf - 1, 'a') + "\xE3\x81\x82\r\n";
  const std::string cp932Across = "\x82\xA0" + std::string(kBuf - 3, 'a') + "\x82\xA2";
  EXPECT_THAT(ReadAll(fake.MakeFile("a.txt", crlfAcross)),
              ElementsAre(std::u16string(kBuf - 1, u'a'), u"b"));
  EXPECT_THAT(ReadAll(fake.MakeFile("b.txt", crAcross)),
              ElementsAre(std::u16string(kBuf - 1, u'a'), u"b"));
  EXPECT_THAT(ReadAll(fake.MakeFile("c.txt", charAcross)),
              ElementsAre(std::u16string(kBuf - 1, u'a') + u"あ"));
  EXPECT_THAT(ReadAll(fake.MakeFile("d.txt", cp932Across)),
              ElementsAre(std::u16string(u"あ").append(kBuf - 3, u'a').append(u"い")));
  // UTF-16: the CR unit ends the first buffer, its LF starts the next.
  std::string le("\xFF\xFE", 2);
  for (size_t i = 0; i < (kBuf - 2) / 2; ++i) le += std::string("x\0", 2);
  le += std::string("\r\0\n\0y\0", 6);
  EXPECT_THAT(ReadAll(fake.MakeFile("e.txt", le)),
              ElementsAre(std::u16string((kBuf - 2) / 2, u'x'), u"y"));
}

// Blocks of whole lines: together they are the file after its BOM, each but the last ends
// after a line end and never between a CR and its LF, a block stays as it was while the
// next is read, and reading lines one by one goes on where the blocks stopped.
TEST_F(TextFileTest, LineBlocksTileTheFileWithEveryLineWhole) {
  constexpr size_t kBuf = size_t{1} << 20;
  const struct {
    std::string bytes;
    size_t bom;
  } files[] = {
      {"\xEF\xBB\xBFone\r\n\xE3\x81\x82\r\rlone\nLF\r\n\r\nlast", 3},
      {"\x82\xA0\x5C\r\n\r\n\xB1\r\r\n\x83\x94\r", 0},
      {"\r\n\r\n\r\r", 0},
      {std::string(kBuf - 1, 'a') + "\r\nb\r\n" + std::string(3 * kBuf, 'c') + "\rd", 0},
  };
  for (const auto& f : files) {
    const auto path = fake.MakeFile("blocks.txt", f.bytes);
    const std::vector<std::u16string> lines = ReadAll(path);
    for (const size_t max : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{16}, kBuf}) {
      SCOPED_TRACE(::testing::Message()
                   << "file of " << f.bytes.size() << " bytes, blocks of " << max);
      TextFileReader r;
      r.Open(path);
      std::string joined;
      std::string_view before;
      std::string beforeCopy;
      for (std::string_view block; !(block = r.ReadLineBlock(max)).empty();) {
        EXPECT_EQ(before, beforeCopy) << "the block before changed while this one was read";
        if (!joined.empty()) {
          ASSERT_TRUE(joined.back() == '\r' || joined.back() == '\n');
          EXPECT_FALSE(joined.back() == '\r' && block.front() == '\n') << "CR LF cut in two";
        }
        joined += block;
        before = block;
        beforeCopy = std::string(block);
      }
      EXPECT_EQ(joined, f.bytes.substr(f.bom));
      EXPECT_TRUE(r.ReadLineBlock(max).empty());

      // One small block, then line by line.
      TextFileReader mixed;
      mixed.Open(path);
      const std::string_view first = mixed.ReadLineBlock(max);
      size_t done = 0;
      for (size_t at = 0; at < first.size(); ++done) {
        const size_t cr = first.find('\r', at);
        at = cr == first.npos ? first.size() : cr + 1 + (first.substr(cr + 1, 1) == "\n");
      }
      std::u16string line;
      for (size_t k = done; k < lines.size(); ++k) {
        ASSERT_FALSE(mixed.Eof());
        mixed.ReadLine(line);
        EXPECT_EQ(line, lines[k]);
      }
      EXPECT_TRUE(mixed.Eof());
    }
  }
}

// The per-line decoding behind line blocks: a check only where none was made before, bad
// bytes refused either way, and a scratch buffer that never shrinks.
TEST_F(TextFileTest, DecodesLinesIntoScratchCheckingWhatWasNotChecked) {
  const std::string utf8 = "ab\xE3\x81\x82\r\nc\xFF\xE3\x81\x84";
  const size_t valid = codec::CheckedLength(TextEncoding::Utf8, utf8);
  EXPECT_EQ(valid, 8u) << "stops at the first byte that is no character";
  EXPECT_EQ(codec::CheckedLength(TextEncoding::Windows31J, "\x82\xA0"), 0u);

  std::string padded = utf8 + std::string(codec::kLineBlockPadding, '\0');
  const std::string_view bytes(padded.data(), utf8.size());
  std::u16string scratch;
  auto first = codec::DecodeLine(TextEncoding::Utf8, bytes.substr(0, 5), true, scratch);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, u"abあ");
  const size_t grown = scratch.size();
  EXPECT_FALSE(codec::DecodeLine(TextEncoding::Utf8, bytes.substr(7), false, scratch));
  auto last = codec::DecodeLine(TextEncoding::Utf8, bytes.substr(9), false, scratch);
  ASSERT_TRUE(last);
  EXPECT_EQ(*last, u"い");
  EXPECT_GE(scratch.size(), grown);

  const std::string cp932 =
      std::string("\x82\xA0\x81") + std::string(codec::kLineBlockPadding, '\0');
  EXPECT_EQ(codec::DecodeLine(TextEncoding::Windows31J, std::string_view(cp932).substr(0, 2), false,
                              scratch),
            std::optional<std::u16string_view>(u"あ"));
  EXPECT_FALSE(codec::DecodeLine(TextEncoding::Windows31J, std::string_view(cp932).substr(0, 3),
                                 false, scratch))
      << "a lead byte without its trail byte";
}

TEST_F(TextFileTest, ReadsAndWritesATenMegabyteLine) {
  std::string big;
  for (int i = 0; i < 1'000'000; ++i) big += "0123456\xE3\x81\x82";  // 10 bytes
  auto path = fake.MakeFile("big.txt", big + "\r\nend");
  TextFileReader r;
  r.Open(path);
  std::u16string line;
  r.ReadLine(line);
  EXPECT_EQ(line.size(), 8'000'000u);
  EXPECT_EQ(line.substr(0, 9), u"0123456あ0");
  EXPECT_EQ(r.LastLineBytes(), big);
  r.ReadLine(line);
  EXPECT_EQ(line, u"end");
  EXPECT_TRUE(r.Eof());

  auto out = fake.Root() / "out.txt";
  TextFileWriter w;
  w.Open(out, TextEncoding::Utf8);
  w.WriteLine(std::u16string(10'000'000, u'あ'));
  w.Close();
  EXPECT_EQ(std::filesystem::file_size(out), 30'000'002u);
}

// The UTF-8 check of a file in another encoding stops at its first bad byte, but the CRs of
// the bytes after it still decide how its lines end: a legacy file bigger than a buffer whose
// only CR is in its last line ends its lines at CR.
TEST_F(TextFileTest, ALegacyFileEndsItsLinesAtACrFarBehindItsFirstNonUtf8Byte) {
  const struct {
    TextEncoding encoding;
    std::string sentence;  // 日本語の文章です。漢字とかなの混じった普通の文です。
  } cases[] = {
      {TextEncoding::Windows31J,
       "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x95\xb6\x8f\xcd\x82\xc5\x82\xb7\x81\x42\x8a\xbf\x8e\x9a"
       "\x82\xc6\x82\xa9\x82\xc8\x82\xcc\x8d\xac\x82\xb6\x82\xc1\x82\xbd\x95\x81\x92\xca\x82\xcc"
       "\x95\xb6\x82\xc5\x82\xb7\x81\x42"},
      {TextEncoding::EucJp,
       "\xc6\xfc\xcb\xdc\xb8\xec\xa4\xce\xca\xb8\xbe\xcf\xa4\xc7\xa4\xb9\xa1\xa3\xb4\xc1\xbb\xfa"
       "\xa4\xc8\xa4\xab\xa4\xca\xa4\xce\xba\xae\xa4\xb8\xa4\xc3\xa4\xbf\xc9\xe1\xc4\xcc\xa4\xce"
       "\xca\xb8\xa4\xc7\xa4\xb9\xa1\xa3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.encoding));
    std::string bytes;
    while (bytes.size() < (std::size_t{3} << 19)) bytes += c.sentence + "\n";  // 1.5 MB
    const std::size_t lfLine = bytes.size();
    bytes += c.sentence + "\r\n";
    const auto path = fake.MakeFile("far.txt", bytes);
    const TextFormat expected{c.encoding, LineEnds::CrLf};
    EXPECT_EQ(ScanFileFormat(path), expected);
    TextFileReader r;
    r.Open(path);
    EXPECT_EQ(r.Ends(), LineEnds::CrLf);
    std::u16string line;
    r.ReadLine(line);
    EXPECT_EQ(r.LastLineBytes().size(), lfLine + c.sentence.size()) << "the LFs stay in the line";
    EXPECT_TRUE(r.Eof());
    r.Close();
  }
}

TEST_F(TextFileTest, ARememberedEncodingNeverOutlivesAChange) {
  // Detection is remembered for a file left alone for a moment, and for a fresh copy of it;
  // any change to either is seen.
  auto path = fake.MakeFile("memo.txt", "abcd\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(DetectFileFormat(path).encoding, TextEncoding::Utf8);
  auto copy = fake.Root() / "memo.bak";
  RememberFormatOfCopy(copy, CopyWholeFile(path, copy));
  EXPECT_EQ(DetectFileFormat(copy).encoding, TextEncoding::Utf8);

  fake.MakeFile("memo.txt", "\x82\xA0\x82\xA2\r\n");  // the same size
  EXPECT_EQ(DetectFileFormat(path).encoding, TextEncoding::Windows31J);
  TextFileWriter w;
  w.Open(copy, TextEncoding::Utf16LE);
  w.WriteLine(u"ab");
  w.Close();
  TextFileReader r;
  r.Open(copy);
  EXPECT_EQ(r.Encoding(), TextEncoding::Utf16LE);
}

TEST_F(TextFileTest, ReportsFileErrorsWithKindAndPath) {
  auto missing = fake.Root() / "none.txt";
  auto expectKind = [](auto&& op, PlatformError::Kind kind, const std::filesystem::path& p) {
    try {
      op();
      ADD_FAILURE() << "no error for " << p;
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.kind(), kind) << e.what();
      EXPECT_EQ(e.path(), p);
    }
  };
  TextFileReader r;
  TextFileWriter w;
  expectKind([&] { r.Open(missing); }, PlatformError::Kind::NotFound, missing);
  expectKind([&] { DetectFileFormat(missing).encoding; }, PlatformError::Kind::NotFound, missing);
  expectKind([&] { r.Open(fake.Root()); }, PlatformError::Kind::Io, fake.Root());
  auto inMissingFolder = fake.Root() / "no" / "out.txt";
  expectKind([&] { w.Open(inMissingFolder, TextEncoding::Utf8); }, PlatformError::Kind::NotFound,
             inMissingFolder);
  expectKind([&] { w.Open(fake.Root(), TextEncoding::Utf8); }, PlatformError::Kind::Io,
             fake.Root());

  auto empty = fake.MakeFile("empty.txt", "");
  r.Open(empty);
  EXPECT_TRUE(r.Eof());
  std::u16string line;
  expectKind([&] { r.ReadLine(line); }, PlatformError::Kind::Io, empty);
}

TEST_F(TextFileTest, CloseReportsDataTheDiskDidNotTake) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TextFileWriter w;
  w.Open("/dev/full", TextEncoding::Utf8);
  w.WriteLine(u"lost");
  try {
    w.Close();
    ADD_FAILURE() << "Close reported success";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::DiskFull);
  }
  EXPECT_FALSE(w.IsOpen());

  // Once a buffered write has failed, every later write and the Close fail too.
  w.Open("/dev/full", TextEncoding::Utf8);
  std::u16string big(1 << 18, u'x');
  int written = 0;
  try {
    for (; written < 100; ++written) w.WriteLine(big);
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::DiskFull);
  }
  EXPECT_LT(written, 100);
  EXPECT_THROW(w.WriteLine(u"more"), PlatformError);
  EXPECT_THROW(w.Close(), PlatformError);
}

}  // namespace
}  // namespace quindarel
