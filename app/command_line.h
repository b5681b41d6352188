#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quindarel {

// What the program's arguments ask for: start the window, optionally with one file opened, or
// print help, the version or a usage error and end.
struct CommandLine {
  enum class Action { Run, Print };
  Action action = Action::Run;
  // For Print: 0 for --help and --version (printed on standard output), 2 for a usage error
  // (printed on standard error).
  int exitCode = 0;
  std::string output;  // UTF-8
  // For Run: the file to open, made absolute against the current folder.
  std::optional<std::filesystem::path> file;
};

// Needs no QCoreApplication, so it runs before the display is looked for.
CommandLine ParseCommandLine(int argc, const char* const* argv);

}  // namespace quindarel
