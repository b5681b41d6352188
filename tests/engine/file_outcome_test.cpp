// What a file run reports, asks and keeps: the outcome of every way it ends, the backups it
// makes under each control, and the words for the outcomes the front ends share.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_convert.h"
#include "engine/outcome_text.h"
#include "file_convert_fixture.h"
#include "platform/fake_platform.h"

namespace quindarel {
namespace {

namespace fs = std::filesystem;
using fctest::Bytes;
using fctest::ScratchDir;
using fctest::Utf8;

using Op = FakePlatform::Op;
using Kind = PlatformError::Kind;

// Answers from a list (No once it is empty) and remembers what was asked.
class Questions final : public FileQuestions {
 public:
  // Taken from the front, one per question. Answers left over do no harm, so a test can supply
  // more than it expects to use and then check `asked` for what was really put.
  std::deque<bool> answers;
  std::vector<std::string> asked;  // "replace BACKUP" or "restore FILE"

  // The question is noted before it is answered, so a refusal from an empty list still leaves its
  // trace. The file being converted is not noted, just the backup at stake.
  bool MayReplaceBackup(const fs::path&, const fs::path& backup) override {
    asked.push_back("replace " + backup.string());
    return Next();
  }
  bool MayRestoreInterrupted(const fs::path& file, const fs::path&) override {
    asked.push_back("restore " + file.string());
    return Next();
  }

