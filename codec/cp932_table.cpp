#include "codec/cp932_table.h"

namespace quindarel::codec {

// Written at build time by cp932_gen (cp932_table_data.cpp in the build folder).
extern const Cp932Table kCp932Data;

const Cp932Table& Cp932() { return kCp932Data; }

}  // namespace quindarel::codec
