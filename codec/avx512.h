#pragma once

// The wider vector kernels (x86-64 with AVX-512 byte instructions, chosen at run time where the
// processor and the system have them; the AVX2 kernels stay for every other machine).

namespace quindarel::codec::avx512 {

// True when this build has the kernels and both the processor and the system can run them:
// AVX-512 F, BW, VBMI and VBMI2, and BMI2, with the system saving the mask and 512-bit
// registers.
bool Available();

}  // namespace quindarel::codec::avx512
