#include "codec/jis_table.h"

namespace quindarel::codec {

// Written at build time by jis_gen (jis_table_data.cpp in the build folder).
extern const JisTable kJisData;

const JisTable& Jis() { return kJisData; }

}  // namespace quindarel::codec
