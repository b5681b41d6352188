/*
 * Starts conversions in child processes that end in the middle of rewriting a file, then opens a
 * window on the same folders and checks that it asks about each of the files. Yes must bring back
 * the old bytes and leave the state folder empty, while No must keep the half-written file, its
 * backup and the record in the state folder. The runs have to be cut short before the window is
 * built, because it asks at start-up.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <fstream>

#include "engine/file_convert.h"
#include "window_fixture.h"

namespace quindarel {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A conversion of file that ends at once (as when killed) once it has begun to rewrite it,
// leaving "X" at its start.
void KilledRun(FakePlatform& platform, const fs::path& file) {
  // The child works on a copy of the platform object, so the hook set there never reaches the
  // parent. Only the changes on disk are shared.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform.Before(FakePlatform::Op::Write, 1, [&] {
      // Opened without truncating, so the "X" replaces just the first byte: "a\r\nb\r\n" becomes
      // "X\r\nb\r\n".
      const int fd = ::open(file.c_str(), O_WRONLY);
      // _exit runs no destructors and no exit handlers, so nothing is tidied up, as after a kill.
      // Code 0 means cut short as planned, 3 that the "X" could not be written and 2 that the
      // conversion returned by itself.
      if (fd < 0 || ::write(fd, "X", 1) != 1) ::_exit(3);
      ::_exit(0);
    });
    ConvSettings s;
    s.charConv = CharConv::ToUpper;
    FileConvert(platform, file.u16string(), s);
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run was not cut short";
}

// At start-up the window offers to put back every file whose conversion was cut short.
TEST(InterruptedAtStartUp, TheWindowOffersToPutTheBackupBack) {
  for (const Answer answer : {Answer::Yes, Answer::No}) {
    SCOPED_TRACE(answer == Answer::Yes ? "Yes" : "No");
    ProbePlatform platform;
    const auto one = platform.MakeFile("one.txt", "a\r\nb\r\n");
    const auto two = platform.MakeFile("two.txt", "c\r\nd\r\n");
    KilledRun(platform, one);
    KilledRun(platform, two);
    ASSERT_EQ(Bytes(one), "X\r\nb\r\n");
    platform.defaultAnswer = answer;

    Form1 window(platform);
    window.show();
    // Lets work that was queued during start-up run before the messages are counted.
    QCoreApplication::processEvents();

    int asked = 0;
    for (const auto& m : platform.messages) {
      // Only questions count, one for each of the two files.
      if (m.buttons == Buttons::YesNo) {
        ++asked;
        EXPECT_NE(m.text.find(u"の前回の変換は、途中で中断されました。"), std::u16string::npos);
      }
    }
    EXPECT_EQ(asked, 2);
    if (answer == Answer::Yes) {
      EXPECT_EQ(Bytes(one), "a\r\nb\r\n");
      EXPECT_EQ(Bytes(two), "c\r\nd\r\n");
      EXPECT_TRUE(fs::is_empty(platform.stateFolder));
    } else {
      EXPECT_EQ(Bytes(one), "X\r\nb\r\n") << "No changes nothing";
      EXPECT_EQ(Bytes(platform.Root() / "one.bak"), "a\r\nb\r\n");
      EXPECT_FALSE(fs::is_empty(platform.stateFolder));
    }
  }
}

}  // namespace
}  // namespace quindarel
