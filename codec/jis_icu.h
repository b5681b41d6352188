#pragma once

#include "codec/jis_table.h"

namespace quindarel::codec {

// Fills t with the JIS X 0208 and 0212 readings that ICU's EUC-JP converter and glibc's iconv
// share; where both read a code but differently, iconv's (the reading Python's euc_jp gives
// too); a code only one of them reads stays unassigned. Throws when a converter is missing or
// when a unit would get two codes. The build runs this once to write the table the program
// carries; a test runs it again to hold that table to the ICU and glibc it runs with.
void BuildJisTable(JisTable& t);

}  // namespace quindarel::codec
