// quindarel-convert: the window's file conversion from a shell.

#include <csignal>
#include <cstdio>

#include "app/cli_convert.h"

int main(int argc, char* argv[]) {
  const quindarel::ConvertCommand command = quindarel::ParseConvertCommand(argc, argv);
  if (command.action == quindarel::ConvertCommand::Action::Print) {
    std::fputs(command.output.c_str(), command.exitCode == 0 ? stdout : stderr);
    return std::fflush(stdout) == 0 ? command.exitCode : 1;
  }
  // A reader that leaves early shows as a failed write, which ends the run quietly.
  std::signal(SIGPIPE, SIG_IGN);
  return quindarel::RunConvert(command.options);
}
