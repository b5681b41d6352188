// What a file conversion does when the run is killed, or another program (or another run)
// touches the file or the backup name while it works: the original is always in the file or
// in the backup, the message says which, and no such run reports success.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
using fctest::NoRecords;
using fctest::Says;
using fctest::ScratchDir;
using fctest::Utf8;

using Op = FakePlatform::Op;

// Twelve bytes in four CR LF lines, each with a letter that Upper changes, so original, half
// rewritten and finished content differ in their bytes.
const std::string kFour = "a\r\nb\r\nc\r\nd\r\n";

ConvSettings Upper() {
  ConvSettings s;
  s.charConv = CharConv::ToUpper;
  return s;
}

// Creates or empties the file, then writes. The stream is a temporary, so it is closed at the end
// of the statement and the bytes are in the file before the caller's next step, such as a rename.
void Put(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Opens without O_CREAT, so a missing file fails the assertion instead of appearing. O_APPEND puts
// the bytes at whatever the end is at that moment, even while a run is changing the file's size.
void Append(const fs::path& p, std::string_view bytes) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// Puts the real paths into an expected text, as they are known only once the scratch folder
// exists. The brackets stay: with a backup /t/memo.bak, "[BAK]" becomes "[/t/memo.bak]". Only the
// first of each mark is replaced, so a piece may hold each at most once.
std::u16string Fill(std::u16string text, const fs::path& file, const fs::path& backup) {
  for (auto [mark, name] :
       {std::pair{u"[BAK]", backup.u16string()}, {u"[FILE]", file.u16string()}}) {
    if (const auto at = text.find(mark); at != text.npos) {
      text.replace(at, std::u16string_view(mark).size(), u"[" + name + u"]");
    }
  }
  return text;
}

// Another program, or another run, acts at a chosen moment of the run.
struct Race {
  const char* name;
  // Called before FileConvert. Its hooks run later, inside the run, so they copy the path and hold
  // only the folder by reference, which outlives the run.
  std::function<void(FakePlatform&, const ScratchDir&, const fs::path& file)> arrange;
  std::vector<std::u16string> said;  // each piece must be in the last message
  // May be null where the checks common to all races are enough.
  std::function<void(const ScratchDir&, const fs::path& file)> check;
};

TEST(FileConvertSafety, OtherProgramsAndRunsNeverMakeARunLoseTheOriginal) {
  const Race races[] = {
      {"the file is renamed over between the copy and the rewrite",
       [](FakePlatform& f, const ScratchDir& d, const fs::path& file) {
         // At the first Open the backup has been made. The rename puts a different file under the
         // same name, so the path alone still looks right.
         f.Before(Op::Open, 1, [&d, file] {
           Put(d.Root() / "new", "another document\r\n");
           fs::rename(d.Root() / "new", file);
         });
       },
       {u"ファイル[FILE]は、バックアップを作った後でほかのプログラムに置き換えられたか",
        u"ファイルには何も書き込んでいません。元の内容はバックアップ[BAK]にあります。"},
       [](const ScratchDir&, const fs::path& file) {
         EXPECT_EQ(Bytes(file), "another document\r\n") << "the new document is not touched";
       }},
      {"the file is appended to during the rewrite",
       [](FakePlatform& f, const ScratchDir&, const fs::path& file) {
         // The second Write falls in the middle of the rewrite, with the file already open and
         // partly handled.
         f.Before(Op::Write, 2, [file] { Append(file, "added\r\n"); });
       },
       {u"変換中に、ほかのプログラムがファイル[FILE]を変更しました。\r"
        u"変換前の元の内容はバックアップ[BAK]にあります。"},
       [](const ScratchDir&, const fs::path& file) {
         const std::string now = Bytes(file);
         // "added\r\n" is 7 bytes. Only the tail is compared, because what stands before it
         // depends on how far the rewrite got.
         EXPECT_EQ(now.substr(now.size() - 7), "added\r\n") << "what was appended stays";
       }},
      {"a link is planted at the backup name before the copy",
       [](FakePlatform& f, const ScratchDir& d, const fs::path& file) {
         // The link must lead to a real file with known bytes; otherwise a copy that followed it
         // would leave nothing to notice.
         d.Make("victim.txt", "victim");
         f.Before(Op::Copy, 1, [&d, file] {
           fs::create_symlink(d.Root() / "victim.txt", fctest::BackupOf(file));
         });
       },
       {u"バックアップ[BAK]を作れませんでした。\rファイルは元のままです。"},
       [](const ScratchDir& d, const fs::path& file) {
         EXPECT_EQ(Bytes(d.Root() / "victim.txt"), "victim") << "never written through a link";
         // is_symlink looks at the name itself, not its target, so this fails if the run removed
         // or replaced the link.
         EXPECT_TRUE(fs::is_symlink(fctest::BackupOf(file))) << "what was planted is not ours";
       }},
      {"a FIFO is planted at the backup name before the copy",
       [](FakePlatform& f, const ScratchDir&, const fs::path& file) {
         // A plain open of a FIFO for writing waits until someone reads from it, so a careless
         // copy would hang here. The watchdog below turns such a hang into a failure.
         f.Before(Op::Copy, 1,
                  [file] { ASSERT_EQ(::mkfifo(fctest::BackupOf(file).c_str(), 0600), 0); });
       },
       {u"バックアップ[BAK]を作れませんでした。\rファイルは元のままです。"},
       nullptr},
      {"the backup is replaced by a FIFO before it is read",
       [](FakePlatform& f, const ScratchDir&, const fs::path& file) {
         // Here the copy has succeeded and is then taken away, so the original is left only in the
         // file, which must not have been touched yet.
         f.Before(Op::Open, 1, [file] {
           fs::remove(fctest::BackupOf(file));
           ASSERT_EQ(::mkfifo(fctest::BackupOf(file).c_str(), 0600), 0);
         });
       },
       {u"バックアップ[BAK]を開けませんでした。\rファイルは元のままです。"},
       nullptr},
      {"the file cannot be written",
       [](FakePlatform& f, const ScratchDir&, const fs::path& file) { f.MakeUnwritable(file); },
       {u"ファイル[FILE]に書き込めません（読み取り専用などのファイルです）。\r"
        u"バックアップは作っていません。ファイルは元のままです。"},
       [](const ScratchDir&, const fs::path& file) {
         // symlink_status does not follow links, so even a dangling link under the backup name
         // would count as something created.
         EXPECT_FALSE(fs::exists(fs::symlink_status(fctest::BackupOf(file))));
       }},
  };
  // Each race gets a new folder and a new fake, so the call counts given to Before start from
  // nothing and no backup is left over to prompt about.
  for (const Race& race : races) {
    SCOPED_TRACE(race.name);
    ScratchDir dir;
    FakePlatform fake;
    const auto file = dir.Make("memo.txt", kFour);
    const auto backup = fctest::BackupOf(file);
    // Must come before FileConvert, since the hooks have to be in place when the run makes its
    // calls.
    race.arrange(fake, dir, file);

    // A run that waits on a FIFO for ever is freed by opening its other end, and fails.
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m. The wait tests it as a predicate, so a run that ends before the watchdog
    // starts waiting is still seen.
    bool done = false;
    bool blocked = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(m);
      // True means the run ended in time. False after 20 seconds means it is still stuck, and the
      // thread goes on to free it.
      if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) return;
      blocked = true;
      // On Linux, O_RDWR opens a FIFO without waiting and counts as both reader and writer, so a
      // run blocked in open at either end wakes up. On a regular file this open changes nothing.
      const int fd = ::open(backup.c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
    const bool ok = FileConvert(fake, file.u16string(), Upper());
    {
      std::lock_guard<std::mutex> lock(m);
      done = true;
    }
    cv.notify_all();
    // Joined before blocked is read, which is why that read needs no lock.
    watchdog.join();

    EXPECT_FALSE(blocked) << "the run waited on something planted under a name";
    EXPECT_FALSE(ok) << "a disturbed run is never reported as success";
    const std::u16string said = LastMessage(fake);
    for (const std::u16string& piece : race.said) {
      EXPECT_TRUE(Says(said, Fill(piece, file, backup))) << Utf8(said) << "\nlacks " << Utf8(piece);
    }
    // The common check for all races: wherever the disturbance struck, kFour must still be found.
    ExpectNothingLost(fake, ok, file, kFour);
    if (race.check) race.check(dir, file);
  }
}

TEST(FileConvertSafety, ASecondRunOnTheFileStopsWhileTheFirstRewritesIt) {
  ScratchDir dir;
  FakePlatform first;
  FakePlatform second;
  const auto file = dir.Make("memo.txt", kFour);
  const auto backup = fctest::BackupOf(file);
  // Starts as true so that the test fails if the hook never runs.
  bool secondResult = true;
  std::string backupMeanwhile;
  // The second run takes place wholly inside the first one's second Write, on the same thread.
  // Separate fakes keep their messages apart, while the file and the backup on disk are shared.
  first.Before(Op::Write, 2, [&] {
    secondResult = FileConvert(second, file.u16string(), Upper());
    backupMeanwhile = Bytes(backup);
  });
  EXPECT_TRUE(FileConvert(first, file.u16string(), Upper()));
  EXPECT_FALSE(secondResult);
  // The first run's backup already exists, so a second run that got past the busy check would have
  // asked about replacing it.
  ASSERT_EQ(second.messages.size(), 1u) << "no replace prompt";
  EXPECT_EQ(second.messages[0].text, u"ファイル[" + file.u16string() +
                                         u"]は、ほかの変換の処理中です。\r処理を中断しました。")
      << Utf8(second.messages[0].text);
  EXPECT_EQ(backupMeanwhile, kFour) << "the second run touched the backup";
  EXPECT_EQ(Bytes(file), "A\r\nB\r\nC\r\nD\r\n");
  ExpectNothingLost(first, true, file, kFour);
}

// Runs FileConvert in a child process that is killed (ends at once) when the rewrite has
// written `written` into the file.
void KilledRun(FakePlatform& fake, const fs::path& file, const std::string& written) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // _exit runs no destructors, so the record and the scratch folder stay behind as they would
    // after a kill.
    fake.Before(Op::Write, 2, [&] {
      // No O_TRUNC: the bytes go over the start of the file and whatever lies beyond them stays.
      const int fd = ::open(file.c_str(), O_WRONLY);
      if (fd < 0 || ::write(fd, written.data(), written.size()) < 0) ::_exit(3);
      ::_exit(0);
    });
    FileConvert(fake, file.u16string(), Upper());
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run was not cut short";
}

