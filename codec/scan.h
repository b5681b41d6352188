#pragma once

#include <cstddef>

namespace quindarel::codec {

// How far a check of some bytes got.
struct Scan {
  enum Status { Ok, Truncated, Invalid };
  Status status;
  std::size_t valid;  // bytes of complete, valid characters from the start
};

}  // namespace quindarel::codec
