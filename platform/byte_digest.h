#pragma once

// A fast 64-bit digest of a stream of bytes (XXH3), for telling whether a file still holds
// exactly what was written to it. Not for security: it only has to notice changes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quindarel {

class ByteDigest {
 public:
  ByteDigest();
  ~ByteDigest();
  ByteDigest(ByteDigest&&) noexcept;
  ByteDigest& operator=(ByteDigest&&) noexcept;

  void Reset();
  void Add(const void* data, std::size_t size);
  // The digest of every byte added since the start or the last Reset.
  std::uint64_t Value() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of bytes at once.
std::uint64_t DigestOf(std::string_view bytes);
// The same, always by the plain (not vector) build of the hash.
std::uint64_t PlainDigestOf(std::string_view bytes);

}  // namespace quindarel
