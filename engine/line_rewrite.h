#pragma once

#include <cstdint>

#include "engine/block_rewrite.h"
#include "engine/conv_settings.h"
#include "engine/run_control.h"
#include "textio/text_reader.h"
#include "textio/text_writer.h"

namespace quindarel {

// Characters whose converted form the output's encoding cannot hold, and which were written
// in their original form: how many, and the first line (numbered as the input's) holding one.
struct RewriteKept {
  std::int64_t chars = 0;
  std::int64_t firstLine = 0;
};

// Converts every line of in onto out (in the input's format, unless the encoding or the line
// ends are changed): in blocks where that is safe, else one line at a time with tag deletion
// carried across line ends. Throws on failure, with step and lineNo (numbered as
// the input's lines) telling where. The in-place conversion and the converter's standard
// output both come through here, so they write the same bytes.
// control (may be null) is told the bytes read and asked between blocks or lines whether to
// stop; a cancel throws RunCancelled. kept (may be null) learns, once the lines are all
// written, how many characters kept their form because the output's encoding cannot hold
// their converted one, and the first line holding one (see LineStages).
void RewriteLines(const ConvSettings& s, std::int16_t tabWidth, TextReader& in, TextWriter& out,
                  RewriteStep& step, std::int64_t& lineNo, RunControl* control = nullptr,
                  RewriteKept* kept = nullptr);

}  // namespace quindarel
