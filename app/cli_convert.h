#pragma once

#include <string>
#include <vector>

#include "engine/conv_settings.h"
#include "engine/file_convert.h"

namespace quindarel {

// What quindarel-convert's arguments ask for.
struct ConvertOptions {
  ConvSettings settings;
  // The answer to "replace the old backup?": asked on a terminal, else No unless given.
  enum class Replace { Ask, Yes, No } replace = Replace::Ask;
  // Write the converted text to standard output and leave every file alone.
  bool toStdout = false;
  // The encoding read and written, and the line ends written.
  FileRunOptions run;
  // Only say what encoding and line ends each file has.
  bool guess = false;
  // Put back what the last run on each file replaced.
  bool undo = false;
  // -q: errors only; -v: a line per file besides.
  enum class Verbosity { Quiet, Normal, Verbose } verbosity = Verbosity::Normal;
  // As given, bytes (on Linux a file name need not be UTF-8); "-" is standard input and comes
  // alone, with toStdout set.
  std::vector<std::string> files;
};

struct ConvertCommand {
  enum class Action { Run, Print };
  Action action = Action::Run;
  // For Print: 0 for --help and --version (standard output), 2 for a usage error (standard
  // error).
  int exitCode = 0;
  std::string output;
  ConvertOptions options;
};

// Besides the arguments it reads VERSION_CONTROL and SIMPLE_BACKUP_SUFFIX (for --backup
// without a method, and without -S), and whether standard input is a terminal (no file and
// none: standard input is filtered, as "-").
ConvertCommand ParseConvertCommand(int argc, const char* const* argv);

// Converts as the options say, telling the user on standard error. 0 when every file was
// converted; 1 when any was not (each left as it was, or put back).
int RunConvert(const ConvertOptions& options);

}  // namespace quindarel
