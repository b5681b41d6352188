#include "textio/line_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "codec/codec.h"
#include "codec/line_end.h"
#include "platform/file_system.h"
#include "textio/encoding_cache.h"
#include "textio/text_file.h"

namespace quindarel {

namespace {

// Pieces after the head are this big: small enough that lines arrive in steady steps, big
// enough that handing them out costs nothing.
constexpr std::int64_t kPieceBytes = std::int64_t{8} << 20;
// Each worker reads its piece in blocks that stay in the core's cache while it scans them.
constexpr std::int64_t kBlockBytes = std::int64_t{256} << 10;

// The encoding the head's bytes suggest, and where its lines end; the whole file decides.
TextFormat GuessFormat(const char* head, std::size_t n) {
  const auto* u = reinterpret_cast<const unsigned char*>(head);
  TextFormat f;
  if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    f.encoding = TextEncoding::Utf8Bom;
  } else if (n >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
    f.encoding = TextEncoding::Utf16LE;
  } else if (n >= 2 && u[0] == 0xFE && u[1] == 0xFF) {
    f.encoding = TextEncoding::Utf16BE;
  } else {
    // A character cut off by the head's end is still UTF-8.
    f.encoding = codec::ScanUtf8(head, n).status == codec::Scan::Invalid ? TextEncoding::Windows31J
                                                                         : TextEncoding::Utf8;
  }
  const std::size_t bom = BomOf(f.encoding).size();
  const codec::UnitForm form = codec::UnitFormOf(f.encoding);
  f.lineEnds = codec::HoldsCr(head + bom, n - bom, form) ? LineEnds::CrLf : LineEnds::Lf;
  return f;
}

bool SameState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

// What one worker found in [from, to): the line ends whose first unit lies there, and the
// starts after them, numbered from 1 within the piece.
struct LineIndex::Piece {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t ends = 0;
  std::int64_t firstStart = -1;
  std::int64_t lastStart = -1;
  std::vector<Mark> marks;   // line: numbered within the piece
  std::int64_t widest = -1;  // within the piece, the line before start number `widest + 1`
  std::int64_t widestBytes = -1;
  bool ready = false;
};

LineIndex::LineIndex(const std::filesystem::path& path, std::optional<TextEncoding> given)
    : given_(given), path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) ThrowFileError(errno, path, "cannot open");
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    if (err == 0 || S_ISDIR(st.st_mode)) err = EISDIR;
    ::close(fd_);
    fd_ = -1;
    ThrowFileError(err, path, "cannot open");
  }
  opened_ = st;
  size_ = st.st_size;
}

LineIndex::~LineIndex() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t LineIndex::ReadAt(char* p, std::size_t n, std::int64_t at) const {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(fd_, p + got, n - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ThrowFileError(errno, path_, "cannot read");
    if (r == 0) break;  // cut short meanwhile
    got += static_cast<std::size_t>(r);
  }
  return got;
}

LineIndex::State LineIndex::Known() const {
  std::lock_guard<std::mutex> lock(mutex_);
  State s;
  s.lines = ends_ + (tail_ ? 1 : 0);
  s.generation = generation_;
  s.format = format_;
  s.complete = complete_;
  s.widest = widest_;
  return s;
}

bool LineIndex::Build(const std::atomic<bool>& cancel, std::atomic<std::int64_t>& done,
                      const std::function<void()>& notify) {
  std::vector<char> head(static_cast<std::size_t>(std::min(size_, kHeadBytes)));
  head.resize(ReadAt(head.data(), head.size(), 0));
  const std::optional<TextFormat> cached = given_ ? std::nullopt : CachedFormat(opened_);
  TextFormat guess = cached ? *cached : GuessFormat(head.data(), head.size());
  if (given_) guess.encoding = *given_;

  // The whole file's check runs beside the indexing; a different answer stops it early.
  std::optional<TextFormat> found;
  std::exception_ptr failure;
  std::atomic<bool> wrong{false};
  auto detect = [&] {
    try {
      found = given_ ? ScanOpenFileFormatAs(fd_, path_, *given_) : DetectOpenFileFormat(fd_, path_);
      if (found->lineEnds != guess.lineEnds ||
          codec::UnitFormOf(found->encoding) != codec::UnitFormOf(guess.encoding)) {
        wrong = true;
      }
    } catch (...) {
      failure = std::current_exception();
      wrong = true;
    }
  };
  std::thread detector;
  if (cached) {
    found = cached;
  } else {
    try {
      detector = std::thread(detect);
    } catch (const std::system_error&) {
      detect();  // no thread to be had: checked first
    }
  }
  bool whole = false;
  try {
    whole = Index(guess, cancel, wrong, done, notify);
  } catch (...) {
    if (detector.joinable()) detector.join();
    throw;
  }
  if (detector.joinable()) detector.join();
  if (failure) std::rethrow_exception(failure);
  if (cancel.load()) return false;
  if (!whole && !wrong.load()) return false;
  if (*found != guess) {
    if (found->lineEnds != guess.lineEnds ||
        codec::UnitFormOf(found->encoding) != codec::UnitFormOf(guess.encoding)) {
      // The lines end elsewhere than the head suggested: found again under the file's rule.
      done.store(0);
      const std::atomic<bool> never{false};
      if (!Index(*found, cancel, never, done, notify)) return false;
    } else {
      // The same lines, read in another encoding.
      std::lock_guard<std::mutex> lock(mutex_);
      format_ = *found;
      ++generation_;
    }
  }
  struct stat now;
  if (::fstat(fd_, &now) != 0 || !SameState(now, opened_)) {
    throw PlatformError(PlatformError::Kind::Changed, path_,
                        "'" + path_.string() + "' changed while it was read");
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tail_ = lastStart_ < size_;
    if (tail_ && size_ - lastStart_ > widestBytes_) {
      widestBytes_ = size_ - lastStart_;
      widest_ = ends_;
    }
    complete_ = true;
  }
  notify();
  return true;
}

