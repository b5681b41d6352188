#pragma once

// The wider vector kernels (x86-64 with AVX-512 byte instructions, chosen at run time where the
// processor and the system have them; the AVX2 kernels stay for every other machine).

#include <cstddef>

namespace quindarel::codec::avx512 {

// True when this build has the kernels and both the processor and the system can run them:
// AVX-512 F, BW, VBMI and VBMI2, and BMI2, with the system saving the mask and 512-bit
// registers.
bool Available();

// Checks whole 64-byte blocks of UTF-8 as avx2::ValidateUtf8 does its blocks of 32: ok false
// when they hold an error (the caller then finds where). Returns where the next character
// starts at or before the end of the blocks.
std::size_t ValidateUtf8(const char* s, std::size_t n, bool& ok);

}  // namespace quindarel::codec::avx512
