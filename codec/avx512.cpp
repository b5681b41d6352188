#include "codec/avx512.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUINDAREL_AVX512 1
#ifdef __clang__
#define _Bool bool  // the C library's header spells its C type, which clang's C++ lacks
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

namespace quindarel::codec::avx512 {

bool Available() {
#ifdef QUINDAREL_AVX512
  // The C library's probe, made once at its start: a feature is active only where the
  // processor has it and the system has turned its state on (XCR0's mask and 512-bit register
  // bits for these), so that nothing here asks the processor again.
  static const bool has = CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
                          CPU_FEATURE_ACTIVE(AVX512_VBMI) && CPU_FEATURE_ACTIVE(AVX512_VBMI2) &&
                          CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(LZCNT) &&
                          CPU_FEATURE_ACTIVE(POPCNT);
  return has;
#else
  return false;
#endif
}

}  // namespace quindarel::codec::avx512
