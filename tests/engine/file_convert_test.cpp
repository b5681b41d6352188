/*
 * Runs whole-file conversions on scratch folders through a fake platform and compares the bytes of
 * the file and its backup, the messages and the progress counters with what is expected. Most
 * cases sit in tables of bytes before, settings and bytes after, which loops feed to FileConvert;
 * one test takes LineConvert as the measure and walks through combinations of settings. The
 * conversion loops make a new fake and folder for each case, since a backup left by one case would
 * bring up the replace prompt in the next. Answers to prompts and hooks that act during a run have
 * to be set on the fake before FileConvert is called.
 */
#include "engine/file_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "engine/run_control.h"
#include "file_convert_fixture.h"
#include "line_oracle.h"
#include "platform/fake_platform.h"

namespace quindarel {
namespace {

using fctest::Bytes;
using fctest::ExpectNothingLost;
using fctest::ScratchDir;
using fctest::Utf8;
using fctest::With;

constexpr std::u16string_view kSameName =
    u"加工するファイル名が、バックアップするファイル名と同じです。\r"
    u"加工したいファイルの名前（拡張子）を変えてから実行してください。";
constexpr std::u16string_view kStopped = u"処理を中断しました。";

// Built for each use, since the path lies in a scratch folder known only at run time. Comparing
// the whole text also proves that the prompt names the right backup.
std::u16string ReplacePrompt(const std::filesystem::path& backup) {
  return u"バックアップしようとしているファイルと同じ名前のファイル[" + backup.u16string() +
         u"]があります。\r内容を置き換えてもよろしいですか？";
}

TEST(BackupNameMake, CutsAtTheFirstDotOfTheFilesOwnName) {
  // The first dot of the last path part counts, so archive.tar.gz gives archive.bak. Dots in
  // folder names do not count, and neither does a leading dot: .bashrc gives .bashrc.bak, but
  // .notes.txt gives .notes.bak. memo.bak maps to itself, the case that
  // BackupNameOfTheFileItselfIsRefused covers.
  const struct {
    std::u16string_view path, backup;
  } cases[] = {
      {u"/data/memo.txt", u"/data/memo.bak"},
      {u"/data/README", u"/data/README.bak"},
      {u"/data/archive.tar.gz", u"/data/archive.bak"},
      {u"/data/memo.", u"/data/memo.bak"},
      {u"/data/notes.old/memo.txt", u"/data/notes.old/memo.bak"},
      {u"/data/x.bak/memo", u"/data/x.bak/memo.bak"},
      {u"/home/u/.config/app/settings.ini", u"/home/u/.config/app/settings.bak"},
      {u"/media/usb.stick/README", u"/media/usb.stick/README.bak"},
      {u"/home/u/.bashrc", u"/home/u/.bashrc.bak"},
      {u"/home/u/.notes.txt", u"/home/u/.notes.bak"},
      {u"memo.txt", u"memo.bak"},
      {u".bashrc", u".bashrc.bak"},
      {u"/data/memo.bak", u"/data/memo.bak"},
      {u"/data/メモ．txt", u"/data/メモ．txt.bak"},  // the full-width stop is no dot
      {u"", u".bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupNameMake(c.path), c.backup) << Utf8(c.path);
}

// One fixture per case: the bytes of the file before, the settings, the bytes after. The
// backup must then hold the bytes before.
struct FileCase {
  const char* name;
  // Also what the backup must hold after the run.
  std::string before;
  ConvSettings settings;
  std::string after;
};

std::vector<FileCase> FileCases() {
  // Even with nothing chosen, line ends are rewritten: "a\rb\r\n" becomes "a\r\nb\r\n", and a last
  // line without an end gets one.
  const auto asIs = ConvSettings{};
  // No affix text is passed; the expected bytes show that With then supplies "> ".
  const auto head = With(CharConv::AsIs, SpaceConv::AsIs, AffixPos::LineHead);
  // The width is passed as text, as the settings hold it. With SpaceToTab the space stage runs
  // first: "a b" becomes "a\tb", and width 2 then makes it "a  b".
  const auto tabs = [](std::u16string w, SpaceConv s = SpaceConv::AsIs) {
    return With(CharConv::AsIs, s, AffixPos::None, u"", TabConv::TabToSpace, std::move(w));
  };
  // LF ends lines only in a file without any CR: "a\nb\n" is two lines, but the single CR in
  // "a\nb\r" turns the LF into content and makes CR LF the written line end. Inputs holding NUL
  // bytes need an explicit length. Some literals are split after a hex escape because a following
  // letter such as "a" would otherwise be read as part of it.
  return {
      {"empty file", "", asIs, ""},
      {"last line without end", "a\r\nb", asIs, "a\r\nb\r\n"},
      {"lone CR ends a line", "a\rb\r\n", asIs, "a\r\nb\r\n"},
      {"lone LF stays inside its line", "a\nb\r\n", head, "> a\nb\r\n"},
      {"without CR, lines end at LF", "a\nb\n", head, "> a\n> b\n"},
      {"without CR, the last line gets an LF", "a\nb", head, "> a\n> b\n"},
      {"one CR makes a CR LF file", "a\nb\r", head, "> a\nb\r\n"},
      {"without CR, blank lines left out", "a\n \n\nb\n",
       With(CharConv::AsIs, SpaceConv::BlankLineDel), "a\nb\n"},
      {"without CR, tags spanning lines", "a<b\nc>d\n", With(CharConv::TagDel), "ad\n"},
      {"without CR, Windows-31J", "\x82\xA9\n\x8A\xBF\n", With(CharConv::ToKatakana),
       "\x83\x4A\n\x8A\xBF\n"},
      {"empty line gets the affix alone", "\r\nx\r\n", head, "> \r\n> x\r\n"},
      {"NUL bytes pass", std::string("a\0b\r\n", 5), With(CharConv::ToUpper),
       std::string("A\0B\r\n", 5)},
      {"trims keep the number of lines", " a \r\n   \r\n",
       With(CharConv::AsIs, SpaceConv::TrimBoth), "a\r\n\r\n"},
      {"trim left, then right", "  a  \r\n", With(CharConv::AsIs, SpaceConv::TrimLeft), "a  \r\n"},
      {"spaces to tabs, tabs to two spaces", "a b\r\n", tabs(u"2", SpaceConv::SpaceToTab),
       "a  b\r\n"},
      {"tab width 3", "a\tb\r\n", tabs(u"3"), "a   b\r\n"},
      {"tab width 0 deletes tabs", "a\tb\r\n", tabs(u"0"), "ab\r\n"},
      {"affix tab expanded too", "x\r\n",
       With(CharConv::AsIs, SpaceConv::AsIs, AffixPos::LineHead, u"\t", TabConv::TabToSpace, u"2"),
       "  x\r\n"},
      {"line end affix on every line", "a\r\n\r\nb",
       With(CharConv::AsIs, SpaceConv::AsIs, AffixPos::LineEnd, u";"), "a;\r\n;\r\nb;\r\n"},
      {"blank lines left out, kept lines trimmed", " a \r\n  \r\n\r\nb\r\n\t\r\n  ",
       With(CharConv::AsIs, SpaceConv::BlankLineDel), "a\r\nb\r\n\t\r\n"},
      {"blank line deletion sees the character stage", "\xE3\x80\x80\r\nx\r\n",
       With(CharConv::ToNarrow, SpaceConv::BlankLineDel), "x\r\n"},
      {"blank lines get no affix", "a\r\n \r\n",
       With(CharConv::AsIs, SpaceConv::BlankLineDel, AffixPos::LineHead), "> a\r\n"},
      {"tag spanning lines takes the line end", "a<b\r\nc>d\r\ne<f>g\r\n", With(CharConv::TagDel),
       "ad\r\neg\r\n"},
      {"tag over several lines", "1<\r\n2\r\n3>4\r\n5\r\n", With(CharConv::TagDel), "14\r\n5\r\n"},
      {"file ending inside a tag ends the line", "x\r\na<b", With(CharConv::TagDel), "x\r\na\r\n"},
      {"file ending inside a tag with nothing written", "x\r\n<b\r\nc", With(CharConv::TagDel),
       "x\r\n"},
      {"a line holding only a tag stays as an empty line", "<p>\r\nz\r\n", With(CharConv::TagDel),
       "\r\nz\r\n"},
      {"tag deletion before the trim", "<p>  a\r\n", With(CharConv::TagDel, SpaceConv::TrimLeft),
       "a\r\n"},
      {"tags and blank-line deletion", "<p>\r\n<b>x</b>\r\n",
       With(CharConv::TagDel, SpaceConv::BlankLineDel), "x\r\n"},
      {"hiragana to katakana, UTF-8", "ab\xE3\x81\x8B\r\n", With(CharConv::ToKatakana),
       "ab\xE3\x82\xAB\r\n"},
      {"UTF-8 BOM kept at the start only", "\xEF\xBB\xBFx\r\ny", head,
       "\xEF\xBB\xBF> x\r\n> y\r\n"},
      {"UTF-16LE with BOM",
       std::string("\xFF\xFE"
                   "a\0\x4B\x30\r\0",
                   8),
       With(CharConv::ToKatakana),
       std::string("\xFF\xFE"
                   "a\0\xAB\x30\r\0\n\0",
                   10)},
      {"UTF-16BE with BOM, without CR", std::string("\xFE\xFF\0a\x30\x4B\0\n\0b", 10),
       With(CharConv::ToKatakana), std::string("\xFE\xFF\0a\x30\xAB\0\n\0b\0\n", 12)},
      {"Windows-31J", "\x82\xA9\x8A\xBF\r\n", With(CharConv::ToKatakana), "\x83\x4A\x8A\xBF\r\n"},
      {"BOM-only file stays", "\xEF\xBB\xBF", head, "\xEF\xBB\xBF"},
  };
}

TEST(FileConvert, RewritesEveryFixtureAndKeepsTheOriginalInTheBackup) {
  for (const auto& c : FileCases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePlatform fake;
    // The fixed name memo.txt is what puts the backup at memo.bak, where it is read below.
    const auto file = dir.Make("memo.txt", c.before);
    const bool ok = FileConvert(fake, file.u16string(), c.settings);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Bytes(file), c.after);
    EXPECT_EQ(Bytes(dir.Root() / "memo.bak"), c.before);
    // The folder held no backup before, so a successful run has nothing to ask or report.
    EXPECT_TRUE(fake.messages.empty()) << Utf8(fctest::LastMessage(fake));
    ExpectNothingLost(fake, ok, file, c.before);
  }
}

// The streaming stages must agree with LineConvert, the plain composition of the engine's
// routines, for every choice it honours.
TEST(FileConvert, AgreesWithLineConvertForEveryChoice) {
  // The lines mix what the stages treat differently: an empty line, one of spaces only, tabs, wide
  // and narrow characters, and an LF inside a line.
  const std::vector<std::string> lines = {
      "",
      " \t a\xE3\x80\x80 b  ",
      "\xE3\x81\x82\xE3\x82\xA2 Ab cD",
      "\xEF\xBC\xA1\xEF\xBD\x8B\x30\xEF\xBD\xB6\xEF\xBE\x9E",
      "x\ny \t",
      "   ",
      "\xE3\x83\xB4\xE3\x81\x8C\t!",
  };
  std::string before;
  // The CR LF ends matter: with a CR in the file, the LF in "x\ny" stays content and does not
  // split the line.
  for (const auto& l : lines) before += l + "\r\n";
  // LineConvert takes decoded text, so the input lines are kept here once and used for every
  // combination below.
  std::vector<std::u16string> decoded;
  {
    // Decode by reading the fixture back through the fake, as the rewrite does.
    ScratchDir dir;
    FakePlatform fake;
    const auto f = dir.Make("in.txt", before);
    const auto in = fake.OpenReader(f);
    std::u16string line;
    while (!in->Eof()) {
      in->ReadLine(line);
      decoded.push_back(line);
    }
    in->Close();
  }
  // The comparison below pairs lines by position, so a line split or lost in reading has to stop
  // the test here.
  ASSERT_EQ(decoded.size(), lines.size());

  for (int c = 0; c <= static_cast<int>(CharConv::ToHiragana); ++c) {
    // Stops before BlankLineDel, which drops lines: output lines would then no longer match input
    // lines one to one.
    for (int s = 0; s < static_cast<int>(SpaceConv::BlankLineDel); ++s) {
      for (int a = 0; a <= static_cast<int>(AffixPos::LineEnd); ++a) {
        for (int t = 0; t <= 1; ++t) {
          // The affix holds a tab so that the tab stage has work to do on the added text as well
          // as on the line itself.
          const auto set = With(static_cast<CharConv>(c), static_cast<SpaceConv>(s),
                                static_cast<AffixPos>(a), u"\t>", static_cast<TabConv>(t), u"2");
          SCOPED_TRACE(::testing::Message()
                       << "char " << c << " space " << s << " affix " << a << " tab " << t);
          ScratchDir dir;
          FakePlatform fake;
          const auto file = dir.Make("m.txt", before);
          ASSERT_TRUE(FileConvert(fake, file.u16string(), set));

          // A separate fake reads the result, so nothing from the run's own fake can influence the
          // reading.
          FakePlatform reader;
          const auto in = reader.OpenReader(file);
          std::u16string got;
          for (const auto& line : decoded) {
            // Catches an output with too few lines; the Eof check after the loop catches one with
            // too many.
            ASSERT_FALSE(in->Eof());
            in->ReadLine(got);
            EXPECT_EQ(got, LineConvert(line, set));
          }
          EXPECT_TRUE(in->Eof());
          in->Close();
        }
      }
    }
  }
}

// The command line's steps: further character and whitespace steps in the order given, blanks
// that include U+3000 and the tab, tab stops, joined lines; on UTF-8 with the byte path's
// tables taken at once, and on Windows-31J, which that path would take too.
TEST(FileConvert, CommandLineStepsInTheOrderGiven) {
  // The first step of each kind goes in its own field and the later ones in the lists, so the
  // order of the arguments is the order of the steps.
  const auto set = [](CharConv first, std::vector<CharStep> more, SpaceConv space = SpaceConv::AsIs,
                      std::vector<SpaceConv> moreSpaces = {}) {
    ConvSettings s;
    s.charConv = first;
    s.moreChars = std::move(more);
    s.spaceConv = space;
    s.moreSpaces = std::move(moreSpaces);
    return s;
  };
  // The same trim as in the case about the window's trims, which leaves U+3000 and the tab in
  // place. Only allBlanks differs, so the two cases together show its effect.
  auto allBlanks = set(CharConv::AsIs, {}, SpaceConv::TrimBoth);
  allBlanks.allBlanks = true;
  auto allBlankLines = set(CharConv::AsIs, {}, SpaceConv::BlankLineDel);
  allBlankLines.allBlanks = true;
  auto stops = With(CharConv::AsIs, SpaceConv::AsIs, AffixPos::LineHead, u"\t>");
  // Stops at every fourth column, counted with the affix. For "あ\tb" the affix tab fills columns 0
  // to 3, ">" ends at 5 and the wide character at 7, so the second tab becomes a single space.
  stops.tabStops = 4;
  auto joined = ConvSettings{};
  // Only the last line end is kept: "a", "b", an empty line and "c" become "abc" and one CR LF.
  joined.joinLines = true;
  // Shows joining as the last step: the blank line is dropped first, each kept line gets its ";",
  // and "a", " ", "b" end as "a;b;" with one line end. When no line is left, the file becomes
  // empty.
  auto joinedEnds = set(CharConv::AsIs, {}, SpaceConv::BlankLineDel);
  joinedEnds.affixPos = AffixPos::LineEnd;
  joinedEnds.affixText = u";";
  joinedEnds.joinLines = true;
  // The tag swallows a line end before joining removes the others, and the text left, "ade", is
  // widened.
  auto joinedTags = set(CharConv::TagDel, {ClassWidth::WideAlnum});
  joinedTags.joinLines = true;
  // Swapped pairs show that order counts. Katakana first turns かな into カナ, and narrow-kana then
  // makes both words narrow. The other way round, カナ becomes narrow first while かな is untouched,
  // and かな then becomes カナ and stays wide.
  const std::vector<FileCase> cases = {
      {"katakana, then narrow-kana", "かな カナ\r\n",
       set(CharConv::ToKatakana, {ClassWidth::NarrowKana}), "ｶﾅ ｶﾅ\r\n"},
      {"narrow-kana, then katakana", "かな カナ\r\n",
       set(CharConv::AsIs, {ClassWidth::NarrowKana, CharConv::ToKatakana}), "カナ ｶﾅ\r\n"},
      {"wide-kana, then hiragana, ASCII kept", "ｶﾞｲﾄﾞ abc\r\n",
       set(CharConv::AsIs, {ClassWidth::WideKana, CharConv::ToHiragana}), "がいど abc\r\n"},
      {"a class after upper case", "ab ｶ\r\n", set(CharConv::ToUpper, {ClassWidth::WideAlnum}),
       "ＡＢ ｶ\r\n"},
      {"tags first, then a class", "<b>ab\r\n</b>c\r\n",
       set(CharConv::TagDel, {ClassWidth::WideAlnum}), "ａｂ\r\nｃ\r\n"},
      {"narrow-space, then delete-blank-lines", "a\r\n　　\r\nb\r\n",
       set(CharConv::AsIs, {}, SpaceConv::WideToNarrow, {SpaceConv::BlankLineDel}), "a\r\nb\r\n"},
      {"delete-blank-lines, then narrow-space", "a\r\n　　\r\nb\r\n",
       set(CharConv::AsIs, {}, SpaceConv::BlankLineDel, {SpaceConv::WideToNarrow}),
       "a\r\n  \r\nb\r\n"},
      {"a class in the character stage, a trim after it", "ａ　\r\n",
       set(CharConv::AsIs, {ClassWidth::NarrowSpace}, SpaceConv::TrimRight), "ａ\r\n"},
      {"trims with U+3000 and the tab", "　\t a \t　\r\n\t\r\n", allBlanks, "a\r\n\r\n"},
      {"the window's trims keep them", "　\t a \t　\r\n",
       set(CharConv::AsIs, {}, SpaceConv::TrimBoth), "　\t a \t　\r\n"},
      {"blank lines of U+3000 and the tab", "a\r\n　\t\r\n \r\nb\r\n", allBlankLines, "a\r\nb\r\n"},
      {"tab stops after the affix", "あ\tb\r\n\r\n", stops, "    >あ b\r\n    >\r\n"},
      {"joined, the last line end kept", "a\r\nb\r\n\r\nc\r\n", joined, "abc\r\n"},
      {"joined, a last line without end gets one", "a\nb", joined, "ab\n"},
      {"joined, an empty file stays empty", "", joined, ""},
      {"joined after blank lines and the line end string", "a\r\n \r\nb\r\n", joinedEnds,
       "a;b;\r\n"},
      {"joined, nothing left", " \r\n\r\n", joinedEnds, ""},
      {"joined with a tag across a line end", "a<b\r\nc>d\r\ne\r\n", joinedTags, "ａｄｅ\r\n"},
  };
  for (const bool sjis : {false, true}) {
    // Kept as a named object so that it lasts through all cases of the inner loop, for both
    // encodings.
    const fctest::BytePathFrom from(0);
    for (const auto& c : cases) {
      // A file of ASCII alone reads as UTF-8.
      if (sjis && std::all_of(c.before.begin(), c.before.end(),
                              [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
        continue;
      SCOPED_TRACE(::testing::Message() << c.name << (sjis ? ", Windows-31J" : ", UTF-8"));
      // The table is written in UTF-8. For Windows-31J the input and the expected output both pass
      // through here, so one table serves both encodings.
      const auto encode = [&](const std::string& utf8) {
        if (!sjis) return utf8;
        // UTF-8 never decodes to more UTF-16 units than it has bytes, so the buffer is large
        // enough; the count returned then cuts it to size.
        std::u16string text(utf8.size(), u'\0');
        text.resize(
            static_cast<std::size_t>(codec::DecodeUtf8(utf8.data(), utf8.size(), text.data())));
        std::string out;
        for (const char16_t ch : text) {
          // The few characters of these cases, as Windows-31J writes them.
          static const std::pair<char16_t, const char*> pairs[] = {
              {u'か', "\x82\xA9"}, {u'な', "\x82\xC8"}, {u'カ', "\x83\x4A"}, {u'ナ', "\x83\x69"},
              {u'が', "\x82\xAA"}, {u'い', "\x82\xA2"}, {u'ど', "\x82\xC7"}, {u'あ', "\x82\xA0"},
              {u'　', "\x81\x40"}, {u'ａ', "\x82\x81"}, {u'ｂ', "\x82\x82"}, {u'ｃ', "\x82\x83"},
              {u'ｄ', "\x82\x84"}, {u'ｅ', "\x82\x85"}, {u'Ａ', "\x82\x60"}, {u'Ｂ', "\x82\x61"}};
          const auto* hit = std::find_if(std::begin(pairs), std::end(pairs),
                                         [&](const auto& p) { return p.first == ch; });
          // The table comes first. A new case with another wide character needs its pair there, or
          // it would fall through to the last branch and be cut to one byte.
          if (hit != std::end(pairs)) {
            out += hit->second;
          } else if (ch >= 0xFF61 && ch <= 0xFF9F) {
            // Narrow katakana are single bytes in the same order as in Unicode, so an offset is
            // enough: U+FF76 gives 0xFF76 - 0xFF61 + 0xA1 = 0xB6.
            out += static_cast<char>(ch - 0xFF61 + 0xA1);
          } else {
            // Left for ASCII, including the CR and LF, whose codes are the same in both encodings.
            out += static_cast<char>(ch);
          }
        }
        return out;
      };
      ScratchDir dir;
      FakePlatform fake;
      const std::string before = encode(c.before);
      const auto file = dir.Make("memo.txt", before);
      ASSERT_TRUE(FileConvert(fake, file.u16string(), c.settings))
          << Utf8(fctest::LastMessage(fake));
      // The result is expected in the encoding the file came in, as no other was asked for.
      EXPECT_EQ(Bytes(file), encode(c.after));
      EXPECT_EQ(Bytes(dir.Root() / "memo.bak"), before);
    }
  }
}

// Joined lines are written as one: a character the encoding cannot hold is still reported
// at the line it came from, and the file keeps its bytes.
TEST(FileConvert, JoinedLinesNameTheLineThatCannotBeWritten) {
  ConvSettings s;
  // Hiragana conversion has nothing to do in these lines, so the failure comes from the target
  // encoding alone.
  s.charConv = CharConv::ToHiragana;
  s.joinLines = true;
  FileRunOptions options;
  options.to = TextEncoding::EucJp;                                   // which lacks ①
  const std::string before = "\x82\xA0\r\n\x87\x40\r\n\x82\xA2\r\n";  // あ, ①, い
  ScratchDir dir;
  FakePlatform fake;
  const auto file = dir.Make("memo.txt", before);
  // The null pointer stands where other tests pass a RunControl: this run has no progress or
  // cancelling.
  EXPECT_FALSE(FileConvert(fake, file.u16string(), s, nullptr, options));
  const std::u16string said = fctest::LastMessage(fake);
  // The output would be a single line, so the 2 can only come from counting input lines while they
  // are joined.
  EXPECT_TRUE(fctest::Says(said, u"表せない文字があります（2行目）")) << Utf8(said);
  ExpectNothingLost(fake, false, file, before);
}

TEST(FileConvert, BackupLiesWhereItsNameSays) {
  const struct {
    const char* file;
    const char* backup;
  } cases[] = {
      {"README", "README.bak"},
      {"archive.tar.gz", "archive.bak"},
      {"notes.old/memo.txt", "notes.old/memo.bak"},  // beside the file, inside its folder
      {".notes.txt", ".notes.bak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir;
    FakePlatform fake;
    // The name may include a folder, as in notes.old/memo.txt, whose dot must not be taken for the
    // one in the file's name.
    const auto file = dir.Make(c.file, "a\r\n");
    ASSERT_TRUE(FileConvert(fake, file.u16string(), With(CharConv::ToUpper)));
    EXPECT_EQ(Bytes(file), "A\r\n");
    EXPECT_EQ(Bytes(dir.Root() / c.backup), "a\r\n");
    int entries = 0;
    // Walks subfolders too, so a temporary file left anywhere below the root would raise the
    // count; folders themselves are not counted.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.Root())) {
      entries += e.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(entries, 2) << "no file but the converted one and its backup";
  }
}

TEST(FileConvert, UnchangedLinesAreWrittenBackByteForByte) {
  // 0xEEF9 and 0x81CA both read as U+FFE2 in Windows-31J: only a raw copy keeps the first.
  ScratchDir dir;
  FakePlatform fake;
  // The first line holds nothing to convert and must be copied raw. The second starts with a
  // hiragana, so it is changed and has to be encoded anew.
  const std::string before = "\xEE\xF9\r\n\x82\xA9\xEE\xF9\r\n";
  const auto file = dir.Make("memo.txt", before);
  ASSERT_TRUE(FileConvert(fake, file.u16string(), With(CharConv::ToKatakana)));
  const std::string after = Bytes(file);
  EXPECT_EQ(after.substr(0, 4), "\xEE\xF9\r\n");
  // Only the converted character is checked, 0x82A9 to 0x834A. What follows it may be written with
  // other bytes, since a changed line does not keep its raw form.
  EXPECT_EQ(after.substr(4, 2), "\x83\x4A");
}

TEST(FileConvert, NoFileAtThePathDoesNothingSilently) {
  ScratchDir dir;
  FakePlatform fake;
  const auto file = dir.Root() / "missing.txt";
  // The run gives false without a message, unlike a file that vanishes after it was first seen.
  EXPECT_FALSE(FileConvert(fake, file.u16string(), ConvSettings{}));
  EXPECT_TRUE(fake.messages.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.Root() / "missing.bak"));
}

// The file vanishes between the two existence checks.
class VanishingFile : public FakePlatform {
 public:
  // Answers truthfully and deletes the file right after the first look that found it, so the
  // caller hears "yes" once and "no" from then on.
  bool FileExists(const std::filesystem::path& path) override {
    const bool there = FakePlatform::FileExists(path);
    if (there && ++asked_ == 1) std::filesystem::remove(path);
    return there;
  }

 private:
  // Counts only the looks that found the file: the && skips the increment when it is absent.
  int asked_ = 0;
};

TEST(FileConvert, FileGoneAtTheSecondLookIsReported) {
  ScratchDir dir;
  VanishingFile fake;
  const auto file = dir.Make("memo.txt", "a\r\n");
  EXPECT_FALSE(FileConvert(fake, file.u16string(), ConvSettings{}));
  ASSERT_EQ(fake.messages.size(), 1u);
  // Having seen the file once, the run must report the loss instead of ending silently.
  EXPECT_EQ(fake.messages[0].text, u"指定されたファイルが見つかりません。");
  EXPECT_FALSE(std::filesystem::exists(dir.Root() / "memo.bak"));
}

TEST(FileConvert, BackupNameOfTheFileItselfIsRefused) {
  ScratchDir dir;
  const std::string before = "a\r\n";
  // This name has memo.bak as its own backup name, so a copy would have the same file as source
  // and target.
  const auto same = dir.Make("memo.bak", before);
  FakePlatform fake;
  EXPECT_FALSE(FileConvert(fake, same.u16string(), With(CharConv::ToUpper)));
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].text, kSameName);
  EXPECT_EQ(fake.messages[0].buttons, Buttons::Ok);
  EXPECT_EQ(fake.messages[0].title, u"Quindarel");
  // The refusal comes before any write: the bytes stay as they were, although ToUpper would change
  // them.
  EXPECT_EQ(Bytes(same), before);
}

TEST(FileConvert, ExistingBackupIsReplacedOnlyAfterYes) {
  for (const Answer answer : {Answer::No, Answer::Yes}) {
    ScratchDir dir;
    FakePlatform fake;
    // Queued before the run, since the prompt is answered while FileConvert is still working.
    fake.answers.push_back(answer);
    // The cut at the first dot turns memo.bak.txt into memo.bak, so the existing file below stands
    // exactly where the backup must go.
    const auto file = dir.Make("memo.bak.txt", "a\r\n");
    const auto backup = dir.Make("memo.bak", "old");
    const bool ok = FileConvert(fake, file.u16string(), With(CharConv::ToUpper));
    ASSERT_GE(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].text, ReplacePrompt(backup));
    EXPECT_EQ(fake.messages[0].buttons, Buttons::YesNo);
    if (answer == Answer::No) {
      EXPECT_FALSE(ok);
      // After No there are two messages, the prompt and the notice that the run stopped; after Yes
      // there is only the prompt.
      ASSERT_EQ(fake.messages.size(), 2u);
      EXPECT_EQ(fake.messages[1].text, kStopped);
      EXPECT_EQ(Bytes(file), "a\r\n");
      EXPECT_EQ(Bytes(backup), "old");
    } else {
      EXPECT_TRUE(ok);
      EXPECT_EQ(fake.messages.size(), 1u);
      EXPECT_EQ(Bytes(file), "A\r\n");
      // The old backup is gone for good: it is replaced, not kept under another name.
      EXPECT_EQ(Bytes(backup), "a\r\n");
    }
  }
}

TEST(FileConvert, SecondRunAsksAndBacksUpTheFirstRunsOutput) {
  ScratchDir dir;
  FakePlatform fake;
  const auto file = dir.Make("memo.txt", "a\r");
  ASSERT_TRUE(FileConvert(fake, file.u16string(), With(CharConv::ToWide)));
  EXPECT_TRUE(fake.messages.empty());
  // No answer is queued for the prompt, so this run depends on the fake agreeing by itself.
  ASSERT_TRUE(FileConvert(fake, file.u16string(),
                          With(CharConv::AsIs, SpaceConv::AsIs, AffixPos::LineHead)));
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].text, ReplacePrompt(dir.Root() / "memo.bak"));
  // The backup now holds the first run's output, the wide letter with the CR LF that replaced the
  // lone CR. The very first content, "a\r", is in neither file any more.
  EXPECT_EQ(Bytes(dir.Root() / "memo.bak"), "\xEF\xBD\x81\r\n");
  EXPECT_EQ(Bytes(file), "> \xEF\xBD\x81\r\n");
}

TEST(FileConvert, UnusableTabWidthIsRefusedBeforeAnythingChanges) {
  // One width below the usable range and one above it.
  for (const char16_t* width : {u"-1", u"40000"}) {
    ScratchDir dir;
    FakePlatform fake;
    const auto file = dir.Make("memo.txt", "a\tb\r\n");
    // An existing backup makes the order visible: if the width were checked later, the replace
    // prompt would come up first.
    const auto old = dir.Make("memo.bak", "old");
    const auto set =
        With(CharConv::AsIs, SpaceConv::AsIs, AffixPos::None, u"", TabConv::TabToSpace, width);
    EXPECT_FALSE(FileConvert(fake, file.u16string(), set));
    ASSERT_EQ(fake.messages.size(), 1u) << "no replace prompt before the refusal";
    EXPECT_EQ(fake.messages[0].text, TabWidthUnusableMessage());
    EXPECT_EQ(Bytes(file), "a\tb\r\n");
    EXPECT_EQ(Bytes(old), "old");
  }
  // Without the tab stage the width text is never read.
  ScratchDir dir;
  FakePlatform fake;
  const auto file = dir.Make("memo.txt", "a\tb\r\n");
  // The same width text as a refused one above, but without TabToSpace, so the run succeeds and
  // the tab stays.
  auto set = With(CharConv::ToUpper);
  set.tabWidthText = u"-1";
  EXPECT_TRUE(FileConvert(fake, file.u16string(), set));
  EXPECT_EQ(Bytes(file), "A\tB\r\n");
}

TEST(FileConvert, LongSingleLine) {
  ScratchDir dir;
  FakePlatform fake;
  // Ten MiB without any line end, so the whole file is one line and cannot be handled in short
  // pieces.
  std::string before(10 * 1024 * 1024, 'a');
  before += "\xE3\x81\x82";  // ends with a hiragana and no line end
  const auto file = dir.Make("big.txt", before);
  ASSERT_TRUE(FileConvert(fake, file.u16string(), With(CharConv::ToKatakana)));
  const std::string after = Bytes(file);
  // Without any CR the file's lines end at LF.
  ASSERT_EQ(after.size(), before.size() + 1);
  // compare gives 0 for equal ranges. Used in place of EXPECT_EQ on the strings, it keeps
  // megabytes of text out of a failure report.
  EXPECT_EQ(after.compare(0, before.size() - 3, before, 0, before.size() - 3), 0);
  // The last character is the only one that changes, from three bytes to three, so the file grows
  // by just the added LF.
  EXPECT_EQ(after.substr(before.size() - 3), "\xE3\x82\xA2\n");
  ExpectNothingLost(fake, true, file, before);
}

}  // namespace
}  // namespace quindarel

