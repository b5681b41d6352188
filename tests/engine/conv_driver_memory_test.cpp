// The console driver's memory, from outside: the peak it reports is its own, and a file of
// millions of lines that each grow a lot converts within a small bound.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "file_convert_fixture.h"

extern char** environ;

namespace quindarel {
namespace {

using fctest::Bytes;
using fctest::ScratchDir;

constexpr double kBoundMb = 32;

struct Ran {
  int exit = -1;
  std::string err;
};

// Runs conv_driver with args, its stderr to a file; no shell.
Ran Drive(const ScratchDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), QUINDAREL_CONV_DRIVER);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string errPath = (dir.Root() / "driver.err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The driver's run records stay in the scratch folder.
  std::vector<std::string> envStrings{"XDG_STATE_HOME=" + (dir.Root() / "state").string()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("XDG_STATE_HOME=")) continue;
    envStrings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  Ran ran;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return ran;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ran.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.err = Bytes(errPath);
  return ran;
}

double PeakMb(const std::string& err) {
  const auto at = err.rfind("peak_rss_mb=");
  if (at == std::string::npos) return -1;
  return std::strtod(err.c_str() + at + 12, nullptr);
}

TEST(ConvDriverMemory, MillionsOfEmptyLinesWithAnAffixStayUnderTheBound) {
  constexpr std::size_t kLines = 3460000;
  ScratchDir dir;
  std::string text;
  text.reserve(kLines * 2);
  for (std::size_t n = 0; n < kLines; ++n) text += "\r\n";
  const auto file = dir.Make("empty.txt", text);
  text = {};
  const Ran ran =
      Drive(dir, {"file", "--affix=LineHead", "--affix-text=123456789012345", file.string()});
  ASSERT_EQ(ran.exit, 0) << ran.err;
  const double peak = PeakMb(ran.err);
  EXPECT_GT(peak, 0) << ran.err;
  EXPECT_LT(peak, kBoundMb) << ran.err;
  const std::string out = Bytes(file);
  ASSERT_EQ(out.size(), kLines * 17);
  std::string want;
  want.reserve(out.size());
  for (std::size_t n = 0; n < kLines; ++n) want += "123456789012345\r\n";
  EXPECT_TRUE(out == want);
}

// A parent with a big peak of its own must not show through in the driver's figure.
TEST(ConvDriverMemory, ReportedPeakIsTheDriversOwn) {
  constexpr std::size_t kParentBytes = std::size_t{300} << 20;
  std::vector<char> ballast(kParentBytes, 1);  // touched: resident in this process
  ScratchDir dir;
  const auto file = dir.Make("small.txt", "abc\r\n");
  const Ran ran = Drive(dir, {"file", "--char=ToUpper", file.string()});
  ASSERT_EQ(ran.exit, 0) << ran.err;
  const double peak = PeakMb(ran.err);
  EXPECT_GT(peak, 0) << ran.err;
  EXPECT_LT(peak, kBoundMb) << ran.err;
  EXPECT_EQ(Bytes(file), "ABC\r\n");
  EXPECT_EQ(ballast[kParentBytes / 2], 1);
}

}  // namespace
}  // namespace quindarel
