// Files big enough to be cut into several blocks, each converted by several threads: the
// result must be what converting one line at a time gives, byte for byte, and a failure deep
// inside must name its own line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/char_convert.h"
#include "engine/file_convert.h"
#include "engine/line_rewrite.h"
#include "engine/text_convert.h"
#include "file_convert_fixture.h"
#include "line_oracle.h"
#include "platform/byte_digest.h"
#include "platform/fake_platform.h"
#include "textio/text_file.h"

namespace quindarel {
namespace {

using fctest::BytePathFrom;
using fctest::Bytes;
using fctest::ExpectNothingLost;
using fctest::LastMessage;
using fctest::Says;
using fctest::ScratchDir;
using fctest::Utf8;
using fctest::With;

std::u16string Decode(TextEncoding e, std::string_view bytes) {
  std::string padded(bytes);
  padded.resize(bytes.size() + codec::kLineBlockPadding);
  std::u16string scratch;
  const auto text =
      codec::DecodeLine(e, std::string_view(padded).substr(0, bytes.size()), false, scratch);
  EXPECT_TRUE(text.has_value());
  return text ? std::u16string(*text) : std::u16string();
}

std::string Encode(TextEncoding e, std::u16string_view text) {
  std::string out(text.size() * codec::kMaxBytesPerUnit, '\0');
  const auto n = codec::EncodeLine(e, text, out.data());
  EXPECT_GE(n, 0) << Utf8(text);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// About `bytes` of lines built from pieces every conversion has something to do with, with
// every line end the reader knows (CR LF, a lone CR, a lone LF inside a line; or LF alone),
// blank and empty lines, and a last line without an end. Everything fits Windows-31J.
std::string MixedText(std::size_t bytes, LineEnds ends = LineEnds::CrLf) {
  static const char* const pieces[] = {
      "abc ",
      "Hello",
      "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86",  // あいう
      "\xE3\x82\xAB\xE3\x82\xBF",              // カタ
      "\xEF\xBD\xB6\xEF\xBE\x9E",              // ｶﾞ
      "\xEF\xBC\xA1\xEF\xBC\xA2",              // ＡＢ
      "\xE3\x80\x80",                          // ideographic space
      "\t",
      "  ",
      "\xE6\xBC\xA2\xE5\xAD\x97",  // 漢字
      "x\ny",
      "\xE3\x83\xBC",  // ー
  };
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  std::string text;
  while (text.size() < bytes) {
    const std::uint32_t shape = next(20);
    if (shape == 0) {
      text += "   ";          // blanks only
    } else if (shape != 1) {  // shape 1: an empty line
      for (std::uint32_t k = 1 + next(12); k > 0; --k) text += pieces[next(std::size(pieces))];
    }
    text += ends == LineEnds::Lf ? "\n" : next(25) == 0 ? "\r" : "\r\n";
  }
  text += "\xE3\x81\x8A\xE3\x82\x8F\xE3\x82\x8A";  // おわり, with no line end
  return text;
}

// The file as converting one line at a time makes it: LineConvert, the plain composition of
// the engine's routines, for each line; blank lines left out under BlankLineDel; a line that
// comes out as it went in keeps its bytes.
std::string LineByLine(TextEncoding e, std::string_view file, const ConvSettings& s,
                       LineEnds ends = LineEnds::CrLf) {
  const bool lf = ends == LineEnds::Lf;
  std::string out;
  for (std::size_t at = 0; at < file.size();) {
    std::size_t end = file.find(lf ? '\n' : '\r', at);
    std::size_t next = end == file.npos ? file.size() : end + 1;
    if (end == file.npos) end = file.size();
    if (!lf && next < file.size() && file[next] == '\n') ++next;
    const std::string_view raw = file.substr(at, end - at);
    at = next;
    const std::u16string line = Decode(e, raw);
    if (s.spaceConv == SpaceConv::BlankLineDel) {
      const std::u16string chars = IsMapping(s.charConv) ? CharConvert(line, s.charConv) : line;
      if (TrimBlanks(chars, true, true).empty()) continue;
    }
    const std::u16string converted = LineConvert(line, s);
    out += converted == line ? std::string(raw) : Encode(e, converted);
    out += lf ? "\n" : "\r\n";
  }
  return out;
}

TEST(BlockRewrite, BigFilesComeOutAsLineByLineConversionMakesThem) {
  const struct {
    const char* name;
    ConvSettings set;
    bool lfToo;  // also in a file whose lines end at LF
  } choices[] = {
      {"ToKatakana", With(CharConv::ToKatakana), true},
      {"ToNarrow, TrimBoth", With(CharConv::ToNarrow, SpaceConv::TrimBoth), false},
      {"ToWide, LineHead", With(CharConv::ToWide, SpaceConv::AsIs, AffixPos::LineHead), false},
      {"ToUpper, BlankLineDel", With(CharConv::ToUpper, SpaceConv::BlankLineDel), true},
      {"SpaceToTab, LineEnd, tabs to 3 spaces",
       With(CharConv::AsIs, SpaceConv::SpaceToTab, AffixPos::LineEnd, u"<", TabConv::TabToSpace,
            u"3"),
       false},
  };
  for (const LineEnds ends : {LineEnds::CrLf, LineEnds::Lf})
    for (const TextEncoding e : {TextEncoding::Utf8, TextEncoding::Windows31J}) {
      const std::string utf8 = MixedText(std::size_t{5} << 20, ends);  // three blocks
      const std::string before =
          e == TextEncoding::Utf8 ? utf8 : Encode(e, Decode(TextEncoding::Utf8, utf8));
      for (const auto& c : choices) {
        if (ends == LineEnds::Lf && !c.lfToo) continue;
        SCOPED_TRACE(::testing::Message()
                     << c.name << (e == TextEncoding::Utf8 ? " in UTF-8" : " in Windows-31J")
                     << (ends == LineEnds::Lf ? ", LF" : ", CR LF"));
        ScratchDir dir;
        FakePlatform fake;
        const auto file = dir.Make("big.txt", before);
        ASSERT_TRUE(FileConvert(fake, file.u16string(), c.set)) << Utf8(LastMessage(fake));
        EXPECT_TRUE(fake.messages.empty());
        const std::string want = LineByLine(e, before, c.set, ends);
        const std::string got = Bytes(file);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "first difference at byte "
                                 << std::mismatch(got.begin(), got.end(), want.begin()).first -
                                        got.begin();
        ExpectNothingLost(fake, true, file, before);
      }
    }
}

// The byte path's tables outlive a rewrite, for the next files of a run: a file under other
// choices, another encoding, another affix or tab width must not be given the tables made for
// the one before; a file that passes the point where they are made switches to them between
// two blocks.
TEST(BlockRewrite, TablesKeptBetweenFilesServeOnlyTheirOwnChoicesAndEncoding) {
  const std::string utf8 = MixedText(std::size_t{48} << 10);
  const std::string sjis = Encode(TextEncoding::Windows31J, Decode(TextEncoding::Utf8, utf8));
  const auto tabs = [](std::u16string width) {
    return With(CharConv::ToWide, SpaceConv::AsIs, AffixPos::None, u"", TabConv::TabToSpace,
                std::move(width));
  };
  const struct {
    const char* name;
    TextEncoding e;
    ConvSettings set;
  } files[] = {
      {"UTF-8 ToKatakana", TextEncoding::Utf8, With(CharConv::ToKatakana)},
      {"UTF-8 ToHiragana", TextEncoding::Utf8, With(CharConv::ToHiragana)},
      {"Windows-31J ToKatakana", TextEncoding::Windows31J, With(CharConv::ToKatakana)},
      {"UTF-8 ToKatakana, line head A", TextEncoding::Utf8,
       With(CharConv::ToKatakana, SpaceConv::AsIs, AffixPos::LineHead, u"A")},
      {"UTF-8 ToKatakana, line head B", TextEncoding::Utf8,
       With(CharConv::ToKatakana, SpaceConv::AsIs, AffixPos::LineHead, u"B")},
      {"UTF-8 ToKatakana, line end B", TextEncoding::Utf8,
       With(CharConv::ToKatakana, SpaceConv::AsIs, AffixPos::LineEnd, u"B")},
      {"UTF-8 ToWide, tabs to 2", TextEncoding::Utf8, tabs(u"2")},
      {"UTF-8 ToWide, tabs to 5", TextEncoding::Utf8, tabs(u"5")},
      {"UTF-8 ToKatakana, wide spaces", TextEncoding::Utf8,
       With(CharConv::ToKatakana, SpaceConv::NarrowToWide)},
      {"UTF-8 ToKatakana again", TextEncoding::Utf8, With(CharConv::ToKatakana)},
  };
  const auto expectLineByLine = [](TextEncoding e, const std::string& before,
                                   const ConvSettings& set) {
    ScratchDir dir;
    FakePlatform fake;
    const auto file = dir.Make("kept.txt", before);
    ASSERT_TRUE(FileConvert(fake, file.u16string(), set)) << Utf8(LastMessage(fake));
    const std::string want = LineByLine(e, before, set);
    const std::string got = Bytes(file);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at byte "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first -
                                    got.begin();
  };
  {
    const BytePathFrom atOnce(0);
    for (int round = 0; round < 2; ++round) {
      for (const auto& f : files) {
        SCOPED_TRACE(::testing::Message() << f.name << ", round " << round);
        expectLineByLine(f.e, f.e == TextEncoding::Utf8 ? utf8 : sjis, f.set);
      }
    }
  }
  // Made after the first block of a file of three, and used from the next block on.
  const BytePathFrom partWay(std::size_t{3} << 20);
  const std::string big = MixedText(std::size_t{5} << 20);
  SCOPED_TRACE("tables made part-way through a file");
  expectLineByLine(TextEncoding::Utf8, big,
                   With(CharConv::ToNarrow, SpaceConv::AsIs, AffixPos::LineEnd, u"ガ"));
}

// Lines whose output is many times their input, or that are mostly dropped, make a block stop
// early and go on with the rest: the file must still come out line for line.
TEST(BlockRewrite, LinesThatGrowOrVanishInBulkComeOutAsLineByLine) {
  // Growth of 3 and more: beyond what a piece holds when the blocks are not cut shorter.
  std::string growing(std::size_t{1} << 20, '\n');  // empty lines, then ordinary ones
  growing += MixedText(std::size_t{2} << 20, LineEnds::Lf);
  growing += std::string(std::size_t{1} << 20, '\n');
  std::string emptyCrLf;
  for (int n = 0; n < 600000; ++n) emptyCrLf += "\r\n";
  std::string halfBlank;
  for (int n = 0; n < 600000; ++n) halfBlank += n % 3 == 0 ? "x\r\n" : "  \r\n";
  const struct {
    const char* name;
    std::string text;
    ConvSettings set;
    LineEnds ends;
  } cases[] = {
      {"empty LF lines with an affix, mixed lines, empty lines", growing,
       With(CharConv::ToKatakana, SpaceConv::AsIs, AffixPos::LineHead, u"\u3042> "), LineEnds::Lf},
      {"empty CR LF lines, short affix", emptyCrLf,
       With(CharConv::AsIs, SpaceConv::AsIs, AffixPos::LineHead, u"123456789012345"),
       LineEnds::CrLf},
      {"two blank lines in three dropped", halfBlank, With(CharConv::AsIs, SpaceConv::BlankLineDel),
       LineEnds::CrLf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePlatform fake;
    const auto file = dir.Make("grow.txt", c.text);
    ASSERT_TRUE(FileConvert(fake, file.u16string(), c.set)) << Utf8(LastMessage(fake));
    const std::string want = LineByLine(TextEncoding::Utf8, c.text, c.set, c.ends);
    const std::string got = Bytes(file);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "first difference at byte "
                             << std::mismatch(got.begin(), got.end(), want.begin()).first -
                                    got.begin();
  }
}

// With most lines dropped, the output line a write fails at is far from its line read.
TEST(BlockRewrite, WriteFailureAfterDroppedLinesNamesTheLineRead) {
  std::string text;
  for (int n = 1; n <= 900000; ++n) text += n % 3 == 0 ? "x\r\n" : "\r\n";
  ScratchDir dir;
  FakePlatform fake;
  const auto file = dir.Make("blank.txt", text);
  fake.FailWriteAfterLines(250000);  // output line 250001 is line 750003 of the file
  EXPECT_FALSE(FileConvert(fake, file.u16string(), With(CharConv::AsIs, SpaceConv::BlankLineDel)));
  const std::u16string said = LastMessage(fake);
  EXPECT_TRUE(Says(said, u"を書き込めませんでした（750003行目）。")) << Utf8(said);
  ExpectNothingLost(fake, false, file, text);
}

// Lines of one kana each, so line n is easy to find and to spoil.
std::string NumberedLines(int count, int spoilt, std::string_view spoiler) {
  std::string text;
  for (int n = 1; n <= count; ++n) {
    text += n == spoilt ? std::string(spoiler) : std::string("\x82\xA9 line");  // か line
    text += "\r\n";
  }
  return text;
}

TEST(BlockRewrite, FailureDeepInABigFileNamesItsLineAndPutsTheFileBack) {
  constexpr int kLines = 300000;  // 3 MB: two blocks, each shared by the threads
  const struct {
    const char* name;
    int spoilt;  // a line that holds ヴ (which keeps its form), or none
    std::function<void(FakePlatform&)> inject;
    std::u16string said;
  } cases[] = {
      {"disk full", 0, [](FakePlatform& f) { f.FailWriteAfterLines(250000); },
       u"ディスクがいっぱいのため、ファイル"},
      {"disk full, its line", 0, [](FakePlatform& f) { f.FailWriteAfterLines(250000); },
       u"を書き込めませんでした（250001行目）。"},
      {"read fails", 0, [](FakePlatform& f) { f.FailAt(FakePlatform::Op::Read, 123456); },
       u"の内容を読み込めませんでした（123456行目）。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePlatform fake;
    const std::string before = NumberedLines(kLines, c.spoilt, "\x83\x94");
    const auto file = dir.Make("big.txt", before);
    if (c.inject) c.inject(fake);
    EXPECT_FALSE(FileConvert(fake, file.u16string(), With(CharConv::ToHiragana)));
    const std::u16string said = LastMessage(fake);
    EXPECT_TRUE(Says(said, c.said)) << Utf8(said);
    EXPECT_TRUE(Says(said, u"ファイルは元のままです。")) << Utf8(said);
    ExpectNothingLost(fake, false, file, before);
  }
}

// A big file's blocks are written by a thread of their own and digested, and placed for the
// kernel's copy, by the thread that converts them: the digest is still that of every byte the
// file holds, a byte order mark first, whatever the offsets the pieces land at.
TEST(BlockRewrite, TheDigestOfABigFileIsThatOfWhatItHolds) {
  const std::string utf8 = MixedText(std::size_t{3} << 20);
  for (const TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf8Bom}) {
    for (const CharConv kind : {CharConv::ToKatakana, CharConv::ToNarrow, CharConv::AsIs}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(e) << " " << static_cast<int>(kind));
      ScratchDir dir;
      const auto in = dir.Make("in.txt", utf8);
      const auto outPath = dir.Root() / "out.txt";
      TextFileReader reader;
      reader.Open(in, TextFormat{TextEncoding::Utf8, LineEnds::CrLf});
      TextFileWriter writer;
      writer.Open(outPath, e, LineEnds::CrLf);
      RewriteStep step = RewriteStep::Read;
      std::int64_t lineNo = 0;
      RewriteLines(With(kind), 0, reader, writer, step, lineNo, nullptr, nullptr);
      writer.Close();
      reader.Close();
      const std::string bytes = Bytes(outPath);
      ASSERT_GT(bytes.size(), std::size_t{1} << 20);
      EXPECT_EQ(bytes.substr(0, 3) == "\xEF\xBB\xBF", e == TextEncoding::Utf8Bom);
      ASSERT_TRUE(writer.Digest());
      EXPECT_EQ(*writer.Digest(), PlainDigestOf(bytes));
    }
  }
}

}  // namespace
}  // namespace quindarel
