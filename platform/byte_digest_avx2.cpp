// XXH3 built for AVX2 (this file alone is compiled with it, see CMakeLists.txt). It includes
// nothing but xxHash, whose functions are all static here: no code that the rest of the
// program shares is built for AVX2, so nothing of it runs on a processor without.

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace quindarel::digest_avx2 {

void Reset(void* state) { XXH3_64bits_reset(static_cast<XXH3_state_t*>(state)); }

void Add(void* state, const void* data, size_t size) {
  XXH3_64bits_update(static_cast<XXH3_state_t*>(state), data, size);
}

unsigned long long Value(const void* state) {
  return XXH3_64bits_digest(static_cast<const XXH3_state_t*>(state));
}

unsigned long long Of(const void* data, size_t size) { return XXH3_64bits(data, size); }

}  // namespace quindarel::digest_avx2
