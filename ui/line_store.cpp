#include "ui/line_store.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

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
  // Three bytes per code unit is the most UTF-8 needs; the unused tail is given back.
  char* const start = Reserve(text.size() * 3);
  char* out = start;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    }
    if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    if (c >= 0x80) *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  const std::size_t written = static_cast<std::size_t>(out - start);
  chunks_.back().used -= text.size() * 3 - written;
  rows_.back().size = static_cast<std::uint32_t>(written);
}

std::string_view LineStore::operator[](std::size_t row) const {
  const Row& r = rows_[row];
  return {chunks_[r.chunk].bytes.get() + r.offset, r.size};
}

}  // namespace quindarel
