// gen_text MEGABYTES [SEED]: writes the deterministic Japanese text of bench/gen_text.h, about
// that many MB (10^6 bytes), to stdout.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bench/gen_text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: gen_text MEGABYTES [SEED] > FILE\n", stderr);
    return 2;
  }
  const long long target = std::atoll(argv[1]) * 1000000LL;
  const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261222;
  const bool written = quindarel::bench::GenerateText(target, seed, [](std::string_view piece) {
    return std::fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
  });
  return written && std::fflush(stdout) == 0 ? 0 : 1;
}