 private:
  // With answers {true}, the first question gets Yes and the second gets No. The empty check must
  // come first, since front() on an empty deque is undefined.
  bool Next() {
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Upper-casing changes the bytes of the small ASCII samples ("a\n" becomes "A\n"), so a file still
// holding "a\n" shows that it was not rewritten, or was put back.
ConvSettings Upper() {
  ConvSettings s;
  s.charConv = CharConv::ToUpper;
  return s;
}

// An empty suffix leaves the naming to the kind: Simple with "~" gives memo.txt~, while Existing
// without a suffix falls back to memo.bak.
FileRunOptions Backups(BackupKind kind, std::u16string suffix = {}) {
  FileRunOptions o;
  o.backup = {kind, std::move(suffix)};
  return o;
}

TEST(FileOutcome, EachEndingSaysWhatHappenedAndWhere) {
  struct Case {
    const char* name;
    // Runs before the conversion and may also script faults on the fake. Fault numbers such as
    // FailAt(op, 1) count calls on that fake, which is new for each case.
    std::function<fs::path(ScratchDir&, FakePlatform&)> setUp;  // the path to convert
    FileEnd end;
    // Expected questions with the folder taken off. The default of none means the run must reach
    // its end without asking anything.
    std::vector<std::string> asked = {};
  };
  const std::vector<Case> cases = {
      {"nothing there", [](ScratchDir& d, FakePlatform&) { return d.Root() / "none.txt"; },
       FileEnd::NoFile},
      {"a folder",
       [](ScratchDir& d, FakePlatform&) {
         fs::create_directory(d.Root() / "dir");
         return d.Root() / "dir";
       },
       FileEnd::NotAFile},
      {"a link to nothing",
       [](ScratchDir& d, FakePlatform&) {
         // create_symlink takes the target first. nowhere.txt is never created, so gone.txt exists
         // as a link but leads to no file.
         fs::create_symlink(d.Root() / "nowhere.txt", d.Root() / "gone.txt");
         return d.Root() / "gone.txt";
       },
       FileEnd::DanglingLink},
      {"its own backup name",
       [](ScratchDir& d, FakePlatform&) { return d.Make("memo.bak", "a\n"); }, FileEnd::SameName},
      {"may not be written",
       [](ScratchDir& d, FakePlatform& f) {
         const fs::path p = d.Make("memo.txt", "a\n");
         f.MakeUnwritable(p);
         return p;
       },
       FileEnd::Unwritable},
      {"may be written but not read",
       [](ScratchDir& d, FakePlatform& f) {
         // Both the hold and the open are refused. The file was not marked unwritable, which is
         // what sets this ending apart from Unwritable in the case above.
         f.FailAt(Op::Hold, 1, Kind::AccessDenied);
         f.FailAt(Op::Open, 1, Kind::AccessDenied);
         return d.Make("memo.txt", "a\n");
       },
       FileEnd::Unreadable},
      {"the old backup may not be replaced",
       [](ScratchDir& d, FakePlatform&) {
         // No answer is supplied, so Questions says No and the run has to stop with the old backup
         // in place.
         d.Make("memo.bak", "old\n");
         return d.Make("memo.txt", "a\n");
       },
       FileEnd::BackupDeclined,
       {"replace memo.bak"}},
      {"the backup's folder may not be written",
       [](ScratchDir& d, FakePlatform& f) {
         f.FailAt(Op::Copy, 1, Kind::AccessDenied);
         return d.Make("memo.txt", "a\n");
       },
       FileEnd::BackupFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePlatform fake;
    Questions ask;
    const fs::path path = c.setUp(dir, fake);
    // Read after setUp, which creates the file. is_regular_file follows links and is false for a
    // missing path, a folder and a dangling link, so those cases skip reading bytes.
    const std::string before = fs::is_regular_file(path) ? Bytes(path) : "";
    const FileOutcome o = FileConvertRun(fake, ask, path, Upper(), nullptr, {});
    EXPECT_EQ(o.end, c.end);
    EXPECT_EQ(o.file, path);
    std::vector<std::string> asked;
    for (const std::string& a : ask.asked) {
      // Cuts at the first space, so "replace /tmp/x y/memo.bak" becomes "replace memo.bak" even
      // when the scratch path itself holds spaces.
      asked.push_back(a.substr(0, a.find(' ') + 1) +
                      fs::path(a.substr(a.find(' ') + 1)).filename().string());
    }
    EXPECT_EQ(asked, c.asked);
    EXPECT_FALSE(o.backupMade);
    EXPECT_TRUE(fake.messages.empty()) << "the run itself shows nothing";
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(Bytes(path), before);
    }
    // memo.bak may exist in two cases, because their setUp made it: as the old backup in
    // BackupDeclined and as the input itself in SameName. In the other cases its presence would
    // mean a refused run left a copy behind.
    EXPECT_FALSE(fs::exists(dir.Root() / "memo.bak") && c.end != FileEnd::BackupDeclined &&
                 c.end != FileEnd::SameName);
    // The folder is checked for this ending because the message has to name the place that could
    // not be written, not the file.
    if (c.end == FileEnd::BackupFailed) {
      EXPECT_EQ(o.folder, dir.Root());
    }
  }
}

TEST(FileOutcome, AConvertedFileTellsItsEncodingsBackupAndDesign) {
  ScratchDir dir;
  FakePlatform fake;
  Questions ask;
  // One Yes, for replacing the memo.bak that is already there. Without it the run would end as
  // BackupDeclined.
  ask.answers = {true};
  const fs::path file = dir.Make("memo.txt", "a\n");
  dir.Make("memo.bak", "old\n");
  FileRunOptions to;
  to.to = TextEncoding::EucJp;
  const FileOutcome o = FileConvertRun(fake, ask, file, Upper(), nullptr, to);
  ASSERT_TRUE(o.Converted());
  // Pure ASCII bytes are reported as UTF-8. The target encoding differs, yet ASCII has the same
  // bytes in EUC-JP, so no character has to be kept back.
  EXPECT_EQ(o.read, TextEncoding::Utf8);
  EXPECT_EQ(o.written, TextEncoding::EucJp);
  EXPECT_EQ(o.backup, dir.Root() / "memo.bak");
  EXPECT_TRUE(o.backupMade && o.replacedBackup);
  EXPECT_EQ(o.design, ReplaceDesign::Copy);
  EXPECT_EQ(o.keptChars, 0);
  // The backup holds the file as it was just before this run. The earlier "old\n" is gone, which
  // is why replacing needed a Yes.
  EXPECT_EQ(Bytes(o.backup), "a\n");
  EXPECT_TRUE(OutcomeTexts(o).empty()) << "a plain success has nothing to tell";
}

TEST(FileOutcome, AFailedRewriteSaysTheStepAndLineAndThatTheFileIsBack) {
  ScratchDir dir;
  FakePlatform fake;
  Questions ask;
  const fs::path file = dir.Make("memo.txt", "a\nb\nc\n");
  // The first line is written and the second fails, so the reported line is 2, counted from 1. By
  // then the file has been written to, and it has to be put back from the backup.
  fake.FailWriteAfterLines(1);
  const FileOutcome o = FileConvertRun(fake, ask, file, Upper(), nullptr, {});
  EXPECT_EQ(o.end, FileEnd::RewriteFailed);
  EXPECT_EQ(o.step, RewriteStep::Write);
  EXPECT_EQ(o.cause, Kind::DiskFull);
  EXPECT_EQ(o.line, 2);
  EXPECT_TRUE(o.touched && o.restored);
  EXPECT_EQ(Bytes(file), "a\nb\nc\n");
  EXPECT_TRUE(fs::exists(o.backup)) << "a failing disk keeps the second copy";
}

// A run that refuses the file after its copy was made removes that copy: the next run must
// not ask about the backup of a run that did nothing.
TEST(FileOutcome, ARefusedFileLeavesNoBackupBehind) {
  {
    SCOPED_TRACE("a character the file's encoding cannot hold");
    ScratchDir dir;
    FakePlatform fake;
    // The byte 0x82 cannot start a UTF-8 sequence, so the file is read as Windows-31J, the
    // encoding the message below names.
    const std::string sjis = "\x82\xa0\r\n";  // あ
    const fs::path file = dir.Make("memo.txt", sjis);
    ConvSettings euro;
    euro.affixPos = AffixPos::LineHead;
    euro.affixText = u"€";
    // FileConvert shows its message through the platform, unlike FileConvertRun, which just
    // returns the outcome. That is why this test can look in fake.messages.
    EXPECT_FALSE(FileConvert(fake, file.u16string(), euro));
    EXPECT_EQ(Bytes(file), sjis);
    EXPECT_FALSE(fs::exists(dir.Root() / "memo.bak"));
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].text,
              u"ファイル[" + file.u16string() +
                  u"]の変換結果に、ファイルの文字コード（Windows-31J）で表せない文字があります"
                  u"（1行目）。\rファイルは元のままです。");
  }
  {
    SCOPED_TRACE("the run cannot be recorded");
    ScratchDir dir;
    FakePlatform fake;
    const fs::path file = dir.Make("memo.txt", "a\n");
    // The backup copy comes before the record. When the record fails, the file has not been
    // touched yet and the copy has to be taken away again.
    fake.FailAt(Op::Record, 1);
    EXPECT_FALSE(FileConvert(fake, file.u16string(), Upper()));
    EXPECT_EQ(Bytes(file), "a\n");
    EXPECT_FALSE(fs::exists(dir.Root() / "memo.bak"));
  }
}

TEST(FileOutcome, ABackupThisInvocationMadeIsNeverReplaced) {
  ScratchDir dir;
  FakePlatform fake;
  Questions ask;
  // Two Yes answers lie ready, so a question about replacing a.bak would be granted. The empty
  // `asked` below proves the collision is refused before anyone is asked.
  ask.answers = {true, true};
  // The backup name is cut at the first dot, so a.2025.txt and a.2026.txt both map to a.bak. This
  // is how two inputs of one invocation collide.
  const fs::path first = dir.Make("a.2025.txt", "old\n");
  const fs::path second = dir.Make("a.2026.txt", "new\n");
  BackupsMade made;
  const FileOutcome one = FileConvertRun(fake, ask, first, Upper(), nullptr, {}, &made);
  ASSERT_TRUE(one.Converted());
  // Maps a backup to the file it came from. The second run looks its own backup name up here and
  // reports the file found as `other`.
  made.emplace(one.backup, first);
  const FileOutcome two = FileConvertRun(fake, ask, second, Upper(), nullptr, {}, &made);
  EXPECT_EQ(two.end, FileEnd::BackupCollision);
  EXPECT_EQ(two.other, first);
  EXPECT_TRUE(ask.asked.empty()) << "a yes must not be asked for";
  EXPECT_EQ(Bytes(dir.Root() / "a.bak"), "old\n");
  EXPECT_EQ(Bytes(second), "new\n");
  EXPECT_EQ(OutcomeTexts(two)[0],
            u"ファイル[" + second.u16string() + u"]のバックアップ[" +
                (dir.Root() / "a.bak").u16string() + u"]は、この実行でファイル[" +
                first.u16string() +
                u"]のバックアップとして作ったものです。\r"
                u"置き換えるとその元の内容が失われるため、処理を中断しました。");
}

TEST(FileBackups, NumberedTakeTheNextNumberAndNeverReplaceOne) {
  ScratchDir dir;
  FakePlatform fake;
  Questions ask;
  const fs::path file = dir.Make("memo.txt", "a\n");
  const FileRunOptions numbered = Backups(BackupKind::Numbered);
  // contents[0] is the original and contents[n] the file after run n, so backup number n must
  // equal contents[n - 1].
  std::vector<std::string> contents = {"a\n"};
  ConvSettings s;
  // A prefix changes the file on every run: "a", ">a", ">>a", ">>>a". Upper-casing would change it
  // once, and the later backups could not be told apart.
  s.affixPos = AffixPos::LineHead;
  s.affixText = u">";
  for (int run = 1; run <= 3; ++run) {
    const FileOutcome o = FileConvertRun(fake, ask, file, s, nullptr, numbered);
    ASSERT_TRUE(o.Converted()) << run;
    EXPECT_EQ(o.backup, dir.Root() / ("memo.txt.~" + std::to_string(run) + "~"));
    contents.push_back(Bytes(file));
  }
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(Bytes(dir.Root() / ("memo.txt.~" + std::to_string(n) + "~")), contents[n - 1]);
  }
  EXPECT_TRUE(ask.asked.empty());