TEST(FileConvertSafety, TheRunAfterAKilledOneOffersTheBackupInsteadOfReplacingIt) {
  const std::string half = "A\r\n";
  for (const Answer answer : {Answer::Yes, Answer::No}) {
    SCOPED_TRACE(answer == Answer::Yes ? "Yes" : "No");
    ScratchDir dir;
    FakePlatform fake;
    const auto file = dir.Make("memo.txt", kFour);
    const auto backup = fctest::BackupOf(file);
    KilledRun(fake, file, half);
    ASSERT_EQ(Bytes(backup), kFour);
    EXPECT_FALSE(NoRecords(fake)) << "the rewrite was not recorded";

    fake.answers = {answer};
    const bool ok = FileConvert(fake, file.u16string(), Upper());
    // False for both answers: putting the old content back is not a conversion.
    EXPECT_FALSE(ok);
    ASSERT_FALSE(fake.messages.empty());
    const auto& asked = fake.messages.front();
    EXPECT_EQ(asked.buttons, Buttons::YesNo);
    EXPECT_EQ(asked.text, u"ファイル[" + file.u16string() +
                              u"]の前回の変換は、途中で中断されました。元の内容はバックアップ[" +
                              backup.u16string() +
                              u"]にあります。\rバックアップの内容をファイルに書き戻しますか？")
        << Utf8(asked.text);
    EXPECT_EQ(Bytes(backup), kFour) << "the backup with the only original was replaced";
    if (answer == Answer::Yes) {
      EXPECT_EQ(Bytes(file), kFour);
      EXPECT_TRUE(NoRecords(fake));
      EXPECT_EQ(LastMessage(fake), u"ファイル[" + file.u16string() + u"]をバックアップ[" +
                                       backup.u16string() + u"]の内容に戻しました。");
    } else {
      // Only the start is compared, as KilledRun fixes nothing beyond the bytes it wrote.
      EXPECT_EQ(Bytes(file).substr(0, half.size()), half) << "No changes nothing";
      // After No the file is still half rewritten, so the record must stay.
      EXPECT_FALSE(NoRecords(fake));
      EXPECT_EQ(LastMessage(fake), u"処理を中断しました。");
    }
    EXPECT_EQ(fake.OpenTextFiles(), 0);
  }
}

