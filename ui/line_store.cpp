#include "ui/line_store.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "codec/codec.h"

namespace quindarel {

char* LineStore::Reserve(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("line too long");
  if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < bytes) {
    Chunk chunk;
    chunk.capacity = std::max(kChunkSize, bytes);
    chunk.bytes = std::make_unique_for_overwrite<char[]>(chunk.capacity);
    chunks_.push_back(std::move(chunk));
  }
  Chunk& last = chunks_.back();
  rows_.push_back({static_cast<std::uint32_t>(chunks_.size() - 1),
                   static_cast<std::uint32_t>(last.used), static_cast<std::uint32_t>(bytes)});
  char* out = last.bytes.get() + last.used;
  last.used += bytes;
  return out;
}

void LineStore::Append(std::string_view utf8) {
  char* out = Reserve(utf8.size());
  if (!utf8.empty()) std::memcpy(out, utf8.data(), utf8.size());
}

void LineStore::AppendUtf16(std::u16string_view text) {
  // Three bytes per code unit is the most UTF-8 needs, U+FFFD for an unpaired surrogate
  // included; the unused tail is given back.
  char* const start = Reserve(text.size() * codec::kMaxUtf8PerUnit);
  const std::size_t written = codec::EncodeUtf8Replacing(text, start);
  chunks_.back().used -= rows_.back().size - written;
  rows_.back().size = static_cast<std::uint32_t>(written);
}

std::string_view LineStore::operator[](std::size_t row) const {
  const Row& r = rows_[row];
  return {chunks_[r.chunk].bytes.get() + r.offset, r.size};
}

}  // namespace quindarel