  // After the highest, whatever lies between; a name taken meanwhile is passed by.
  dir.Make("memo.txt.~7~", "seven");
  // The three runs above made one copy each, so the fourth copy belongs to the next run. It
  // chooses 8, one above 7, finds that name taken at the moment of copying and moves on to 9.
  fake.Before(Op::Copy, 4, [&] { dir.Make("memo.txt.~8~", "planted"); });
  const FileOutcome o = FileConvertRun(fake, ask, file, s, nullptr, numbered);
  ASSERT_TRUE(o.Converted());
  EXPECT_EQ(o.backup, dir.Root() / "memo.txt.~9~");
  EXPECT_EQ(Bytes(dir.Root() / "memo.txt.~8~"), "planted");
  EXPECT_EQ(Bytes(dir.Root() / "memo.txt.~7~"), "seven");
}

TEST(FileBackups, ExistingSimpleSuffixAndNone) {
  struct Case {
    const char* name;
    FileRunOptions options;
    std::vector<std::string> before;  // files made first, holding "x"
    std::string backup;               // the backup's name; empty: none made
    FileEnd end;
  };
  // Numbers are compared as digit strings, longer meaning larger: 1000000000000 beats
  // 999999999999, although plain text order would say otherwise. A name with a leading zero is not
  // counted, or ~01000000000001~ would push the result to 1000000000002. Adding one carries
  // through all digits, so twenty nines become a one and twenty zeros, which no 64-bit integer
  // could hold.
  const std::vector<Case> cases = {
      {"existing without numbered ones: simple",
       Backups(BackupKind::Existing),
       {},
       "memo.bak",
       FileEnd::Converted},
      {"existing with numbered ones: the next number",
       Backups(BackupKind::Existing),
       {"memo.txt.~2~"},
       "memo.txt.~3~",
       FileEnd::Converted},
      {"a numbered backup of another file does not count",
       Backups(BackupKind::Existing),
       {"memo.txt2.~1~", "memo.~1~"},
       "memo.bak",
       FileEnd::Converted},
      {"numbers of any length: the next after the highest, counted in digits",
       Backups(BackupKind::Numbered),
       {"memo.txt.~999999999999~", "memo.txt.~1000000000000~", "memo.txt.~0~",
        "memo.txt.~01000000000001~"},
       "memo.txt.~1000000000001~",
       FileEnd::Converted},
      {"a number beyond 64 bits",
       Backups(BackupKind::Existing),
       {"memo.txt.~99999999999999999999~"},
       "memo.txt.~100000000000000000000~",
       FileEnd::Converted},
      {"simple with a suffix",
       Backups(BackupKind::Simple, u"~"),
       {},
       "memo.txt~",
       FileEnd::Converted},
      {"none where the file cannot be replaced in one step",
       Backups(BackupKind::None),
       {},
       "",
       FileEnd::NoBackupRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePlatform fake;
    Questions ask;
    const fs::path file = dir.Make("memo.txt", "a\n");
    for (const auto& name : c.before) dir.Make(name, "x");
    const FileOutcome o = FileConvertRun(fake, ask, file, Upper(), nullptr, c.options);
    EXPECT_EQ(o.end, c.end);
    if (c.backup.empty()) {
      EXPECT_EQ(Bytes(file), "a\n");
      // Counts the folder's entries: the file plus those made first. A backup or a temporary file
      // left by the refused run would raise the count.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()),
                static_cast<std::ptrdiff_t>(1 + c.before.size()));
      EXPECT_EQ(OutcomeTexts(o)[0],
                u"ファイル[" + file.u16string() +
                    u"]は、新しいファイルに一度で置き換えることができないため、"
                    u"バックアップを作らずには変換できません。\rファイルは元のままです。");
    } else {
      EXPECT_EQ(o.backup, dir.Root() / c.backup);
      EXPECT_EQ(Bytes(dir.Root() / c.backup), "a\n");
    }
    // Backups that were there before still hold "x", whichever name the new one took.
    for (const auto& name : c.before) EXPECT_EQ(Bytes(dir.Root() / name), "x");
  }
}

// A run cut short (its put-back failed too) is found by the next run on the file whatever
// name it is given then: the backup, the only whole original, is offered back, never offered
// for replacing.
TEST(FileOutcome, ARunCutShortIsFoundUnderAnyNameOfTheFile) {
  struct Case {
    const char* folder;  // where the next run starts, under the scratch folder
    const char* name;    // the name it is given
  };
  for (const Case& c : {Case{".", "./memo.txt"}, Case{"sub", "../memo.txt"}}) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::create_directory(dir.Root() / "sub");
    const fs::path file = dir.Make("memo.txt", "a\nb\nc\n");
    const fs::path start = fs::current_path();
    // The working folder belongs to the whole process, so it is put back below before the checks.
    // The first run is given a bare relative name, so its record must not depend on that spelling.
    fs::current_path(dir.Root());
    FakePlatform cut;
    cut.FailWriteAfterLines(1);
    // Copy 1 makes the backup and copy 2 would put the file back. Failing the second leaves the
    // half-written file and the run's record in place.
    cut.FailAt(Op::Copy, 2);
    Questions none;
    EXPECT_FALSE(FileConvertRun(cut, none, "memo.txt", Upper(), nullptr, {}).restored);
    EXPECT_NE(Bytes(file), "a\nb\nc\n") << "left half written";

    FakePlatform next;
    // A new platform stands for a later start of the program. Sharing the state folder is what
    // lets it see the record the first run left.
    next.stateFolder = cut.StateFolder();
    Questions yes;
    yes.answers = {true, true};
    fs::current_path(dir.Root() / c.folder);
    const FileOutcome o = FileConvertRun(next, yes, c.name, Upper(), nullptr, {});
    fs::current_path(start);
    EXPECT_EQ(o.end, FileEnd::InterruptedOffer);
    EXPECT_EQ(o.restore, RestoreEnd::Restored);
    // The user sees the name they typed, although the match was made on the file itself. One entry
    // also shows that the spare Yes was not used for replacing the backup.
    EXPECT_EQ(yes.asked, std::vector<std::string>{std::string("restore ") + c.name});
    // The run ends with the restore and converts nothing: the content is the lower-case original,
    // and the backup stays beside it.
    EXPECT_EQ(Bytes(file), "a\nb\nc\n");
    EXPECT_EQ(Bytes(dir.Root() / "memo.bak"), "a\nb\nc\n");
  }
}

