#pragma once

#include "codec/cp932_table.h"

namespace quindarel::codec {

// Fills t from ICU's windows-31j converter. The build runs this once to write the table the
// program carries; a test runs it again to hold that table to the ICU it is built with.
void BuildCp932FromIcu(Cp932Table& t);

}  // namespace quindarel::codec