TEST(FileConvertSafety, NoRecordOutlivesAFinishedOrCleanlyFailedRun) {
  for (const bool fail : {false, true}) {
    ScratchDir dir;
    FakePlatform fake;
    const auto file = dir.Make("memo.txt", kFour);
    if (fail) fake.FailWriteAfterLines(2);
    EXPECT_EQ(FileConvert(fake, file.u16string(), Upper()), !fail);
    // Shows that a record was made, so that finding none below means it was removed and not that
    // it never existed.
    EXPECT_EQ(fake.Calls(Op::Record), 1) << "the rewrite was not recorded";
    EXPECT_TRUE(NoRecords(fake));
  }
}

// A record cut short by a power cut (it is synced before the rewrite starts, so the rewrite
// never began) or one of another kind means nothing: the run goes on as usual.
TEST(FileConvertSafety, ARecordThatCannotBeReadIsPassedOver) {
  ScratchDir dir;
  FakePlatform fake;
  const auto file = dir.Make("memo.txt", kFour);
  // An ofstream creates files but not folders, so the folder has to be there before Put.
  fs::create_directories(fake.stateFolder);
  Put(fake.stateFolder / "rewrite-cut", "quindarel rewrite 1\nfile ");
  // The length is given because the text begins with a NUL, at which a plain literal would end.
  Put(fake.stateFolder / "rewrite-odd", std::string("\0\xFF\n", 3));
  EXPECT_TRUE(FileConvert(fake, file.u16string(), Upper()));
  EXPECT_TRUE(fake.messages.empty());
  EXPECT_EQ(Bytes(file), "A\r\nB\r\nC\r\nD\r\n");
}

