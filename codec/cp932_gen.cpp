// cp932_gen OUT: writes the C++ source of the Windows-31J table, built from ICU, to OUT. The
// build runs it, so that the program starts with the table in place instead of asking ICU
// for every code at each start.

#include <cstdio>
#include <memory>

#include "codec/cp932_icu.h"
#include "codec/table_source.h"

namespace {

using quindarel::codec::Cp932Table;
using quindarel::codec::WriteArray;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: cp932_gen OUT.cpp\n", stderr);
    return 2;
  }
  auto t = std::make_unique<Cp932Table>();
  quindarel::codec::BuildCp932FromIcu(*t);
  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs(
      "// Written by cp932_gen from ICU's windows-31j converter at build time; not edited.\n"
      "#include \"codec/cp932_table.h\"\n\n"
      "namespace quindarel::codec {\n\n"
      "extern const Cp932Table kCp932Data;\n"
      "const Cp932Table kCp932Data = {\n",
      f);
  std::fputs("    {", f);
  for (int b = 0; b < 256; ++b) {
    std::fputs(b % 8 == 0 ? "\n        " : " ", f);
    std::fprintf(f, "Cp932Table::Kind(%d),", static_cast<int>(t->kind[b]));
  }
  std::fputs("\n    },\n", f);
  WriteArray(f, t->single, 256);
  WriteArray(f, t->pair, 0x10000);
  WriteArray(f, t->unit, 0x10000);
  std::fprintf(f, "    0x%X,\n", static_cast<unsigned>(t->unitEnd));
  WriteArray(f, t->enc, 0x10000);
  std::fputs("    {", f);
  for (int i = 0; i < 0x10000 / 64; ++i) {
    std::fputs(i % 4 == 0 ? "\n        " : " ", f);
    std::fprintf(f, "0x%016llXull,", static_cast<unsigned long long>(t->pairBits[i]));
  }
  std::fputs("\n    },\n", f);
  std::fputs("};\n\n}  // namespace quindarel::codec\n", f);
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
