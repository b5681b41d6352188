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

namespace {

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

void LineStore::Finish(std::size_t kept, std::size_t made, bool clipped) {
  if (clipped) {
    // Back to the start of a character the cut went through.
    const std::string_view row = (*this)[rows_.size() - 1];
    while (kept > 0 && kept < made && (static_cast<unsigned char>(row[kept]) & 0xC0) == 0x80)
      --kept;
    std::memcpy(chunks_.back().bytes.get() + rows_.back().offset + kept, kEllipsis.data(),
                kEllipsis.size());
    kept += kEllipsis.size();
  }
  // The unused tail of the row is given back.
  chunks_.back().used -= rows_.back().size - kept;
  rows_.back().size = static_cast<std::uint32_t>(kept);
  Measure();
}

void LineStore::Measure() {
  // Every byte that starts a character is one column; one of three or four bytes (CJK and
  // beyond) is mostly drawn twice as wide.
  const std::string_view row = (*this)[rows_.size() - 1];
  if (row.size() <= widestColumns_) return;  // never more columns than bytes
  std::size_t columns = 0;
  for (const char c : row) {
    const auto b = static_cast<unsigned char>(c);
    columns += ((b & 0xC0) != 0x80) + (b >= 0xE0);
  }
  if (columns > widestColumns_) {
    widestColumns_ = columns;
    widest_ = rows_.size() - 1;
  }
}

void LineStore::Splice(LineStore&& other) {
  if (other.rows_.empty()) return;
  const auto base = static_cast<std::uint32_t>(chunks_.size());
  const std::size_t first = rows_.size();
  chunks_.reserve(chunks_.size() + other.chunks_.size());
  for (Chunk& c : other.chunks_) chunks_.push_back(std::move(c));
  rows_.reserve(rows_.size() + other.rows_.size());
  for (Row r : other.rows_) {
    r.chunk += base;
    rows_.push_back(r);
  }
  if (first == 0 || other.widestColumns_ > widestColumns_) {
    widestColumns_ = other.widestColumns_;
    widest_ = first + other.widest_;
  }
  other = LineStore();
}

void LineStore::Append(std::string_view utf8) {
  const bool clipped = utf8.size() > kMaxRowBytes;
  const std::size_t take = clipped ? kMaxRowBytes + 1 : utf8.size();
  char* out = Reserve(std::max(take, clipped ? kMaxRowBytes + kEllipsis.size() : 0));
  if (take > 0) std::memcpy(out, utf8.data(), take);
  Finish(clipped ? kMaxRowBytes : take, take, clipped);
}

void LineStore::AppendUtf16(std::u16string_view text) {
  // Three bytes per code unit is the most UTF-8 needs, U+FFFD for an unpaired surrogate
  // included.
  const bool clipped = text.size() > kMaxRowBytes;
  if (clipped) text = text.substr(0, kMaxRowBytes);
  char* const start = Reserve(text.size() * codec::kMaxUtf8PerUnit + kEllipsis.size());
  const std::size_t written = codec::EncodeUtf8Replacing(text, start);
  const bool cut = clipped || written > kMaxRowBytes;
  Finish(cut ? std::min(written, kMaxRowBytes) : written, written, cut);
}

std::string_view LineStore::operator[](std::size_t row) const {
  const Row& r = rows_[row];
  return {chunks_[r.chunk].bytes.get() + r.offset, r.size};
}

}  // namespace quindarel
