#pragma once

// Where the lines of a text file of any size start, found without holding the lines: the file
// stays on the disk (read with pread, so a file cut short meanwhile gives short reads, never a
// fault), and only about every thousandth line start is kept. Any line is found again from the
// nearest kept start.

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/platform_error.h"

namespace quindarel {

class LineIndex {
 public:
  // A kept start (a mark) stands for at most this many lines, and the lines after it but its
  // last start at most this many bytes after it: a page of lines is cheap to find again.
  static constexpr std::int64_t kMarkLines = 1024;
  static constexpr std::int64_t kMarkBytes = std::int64_t{64} << 10;
  // The head of the file that is indexed first, so the top of the file shows at once.
  static constexpr std::int64_t kHeadBytes = std::int64_t{64} << 10;

  // Opens the regular file at path for reading, never waiting on something else planted
  // there; throws PlatformError.
  // With an encoding given, the file is read as that instead of being detected (its bytes are
  // still checked).
  explicit LineIndex(const std::filesystem::path& path,
                     std::optional<TextEncoding> given = std::nullopt);
  ~LineIndex();
  LineIndex(const LineIndex&) = delete;
  LineIndex& operator=(const LineIndex&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::int64_t Size() const { return size_; }

  // Finds every line start, on several threads, and checks beside it that the whole file is
  // text in its encoding (as DetectFileFormat does). The head comes first, read as the head's
  // own bytes suggest; should the whole file say otherwise, the lines are found afresh.
  // notify runs (on a worker thread, never two at once) each time more lines are known.
  // `done` learns the bytes indexed. False once cancel was set; throws PlatformError:
  // Undecodable, Io, or Changed when the file changed while it was read.
  bool Build(const std::atomic<bool>& cancel, std::atomic<std::int64_t>& done,
             const std::function<void()>& notify);

  struct State {
    std::int64_t lines = 0;        // lines known so far; all of them once complete
    std::uint64_t generation = 0;  // changes when the lines are being found afresh
    TextFormat format;             // the file's, as far as known
    bool complete = false;
    std::int64_t widest = -1;  // the line with the most bytes so far
  };
  State Known() const;

  // The lines of the page (the lines after one mark) that holds `line`: for each, in order,
  // its number, the first bytes of it (no more than maxHead; kLineBlockPadding readable bytes
  // follow them) and its whole length in bytes, line end not counted. Fewer lines, or none,
  // when the file was cut short meanwhile or the lines are being found afresh.
  void ReadPage(std::int64_t line, std::size_t maxHead,
                const std::function<void(std::int64_t, std::string_view, std::int64_t)>& fn) const;

 private:
  struct Mark {
    std::int64_t line;
    std::int64_t offset;
  };
  struct Piece;

  bool Index(TextFormat format, const std::atomic<bool>& cancel, const std::atomic<bool>& wrong,
             std::atomic<std::int64_t>& done, const std::function<void()>& notify);
  void ScanPiece(Piece& piece, TextFormat format, std::vector<char>& buffer) const;
  void Commit(Piece& piece);
  // Bytes of the line end just before offset (a line start).
  std::int64_t EndBytesBefore(std::int64_t offset) const;
  std::size_t ReadAt(char* p, std::size_t n, std::int64_t at) const;

  std::optional<TextEncoding> given_;
  std::filesystem::path path_;
  int fd_ = -1;
  struct stat opened_ {};
  std::int64_t size_ = 0;
  std::int64_t base_ = 0;  // where the first line starts, after any BOM

  mutable std::mutex mutex_;
  TextFormat format_;
  std::uint64_t generation_ = 0;
  // In blocks that never move: growing costs no copy and no room held twice.
  std::deque<Mark> marks_;
  std::int64_t ends_ = 0;       // line ends known
  std::int64_t lastStart_ = 0;  // where the line after the last known end starts
  std::int64_t widest_ = -1;
  std::int64_t widestBytes_ = -1;
  bool tail_ = false;  // complete, and the last line has no end
  bool complete_ = false;
};

}  // namespace quindarel
