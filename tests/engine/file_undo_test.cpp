#include "engine/file_undo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/file_convert.h"
#include "engine/outcome_text.h"
#include "engine/rewrite_record.h"
#include "file_convert_fixture.h"
#include "platform/fake_platform.h"

namespace quindarel {
namespace {

namespace fs = std::filesystem;
using fctest::BytePathFrom;
using fctest::Bytes;
using fctest::Utf8;
using Op = FakePlatform::Op;
using Status = UndoOutcome::Status;

constexpr std::string_view kBefore = "abc\r\nxyz\r\n";
constexpr std::string_view kAfter = "ABC\r\nXYZ\r\n";

ConvSettings Upper() { return fctest::With(CharConv::ToUpper); }

ino_t InodeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// Every name in the file's folder, and the run records left in the state folder.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void Put(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file in its own folder, converted once: it holds kAfter, its backup kBefore.
struct Converted {
  FakePlatform fake;
  fs::path folder = fake.Root() / "work";
  fs::path file = folder / "memo.txt";
  fs::path backup = folder / "memo.bak";
  std::unique_ptr<FileHold> held;  // as another run would hold the file
  Converted() {
    fs::create_directories(folder);
    Put(file, kBefore);
    EXPECT_TRUE(FileConvert(fake, file.u16string(), Upper()));
    EXPECT_EQ(Bytes(file), kAfter);
    fake.messages.clear();
  }
};

// Undo, undo of the undo and once more: the file and its backup trade contents each time,
// in the same file, leaving nothing else behind; the same for a file rewritten in blocks.
TEST(FileUndo, TradesTheFileAndItsBackupBackAndForth) {
  for (const bool blocks : {false, true}) {
    SCOPED_TRACE(blocks ? "blocks" : "lines");
    std::optional<BytePathFrom> bytePath;
    if (blocks) bytePath.emplace(0);
    Converted c;
    const ino_t inode = InodeOf(c.file);
    std::uint64_t order = 1;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const UndoOutcome o = FileUndo(c.fake, c.file.u16string());
      ASSERT_EQ(o.status, Status::Undone) << Utf8(UndoOutcomeText(o));
      EXPECT_EQ(o.ofUndo, round % 2 == 1);
      EXPECT_EQ(o.kept, c.backup);
      const bool back = round % 2 == 0;
      EXPECT_EQ(Bytes(c.file), back ? kBefore : kAfter);
      EXPECT_EQ(Bytes(c.backup), back ? kAfter : kBefore);
      EXPECT_EQ(InodeOf(c.file), inode) << "the file itself is written, not replaced";
      EXPECT_EQ(Names(c.folder), (std::vector<std::string>{"memo.bak", "memo.txt"}));
      EXPECT_EQ(c.fake.RecordNames().size(), 0u) << "no run record outlives the undo";
      ASSERT_EQ(c.fake.UndoRecordNames().size(), 1u);
      const auto record = UndoRecordParse(*c.fake.UndoRecordRead(c.fake.UndoRecordNames()[0]));
      ASSERT_TRUE(record);
      EXPECT_GT(record->order, order) << "an undo's record is the newest";
      order = record->order;
      EXPECT_EQ(UndoOutcomeText(o),
                u"ファイル[" + c.file.u16string() +
                    (back ? u"]を変換前の内容に戻しました。" : u"]を変換後の内容に戻しました。") +
                    u"\r置き換えた内容はバックアップ[" + c.backup.u16string() + u"]にあります。");
    }
    EXPECT_TRUE(c.fake.messages.empty()) << "undo asks and tells nothing itself";
    EXPECT_EQ(c.fake.OpenTextFiles(), 0);
  }
}

// With a numbered backup nothing is traded: what undo replaces gets the next number.
TEST(FileUndo, ANumberedBackupGetsTheNextNumberForWhatUndoReplaces) {
  FakePlatform fake;
  const fs::path file = fake.MakeFile("memo.txt", kAfter);
  const fs::path first = fake.MakeFile("memo.txt.~1~", kBefore);
  const auto written = fake.FileDigestOf(file);
  ASSERT_TRUE(written);
  UndoRecordNote(fake, file, written->state, written->digest, first, *fake.FileStateOf(first));

  UndoOutcome o = FileUndo(fake, file.u16string());
  ASSERT_EQ(o.status, Status::Undone) << Utf8(UndoOutcomeText(o));
  EXPECT_EQ(o.kept.u16string(), file.u16string() + u".~2~");
  EXPECT_EQ(Bytes(file), kBefore);
  EXPECT_EQ(Bytes(first), kBefore);
  EXPECT_EQ(Bytes(fake.Root() / "memo.txt.~2~"), kAfter);

  o = FileUndo(fake, file.u16string());
  ASSERT_EQ(o.status, Status::Undone) << Utf8(UndoOutcomeText(o));
  EXPECT_TRUE(o.ofUndo);
  EXPECT_EQ(o.backup.u16string(), file.u16string() + u".~2~");
  EXPECT_EQ(o.kept.u16string(), file.u16string() + u".~3~");
  EXPECT_EQ(Bytes(file), kAfter);
  EXPECT_EQ(Bytes(fake.Root() / "memo.txt.~3~"), kBefore);
}

// Undo numbers what it replaces as a run does: one above the highest there is (a gap is
// never filled in), passing by a name another program takes meanwhile.
TEST(FileUndo, WhatUndoReplacesGoesAboveTheHighestNumberedBackup) {
  FakePlatform fake;
  const fs::path file = fake.MakeFile("memo.txt", kAfter);
  const fs::path first = fake.MakeFile("memo.txt.~1~", kBefore);
  fake.MakeFile("memo.txt.~5~", "five");
  fake.MakeFile("memo.txt.~09~", "not a numbered backup: GNU reads no leading zero");
  const auto written = fake.FileDigestOf(file);
  ASSERT_TRUE(written);
  UndoRecordNote(fake, file, written->state, written->digest, first, *fake.FileStateOf(first));
  fake.Before(Op::Copy, fake.Calls(Op::Copy) + 1,
              [&] { fake.MakeFile("memo.txt.~6~", "planted"); });

  const UndoOutcome o = FileUndo(fake, file);
  ASSERT_EQ(o.status, Status::Undone) << Utf8(UndoOutcomeText(o));
  EXPECT_EQ(o.kept, fake.Root() / "memo.txt.~7~");
  EXPECT_EQ(Bytes(file), kBefore);
  EXPECT_EQ(Bytes(fake.Root() / "memo.txt.~7~"), kAfter);
  EXPECT_EQ(Bytes(fake.Root() / "memo.txt.~6~"), "planted");
  EXPECT_EQ(Bytes(fake.Root() / "memo.txt.~5~"), "five");
  EXPECT_FALSE(fs::exists(fake.Root() / "memo.txt.~2~"));
}

// Whatever stands in the way, the undo refuses before anything changes, saying why.
TEST(FileUndo, RefusesWhenTheFileOrItsBackupIsNoLongerAsTheRunLeftThem) {
  struct Case {
    const char* what;
    std::function<void(Converted&)> arrange;
    Status status;
    std::string file;  // what the file holds afterwards, as arranged
    std::u16string text;
  };
  const std::u16string file = u"ファイル[";
  const Case cases[] = {
      {"edited since", [](Converted& c) { Put(c.file, "ABC\r\nXYZ\r\nmore\r\n"); },
       Status::FileChanged, "ABC\r\nXYZ\r\nmore\r\n",
       u"]は、前回の変換の後で変更されています。\r元に戻すとその変更が失われるため、処理を中断"
       u"しました。"},
      {"edited, same size", [](Converted& c) { Put(c.file, "ABC\r\nXYz\r\n"); },
       Status::FileChanged, "ABC\r\nXYz\r\n", u""},
      {"backup gone", [](Converted& c) { fs::remove(c.backup); }, Status::BackupGone,
       std::string(kAfter), u""},
      {"backup edited", [](Converted& c) { Put(c.backup, "abc\r\nxyz\r\n\r\n"); },
       Status::BackupChanged, std::string(kAfter), u""},
      {"never run", [](Converted& c) { fs::remove_all(c.fake.stateFolder); }, Status::NoRecord,
       std::string(kAfter), u"]には、元に戻せる変換の記録がありません。"},
      {"another run holds it", [](Converted& c) { c.held = c.fake.HoldFile(c.file); }, Status::Busy,
       std::string(kAfter), u"]は、ほかの変換の処理中です。\r処理を中断しました。"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Converted c;
    k.arrange(c);
    const std::string backup = fs::exists(c.backup) ? Bytes(c.backup) : "";
    const auto names = Names(c.folder);
    const UndoOutcome o = FileUndo(c.fake, c.file.u16string());
    EXPECT_EQ(o.status, k.status) << Utf8(UndoOutcomeText(o));
    EXPECT_EQ(Bytes(c.file), k.file);
    if (!backup.empty()) {
      EXPECT_EQ(Bytes(c.backup), backup);
    }
    EXPECT_EQ(Names(c.folder), names) << "nothing is made or removed";
    if (!k.text.empty()) {
      EXPECT_EQ(UndoOutcomeText(o), file + c.file.u16string() + k.text);
    }
  }
}

TEST(FileUndo, SaysWhichBackupIsMissingOrChanged) {
  Converted c;
  fs::remove(c.backup);
  const UndoOutcome o = FileUndo(c.fake, c.file.u16string());
  EXPECT_EQ(UndoOutcomeText(o), u"バックアップ[" + c.backup.u16string() +
                                    u"]が見つからないため、ファイル[" + c.file.u16string() +
                                    u"]を元に戻せません。\rファイルは元のままです。");
  EXPECT_EQ(UndoOutcomeText(FileUndo(c.fake, (c.folder / "none.txt").u16string())),
            u"指定されたファイルが見つかりません。");
  fs::create_symlink(c.folder / "nowhere.txt", c.folder / "gone.txt");
  EXPECT_EQ(UndoOutcomeText(FileUndo(c.fake, c.folder / "gone.txt")),
            u"ファイル[" + (c.folder / "gone.txt").u16string() +
                u"]は、リンク先のないシンボリックリンクです。");
}

// A fault at any step of the undo loses nothing: each content is whole in some file, the
// file holds one of them, and the outcome says which.
TEST(FileUndo, AFaultDuringTheUndoLosesNothing) {
  struct Case {
    const char* what;
    std::vector<std::pair<Op, int>> faults;  // the nth call of op from the undo's start
    Status status;
    bool recordStays;  // the undo record still undoes (and an undone one undoes back)
  };
  const Case cases[] = {
      {"keeping the file's content", {{Op::Copy, 1}}, Status::Failed, true},
      {"syncing the copy kept", {{Op::Sync, 1}}, Status::Failed, true},
      {"recording the rewrite", {{Op::Record, 1}}, Status::Failed, true},
      {"copying the backup over the file", {{Op::Copy, 2}}, Status::Failed, true},
      {"syncing the file", {{Op::Sync, 2}}, Status::Failed, true},
      {"renaming the copy kept", {{Op::Rename, 1}}, Status::Undone, true},
      {"reading the new digest", {{Op::Digest, 2}}, Status::Undone, false},
      {"writing the new record", {{Op::UndoRecord, 1}}, Status::Undone, false},
      {"the copy and putting it back", {{Op::Copy, 2}, {Op::Copy, 3}}, Status::NotRestored, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Converted c;
    for (const auto& [op, nth] : k.faults) c.fake.FailAt(op, c.fake.Calls(op) + nth);
    const UndoOutcome o = FileUndo(c.fake, c.file.u16string());
    ASSERT_EQ(o.status, k.status) << Utf8(UndoOutcomeText(o));
    std::vector<std::string> contents;
    for (const auto& name : Names(c.folder)) contents.push_back(Bytes(c.folder / name));
    EXPECT_NE(std::find(contents.begin(), contents.end(), kBefore), contents.end());
    EXPECT_NE(std::find(contents.begin(), contents.end(), kAfter), contents.end());
    if (o.status == Status::Undone) {
      EXPECT_EQ(Bytes(c.file), kBefore);
      EXPECT_EQ(Bytes(fs::path(o.kept)), kAfter);
    } else if (o.status == Status::Failed) {
      EXPECT_EQ(Bytes(c.file), kAfter) << "the file is as it was";
      EXPECT_EQ(Bytes(c.backup), kBefore);
      EXPECT_EQ(Names(c.folder), (std::vector<std::string>{"memo.bak", "memo.txt"}));
      EXPECT_TRUE(c.fake.RecordNames().empty());
    } else {
      // The copy kept and the record of the rewrite stay: the next start offers it back.
      EXPECT_EQ(Bytes(fs::path(o.kept)), kAfter);
      EXPECT_NE(
          UndoOutcomeText(o).find(u"元に戻す前の内容は[" + o.kept.u16string() + u"]にあります。"),
          std::u16string::npos);
      EXPECT_EQ(c.fake.RecordNames().size(), 1u);
      const UndoOutcome cut = FileUndo(c.fake, c.file.u16string());
      EXPECT_EQ(cut.status, Status::Interrupted) << "not told it changed since";
      EXPECT_EQ(UndoOutcomeText(cut), u"ファイル[" + c.file.u16string() +
                                          u"]の前回の処理は途中で中断されたため、元に戻せません。"
                                          u"\r中断される前の内容は[" +
                                          o.kept.u16string() + u"]にあります。");
      c.fake.answers = {Answer::Yes};
      InterruptedRunsOffer(c.fake);
      EXPECT_EQ(Bytes(c.file), kAfter);
    }
    if (k.recordStays) {
      const UndoOutcome again = FileUndo(c.fake, c.file.u16string());
      EXPECT_EQ(again.status, Status::Undone) << Utf8(UndoOutcomeText(again));
    }
  }
}

// A folder that cannot take the copy of what the file holds is named as the reason.
TEST(FileUndo, AFolderThatCannotBeWrittenIsNamed) {
  Converted c;
  c.fake.FailAt(Op::Copy, c.fake.Calls(Op::Copy) + 1, PlatformError::Kind::AccessDenied);
  const UndoOutcome o = FileUndo(c.fake, c.file);
  EXPECT_EQ(o.status, Status::Failed);
  EXPECT_EQ(UndoOutcomeText(o), u"フォルダー[" + c.folder.u16string() +
                                    u"]に書き込めないため、ファイル[" + c.file.u16string() +
                                    u"]を元に戻せませんでした。\rファイルは元のままです。");
  EXPECT_EQ(Bytes(c.file), kAfter);
}

// One record per file, the newest kept; none for a run that failed; a record whose backup
// or file is gone, or that cannot be read, goes at the next run; at most kUndoRecordsKept.
TEST(FileUndo, RecordsArePruned) {
  FakePlatform fake;
  const fs::path memo = fake.MakeFile("memo.txt", kBefore);
  ASSERT_TRUE(FileConvert(fake, memo.u16string(), Upper()));
  fake.answers = {Answer::Yes};
  ASSERT_TRUE(FileConvert(fake, memo.u16string(), fctest::With(CharConv::ToLower)));
  EXPECT_EQ(fake.UndoRecordNames().size(), 1u);
  ASSERT_EQ(FileUndo(fake, memo.u16string()).status, Status::Undone);
  EXPECT_EQ(Bytes(memo), kAfter) << "back to before the last run";

  fs::create_directories(fake.stateFolder);
  Put(fake.stateFolder / "undo-broken", "quindarel undo 1\nfile ");
  fs::remove(fake.Root() / "memo.bak");
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < kUndoRecordsKept + 2; ++i) {
    std::string name = std::to_string(i);  // built in steps: gcc 12 warns falsely on "f" + …
    name += ".txt";
    files.push_back(fake.MakeFile(name, kBefore));
    ASSERT_TRUE(FileConvert(fake, files.back().u16string(), Upper()));
  }
  EXPECT_FALSE(UndoRecorded(fake, memo.u16string())) << "its backup is gone";
  EXPECT_FALSE(fs::exists(fake.stateFolder / "undo-broken"));
  EXPECT_EQ(fake.UndoRecordNames().size(), kUndoRecordsKept);
  EXPECT_FALSE(UndoRecorded(fake, files[0].u16string()));
  EXPECT_FALSE(UndoRecorded(fake, files[1].u16string()));
  EXPECT_TRUE(UndoRecorded(fake, files[2].u16string()));
  EXPECT_TRUE(UndoRecorded(fake, files.back().u16string()));
  EXPECT_EQ(FileUndo(fake, files[0].u16string()).status, Status::NoRecord);

  FakePlatform failing;
  const fs::path failed = failing.MakeFile("failed.txt", kBefore);
  failing.FailWriteAfterLines(1);
  EXPECT_FALSE(FileConvert(failing, failed.u16string(), Upper()));
  EXPECT_FALSE(UndoRecorded(failing, failed.u16string()));
}

// A run keeps one record per file and the newest in all from the records' names: it reads
// none of them (a record it read and could not parse would go), except one of another form.
TEST(FileUndo, ARunTellsTheRecordsApartByTheirNames) {
  FakePlatform fake;
  const fs::path a = fake.MakeFile("a.txt", kBefore);
  const fs::path b = fake.MakeFile("b.txt", kBefore);
  ASSERT_TRUE(FileConvert(fake, b.u16string(), Upper()));
  ASSERT_EQ(fake.UndoRecordNames().size(), 1u);
  const fs::path ofB = fake.stateFolder / fake.UndoRecordNames().front();
  Put(ofB, "not read by a run on another file");
  UndoRecord older;
  older.file = RecordedPath(a);
  older.backup = RecordedPath(fake.Root() / "a.bak");
  older.order = 41;
  Put(fake.stateFolder / "undo-older", UndoRecordBytes(older));

  ASSERT_TRUE(FileConvert(fake, a.u16string(), Upper()));
  EXPECT_TRUE(fs::exists(ofB)) << "read by the run";
  EXPECT_FALSE(fs::exists(fake.stateFolder / "undo-older")) << "a second record of a.txt";
  std::vector<std::string> names = fake.UndoRecordNames();
  ASSERT_EQ(names.size(), 2u);
  std::erase(names, ofB.filename().string());
  const std::optional<std::string> mine = fake.UndoRecordRead(names.front());
  ASSERT_TRUE(mine.has_value());
  const std::optional<UndoRecord> r = UndoRecordParse(*mine);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->order, 42u) << "after the older form's order";
  EXPECT_EQ(FileUndo(fake, a.u16string()).status, Status::Undone);
}

// The record names the file by its full path: an undo from another folder finds it.
TEST(FileUndo, FindsTheFileByItsFullPath) {
  Converted c;
  const fs::path before = fs::current_path();
  fs::current_path(c.folder);
  const UndoOutcome o = FileUndo(c.fake, u"./memo.txt");
  fs::current_path(before);
  EXPECT_EQ(o.status, Status::Undone) << Utf8(UndoOutcomeText(o));
  EXPECT_EQ(Bytes(c.file), kBefore);
}

class NoQuestions final : public FileQuestions {
 public:
  bool MayReplaceBackup(const fs::path&, const fs::path&) override { return false; }
  bool MayRestoreInterrupted(const fs::path&, const fs::path&) override { return false; }
};

// The names a run takes, undo takes: bytes that are not UTF-8, and a folder reached through
// a link and "..", which is where the link leads.
TEST(FileUndo, TakesTheNamesARunTakes) {
  FakePlatform fake;
  const fs::path folder = fake.Root() / "real";
  fs::create_directories(folder / "sub");
  fs::create_symlink(folder / "sub", fake.Root() / "link");
  struct Case {
    fs::path file;   // as converted and undone
    fs::path again;  // the same file, as its undo is undone
    std::u16string shown;
  };
  const std::vector<Case> cases = {
      {folder / "b\xff.txt", folder / "b\xff.txt", PathShown(folder) + u"/b\\xFF.txt"},
      {fake.Root() / "link/../memo.txt", folder / "memo.txt",
       PathShown(fake.Root()) + u"/link/../memo.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    Put(folder / c.file.filename(), kBefore);
    NoQuestions none;
    ASSERT_TRUE(FileConvertRun(fake, none, c.file, Upper(), nullptr, {}).Converted());
    const UndoOutcome o = FileUndo(fake, c.file);
    EXPECT_EQ(o.status, Status::Undone) << Utf8(UndoOutcomeText(o));
    EXPECT_EQ(PathShown(o.file), c.shown);
    EXPECT_EQ(Bytes(folder / c.file.filename()), kBefore);
    EXPECT_EQ(FileUndo(fake, c.again).status, Status::Undone);
    EXPECT_EQ(Bytes(folder / c.file.filename()), kAfter);
  }
}

}  // namespace
}  // namespace quindarel
