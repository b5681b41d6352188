#include "platform/byte_digest.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <new>

namespace quindarel {

struct ByteDigest::State {
  XXH3_state_t xxh;
};

ByteDigest::ByteDigest() : state_(std::make_unique<State>()) { Reset(); }
ByteDigest::~ByteDigest() = default;
ByteDigest::ByteDigest(ByteDigest&&) noexcept = default;
ByteDigest& ByteDigest::operator=(ByteDigest&&) noexcept = default;

void ByteDigest::Reset() { XXH3_64bits_reset(&state_->xxh); }

void ByteDigest::Add(const void* data, std::size_t size) {
  if (size > 0) XXH3_64bits_update(&state_->xxh, data, size);
}

std::uint64_t ByteDigest::Value() const { return XXH3_64bits_digest(&state_->xxh); }

std::uint64_t DigestOf(std::string_view bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

}  // namespace quindarel
