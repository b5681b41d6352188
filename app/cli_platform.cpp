/*
 * Answers the platform calls that a command-line tool cannot serve by throwing LaunchFailed, and
 * takes the program's folder, version and exit from the running process and the build.
 */
#include "app/cli_platform.h"

#include <cstdlib>
#include <system_error>

#include "quindarel/version.h"

namespace quindarel {

void ConsolePlatform::Launch(const std::filesystem::path& program,
                             const std::vector<std::u16string>&) {
  throw PlatformError(PlatformError::Kind::LaunchFailed, program, "no launching here");
}

void ConsolePlatform::OpenInTextEditor(const std::filesystem::path& file) {
  throw PlatformError(PlatformError::Kind::LaunchFailed, file, "no editor here");
}

std::filesystem::path ConsolePlatform::ApplicationFolder() {
  std::error_code ec;
  // The link leads to the running executable. If it cannot be read, ec takes the error and the
  // result is an empty path, not an exception.
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

Version ConsolePlatform::AppVersion() { return {kVersionMajor, kVersionMinor}; }

void ConsolePlatform::EndProgram() { std::exit(0); }

}  // namespace quindarel