namespace quindarel {
namespace {

using fctest::Bytes;

// Stopped by the user: the file is put back exactly, the backup stays, and the user is told.
TEST(FileConvertControl, CancelPutsTheFileBackAndKeepsTheBackup) {
  // Built from pieces with explicit lengths, because every second byte of this text is a NUL: 2
  // bytes of byte order mark and two pieces of 12 make 26.
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("a\0\r\0\n\0b\0\r\0\n\0", 12) +
                            std::string("c\0\r\0\n\0d\0\r\0\n\0", 12);
  const struct {
    const char* what;
    std::string before;
    ConvSettings settings;
    FakePlatform::Op at;  // the call during which the user cancels
    int nth;
  } cases[] = {
      {"blocks, between two blocks", "a\r\nb\r\nc\r\nd\r\n", fctest::With(CharConv::ToUpper),
       FakePlatform::Op::Read, 3},
      {"lines, UTF-16", utf16, fctest::With(CharConv::ToUpper), FakePlatform::Op::Read, 3},
      {"lines, tags deleted", "a\r\n<b>\r\nc\r\nd\r\n", fctest::With(CharConv::TagDel),
       FakePlatform::Op::Read, 2},
      {"while the backup is made", "a\r\nb\r\n", fctest::With(CharConv::ToUpper),
       FakePlatform::Op::Copy, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform p;
    const auto file = p.MakeFile("in.txt", c.before);
    // The fake's own root is used here, so in.txt gets its backup as in.bak beside it.
    const auto backup = p.Root() / "in.bak";
    RunControl control;
    // The hook only sets the flag, during the chosen call; the run has to notice it by itself and
    // undo its work. In the Copy case this happens before the file has been opened for writing.
    p.Before(c.at, c.nth, [&] { control.cancel = true; });
    EXPECT_FALSE(FileConvert(p, file.u16string(), c.settings, &control));
    EXPECT_EQ(Bytes(file), c.before);
    // Cancelling leaves the backup even when the file is whole again, and the message below says
    // so.
    EXPECT_EQ(Bytes(backup), c.before);
    // A cancelled run gives one notice and no further error message for the same stop.
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].text,
              u"処理を取り消しました。\rファイルは元のままです。元の内容はバックアップ[" +
                  backup.u16string() + u"]にもあります。");
    EXPECT_TRUE(std::filesystem::is_empty(p.stateFolder)) << "the run's record goes";
    EXPECT_EQ(p.OpenTextFiles(), 0);
  }
}

TEST(FileConvertControl, ProgressCountsTheFileUpToItsSize) {
  // Covers both ways through a file, blocks for ToUpper and single lines for TagDel, since each
  // has to keep the counters itself.
  for (const bool blocks : {true, false}) {
    SCOPED_TRACE(blocks ? "blocks" : "lines");
    FakePlatform p;
    std::string text;
    // Enough lines that the file is not read in one small piece. They contain no tags, so TagDel
    // changes nothing.
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\r\n";
    const auto file = p.MakeFile("in.txt", text);
    RunControl control;
    ASSERT_TRUE(FileConvert(p, file.u16string(),
                            fctest::With(blocks ? CharConv::ToUpper : CharConv::TagDel), &control));
    // The total is the size of the file in bytes, not its number of lines.
    EXPECT_EQ(control.total.load(), static_cast<std::int64_t>(text.size()));
    // After success done must have reached the total exactly: a lower value would leave a progress
    // display unfinished, and a higher one would run past its end.
    EXPECT_EQ(control.done.load(), static_cast<std::int64_t>(text.size()));
  }
}

}  // namespace
}  // namespace quindarel
