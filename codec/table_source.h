#pragma once

// For the programs that write a codec's table as C++ source at build time.

#include <cstdio>

namespace quindarel::codec {

// Writes values as one braced initializer of an array member, sixteen to a line.
template <typename T>
void WriteArray(std::FILE* f, const T* values, int n) {
  std::fputs("    {", f);
  for (int i = 0; i < n; ++i) {
    std::fputs(i % 16 == 0 ? "\n        " : " ", f);
    std::fprintf(f, "0x%X,", static_cast<unsigned>(values[i]));
  }
  std::fputs("\n    },\n", f);
}

}  // namespace quindarel::codec
