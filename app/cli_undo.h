#pragma once

#include "app/cli_convert.h"

namespace quindarel {

// --undo: puts back, file by file, what the last run on each replaced, telling the user on
// standard error. 0 when every file was put back; 1 when any was not (each left as it was).
int RunUndo(const ConvertOptions& options);

}  // namespace quindarel
