#pragma once

#include <filesystem>
#include <functional>

#include "engine/run_control.h"
#include "platform/platform.h"
#include "ui/line_store.h"

namespace quindarel {

// Reads every line of a text file through a free channel of the platform, decoded as the
// platform finds its encoding, and closes the channel again. Throws PlatformError (after
// closing the channel) when the file cannot be opened or read.
LineStore ReadFileLines(Platform& platform, const std::filesystem::path& path);

// The same read handed over in batches as it goes (the first one soon, so the top of the
// file shows at once), the last batch at the end. control (may be null) learns the bytes
// read of the file's size, and a cancel stops the read between two lines: RunCancelled,
// after closing the channel.
void ReadFileLines(Platform& platform, const std::filesystem::path& path, RunControl* control,
                   const std::function<void(LineStore)>& batch);

}  // namespace quindarel