// The order that makes a power cut harmless: the backup is on the disk (data and name) and the
// rewrite recorded before the file is opened for writing; the new content is on the disk
// before its record goes and the run reports success.
TEST(FileConvertSafety, TheBackupIsOnTheDiskBeforeTheFileIsWritten) {
  ScratchDir dir;
  FakePlatform fake;
  const auto file = dir.Make("memo.txt", kFour);
  const auto backup = fctest::BackupOf(file);
  ASSERT_TRUE(FileConvert(fake, file.u16string(), Upper()));
  const auto log = fake.Log();
  // Gives the place in the log of the first matching call, or -1 when there is none.
  auto first = [&](Op op, const fs::path& path) -> std::ptrdiff_t {
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].op == op && log[i].path == path) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  };
  const auto copy = first(Op::Copy, backup);
  const auto syncBackup = first(Op::Sync, backup);
  const auto record = first(Op::Record, fake.stateFolder);
  const auto openFile = first(Op::Open, file);
  // The sync of the rewritten file is looked up under an empty path, which keeps it apart from
  // that of the backup.
  const auto syncFile = first(Op::Sync, {});
  // A missing call gives -1, which would pass the "less than" checks below. Record and openFile
  // need no such guard, since each must be greater than an index already known to be 0 or more.
  ASSERT_GE(copy, 0);
  ASSERT_GE(syncBackup, 0) << "the backup is never synced";
  ASSERT_GE(syncFile, 0) << "the new content is never synced";
  EXPECT_LT(copy, syncBackup);
  EXPECT_LT(syncBackup, record);
  EXPECT_LT(record, openFile);
  EXPECT_LT(openFile, syncFile);
  EXPECT_EQ(log.back().op, Op::Unrecord);
}

