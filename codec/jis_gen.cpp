// jis_gen OUT: writes the C++ source of the JIS X 0208 / 0212 table, built from ICU and iconv,
// to OUT. The build runs it, so that the program carries the table instead of asking either
// at each start.

#include <cstdio>
#include <exception>
#include <memory>

#include "codec/jis_icu.h"
#include "codec/table_source.h"

namespace {

using quindarel::codec::WriteArray;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: jis_gen OUT.cpp\n", stderr);
    return 2;
  }
  using quindarel::codec::JisTable;
  auto t = std::make_unique<JisTable>();
  try {
    quindarel::codec::BuildJisTable(*t);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "jis_gen: %s\n", e.what());
    return 1;
  }
  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs(
      "// Written by jis_gen from ICU's EUC-JP converter and iconv at build time; not edited.\n"
      "#include \"codec/jis_table.h\"\n\n"
      "namespace quindarel::codec {\n\n"
      "extern const JisTable kJisData;\n"
      "const JisTable kJisData = {\n",
      f);
  WriteArray(f, t->x0208, JisTable::kCells * JisTable::kCells);
  WriteArray(f, t->x0212, JisTable::kCells * JisTable::kCells);
  WriteArray(f, t->enc, 0x10000);
  std::fputs("};\n\n}  // namespace quindarel::codec\n", f);
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
