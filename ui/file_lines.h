#pragma once

#include <filesystem>

#include "platform/platform.h"
#include "ui/line_store.h"

namespace quindarel {

// Reads every line of a text file through a free channel of the platform, decoded as the
// platform finds its encoding, and closes the channel again. Throws PlatformError (after
// closing the channel) when the file cannot be opened or read.
LineStore ReadFileLines(Platform& platform, const std::filesystem::path& path);

}  // namespace quindarel