// A write the disk refuses names the first line whose bytes did not reach the file, though
// the writer had many more lines in hand. A real limit on file size stands for a full disk.
TEST(FileConvertSafety, AFailedWriteNamesTheFirstLineNotWritten) {
  // Between the sizes involved: the inputs are 606000 and 624002 bytes, so a backup still fits,
  // while the full outputs would be 1794000 and 1824002 bytes.
  constexpr rlim_t kLimit = 700000;
  struct Case {
    const char* name;
    std::string file;
    ConvSettings settings;
    std::size_t bom;
    std::size_t outLine;  // bytes of each written line
  };
  std::string utf8;
  for (int i = 0; i < 6000; ++i) utf8 += std::string(99, 'a') + "\r\n";
  std::string utf16 = "\xFF\xFE";
  for (int i = 0; i < 6000; ++i) {
    for (int k = 0; k < 50; ++k) utf16 += std::string("a\0", 2);
    utf16 += std::string("\r\0\n\0", 4);
  }
  ConvSettings wide;
  wide.charConv = CharConv::ToWide;  // a becomes three bytes
  ConvSettings affix;
  affix.affixPos = AffixPos::LineHead;
  affix.affixText = std::u16string(100, u'x');
  // Output line sizes: 99 letters of three bytes plus CR LF make 299; 100 affix and 50 text
  // characters of two bytes plus a four-byte line end make 304.
  const Case cases[] = {
      {"lines in blocks", utf8, wide, 0, 99 * 3 + 2},
      {"one line at a time", utf16, affix, 2, (100 + 50) * 2 + 4},
  };
  ::signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePlatform fake;
    const auto file = dir.Make("memo.txt", c.file);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = kLimit;
    // With SIGXFSZ ignored, a write past the limit fails with an error; by default the signal
    // would end the test process.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = FileConvert(fake, file.u16string(), c.settings);
    // Restored before the checks, so that they and later tests run without the limit.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_FALSE(ok);
    const std::size_t whole = (kLimit - c.bom) / c.outLine;
    std::u16string line = u"（";  // appended, not "+": gcc 12 warns falsely on u"" + string
    line += fs::path(std::to_string(whole + 1)).u16string();
    line += u"行目）";
    EXPECT_TRUE(Says(LastMessage(fake), line))
        << Utf8(LastMessage(fake)) << "\nlacks " << Utf8(line);
    ExpectNothingLost(fake, ok, file, c.file);
  }
}

// Sets or clears the immutable flag; false where this process may not.
bool SetImmutable(const fs::path& p, bool on) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Made immutable for real where the system lets this process do that.
TEST(FileConvertSafety, AnImmutableFileIsFoundBeforeTheBackup) {
  ScratchDir dir;
  FakePlatform fake;
  const auto file = dir.Make("memo.txt", kFour);
  if (!SetImmutable(file, true)) GTEST_SKIP() << "cannot make a file immutable here";
  const bool ok = FileConvert(fake, file.u16string(), Upper());
  // Cleared before any check, because an immutable file cannot be deleted and the scratch folder
  // could not be removed.
  SetImmutable(file, false);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Says(LastMessage(fake), u"バックアップは作っていません。ファイルは元のままです。"))
      << Utf8(LastMessage(fake));
  EXPECT_FALSE(fs::exists(fctest::BackupOf(file)));
  EXPECT_EQ(Bytes(file), kFour);
}

}  // namespace
}  // namespace quindarel