TEST(FileOutcome, ANameThatIsNotUtf8IsConvertedAndShownWithEscapes) {
  ScratchDir dir;
  FakePlatform fake;
  Questions ask;
  // 0xFF can never occur in UTF-8, while the three bytes after it form a valid あ. Shown, the first
  // is escaped and the second stays readable; on disk the backup keeps the raw bytes.
  const fs::path file = dir.Make("b\xff\xe3\x81\x82.txt", "b\n");
  const FileOutcome o = FileConvertRun(fake, ask, file, Upper(), nullptr, {});
  ASSERT_TRUE(o.Converted());
  EXPECT_EQ(Bytes(file), "B\n");
  EXPECT_EQ(o.backup, dir.Root() / "b\xff\xe3\x81\x82.bak");
  EXPECT_EQ(PathShown(o.backup.filename()), u"b\\xFFあ.bak");
  // Cut or overlong sequences and surrogates are bytes too.
  EXPECT_EQ(PathShown(fs::path("\xe3\x81 \xc0\xaf \xed\xa0\x80 \xf0\x9f\x98\x80")),
            u"\\xE3\\x81 \\xC0\\xAF \\xED\\xA0\\x80 \U0001F600");
}

TEST(FileOutcomeText, NamesShowOddBytesEscapedAndControlCharactersAsQuestionMarks) {
  const std::vector<std::pair<std::string, std::u16string>> cases = {
      {"memo.txt", u"memo.txt"},
      {"かな.txt", u"かな.txt"},
      {"b\xe9.txt", u"b\\xE9.txt"},
      {"\xff\xfe", u"\\xFF\\xFE"},
      // A sequence cut short, an overlong form, a surrogate, past U+10FFFF: each byte alone.
      {"a\xe3\x81"
       "b",
       u"a\\xE3\\x81b"},
      {"\xc0\xaf", u"\\xC0\\xAF"},
      {"\xed\xa0\x80", u"\\xED\\xA0\\x80"},
      {"\xf4\x90\x80\x80", u"\\xF4\\x90\\x80\\x80"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      // Neither a terminal nor the sentences of a message may be driven by a name.
      {"a\x1b[2J\xe9", u"a?[2J\\xE9"},
      {"a\nb\rc\x7f\xc2\x85"
       "d",
       u"a?b?c??d"},
      {"", u""},
  };
  for (const auto& [bytes, shown] : cases) EXPECT_EQ(PathShown(fs::path(bytes)), shown) << bytes;

  // A name holding a line feed or a CR keeps its message one line of the sentences it has.
  FileOutcome o;
  // Outcomes are filled in by hand from here on, since the texts depend on the fields alone and
  // need no run or real file.
  o.end = FileEnd::Unreadable;
  o.file = "a\nb\rc.txt";
  const std::vector<std::u16string> texts = OutcomeTexts(o);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            u"ファイル[a?b?c.txt]を読み込めません（読み取りが許可されていないファイルです）。\r"
            u"バックアップは作っていません。ファイルは元のままです。");
  UndoOutcome undo;
  undo.status = UndoOutcome::Status::NoRecord;
  // A CR separates the sentences of a message, so a raw one in the name would look like the start
  // of a new sentence.
  undo.file = "a\rb.txt";
  EXPECT_EQ(UndoOutcomeText(undo), u"ファイル[a?b.txt]には、元に戻せる変換の記録がありません。");
}

