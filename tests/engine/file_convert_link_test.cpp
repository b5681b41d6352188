// A file run that backs the file up by a second name and puts a new file in its place: where it
// applies, what others see of the file is kept and the backup is the original itself; where it
// does not, or fails before the file is replaced, the run copies as before; a kill at any step
// leaves the whole original or the whole new text at the path, and nothing of the run behind
// once the next run or the window has looked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/file_convert.h"
#include "engine/file_undo.h"
#include "engine/outcome_text.h"
#include "engine/rewrite_record.h"
#include "engine/run_control.h"
#include "file_convert_fixture.h"
#include "platform/fake_platform.h"
#include "platform/file_system.h"

namespace quindarel {
namespace {

namespace fs = std::filesystem;
using fctest::BackupOf;
using fctest::Bytes;
using fctest::ExpectNothingLost;
using fctest::LastMessage;
using fctest::NoRecords;
using fctest::Says;
using fctest::ScratchDir;
using fctest::Utf8;

using Op = FakePlatform::Op;
using Step = ReplaceStep;

const std::string kFour = "a\r\nb\r\nc\r\nd\r\n";
const std::string kUpper = "A\r\nB\r\nC\r\nD\r\n";

ConvSettings Upper() {
  ConvSettings s;
  s.charConv = CharConv::ToUpper;
  return s;
}

struct stat StatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Every name in the folder but the records' folder.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The extended attributes of a file, by name.
std::map<std::string, std::string> Attributes(const fs::path& p) {
  std::map<std::string, std::string> out;
  std::string list(64 << 10, '\0');
  const ssize_t n = ::llistxattr(p.c_str(), list.data(), list.size());
  if (n <= 0) return out;
  for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
    const std::string name(list.c_str() + at);
    at += name.size() + 1;
    std::string value(64 << 10, '\0');
    const ssize_t v = ::lgetxattr(p.c_str(), name.c_str(), value.data(), value.size());
    if (v >= 0) out[name] = value.substr(0, static_cast<std::size_t>(v));
  }
  return out;
}

enum class Design { Copy, Link };

// Which way the run went, from the inodes: the link design leaves the original inode under
// the backup name and a new one at the path.
Design DesignOf(const struct stat& before, const fs::path& file) {
  const struct stat backup = StatOf(BackupOf(file));
  const struct stat now = StatOf(file);
  if (backup.st_ino == before.st_ino) {
    EXPECT_NE(now.st_ino, before.st_ino);
    return Design::Link;
  }
  EXPECT_EQ(now.st_ino, before.st_ino) << "the copy design rewrites the file itself";
  return Design::Copy;
}

TEST(FileConvertLink, TheBackupIsTheOriginalAndTheFileKeepsWhatOthersSee) {
  ScratchDir dir;
  FakePlatform fake;
  fake.linkBackups = true;
  const auto file = dir.Make("memo.txt", kFour);
  ASSERT_EQ(::chmod(file.c_str(), 02640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
  }
  const bool user = ::setxattr(file.c_str(), "user.note", "kept", 4, 0) == 0;
  // An ACL of its own: one named user besides the owner, group and others.
  struct AclEntry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const std::uint32_t version = 2;
  const AclEntry entries[] = {
      {0x01, 6, ~0u}, {0x02, 4, 1234}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
  std::string acl(reinterpret_cast<const char*>(&version), 4);
  acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
  const bool hasAcl =
      ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  // A capability, which every write takes off a file (only root may give one).
  const std::uint32_t capability[5] = {0x02000000, 1u << 10, 0, 0, 0};
  const bool capable = root && ::setxattr(file.c_str(), "security.capability", capability,
                                          sizeof capability, 0) == 0;
  const struct stat before = StatOf(file);
  const auto attributes = Attributes(file);

  ASSERT_TRUE(FileConvert(fake, file.u16string(), Upper())) << Utf8(LastMessage(fake));
  EXPECT_TRUE(fake.messages.empty());
  EXPECT_EQ(Bytes(file), kUpper);
  EXPECT_EQ(Bytes(BackupOf(file)), kFour);
  ASSERT_EQ(DesignOf(before, file), Design::Link);

  const struct stat now = StatOf(file);
  const struct stat backup = StatOf(BackupOf(file));
  EXPECT_EQ(now.st_mode, before.st_mode);
  EXPECT_EQ(now.st_uid, before.st_uid);
  EXPECT_EQ(now.st_gid, before.st_gid);
  EXPECT_EQ(now.st_nlink, 1u);
  EXPECT_EQ(Attributes(file), attributes);
  if (user) {
    EXPECT_EQ(Attributes(file)["user.note"], "kept");
  }
  if (hasAcl) {
    EXPECT_EQ(Attributes(file).count("system.posix_acl_access"), 1u);
  }
  if (capable) {
    EXPECT_EQ(Attributes(file).count("security.capability"), 1u);
  }
  // The backup is the original file: its owner, mode, attributes and modification time.
  EXPECT_EQ(backup.st_ino, before.st_ino);
  EXPECT_EQ(backup.st_nlink, 1u);
  EXPECT_EQ(backup.st_mode, before.st_mode);
  EXPECT_EQ(backup.st_uid, before.st_uid);
  EXPECT_EQ(backup.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(backup.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(Attributes(BackupOf(file)), attributes);
  EXPECT_EQ(Names(dir.Root()), (std::set<std::string>{"memo.bak", "memo.txt"}));
  EXPECT_TRUE(NoRecords(fake));
  EXPECT_EQ(fake.OpenTextFiles(), 0);
}

// Where the link design would change what others see, or the file system lets it down before
// the file is replaced, the run copies the file and rewrites it in place, and still succeeds.
TEST(FileConvertLink, TheCopyDesignTakesOverWhereTheLinkDesignCannotKeepTheFile) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&, FileRunOptions&, const ScratchDir&, const fs::path&)> arrange;
  };
  auto failAt = [](Step step) {
    return [step](FakePlatform& f, FileRunOptions&, const ScratchDir&, const fs::path&) {
      f.AtReplaceStep(step, [] {
        throw PlatformError(PlatformError::Kind::Io, {}, "injected: the system refuses");
      });
    };
  };
  const Case cases[] = {
      {"the file has a second name",
       [](FakePlatform&, FileRunOptions&, const ScratchDir& d, const fs::path& file) {
         fs::create_hard_link(file, d.Root() / "other-name.txt");
       }},
      {"the copy design is asked for", [](FakePlatform&, FileRunOptions& o, const ScratchDir&,
                                          const fs::path&) { o.byCopying = true; }},
      {"no unnamed file can be made", failAt(Step::Created)},
      {"the attributes cannot be set", failAt(Step::Attributes)},
      {"the file system has no links", failAt(Step::BackupLinked)},
      {"the new file cannot be named", failAt(Step::Named)},
      {"the replacement fails", [](FakePlatform& f, FileRunOptions&, const ScratchDir&,
                                   const fs::path&) { f.FailAt(Op::Replace, 1); }},
      {"the exchange is undone", failAt(Step::Exchanged)},
      {"the look after the exchange fails", failAt(Step::Checked)},
      {"the record cannot be written once", [](FakePlatform& f, FileRunOptions&, const ScratchDir&,
                                               const fs::path&) { f.FailAt(Op::Record, 1); }},
      {"the new file cannot be written to", [](FakePlatform& f, FileRunOptions&, const ScratchDir&,
                                               const fs::path&) { f.FailAt(Op::Open, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePlatform fake;
    fake.linkBackups = true;
    FileRunOptions options;
    const auto file = dir.Make("memo.txt", kFour);
    c.arrange(fake, options, dir, file);
    const struct stat before = StatOf(file);
    const bool ok = FileConvert(fake, file.u16string(), Upper(), nullptr, options);
    EXPECT_TRUE(ok) << Utf8(LastMessage(fake));
    EXPECT_TRUE(fake.messages.empty()) << Utf8(LastMessage(fake));
    EXPECT_EQ(Bytes(file), kUpper);
    EXPECT_EQ(Bytes(BackupOf(file)), kFour);
    EXPECT_EQ(DesignOf(before, file), Design::Copy);
    std::set<std::string> names{"memo.bak", "memo.txt"};
    if (fs::exists(dir.Root() / "other-name.txt")) {
      names.insert("other-name.txt");
      EXPECT_EQ(Bytes(dir.Root() / "other-name.txt"), kUpper) << "the other name sees the change";
    }
    EXPECT_EQ(Names(dir.Root()), names) << "nothing of the link design is left";
    EXPECT_TRUE(NoRecords(fake));
    EXPECT_EQ(fake.OpenTextFiles(), 0);
  }
}

// A user who may not give a file to its owner (only root may) gets the copy design, in a
// process of its own that gives up root.
TEST(FileConvertLink, AnOwnerThatCannotBeKeptMeansACopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file owned by someone else";
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.Root().c_str(), 0777), 0);
  const auto file = dir.Make("memo.txt", kFour);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  const struct stat before = StatOf(file);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int rc = 4;
    {
      FakePlatform fake;
      fake.linkBackups = true;
      if (FileConvert(fake, file.u16string(), Upper())) rc = 0;
    }
    ::_exit(rc);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "3: cannot give up root; 4: the run failed";
  EXPECT_EQ(Bytes(file), kUpper);
  EXPECT_EQ(Bytes(BackupOf(file)), kFour);
  EXPECT_EQ(DesignOf(before, file), Design::Copy);
  EXPECT_EQ(StatOf(file).st_uid, 0u) << "the file is still root's";
}

// A failure of the conversion itself, or a cancel, leaves the file untouched (never replaced),
// with one name again and a copy for a backup, as a run that copies leaves them.
TEST(FileConvertLink, AFailedConversionLeavesTheFileItselfUntouched) {
  ConvSettings hiragana;
  hiragana.charConv = CharConv::ToHiragana;
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> inject;
    std::u16string said;
    std::string original = kFour;
    ConvSettings settings = Upper();
    std::optional<TextEncoding> to = std::nullopt;
    // A refusal of the text itself leaves no backup; a failing disk keeps it.
    bool backupStays = true;
  };
  const Case cases[] = {
      {"disk full after two lines", [](FakePlatform& f) { f.FailWriteAfterLines(2); },
       u"ディスクがいっぱいのため、ファイル[FILE]を書き込めませんでした（3行目）。\r"
       u"ファイルは元のままです。"},
      {"the new text cannot be synced", [](FakePlatform& f) { f.FailAt(Op::Sync, 1); },
       u"を最後まで書き込めませんでした。\rファイルは元のままです。"},
      {"the read fails", [](FakePlatform& f) { f.FailAt(Op::Read, 2); }, u"（2行目）"},
      // ① is not in EUC-JP.
      {"a character the encoding asked for cannot hold", [](FakePlatform&) {},
       u"で表せない文字があります（2行目）。\rファイルは元のままです。",
       "\x82\xA9\r\n\x87\x40\r\nb\r\n", hiragana, TextEncoding::EucJp, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePlatform fake;
    fake.linkBackups = true;
    const std::string& original = c.original;
    const auto file = dir.Make("memo.txt", original);
    const struct stat before = StatOf(file);
    c.inject(fake);
    FileRunOptions options;
    options.to = c.to;
    const bool ok = FileConvert(fake, file.u16string(), c.settings, nullptr, options);
    EXPECT_FALSE(ok);
    std::u16string said = c.said;
    if (const auto at = said.find(u"[FILE]"); at != said.npos) {
      std::u16string named = u"[";  // appended, not "+": gcc 12 warns falsely on u"" + string
      named += file.u16string();
      named += u"]";
      said.replace(at, 6, named);
    }
    EXPECT_TRUE(Says(LastMessage(fake), said)) << Utf8(LastMessage(fake));
    EXPECT_EQ(StatOf(file).st_ino, before.st_ino);
    EXPECT_EQ(StatOf(file).st_nlink, 1u);
    EXPECT_EQ(Bytes(file), original);
    if (c.backupStays) {
      ExpectNothingLost(fake, ok, file, original);
      EXPECT_EQ(Bytes(BackupOf(file)), original);
      EXPECT_EQ(Names(dir.Root()), (std::set<std::string>{"memo.bak", "memo.txt"}));
      EXPECT_TRUE(Says(LastMessage(fake), u"にもあります。")) << Utf8(LastMessage(fake));
    } else {
      EXPECT_EQ(Names(dir.Root()), (std::set<std::string>{"memo.txt"}));
    }
    EXPECT_TRUE(NoRecords(fake));
    EXPECT_EQ(fake.messages.size(), 1u);
  }
}

// Stopped by the user while the new file was written, or before: the file was never touched.
TEST(FileConvertLink, ACancelLeavesTheFileItselfUntouched) {
  for (const auto& [op, nth] : {std::pair{Op::Read, 3}, std::pair{Op::Record, 1}}) {
    SCOPED_TRACE(nth);
    ScratchDir dir;
    FakePlatform fake;
    fake.linkBackups = true;
    const auto file = dir.Make("memo.txt", kFour);
    const struct stat before = StatOf(file);
    RunControl control;
    fake.Before(op, nth, [&] { control.cancel = true; });
    EXPECT_FALSE(FileConvert(fake, file.u16string(), Upper(), &control));
    ASSERT_EQ(fake.messages.size(), 1u);
    EXPECT_EQ(fake.messages[0].text,
              u"処理を取り消しました。\rファイルは元のままです。元の内容はバックアップ[" +
                  BackupOf(file).u16string() + u"]にもあります。")
        << Utf8(fake.messages[0].text);
    EXPECT_EQ(Bytes(file), kFour);
    EXPECT_EQ(Bytes(BackupOf(file)), kFour);
    EXPECT_EQ(StatOf(file).st_ino, before.st_ino);
    EXPECT_EQ(StatOf(file).st_nlink, 1u);
    EXPECT_EQ(Names(dir.Root()), (std::set<std::string>{"memo.bak", "memo.txt"}));
    EXPECT_TRUE(NoRecords(fake));
    EXPECT_EQ(fake.OpenTextFiles(), 0);
  }
}

void Put(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Another program puts its own file at the path, or writes into the file, after the run took
// the file and before the new file takes its place: the run refuses, and what the other
// program did stays, and so does the original.
TEST(FileConvertLink, AFileReplacedOrWrittenMeanwhileIsNeverReplaced) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&, const ScratchDir&, const fs::path&)> arrange;
    std::string fileAfter;
    std::u16string said;
    bool backupStays = true;  // else the file itself holds the original, with one name
  };
  const std::string other = "another document\r\n";
  const Case cases[] = {
      {"renamed over just before the exchange",
       [&other](FakePlatform& f, const ScratchDir& d, const fs::path& file) {
         f.AtReplaceStep(Step::Named, [&d, file, &other] {
           Put(d.Root() / "new", other);
           fs::rename(d.Root() / "new", file);
         });
       },
       other, u"は、バックアップを作った後でほかのプログラムに置き換えられたか"},
      {"renamed over while the new text is written",
       [&other](FakePlatform& f, const ScratchDir& d, const fs::path& file) {
         f.Before(Op::Write, 2, [&d, file, &other] {
           Put(d.Root() / "new", other);
           fs::rename(d.Root() / "new", file);
         });
       },
       other, u"は、バックアップを作った後でほかのプログラムに置き換えられたか"},
      {"written to while the new text is written",
       [](FakePlatform& f, const ScratchDir&, const fs::path& file) {
         f.Before(Op::Write, 2,
                  [file] { std::ofstream(file, std::ios::binary | std::ios::app) << "added\r\n"; });
       },
       kFour + "added\r\n", u"変換中に、ほかのプログラムがファイル", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePlatform fake;
    fake.linkBackups = true;
    const auto file = dir.Make("memo.txt", kFour);
    c.arrange(fake, dir, file);
    EXPECT_FALSE(FileConvert(fake, file.u16string(), Upper()));
    EXPECT_TRUE(Says(LastMessage(fake), c.said)) << Utf8(LastMessage(fake));
    EXPECT_TRUE(Says(LastMessage(fake), u"ファイルには何も書き込んでいません。"));
    EXPECT_EQ(Bytes(file), c.fileAfter);
    // The original is kept: it is the backup, or the file that was written to.
    if (c.backupStays) {
      EXPECT_EQ(Bytes(BackupOf(file)), kFour);
      EXPECT_EQ(Names(dir.Root()), (std::set<std::string>{"memo.bak", "memo.txt"}));
    } else {
      EXPECT_EQ(Names(dir.Root()), (std::set<std::string>{"memo.txt"}));
      EXPECT_EQ(StatOf(file).st_nlink, 1u);
    }
    EXPECT_TRUE(NoRecords(fake));
    EXPECT_EQ(fake.OpenTextFiles(), 0);
  }
}

// Where a run is killed: at a step of the replacement, or at a call of the run.
struct KillPoint {
  const char* name;
  std::function<void(FakePlatform&, std::function<void()>)> arm;
};

void Die() { ::kill(::getpid(), SIGKILL); }

// Converts in a child process killed (SIGKILL) at the point; false when the run was not
// killed there.
bool KilledAt(const KillPoint& point, const fs::path& file, const fs::path& state,
              std::function<void(FakePlatform&)> also = nullptr, FileRunOptions options = {}) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    FakePlatform fake;
    fake.linkBackups = true;
    fake.stateFolder = state;
    if (also) also(fake);
    point.arm(fake, Die);
    FileConvert(fake, file.u16string(), Upper(), nullptr, options);
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

std::vector<KillPoint> KillPoints() {
  std::vector<KillPoint> points;
  const std::pair<const char*, Step> steps[] = {
      {"new file made", Step::Created},      {"attributes set", Step::Attributes},
      {"backup linked", Step::BackupLinked}, {"new file named", Step::Named},
      {"names exchanged", Step::Exchanged},  {"exchange checked", Step::Checked},
      {"new name removed", Step::Removed},
  };
  for (const auto& [name, step] : steps) {
    points.push_back({name, [step = step](FakePlatform& f, std::function<void()> die) {
                        f.AtReplaceStep(step, die);
                      }});
  }
  const std::tuple<const char*, Op, int> calls[] = {
      {"record written", Op::Open, 1},         {"half the text written", Op::Write, 3},
      {"text synced", Op::Close, 1},           {"before the replacement", Op::Replace, 1},
      {"before the folder sync", Op::Sync, 2}, {"before the record goes", Op::Unrecord, 1},
  };
  for (const auto& [name, op, nth] : calls) {
    points.push_back({name, [op = op, nth = nth](FakePlatform& f, std::function<void()> die) {
                        f.Before(op, nth, die);
                      }});
  }
  return points;
}

TEST(FileConvertLink, AKillAtAnyStepLeavesAWholeFileAndTheNextLookClearsTheRest) {
  for (const KillPoint& point : KillPoints()) {
    for (const bool window : {true, false}) {
      SCOPED_TRACE(std::string(point.name) +
                   (window ? ", then the window starts" : ", then a rerun"));
      ScratchDir dir;
      FakePlatform fake;
      fake.linkBackups = true;
      const auto file = dir.Make("memo.txt", kFour);
      ASSERT_TRUE(KilledAt(point, file, fake.stateFolder)) << "the run was not killed there";
      const std::string now = Bytes(file);
      EXPECT_TRUE(now == kFour || now == kUpper) << "torn: " << now;
      if (fs::exists(BackupOf(file))) {
        EXPECT_EQ(Bytes(BackupOf(file)), kFour);
      }

      if (window) {
        InterruptedRunsOffer(fake);
        EXPECT_TRUE(fake.messages.empty()) << Utf8(LastMessage(fake));
        EXPECT_EQ(Bytes(file), now);
      } else {
        // The rerun asks before it replaces the backup that the killed run made.
        fake.defaultAnswer = Answer::Yes;
        EXPECT_TRUE(FileConvert(fake, file.u16string(), Upper())) << Utf8(LastMessage(fake));
        EXPECT_EQ(Bytes(file), kUpper);
        EXPECT_EQ(Bytes(BackupOf(file)), now);
      }
      std::set<std::string> names{"memo.txt"};
      if (fs::exists(BackupOf(file))) names.insert("memo.bak");
      EXPECT_EQ(Names(dir.Root()), names) << "a new file was left behind";
      EXPECT_TRUE(NoRecords(fake));
      EXPECT_EQ(StatOf(file).st_nlink, 1u);
    }
  }
}

// Killed between the exchange and the look after it, while another program had put its own
// file at the path: the window puts that file back at the path.
TEST(FileConvertLink, AKillInTheMiddleOfARaceGivesTheOtherProgramsFileBack) {
  ScratchDir dir;
  FakePlatform fake;
  const auto file = dir.Make("memo.txt", kFour);
  const std::string other = "another document\r\n";
  const KillPoint exchanged{"names exchanged", [](FakePlatform& f, std::function<void()> die) {
                              f.AtReplaceStep(Step::Exchanged, die);
                            }};
  ASSERT_TRUE(KilledAt(exchanged, file, fake.stateFolder, [&](FakePlatform& f) {
    f.AtReplaceStep(Step::Named, [&] {
      Put(dir.Root() / "new", other);
      fs::rename(dir.Root() / "new", file);
    });
  }));
  EXPECT_EQ(Bytes(file), kUpper) << "the exchange put the new file at the path";
  InterruptedRunsOffer(fake);
  EXPECT_EQ(Bytes(file), other);
  EXPECT_EQ(Bytes(BackupOf(file)), kFour);
  EXPECT_EQ(Names(dir.Root()), (std::set<std::string>{"memo.bak", "memo.txt"}));
  EXPECT_TRUE(NoRecords(fake));
}

// A power cut may keep the exchange and lose the backup's link (a file system that orders its
// folder's changes freely): the name left over holds the original's last name, which is never
// removed; it becomes the backup where that name is free.
TEST(FileConvertLink, TheOriginalsLastNameIsNeverRemoved) {
  for (const bool backupTaken : {false, true}) {
    SCOPED_TRACE(backupTaken ? "the backup name holds another file" : "the backup name is free");
    ScratchDir dir;
    FakePlatform fake;
    const auto file = dir.Make("memo.txt", kUpper);
    const auto left = dir.Root() / ".memo.txt.quindarel-aaaaaaaaaaaaaaaa";
    const auto original = dir.Make("original", kFour);
    fs::create_hard_link(original, left);
    fs::remove(original);
    if (backupTaken) dir.Make("memo.bak", "another document\r\n");
    const FileState was = FileStateOfStat(StatOf(left));
    fake.RecordCreate(
        RewriteRecordBytes({file, was, BackupOf(file), was, left, FileStateOfStat(StatOf(file))}));

    InterruptedRunsOffer(fake);
    EXPECT_TRUE(fake.messages.empty());
    EXPECT_EQ(Bytes(file), kUpper);
    if (backupTaken) {
      EXPECT_EQ(Bytes(left), kFour) << "the original's last name was removed";
      EXPECT_EQ(Bytes(BackupOf(file)), "another document\r\n");
    } else {
      EXPECT_EQ(Bytes(BackupOf(file)), kFour);
      EXPECT_FALSE(fs::exists(left));
    }
    EXPECT_TRUE(NoRecords(fake));
  }
}

// Answers no, and counts what it was asked.
class NoQuestions final : public FileQuestions {
 public:
  bool MayReplaceBackup(const fs::path&, const fs::path&) override {
    ++asked;
    return false;
  }
  bool MayRestoreInterrupted(const fs::path&, const fs::path&) override {
    ++asked;
    return false;
  }
  int asked = 0;
};

FileRunOptions NoBackup() {
  FileRunOptions options;
  options.backup.kind = BackupKind::None;
  return options;
}

// Without a backup, the new file takes the file's place and the original goes with the
// exchange: nothing else is left, and there is nothing to undo.
TEST(FileConvertNoBackup, TheNewFileTakesThePlaceAndTheOriginalGoes) {
  ScratchDir dir;
  FakePlatform fake;
  fake.linkBackups = true;
  const auto file = dir.Make("memo.txt", kFour);
  dir.Make("memo.bak", "an older backup\r\n");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const struct stat before = StatOf(file);
  NoQuestions ask;
  const FileOutcome o = FileConvertRun(fake, ask, file, Upper(), nullptr, NoBackup());
  ASSERT_EQ(o.end, FileEnd::Converted) << Utf8(OutcomeTexts(o).empty() ? u"" : OutcomeTexts(o)[0]);
  EXPECT_EQ(Bytes(file), kUpper);
  const struct stat after = StatOf(file);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file, put in place in one step";
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_nlink, 1u);
  EXPECT_EQ(o.design, ReplaceDesign::Link);
  EXPECT_TRUE(o.backup.empty());
  EXPECT_FALSE(o.backupMade);
  EXPECT_EQ(ask.asked, 0) << "a backup of an earlier run is not asked about";
  EXPECT_EQ(Bytes(dir.Root() / "memo.bak"), "an older backup\r\n");
  EXPECT_EQ(Names(dir.Root()), (std::set<std::string>{"memo.bak", "memo.txt"}));
  EXPECT_TRUE(NoRecords(fake));
  EXPECT_FALSE(UndoRecorded(fake, file));
  EXPECT_TRUE(OutcomeTexts(o).empty());
  EXPECT_EQ(Utf8(VerboseText(o)),
            "UTF-8、変換しました、バックアップなし（新しいファイルに置き換え）。");
  EXPECT_EQ(fake.OpenTextFiles(), 0);
}

// Where the file cannot be replaced in one step, or the replacement fails before the
// exchange, a run without a backup is refused and the file is as it was.
TEST(FileConvertNoBackup, RefusedWhereTheFileCannotBeReplacedInOneStep) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&, FileRunOptions&, const ScratchDir&, const fs::path&)> arrange;
  };
  auto failAt = [](Step step) {
    return [step](FakePlatform& f, FileRunOptions&, const ScratchDir&, const fs::path&) {
      f.AtReplaceStep(step, [] {
        throw PlatformError(PlatformError::Kind::Io, {}, "injected: the system refuses");
      });
    };
  };
  const Case cases[] = {
      {"the platform has no replacement", [](FakePlatform& f, FileRunOptions&, const ScratchDir&,
                                             const fs::path&) { f.linkBackups = false; }},
      {"the file has a second name",
       [](FakePlatform&, FileRunOptions&, const ScratchDir& d, const fs::path& file) {
         fs::create_hard_link(file, d.Root() / "other-name.txt");
       }},
      {"the copy design is asked for", [](FakePlatform&, FileRunOptions& o, const ScratchDir&,
                                          const fs::path&) { o.byCopying = true; }},
      {"no unnamed file can be made", failAt(Step::Created)},
      {"the attributes cannot be set", failAt(Step::Attributes)},
      {"the new file cannot be named", failAt(Step::Named)},
      {"the replacement fails", [](FakePlatform& f, FileRunOptions&, const ScratchDir&,
                                   const fs::path&) { f.FailAt(Op::Replace, 1); }},
      {"the exchange is undone", failAt(Step::Exchanged)},
      {"the look after the exchange fails", failAt(Step::Checked)},
      {"the record cannot be written", [](FakePlatform& f, FileRunOptions&, const ScratchDir&,
                                          const fs::path&) { f.FailAt(Op::Record, 1); }},
      {"the new file cannot be written to", [](FakePlatform& f, FileRunOptions&, const ScratchDir&,
                                               const fs::path&) { f.FailAt(Op::Open, 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    FakePlatform fake;
    fake.linkBackups = true;
    FileRunOptions options = NoBackup();
    const auto file = dir.Make("memo.txt", kFour);
    c.arrange(fake, options, dir, file);
    const struct stat before = StatOf(file);
    NoQuestions ask;
    const FileOutcome o = FileConvertRun(fake, ask, file, Upper(), nullptr, options);
    EXPECT_EQ(o.end, FileEnd::NoBackupRefused);
    ASSERT_EQ(OutcomeTexts(o).size(), 1u);
    EXPECT_EQ(OutcomeTexts(o)[0], u"ファイル[" + file.u16string() +
                                      u"]は、新しいファイルに一度で置き換えることができないため、"
                                      u"バックアップを作らずには変換できません。\r"
                                      u"ファイルは元のままです。");
    EXPECT_EQ(Bytes(file), kFour);
    EXPECT_EQ(StatOf(file).st_ino, before.st_ino);
    std::set<std::string> names{"memo.txt"};
    if (fs::exists(dir.Root() / "other-name.txt")) names.insert("other-name.txt");
    EXPECT_EQ(Names(dir.Root()), names) << "nothing made is left";
    EXPECT_TRUE(NoRecords(fake));
    EXPECT_FALSE(UndoRecorded(fake, file));
    EXPECT_EQ(fake.OpenTextFiles(), 0);
  }
}

// A failure of the conversion itself, or another program at work, ends the run as with a
// backup, but with nothing said of one.
TEST(FileConvertNoBackup, AFailedOrRacedRunLeavesTheFileAsItWas) {
  const std::string other = "another document\r\n";
  ScratchDir dir;
  {
    FakePlatform fake;
    fake.linkBackups = true;
    const auto file = dir.Make("memo.txt", kFour);
    fake.FailAt(Op::Write, 2, PlatformError::Kind::DiskFull);
    NoQuestions ask;
    const FileOutcome o = FileConvertRun(fake, ask, file, Upper(), nullptr, NoBackup());
    EXPECT_EQ(o.end, FileEnd::RewriteFailed);
    EXPECT_TRUE(Says(OutcomeTexts(o)[0], u"\rファイルは元のままです。"));
    EXPECT_FALSE(Says(OutcomeTexts(o)[0], u"バックアップ")) << Utf8(OutcomeTexts(o)[0]);
    EXPECT_EQ(Bytes(file), kFour);
    EXPECT_EQ(Names(dir.Root()), (std::set<std::string>{"memo.txt"}));
    EXPECT_TRUE(NoRecords(fake));
  }
  {
    FakePlatform fake;
    fake.linkBackups = true;
    const auto file = dir.Make("note.txt", kFour);
    fake.AtReplaceStep(Step::Named, [&dir, file, &other] {
      Put(dir.Root() / "new", other);
      fs::rename(dir.Root() / "new", file);
    });
    NoQuestions ask;
    const FileOutcome o = FileConvertRun(fake, ask, file, Upper(), nullptr, NoBackup());
    EXPECT_EQ(o.end, FileEnd::ChangedBeforeWrite);
    EXPECT_FALSE(Says(OutcomeTexts(o)[0], u"バックアップ")) << Utf8(OutcomeTexts(o)[0]);
    EXPECT_EQ(Bytes(file), other) << "the other program's file stays";
    EXPECT_EQ(Names(dir.Root()), (std::set<std::string>{"memo.txt", "note.txt"}));
    EXPECT_TRUE(NoRecords(fake));
  }
}

// Killed at any step, a run without a backup leaves the whole original or the whole new text
// at the path, and the next look leaves nothing else.
TEST(FileConvertNoBackup, AKillAtAnyStepLeavesAWholeFileAndNothingElse) {
  for (const KillPoint& point : KillPoints()) {
    if (std::string(point.name) == "backup linked") continue;
    for (const bool window : {true, false}) {
      SCOPED_TRACE(std::string(point.name) +
                   (window ? ", then the window starts" : ", then a rerun"));
      ScratchDir dir;
      FakePlatform fake;
      fake.linkBackups = true;
      const auto file = dir.Make("memo.txt", kFour);
      const bool killed = KilledAt(point, file, fake.stateFolder, nullptr, NoBackup());
      // Without a backup there is no second sync of a backup to stop at.
      if (!killed && std::string(point.name) == "before the folder sync") continue;
      ASSERT_TRUE(killed) << "the run was not killed there";
      const std::string now = Bytes(file);
      EXPECT_TRUE(now == kFour || now == kUpper) << "torn: " << now;
      if (window) {
        InterruptedRunsOffer(fake);
        EXPECT_TRUE(fake.messages.empty()) << Utf8(LastMessage(fake));
        EXPECT_EQ(Bytes(file), now);
      } else {
        NoQuestions ask;
        const FileOutcome o = FileConvertRun(fake, ask, file, Upper(), nullptr, NoBackup());
        EXPECT_EQ(o.end, FileEnd::Converted);
        EXPECT_EQ(Bytes(file), kUpper);
        EXPECT_EQ(ask.asked, 0);
      }
      EXPECT_EQ(Names(dir.Root()), (std::set<std::string>{"memo.txt"}))
          << "a new file or the original was left behind";
      EXPECT_TRUE(NoRecords(fake));
      EXPECT_EQ(StatOf(file).st_nlink, 1u);
    }
  }
}

// Cut short between the exchange and the removal of the original's name: the original goes
// as the run left it, but one written to since takes the path back from the new text.
TEST(FileConvertNoBackup, ALeftoverOriginalWrittenToSinceTakesThePathBack) {
  for (const bool written : {false, true}) {
    SCOPED_TRACE(written ? "written to since" : "as the run left it");
    ScratchDir dir;
    FakePlatform fake;
    const auto file = dir.Make("memo.txt", kUpper);
    const auto left = dir.Make(".memo.txt.quindarel-aaaaaaaaaaaaaaaa", kFour);
    const FileState was = FileStateOfStat(StatOf(left));
    if (written) std::ofstream(left, std::ios::binary | std::ios::app) << "added\r\n";
    fake.RecordCreate(
        RewriteRecordBytes({file, was, {}, was, left, FileStateOfStat(StatOf(file))}));

    InterruptedRunsOffer(fake);
    EXPECT_TRUE(fake.messages.empty()) << Utf8(LastMessage(fake));
    EXPECT_EQ(Bytes(file), written ? kFour + "added\r\n" : kUpper);
    EXPECT_EQ(Names(dir.Root()), (std::set<std::string>{"memo.txt"}));
    EXPECT_TRUE(NoRecords(fake));
  }
}

}  // namespace
}  // namespace quindarel
