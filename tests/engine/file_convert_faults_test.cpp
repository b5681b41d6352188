// What a file conversion does when the disk or the data lets it down: it either finishes, or
// leaves the file as it was and says so; nothing is ever lost.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/file_convert.h"
#include "file_convert_fixture.h"
#include "platform/fake_platform.h"

namespace quindarel {
namespace {

namespace fs = std::filesystem;
using fctest::Bytes;
using fctest::ExpectNothingLost;
using fctest::LastMessage;
using fctest::Says;
using fctest::ScratchDir;
using fctest::Utf8;
using fctest::With;

using Op = FakePlatform::Op;
using Kind = PlatformError::Kind;

// The other settings keep their defaults, so changed letter case is the sole effect to look for.
// Each line of kFour holds a small letter, so a line that was converted and left behind differs
// from the original.
ConvSettings Upper() {
  ConvSettings s;
  s.charConv = CharConv::ToUpper;
  return s;
}

const std::string kFour = "a\r\nb\r\nc\r\nd\r\n";

// One row of the fault table. inject arms the fake before the run; the other members say what the
// user must be told and what must be on disk afterwards.
struct Fault {
  const char* name;
  std::function<void(FakePlatform&)> inject;
  // [BAK] and [FILE] stand for paths that are not known until the scratch folder exists; the loop
  // below fills them in. A piece holds each mark at most once, as one replacement is made per
  // mark.
  std::vector<std::u16string> said;  // every piece must be in the last message
  // False for the two rows where the first copy fails, since that copy is what makes the backup.
  // The later faults strike once it exists, and it must then be kept.
  bool backupRemains;
};

// The rows follow the order of a run. Operations are counted per kind from 1: the first copy makes
// the backup and a second one puts the file back; the first open is the backup for reading and the
// second is the file for output.
TEST(FileConvertFaults, EveryInjectedFaultLeavesTheFileAsItWas) {
  const std::vector<Fault> faults = {
      {"copy fails",
       [](FakePlatform& f) { f.FailAt(Op::Copy, 1); },
       {u"[BAK]を作れませんでした。\rファイルは元のままです。"},
       false},
      {"copy fails on a full disk",
       [](FakePlatform& f) { f.FailAt(Op::Copy, 1, Kind::DiskFull); },
       {u"ディスクがいっぱいのため、バックアップ[BAK]"},
       false},
      {"backup cannot be opened",
       [](FakePlatform& f) { f.FailAt(Op::Open, 1); },
       {u"バックアップ[BAK]を開けませんでした。\rファイルは元のままです。"},
       true},
      {"file cannot be opened for output",
       [](FakePlatform& f) { f.FailAt(Op::Open, 2); },
       {u"ファイル[FILE]を書き込み用に開けませんでした。\rファイルは元のままです。", u"[BAK]にも"},
       true},
      {"file cannot be opened for output, so it is not copied back",
       [](FakePlatform& f) {
         // Both faults are armed, yet the message must still say that the file is unchanged. Had
         // the run tried to put back a file it never managed to open, the second copy would fail
         // and the message would report a failed restore instead.
         f.FailAt(Op::Open, 2);
         f.FailAt(Op::Copy, 2);  // a copy back would fail
       },
       {u"を書き込み用に開けませんでした。\rファイルは元のままです。"},
       true},
      {"first write fails",
       [](FakePlatform& f) { f.FailAt(Op::Write, 1); },
       {u"ファイル[FILE]を書き込めませんでした（1行目）。\rファイルは元のままです。"},
       true},
      {"disk full after two lines",
       [](FakePlatform& f) { f.FailWriteAfterLines(2); },
       {u"ディスクがいっぱいのため、ファイル[FILE]を書き込めませんでした（3行目）。\r"
        u"ファイルは元のままです。元の内容はバックアップ[BAK]にもあります。"},
       true},
      {"read fails on line 2",
       [](FakePlatform& f) { f.FailAt(Op::Read, 2); },
       {u"（2行目）", u"ファイルは元のままです。"},
       true},
      {"close fails",
       [](FakePlatform& f) { f.FailAt(Op::Close, 1); },
       {u"ファイル[FILE]を最後まで書き込めませんでした。\rファイルは元のままです。"},
       true},
      {"restore fails too",
       [](FakePlatform& f) {
         f.FailWriteAfterLines(1);
         f.FailAt(Op::Copy, 2);
       },
       {u"（2行目）。\rファイルを元に戻せませんでした。元の内容はバックアップ[BAK]にあります。"
        u"ファイルの内容は不完全な可能性があります。"},
       true},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    ScratchDir dir;
    FakePlatform fake;
    const auto file = dir.Make("memo.txt", kFour);
    const auto backup = dir.Root() / "memo.bak";
    // The fault has to be armed before FileConvert starts, because the backup copy is among the
    // first things it can hit.
    fault.inject(fake);
    const bool ok = FileConvert(fake, file.u16string(), Upper());
    EXPECT_FALSE(ok) << "a failure is never reported as success";
    ASSERT_FALSE(fake.messages.empty());
    const std::u16string said = LastMessage(fake);
    // Taken by value: the marks are replaced in a copy and the table keeps its text.
    for (std::u16string piece : fault.said) {
      for (auto [mark, name] :
           {std::pair{u"[BAK]", backup.u16string()}, {u"[FILE]", file.u16string()}}) {
        if (const auto at = piece.find(mark); at != piece.npos) {
          // The brackets belong to the mark and are put back around the path, so [BAK] becomes the
          // full path of memo.bak in brackets, as the message shows it.
          piece.replace(at, std::u16string_view(mark).size(), u"[" + name + u"]");
        }
      }
      EXPECT_TRUE(Says(said, piece)) << Utf8(said) << "\nlacks " << Utf8(piece);
    }
    EXPECT_EQ(fake.messages.back().buttons, Buttons::Ok);
    EXPECT_EQ(fs::exists(backup), fault.backupRemains);
    // Checks the bytes against the message: the file must equal kFour unless the message sends the
    // user to the backup, and then the backup must. It also checks that no reader or writer is
    // still open.
    ExpectNothingLost(fake, ok, file, kFour);
  }
}

TEST(FileConvertFaults, OldBackupSurvivesWhenItCannotBeDeleted) {
  ScratchDir dir;
  FakePlatform fake;
  const auto file = dir.Make("memo.txt", kFour);
  const auto old = dir.Make("memo.bak", "old");
  // The first delete is the one that clears the old backup out of the way. When it fails the run
  // must stop there, before the new copy could overwrite the old bytes.
  fake.FailAt(Op::Delete, 1);
  EXPECT_FALSE(FileConvert(fake, file.u16string(), Upper()));
  EXPECT_EQ(Bytes(old), "old");
  EXPECT_EQ(Bytes(file), kFour);
  EXPECT_TRUE(Says(LastMessage(fake), u"を削除できませんでした。")) << Utf8(LastMessage(fake));
}

// The backup name leads to something that must not be replaced: nothing is asked, deleted or
// written.
TEST(FileConvertFaults, BackupNameThatIsNoFreshFileIsRefused) {
  // Shared by the hard link and the symbolic link to the file: under either, the backup name leads
  // to the very file to be converted, so there would be no second copy of the original.
  const std::u16string sameName =
      u"加工するファイル名が、バックアップするファイル名と同じです。\r"
      u"加工したいファイルの名前（拡張子）を変えてから実行してください。";
  const struct {
    const char* name;
    const char* file;
    // Called after the file has been made, since a hard link needs an existing target.
    std::function<void(const ScratchDir&, const fs::path&)> make;
    std::u16string said;
  } cases[] = {
      {"a folder bears the backup name", "memo.txt",
       [](const ScratchDir& d, const fs::path&) { fs::create_directory(d.Root() / "memo.bak"); },
       u"は、フォルダーなどファイル以外のものに使われています。"},
      {"a folder bears the backup name inside a dotted folder", "notes.old/memo.txt",
       [](const ScratchDir& d, const fs::path&) {
         // The dot in notes.old must not be taken for the start of the extension: the backup name
         // is still memo.bak inside that folder, which is where the obstacle is put.
         fs::create_directory(d.Root() / "notes.old" / "memo.bak");
       },
       u"は、フォルダーなどファイル以外のものに使われています。"},
      {"a hard link to the file", "memo.txt",
       [](const ScratchDir& d, const fs::path& f) {
         fs::create_hard_link(f, d.Root() / "memo.bak");
       },
       sameName},
      {"a symbolic link to the file", "memo.txt",
       [](const ScratchDir& d, const fs::path& f) { fs::create_symlink(f, d.Root() / "memo.bak"); },
       sameName},
      {"a symbolic link to nothing", "memo.txt",
       [](const ScratchDir& d, const fs::path&) {
         // The target does not exist, so a check that follows links would find the name free,
         // although the link itself occupies it.
         fs::create_symlink(d.Root() / "elsewhere" / "x", d.Root() / "memo.bak");
       },
       u"は、フォルダーなどファイル以外のものに使われています。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePlatform fake;
    const auto file = dir.Make(c.file, kFour);
    c.make(dir, file);
    EXPECT_FALSE(FileConvert(fake, file.u16string(), Upper()));
    ASSERT_EQ(fake.messages.size(), 1u) << "refused without a replace prompt";
    EXPECT_TRUE(Says(fake.messages[0].text, c.said)) << Utf8(fake.messages[0].text);
    EXPECT_EQ(Bytes(file), kFour);
    // symlink_status looks at the link itself. fs::exists would follow the link to nothing and
    // report it as gone even when it was left alone.
    EXPECT_NE(fs::symlink_status(fctest::BackupOf(file)).type(), fs::file_type::not_found);
  }
}

TEST(FileConvertFaults, UndecodableFileIsRefusedBeforeTheBackup) {
  ScratchDir dir;
  FakePlatform fake;
  // 0x82 cannot start a UTF-8 character, and as a Windows-31J lead byte it cannot be followed by a
  // space; 0xFF is valid in neither.
  const std::string before = "a\r\n\x82\x20\xFF\r\n";  // neither UTF-8 nor Windows-31J
  const auto file = dir.Make("memo.txt", before);
  // An old backup gives the run something to ask about, so a check made too late would show up as
  // a replace prompt.
  const auto old = dir.Make("memo.bak", "old");
  EXPECT_FALSE(FileConvert(fake, file.u16string(), Upper()));
  ASSERT_EQ(fake.messages.size(), 1u) << "no replace prompt for a file that cannot be converted";
  EXPECT_TRUE(Says(fake.messages[0].text,
                   u"ファイル[" + file.u16string() + u"]の文字コードを判別できません"))
      << Utf8(fake.messages[0].text);
  EXPECT_EQ(Bytes(file), before);
  EXPECT_EQ(Bytes(old), "old");
}

// UTF-8 cut off or with a byte changed also scans as Windows-31J; converting it as such would
// rewrite nearly every line into garbage.
TEST(FileConvertFaults, DamagedUtf8IsRefusedNamingTheLine) {
  const std::string lines = "abc\r\n日本語変換\r\n設定結果\r\n";
  std::string changed = lines;
  changed[5 + 17] = 'x';  // the lead byte of 設
  const struct {
    const char* what;
    std::string before;
    const char16_t* line;
  } cases[] = {
      {"cut inside a character", lines + "\xE5\xA4", u"（4行目）"},
      {"a byte changed", changed, u"（3行目）"},
      {"cut inside a character, LF lines", "abc\n日本語変換\n設定結果\n\xE5\xA4", u"（4行目）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    FakePlatform fake;
    const auto file = dir.Make("memo.txt", c.before);
    const auto old = dir.Make("memo.bak", "old");
    EXPECT_FALSE(FileConvert(fake, file.u16string(), With(CharConv::ToWide)));
    ASSERT_EQ(fake.messages.size(), 1u) << "refused before the replace prompt";
    EXPECT_EQ(fake.messages[0].text,
              u"ファイル[" + file.u16string() +
                  u"]の文字コードを判別できません（UTF-8、UTF-16、Windows-31J、EUC-JP、"
                  u"ISO-2022-JP のどれでも読めません）。\rUTF-8 "
                  u"として読めない文字があるため、処理を中断しました" +
                  c.line + u"。")
        << Utf8(fake.messages[0].text);
    EXPECT_EQ(Bytes(file), c.before);
    EXPECT_EQ(Bytes(old), "old");
  }
}

TEST(FileConvertFaults, UnencodableResultPutsTheFileBack) {
  // ① is not in EUC-JP: the file written in it cannot hold the line.
  ScratchDir dir;
  FakePlatform fake;
  const std::string before = "\x82\xA9\r\n\x87\x40\r\nb\r\n";
  const auto file = dir.Make("memo.txt", before);
  ConvSettings s;
  s.charConv = CharConv::ToHiragana;
  FileRunOptions options;
  // Asks for output in another encoding than the file's own; Windows-31J itself can hold ①.
  options.to = TextEncoding::EucJp;
  EXPECT_FALSE(FileConvert(fake, file.u16string(), s, nullptr, options));
  const std::u16string said = LastMessage(fake);
  EXPECT_TRUE(Says(said, u"（EUC-JP）で表せない文字があります（2行目）。")) << Utf8(said);
  EXPECT_TRUE(Says(said, u"ファイルは元のままです。")) << Utf8(said);
  ExpectNothingLost(fake, false, file, before);
}

// The affix is the user's own text: where the encoding cannot hold it, nothing is kept back
// and the run is refused at the first line, the file as it was.
TEST(FileConvertFaults, AnAffixTheEncodingCannotHoldIsRefused) {
  // The affix goes in by a different place for each position, before the line's text or after it,
  // and both must end in the same refusal.
  for (const AffixPos pos : {AffixPos::LineHead, AffixPos::LineEnd}) {
    ScratchDir dir;
    FakePlatform fake;
    // The hiragana of ヴ is ゔ, which Windows-31J lacks, so the conversion leaves the character
    // alone and the line would pass by itself.
    const std::string before = "\x83\x94\r\nb\r\n";  // ヴ, kept under ToHiragana
    const auto file = dir.Make("memo.txt", before);
    ConvSettings s;
    s.charConv = CharConv::ToHiragana;
    s.affixPos = pos;
    s.affixText = u"\u3094> ";  // ゔ
    EXPECT_FALSE(FileConvert(fake, file.u16string(), s));
    const std::u16string said = LastMessage(fake);
    EXPECT_TRUE(Says(said, u"（Windows-31J）で表せない文字があります（1行目）。")) << Utf8(said);
    ExpectNothingLost(fake, false, file, before);
  }
}

}  // namespace
}  // namespace quindarel
