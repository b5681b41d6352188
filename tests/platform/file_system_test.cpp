/*
 * Runs the file functions against real files, links, folders and FIFOs in a temporary folder,
 * since their promises depend on how the system treats such names. The tests build a situation,
 * call one function directly, and then check both the outcome and that files which should be left
 * alone still hold what they held. Failures are compared by PlatformError kind, through
 * KindOfFailure where the kind matters. The record folder listing and the mapping from errno to
 * kinds are checked last.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <random>

#include "platform/fake_platform.h"
#include "platform/run_records.h"
#include "tests/platform/failure_kind.h"

namespace quindarel {
namespace {

namespace fs = std::filesystem;
using Kind = PlatformError::Kind;

// Each test gets a new fixture and so an empty folder of its own, removed with the fake; names can
// be reused between tests.
class FileSystemTest : public ::testing::Test {
 protected:
  FakePlatform fake;  // only for its temp folder and file helpers
  fs::path Root() const { return fake.Root(); }
};

TEST_F(FileSystemTest, TellsRegularFilesFromEverythingElse) {
  auto file = fake.MakeFile("f.txt", "x");
  fs::create_directory(Root() / "dir");
  fs::create_symlink(file, Root() / "link");
  fs::create_symlink(Root() / "gone", Root() / "broken");
  // A link is judged by its target, but a broken one is Other and not Missing, because its name is
  // taken. A path below a regular file fails in the system with another error than a plain missing
  // name, and still counts as Missing.
  const struct {
    fs::path path;
    bool exists;
    PathKind kind;
  } cases[] = {
      {file, true, PathKind::RegularFile},
      {Root() / "link", true, PathKind::RegularFile},
      {Root() / "dir", false, PathKind::Other},
      {Root() / "broken", false, PathKind::Other},  // writing through it lands elsewhere
      {Root() / "missing", false, PathKind::Missing},
      {Root() / "f.txt" / "below", false, PathKind::Missing},
      {"/dev/null", false, PathKind::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegularFileExists(c.path), c.exists) << c.path;
    EXPECT_EQ(PathKindOf(c.path), c.kind) << c.path;
  }
}

TEST_F(FileSystemTest, SameFileFollowsLinksAndNeverThrows) {
  auto a = fake.MakeFile("a.txt", "x");
  // Same content as a.txt on purpose: files are the same by identity, not by what they hold.
  auto b = fake.MakeFile("b.txt", "x");
  fs::create_symlink(a, Root() / "sym");
  fs::create_hard_link(a, Root() / "hard");
  // The folder must exist, because the system walks through it to resolve "d/..".
  fs::create_directory(Root() / "d");
  EXPECT_TRUE(SameFilePaths(a, a));
  EXPECT_TRUE(SameFilePaths(a, Root() / "d" / ".." / "a.txt"));
  EXPECT_TRUE(SameFilePaths(a, Root() / "sym"));
  EXPECT_TRUE(SameFilePaths(a, Root() / "hard"));
  EXPECT_FALSE(SameFilePaths(a, b));
  EXPECT_FALSE(SameFilePaths(a, Root() / "missing"));
  // A missing file is not the same as anything, even under the very same path.
  EXPECT_FALSE(SameFilePaths(Root() / "missing", Root() / "missing"));
}

TEST_F(FileSystemTest, CopyReplacesTheDestinationWithAnExactCopy) {
  // Three MiB of random bytes make a lost, repeated or swapped block show up; the fixed seed gives
  // the same bytes on every run.
  std::string bytes(3 << 20, '\0');
  std::mt19937 rng(7);
  for (char& c : bytes) c = static_cast<char>(rng());
  auto from = fake.MakeFile("from.bin", bytes);
  auto to = fake.MakeFile("to.bin", std::string(5 << 20, 'z'));  // longer: must shrink
  CopyWholeFile(from, to);
  EXPECT_EQ(FakePlatform::ReadBytes(to), bytes);
  auto empty = fake.MakeFile("empty", "");
  CopyWholeFile(empty, Root() / "empty.bak");
  EXPECT_EQ(FakePlatform::ReadBytes(Root() / "empty.bak"), "");
}

TEST_F(FileSystemTest, CopyNeverDestroysItsSource) {
  auto file = fake.MakeFile("memo.txt", "keep");
  fs::create_symlink(file, Root() / "alias.txt");
  fs::create_hard_link(file, Root() / "hard.txt");
  // The same file under its own name, a symbolic link and a hard link. Opening any of them with
  // truncation would empty the source before a byte was read, so the copy has to be refused first;
  // comparing path texts would catch only the first.
  for (const fs::path& to : {file, Root() / "alias.txt", Root() / "hard.txt"}) {
    EXPECT_EQ(KindOfFailure([&] { CopyWholeFile(file, to); }), Kind::Io) << to;
    EXPECT_EQ(FakePlatform::ReadBytes(file), "keep");
  }
}

TEST_F(FileSystemTest, CopyFailuresLeaveNoDestination) {
  auto file = fake.MakeFile("memo.txt", "data");
  EXPECT_EQ(KindOfFailure([&] { CopyWholeFile(Root() / "none", Root() / "x.bak"); }),
            Kind::NotFound);
  EXPECT_FALSE(fs::exists(Root() / "x.bak"));
  // The parent folder is missing, which gives the same kind as a missing source.
  EXPECT_EQ(KindOfFailure([&] { CopyWholeFile(file, Root() / "no" / "x.bak"); }), Kind::NotFound);
  fs::create_directory(Root() / "x.bak");  // the backup name is a folder
  EXPECT_EQ(KindOfFailure([&] { CopyWholeFile(file, Root() / "x.bak"); }), Kind::Io);
  EXPECT_TRUE(fs::is_directory(Root() / "x.bak"));
  // Linux lets a folder be opened for reading and fails only the read, so a successful open of the
  // source does not prove that it can be copied.
  EXPECT_EQ(KindOfFailure([&] { CopyWholeFile(Root() / "x.bak", Root() / "y.bak"); }), Kind::Io);
  EXPECT_FALSE(fs::exists(Root() / "y.bak"));
}

// A copy cut short removes what it created, and nothing else: a file that was there before
// (the file being put back from its backup) stays, whatever it holds by then.
TEST_F(FileSystemTest, CopyCutShortByTheDiskRemovesOnlyItsOwnCopy) {
  // A file size limit fails writes the way a full disk does, even for root.
  auto big = fake.MakeFile("big.txt", std::string(1 << 20, 'a'));
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "onto a file" : "to a new name");
    auto to = Root() / "big.bak";
    // Each round starts from a free name; the second then puts three bytes there, so the two
    // differ only in whether the destination existed.
    fs::remove(to);
    if (existed) fake.MakeFile("big.bak", "old");
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error the copy can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards. At 4096 bytes
    // the 1 MiB copy fails part of the way through.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Kind kind = KindOfFailure([&] { CopyWholeFile(big, to); });
    // Restored before the checks, because the limit holds for every file this process writes, a
    // redirected test log included.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(kind, Kind::DiskFull);
    // The new name is gone again, while the file that was there before remains; its content is
    // deliberately not checked.
    EXPECT_EQ(fs::exists(to), existed);
    EXPECT_EQ(fs::file_size(big), 1u << 20);
  }
}

// The backup is made only under a free name: whatever holds it is refused untouched, and a
// FIFO is not waited on.
TEST_F(FileSystemTest, CopyToNewFileTakesOnlyAFreeName) {
  auto file = fake.MakeFile("memo.txt", "data");
  auto victim = fake.MakeFile("victim.txt", "victim");
  fake.MakeFile("taken.bak", "old");
  fs::create_symlink(victim, Root() / "link.bak");
  // Creating a file through this link would make "nowhere", which is checked below.
  fs::create_symlink(Root() / "nowhere", Root() / "broken.bak");
  // Opening a FIFO for writing normally blocks until a reader comes, so a careless open would hang
  // the test here.
  ASSERT_EQ(::mkfifo((Root() / "fifo.bak").c_str(), 0600), 0);
  for (const char* name : {"taken.bak", "link.bak", "broken.bak", "fifo.bak"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(CopyToNewFile(file, Root() / name), PlatformError);
  }
  EXPECT_EQ(FakePlatform::ReadBytes(Root() / "taken.bak"), "old");
  EXPECT_EQ(FakePlatform::ReadBytes(victim), "victim");
  EXPECT_FALSE(fs::exists(Root() / "nowhere"));
  EXPECT_TRUE(fs::is_fifo(Root() / "fifo.bak"));
  CopyToNewFile(file, Root() / "free.bak");
  EXPECT_EQ(FakePlatform::ReadBytes(Root() / "free.bak"), "data");
}

TEST_F(FileSystemTest, OneHoldOnAFileAtATime) {
  auto file = fake.MakeFile("memo.txt", "data");
  fs::create_hard_link(file, Root() / "other-name.txt");
  {
    // A hold belongs to the file, not to its name or to the process: a second one is refused here
    // within the same process and through a hard link. Being held already is an ordinary answer,
    // nullptr, while something that is not a regular file throws.
    auto first = HoldRegularFile(file);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(HoldRegularFile(file), nullptr);
    EXPECT_EQ(HoldRegularFile(Root() / "other-name.txt"), nullptr) << "the same file";
    EXPECT_EQ(first->State().size, 4);
  }
  // This hold is a temporary and ends with the statement.
  EXPECT_NE(HoldRegularFile(file), nullptr) << "given up with the hold";
  ASSERT_EQ(::mkfifo((Root() / "fifo").c_str(), 0600), 0);
  fs::create_directory(Root() / "dir");
  EXPECT_THROW(HoldRegularFile(Root() / "fifo"), PlatformError);
  EXPECT_THROW(HoldRegularFile(Root() / "dir"), PlatformError);
  EXPECT_EQ(FakePlatform::ReadBytes(file), "data");
}

TEST_F(FileSystemTest, DeleteRemovesOnlyFiles) {
  auto file = fake.MakeFile("a.txt", "x");
  DeleteFile(file);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(KindOfFailure([&] { DeleteFile(file); }), Kind::NotFound);
  // An empty folder, which std::filesystem::remove would delete; DeleteFile must refuse it.
  fs::create_directory(Root() / "d");
  EXPECT_EQ(KindOfFailure([&] { DeleteFile(Root() / "d"); }), Kind::Io);
  EXPECT_TRUE(fs::is_directory(Root() / "d"));
}

TEST_F(FileSystemTest, OneReadingOfTheRecordFolderListsEachKind) {
  const fs::path folder = Root() / "state";
  std::vector<std::string> runs;
  std::vector<std::string> undos;
  AllRecordNames(folder, runs, undos);  // no folder yet: nothing, and no error
  EXPECT_TRUE(runs.empty() && undos.empty());
  std::vector<std::string> madeRuns;
  std::vector<std::string> madeUndos;
  // Three calls with equal arguments must give three different names, or the listing would come
  // out shorter than madeRuns.
  for (int k = 0; k < 3; ++k) madeRuns.push_back(RunRecordCreate(folder, "run"));
  // Tags are given out of alphabetical order, and one is empty, so creation order differs from
  // name order.
  for (const char* tag : {"b_2_", "a_1_", "c_3_", ""}) {
    madeUndos.push_back(UndoRecordCreate(folder, "undo", tag));
  }
  // Names this module never makes are passed over, whatever they start with.
  for (const char* other : {"notes.txt", "rewrite-", "undo-x.y", "rewrite-a b"}) {
    fake.MakeFile(fs::path("state") / other, "x");
  }
  // The listings come back sorted by name, so the expected names are sorted before comparing.
  std::sort(madeRuns.begin(), madeRuns.end());
  std::sort(madeUndos.begin(), madeUndos.end());
  AllRecordNames(folder, runs, undos);
  EXPECT_EQ(runs, madeRuns);
  EXPECT_EQ(undos, madeUndos);
  // Listing one kind alone must agree with the combined reading.
  EXPECT_EQ(RunRecordNames(folder), madeRuns);
  EXPECT_EQ(UndoRecordNames(folder), madeUndos);
}

TEST(FileErrorTest, ErrnoValuesMapToKinds) {
  EXPECT_EQ(ErrorKindOf(ENOENT), Kind::NotFound);
  EXPECT_EQ(ErrorKindOf(EACCES), Kind::AccessDenied);
  // A read-only file system is reported like missing permission.
  EXPECT_EQ(ErrorKindOf(EROFS), Kind::AccessDenied);
  EXPECT_EQ(ErrorKindOf(ENOSPC), Kind::DiskFull);
  EXPECT_EQ(ErrorKindOf(EIO), Kind::Io);
  try {
    ThrowFileError(EACCES, "/x/y.txt", "cannot open");
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.path(), "/x/y.txt");
    // The message is the caller's words, the quoted path and the system's text for the errno
    // value.
    EXPECT_STREQ(e.what(), "cannot open '/x/y.txt': Permission denied");
  }
}

}  // namespace
}  // namespace quindarel