bool LineIndex::Index(TextFormat format, const std::atomic<bool>& cancel,
                      const std::atomic<bool>& wrong, std::atomic<std::int64_t>& done,
                      const std::function<void()>& notify) {
  const std::int64_t unit = codec::UnitBytes(codec::UnitFormOf(format.encoding));
  const std::int64_t base = std::min<std::int64_t>(size_, BomOf(format.encoding).size());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!marks_.empty() || ends_ > 0) ++generation_;
    format_ = format;
    base_ = base;
    marks_.assign(1, Mark{0, base});
    ends_ = 0;
    lastStart_ = base;
    widest_ = widestBytes_ = -1;
    tail_ = complete_ = false;
  }
  // The head first, then pieces of a whole number of units.
  std::vector<Piece> pieces;
  std::int64_t at = base;
  std::int64_t step = kHeadBytes;
  while (at < size_) {
    Piece p;
    p.from = at;
    p.to = std::min(size_, at + step);
    if ((p.to - base) % unit != 0 && p.to < size_) --p.to;
    pieces.push_back(std::move(p));
    at = pieces.back().to;
    step = kPieceBytes;
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex commitMutex;
  std::size_t committed = 0;
  std::exception_ptr error;
  auto stop = [&] { return cancel.load() || wrong.load() || failed.load(); };
  auto work = [&] {
    std::vector<char> buffer;
    try {
      while (!stop()) {
        const std::size_t k = next.fetch_add(1);
        if (k >= pieces.size()) break;
        ScanPiece(pieces[k], format, buffer);
        std::lock_guard<std::mutex> lock(commitMutex);
        pieces[k].ready = true;
        // Told after every piece, however many were waiting: a cancel from the callback then
        // stops the commits at the next piece, whichever thread was slow.
        while (committed < pieces.size() && pieces[committed].ready && !stop()) {
          Commit(pieces[committed]);
          done.fetch_add(pieces[committed].to - pieces[committed].from);
          pieces[committed].marks = {};
          ++committed;
          notify();
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(commitMutex);
      if (!error) error = std::current_exception();
      failed = true;
    }
  };
  const std::size_t wanted =
      std::min<std::size_t>(pieces.size(), std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads then
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
  return committed == pieces.size();
}

void LineIndex::ScanPiece(Piece& piece, TextFormat format, std::vector<char>& buffer) const {
  const codec::UnitForm form = codec::UnitFormOf(format.encoding);
  const std::int64_t unit = codec::UnitBytes(form);
  const bool lf = format.lineEnds == LineEnds::Lf;
  const char target = lf ? '\n' : '\r';
  // memchr finds the byte of the unit that is not zero: the first of a little-endian unit,
  // the second of a big-endian one.
  const std::int64_t lead = form == codec::UnitForm::Utf16BE ? 1 : 0;
  buffer.resize(static_cast<std::size_t>(kBlockBytes + 2 * unit));
  std::int64_t markLine = 0;
  std::int64_t markOffset = 0;
  std::int64_t prevStart = -1;
  for (std::int64_t at = piece.from; at < piece.to; at += kBlockBytes) {
    const std::int64_t blockEnd = std::min(piece.to, at + kBlockBytes);
    // A unit or two past the block tell whether an LF follows a CR at its end.
    const std::int64_t want = std::min(size_, blockEnd + 2 * unit) - at;
    const std::int64_t got =
        static_cast<std::int64_t>(ReadAt(buffer.data(), static_cast<std::size_t>(want), at));
    const char* b = buffer.data();
    const std::int64_t scanEnd = std::min(blockEnd - at, got);
    std::int64_t from = 0;
    while (from < scanEnd) {
      const void* hit = std::memchr(b + from, target, static_cast<std::size_t>(scanEnd - from));
      if (hit == nullptr) break;
      const std::int64_t q = static_cast<const char*>(hit) - b;
      from = q + 1;
      const std::int64_t p = q - lead;  // the unit's first byte
      if (p < 0 || (at + p - base_) % unit != 0 || p + unit > got ||
          !codec::IsUnit(b + p, form, target))
        continue;
      std::int64_t start = at + p + unit;
      if (!lf && p + 2 * unit <= got && codec::IsUnit(b + p + unit, form, '\n')) start += unit;
      const std::int64_t j = ++piece.ends;
      if (prevStart < 0) {
        piece.firstStart = start;
        piece.marks.push_back({j, start});
        markLine = j;
        markOffset = start;
      } else {
        if (start - prevStart > piece.widestBytes) {
          piece.widestBytes = start - prevStart;
          piece.widest = j - 1;
        }
        if (j - markLine >= kMarkLines || start - markOffset > kMarkBytes) {
          piece.marks.push_back({j, start});
          markLine = j;
          markOffset = start;
        }
      }
      prevStart = start;
    }
    if (got < blockEnd - at) break;  // the file was cut short meanwhile
  }
  piece.lastStart = prevStart;
}

void LineIndex::Commit(Piece& piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (piece.ends == 0) return;
  // The line that runs into this piece from before it.
  if (piece.firstStart - lastStart_ > widestBytes_) {
    widestBytes_ = piece.firstStart - lastStart_;
    widest_ = ends_;
  }
  if (piece.widestBytes > widestBytes_) {
    widestBytes_ = piece.widestBytes;
    widest_ = ends_ + piece.widest;
  }
  for (const Mark& m : piece.marks) marks_.push_back({ends_ + m.line, m.offset});
  ends_ += piece.ends;
  lastStart_ = piece.lastStart;
}

std::int64_t LineIndex::EndBytesBefore(std::int64_t offset) const {
  const codec::UnitForm form = codec::UnitFormOf(format_.encoding);
  const std::int64_t unit = codec::UnitBytes(form);
  if (format_.lineEnds == LineEnds::Lf || offset - 2 * unit < base_) return unit;
  char b[4] = {};
  if (ReadAt(b, static_cast<std::size_t>(2 * unit), offset - 2 * unit) <
      static_cast<std::size_t>(2 * unit)) {
    return unit;
  }
  return codec::IsUnit(b, form, '\r') && codec::IsUnit(b + unit, form, '\n') ? 2 * unit : unit;
}

void LineIndex::ReadPage(
    std::int64_t line, std::size_t maxHead,
    const std::function<void(std::int64_t, std::string_view, std::int64_t)>& fn) const {
  std::int64_t first, last, start, end;
  bool lastHasEnd = true;
  TextFormat format;
  std::int64_t endBytes = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t lines = ends_ + (tail_ ? 1 : 0);
    if (line < 0 || line >= lines || marks_.empty()) return;
    auto it = std::upper_bound(marks_.begin(), marks_.end(), line,
                               [](std::int64_t l, const Mark& m) { return l < m.line; });
    --it;
    first = it->line;
    start = it->offset;
    if (it + 1 != marks_.end()) {
      last = (it + 1)->line;
      end = (it + 1)->offset;
    } else {
      last = lines;
      end = tail_ ? size_ : lastStart_;
      lastHasEnd = !tail_;
    }
    format = format_;
    if (lastHasEnd) endBytes = EndBytesBefore(end);
  }
  const codec::UnitForm form = codec::UnitFormOf(format.encoding);
  // Every line but the last starts within kMarkBytes of the mark, so this holds their ends
  // and the head of the last.
  const std::int64_t want =
      std::min(end - start, kMarkBytes + static_cast<std::int64_t>(maxHead) + 8);
  std::vector<char> buffer(static_cast<std::size_t>(std::max<std::int64_t>(want, 0)) +
                           codec::kLineBlockPadding);
  const auto got = static_cast<std::int64_t>(
      ReadAt(buffer.data(), static_cast<std::size_t>(std::max<std::int64_t>(want, 0)), start));
  const char* b = buffer.data();
  std::int64_t pos = 0;
  for (std::int64_t row = first; row < last; ++row) {
    std::int64_t length;
    std::int64_t next;
    if (row == last - 1) {
      length = end - start - pos - endBytes;
      next = -1;
    } else {
      const codec::LineEnd e = codec::FindLineEnd(b + pos, static_cast<std::size_t>(got - pos), 0,
                                                  form, format.lineEnds);
      if (e.endLength == 0) return;  // not the lines that were indexed: changed meanwhile
      length = static_cast<std::int64_t>(e.length);
      next = pos + length + static_cast<std::int64_t>(e.endLength);
    }
    if (length < 0) return;
    const std::int64_t head =
        std::clamp<std::int64_t>(std::min(length, static_cast<std::int64_t>(maxHead)), 0,
                                 std::max<std::int64_t>(got - pos, 0));
    fn(row, std::string_view(b + pos, static_cast<std::size_t>(head)), length);
    if (next < 0) break;
    pos = next;
  }
}

}  // namespace quindarel
