#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quindarel {

// Many lines held compactly as UTF-8: the bytes in large chunks (so growing never copies
// what is already stored) and one small record per line. A preview of a big, mostly ASCII
// file then costs about its size, not the two to three times that UTF-16 strings would.
// A row keeps at most the start of a very long line, which is all a list can show without
// stalling, followed by "…".
class LineStore {
 public:
  static constexpr std::size_t kMaxRowBytes = std::size_t{16} << 10;

  LineStore() = default;
  LineStore(LineStore&&) noexcept = default;
  LineStore& operator=(LineStore&&) noexcept = default;

  void Append(std::string_view utf8);
  // Appends a line given as UTF-16, encoding it (an unpaired surrogate becomes U+FFFD).
  void AppendUtf16(std::u16string_view text);

  // Moves other's rows after these; other is left empty.
  void Splice(LineStore&& other);

  std::size_t size() const { return rows_.size(); }
  // The row that likely takes the most room across, by a count of columns (a wide character
  // as two); 0 when there are no rows.
  std::size_t WidestRow() const { return widest_; }
  bool empty() const { return rows_.empty(); }
  std::string_view operator[](std::size_t row) const;

 private:
  static constexpr std::size_t kChunkSize = std::size_t{4} << 20;

  struct Row {
    std::uint32_t chunk;
    std::uint32_t offset;
    std::uint32_t size;
  };
  struct Chunk {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };

  char* Reserve(std::size_t bytes);
  // Ends the last row, of which `made` bytes were written, after `kept` of them (moved back
  // to a character's start), then "…" when the line went on.
  void Finish(std::size_t kept, std::size_t made, bool clipped);

  void Measure();

  std::vector<Chunk> chunks_;
  std::vector<Row> rows_;
  std::size_t widest_ = 0;
  std::size_t widestColumns_ = 0;
};

}  // namespace quindarel