TEST(FileOutcomeText, KeptCharactersAreCountedWithTheirFirstLine) {
  FileOutcome o;
  o.end = FileEnd::Converted;
  o.file = "/data/memo.txt";
  o.backup = "/data/memo.bak";
  o.read = o.written = TextEncoding::Windows31J;
  o.keptChars = 3;
  o.keptLine = 12;
  EXPECT_EQ(OutcomeTexts(o),
            std::vector<std::u16string>{
                u"ファイル[/data/memo.txt]の 3 文字は、変換するとファイルの文字コード"
                u"（Windows-31J）で表せないため、元のままにしました（最初は 12 行目）。"});
  // With different encodings for reading and writing, "the file's encoding" would be ambiguous, so
  // the text speaks of the encoding written out.
  o.read = TextEncoding::Utf8;
  EXPECT_TRUE(fctest::Says(KeptText(o), u"書き出す文字コード（Windows-31J）")) << Utf8(KeptText(o));
  EXPECT_EQ(VerboseText(o),
            u"UTF-8 → Windows-31J、変換しました、バックアップ[/data/memo.bak]（ファイルに上書き）、"
            u"元のままの文字 3 個。");
  // The window shows it once, after the run.
  FakePlatform fake;
  TellOutcome(fake, o);
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages[0].buttons, Buttons::Ok);
}

TEST(FileOutcomeText, BatchSummariesOfRunsAndUndos) {
  // The arguments are files converted, files not converted, characters kept, and the file and line
  // of the first kept one. With nothing converted, one sentence replaces the usual pair.
  EXPECT_EQ(RunSummaryText(0, 2, 0, {}, 0), u"2 個のファイルを、どれも変換しませんでした。");
  EXPECT_EQ(RunSummaryText(2, 1, 0, {}, 0),
            u"2 個のファイルを変換しました。\r1 個は変換しませんでした。");
  // A count of zero drops its sentence: no file failed here, so the text goes straight on to the
  // kept characters. The file name is escaped as in the other messages.
  EXPECT_EQ(RunSummaryText(2, 0, 4, "b\xff.txt", 7),
            u"2 個のファイルを変換しました。\r文字コードで表せないため元のままにした文字が 4 "
            u"個あります（最初は b\\xFF.txt の 7 行目）。");
  EXPECT_EQ(UndoSummaryText(0, 2), u"2 個のファイルを、どれも元に戻しませんでした。");
  EXPECT_EQ(UndoSummaryText(1, 1),
            u"1 個のファイルを元に戻しました。\r1 個は元に戻しませんでした。");
}

}  // namespace
}  // namespace quindarel
