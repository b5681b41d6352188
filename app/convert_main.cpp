// quindarel-convert: the window's file conversion from a shell.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "app/cli_convert.h"

namespace {

// A standard stream the shell closed (<&-, 2>&-) gets /dev/null, so that no file the run opens
// takes its number and receives its messages. True when it was closed.
bool Reopened(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return false;
  const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (null >= 0 && null != fd) {
    ::dup2(null, fd);
    ::close(null);
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool noInput = Reopened(STDIN_FILENO);
  Reopened(STDOUT_FILENO);
  Reopened(STDERR_FILENO);
  const quindarel::ConvertCommand command = quindarel::ParseConvertCommand(argc, argv);
  if (command.action == quindarel::ConvertCommand::Action::Print) {
    std::fputs(command.output.c_str(), command.exitCode == 0 ? stdout : stderr);
    return std::fflush(stdout) == 0 ? command.exitCode : 1;
  }
  const auto& files = command.options.files;
  if (noInput && std::find(files.begin(), files.end(), "-") != files.end()) {
    // Closed is not empty: there was nothing to read from.
    std::fputs("-: 標準入力を読み込めませんでした。 処理を中断しました。\n", stderr);
    return 1;
  }
  // A reader that leaves early shows as a failed write, which ends the run quietly.
  std::signal(SIGPIPE, SIG_IGN);
  return quindarel::RunConvert(command.options);
}
