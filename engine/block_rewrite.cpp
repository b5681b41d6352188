#include "engine/block_rewrite.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <list>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "codec/line_codec.h"
#include "codec/line_end.h"
#include "platform/file_system.h"
#include "platform/io_place.h"

namespace quindarel {

namespace {

// About 2 MB of lines a read, cut into up to 64 pieces; a file whose first read is this big
// or bigger is shared among the threads (a smaller one is not worth starting them for).
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
constexpr std::size_t kPieces = 64;
constexpr std::size_t kParallelBytes = std::size_t{256} << 10;
constexpr unsigned kMaxWorkers = 16;
constexpr std::size_t kMinOutput = std::size_t{64} << 10;
// A piece stops after the line that takes its output to this much, or that needs this many
// line-number corrections, and the rest of its lines wait for the next block: what a block
// holds stays bounded however much its lines grow (a long affix on millions of empty lines).
constexpr std::size_t kPieceOutput = std::size_t{48} << 10;
constexpr std::size_t kMaxShifts = 1024;
// A block that is cut short still converts at least this much.
constexpr std::size_t kMinBlockBytes = std::size_t{4} << 10;

// Where the byte path's tables, made once, save about what making them costs, going by the
// time per megabyte that the byte path saves over UTF-16 and the time the tables take (a few
// milliseconds for UTF-8, whose tables hold every character, one or two for Windows-31J).
constexpr std::size_t kUtf8TablesFrom = std::size_t{4} << 20;
constexpr std::size_t kCp932TablesFrom = std::size_t{1} << 20;
constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
std::atomic<bool> tablesFromSet{false};  // by a test
std::atomic<std::size_t> tablesFrom{0};

std::size_t TablesFrom(TextEncoding e) {
  if (tablesFromSet) return tablesFrom;
  return e == TextEncoding::Windows31J || e == TextEncoding::EucJp ? kCp932TablesFrom
                                                                   : kUtf8TablesFrom;
}

bool SameChoices(const ConvSettings& a, const ConvSettings& b) {
  return a.charConv == b.charConv && a.spaceConv == b.spaceConv && a.breakConv == b.breakConv &&
         a.affixPos == b.affixPos && a.affixText == b.affixText && a.tabConv == b.tabConv;
}

// The byte path's tables of this process's latest choices, and how much it has read under
// each: a run of many files makes them once, and no more than a few are kept.
class ByteTables {
 public:
  static ByteTables& Shared() {
    static ByteTables tables;
    return tables;
  }

  std::shared_ptr<const ByteConvert> For(const ConvSettings& s, std::int16_t tabWidth,
                                         TextEncoding encoding, std::size_t read) {
    if (s.HasCommandLineSteps()) return nullptr;  // the byte path does not take them
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& slot) {
      return slot.encoding == encoding && slot.tabWidth == tabWidth &&
             SameChoices(slot.settings, s);
    });
    if (it == slots_.end()) {
      if (slots_.size() == kSlots) slots_.pop_back();
      slots_.push_front({s, tabWidth, encoding, 0, nullptr});
    } else {
      slots_.splice(slots_.begin(), slots_, it);
    }
    Slot& slot = slots_.front();
    slot.read += std::min(read, kNever - 1 - slot.read);
    if (slot.read < TablesFrom(encoding)) return nullptr;
    if (!slot.tables) slot.tables = std::make_shared<const ByteConvert>(s, tabWidth, encoding);
    return slot.tables;
  }

 private:
  static constexpr std::size_t kSlots = 4;
  struct Slot {
    ConvSettings settings;
    std::int16_t tabWidth;
    TextEncoding encoding;
    std::size_t read;
    std::shared_ptr<const ByteConvert> tables;
  };
  std::mutex mutex_;
  std::list<Slot> slots_;  // the latest used first
};

unsigned Helpers() {
  const unsigned cores = UsableCores();
  return std::min(cores, kMaxWorkers) - 1;
}

}  // namespace

// A run of whole lines and what converting them gave.
struct BlockRewrite::Piece {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::size_t lines = 0;  // lines read
  std::unique_ptr<char[]> out;
  std::size_t capacity = 0;
  std::size_t used = 0;
  std::size_t outLines = 0;
  // Where output lines stop following the lines read one for one (after dropped lines): from
  // output line `first` on, output line k comes from line read second + (k - first).
  std::vector<std::pair<std::size_t, std::size_t>> shifts;
  bool cut = false;  // stopped before its end, which now lies where it stopped
  // The first failure: what, at which line read (index), while doing what.
  std::exception_ptr error;
  std::size_t failedLine = 0;
  RewriteStep failedStep = RewriteStep::Convert;
  // Characters that kept their form, and the first line read (index) holding one.
  std::size_t kept = 0;
  std::size_t keptLine = 0;

  std::size_t start = 0;  // where the converted bytes begin in out, once placed

  // Only the line that ends a piece can take it past kMinOutput: no doubling beyond. Room is
  // kept for placing the bytes later.
  char* Room(std::size_t n) {
    n += kIoAlign;
    if (capacity - used < n) {
      // A small file's one piece starts at about twice its size, not at kMinOutput.
      const std::size_t least =
          capacity == 0 ? std::min(kMinOutput, 2 * static_cast<std::size_t>(end - begin) + n)
                        : kMinOutput;
      const std::size_t grown = std::max(used + n, least);
      std::unique_ptr<char[]> bigger(new char[grown]);
      if (used > 0) std::memcpy(bigger.get(), out.get(), used);
      out = std::move(bigger);
      capacity = grown;
    }
    return out.get() + used;
  }

  // Moves the converted bytes to where the kernel copies them fastest to file offset at.
  void Place(std::int64_t at) {
    if (IoFast(out.get(), at)) return;
    start = IoSkew(out.get(), at);
    std::memmove(out.get() + start, out.get(), used);
  }
  std::string_view Bytes() const { return {out.get() + start, used}; }

  void Restart() {
    start = 0;
    outLines = 0;
    shifts.clear();
    cut = false;
  }
  bool Full() const { return used >= kPieceOutput || shifts.size() >= kMaxShifts; }
  // Stops the piece at p, the start of a line not converted.
  void Cut(const char* p) {
    end = p;
    cut = true;
  }
  // The next output line comes from line read `index`.
  void Emitted(std::size_t index) {
    const std::size_t follows =
        shifts.empty() ? outLines : shifts.back().second + (outLines - shifts.back().first);
    if (index != follows) shifts.emplace_back(outLines, index);
    ++outLines;
  }
  std::size_t SourceOf(std::size_t k) const {
    auto after = std::upper_bound(shifts.begin(), shifts.end(), k,
                                  [](std::size_t v, const auto& s) { return v < s.first; });
    if (after == shifts.begin()) return k;
    --after;
    return after->second + (k - after->first);
  }
};

struct BlockRewrite::Block {
  std::vector<Piece> pieces;
  std::size_t count = 0;         // pieces in use
  std::int64_t linesBefore = 0;  // lines of the file before the block
};

void BlockRewrite::BytePathFrom(std::optional<std::size_t> bytes) {
  tablesFrom = bytes.value_or(0);
  tablesFromSet = bytes.has_value();
}

void BlockRewrite::BytePath::Read(std::size_t read) {
  if (c_) return;
  try {
    c_ = ByteTables::Shared().For(settings_, tabWidth_, encoding_, read);
  } catch (const std::bad_alloc&) {
    // The UTF-16 path needs no tables.
  }
}

std::unique_ptr<LineStages> BlockRewrite::BytePath::Stages() const {
  return std::make_unique<LineStages>(settings_, tabWidth_, encoding_);
}

BlockRewrite::BlockRewrite(const ConvSettings& s, std::int16_t tabWidth, TextEncoding encoding,
                           LineEnds lineEnds, RunControl* control)
    : control_(control),
      encoding_(encoding),
      lineEnds_(lineEnds),
      bytes_(s, tabWidth, encoding),
      pool_(Helpers()) {
  stages_.resize(pool_.Workers());
  scratch_.resize(pool_.Workers());
  byteScratch_.resize(pool_.Workers());
  for (auto& b : blocks_) b = std::make_unique<Block>();
}

BlockRewrite::~BlockRewrite() = default;

void BlockRewrite::Run(TextReader& in, TextWriter& out, RewriteStep& step, std::int64_t& lineNo) {
  Failure failure;  // the first of a conversion or a read, when nothing written failed first
  std::string_view bytes;
  try {
    bytes = in.ReadLineBlock(kBlockBytes);
  } catch (...) {
    step = RewriteStep::Read;
    lineNo = 1;
    throw;
  }
  parallel_ = bytes.size() >= kParallelBytes;
  std::thread writer;
  // With a thread of its own to write, the blocks are placed and digested here, while their
  // bytes are still in the cache, and the writer only writes.
  std::int64_t offset = out.NextBlockOffset();
  if (parallel_) {
    try {
      writer = std::thread(&BlockRewrite::Writer, this, &out);
    } catch (const std::system_error&) {
      // no thread to be had: this one writes
    }
  }
  auto finishWriting = [&] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finish_ = true;
    }
    changed_.notify_all();
    if (writer.joinable()) writer.join();
  };

  std::int64_t linesRead = 0;
  // What is left of the bytes read before `bytes`: converted first, before anything more is
  // read, since the reader keeps only the last two reads.
  std::string_view todo;
  std::exception_ptr readFailure;  // of the read after todo's
  std::size_t limit = kBlockBytes;
  try {
    for (std::size_t i = 0; !todo.empty() || !bytes.empty(); ++i) {
      StopIfCancelled(control_);
      Block& block = *blocks_[i % kBlocks];
      if (writer.joinable()) {
        // Its buffers are free once the block that last used them is written.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return written_ + kBlocks > i || writeFailure_.error; });
        if (writeFailure_.error) break;
      }
      const bool fresh = todo.empty();
      if (fresh) {
        todo = bytes;
        bytes = {};
        bytes_.Read(todo.size());
      }
      const std::string_view part = Lead(todo, limit);
      Split(part, block);
      block.linesBefore = linesRead;
      pool_.Start(
          block.count, [this, &block](std::size_t k, unsigned w) { Convert(block.pieces[k], w); },
          parallel_);
      // The reader keeps this block's bytes while it reads the next.
      if (fresh) {
        try {
          bytes = in.ReadLineBlock(kBlockBytes);
        } catch (...) {
          readFailure = std::current_exception();
        }
      }
      pool_.Wait();
      const std::size_t settled = Settle(block, part, limit);
      todo.remove_prefix(settled);
      failure = Check(block);
      if (failure.error) break;
      if (control_ != nullptr) control_->Add(static_cast<std::int64_t>(settled));
      for (std::size_t k = 0; k < block.count; ++k) {
        const Piece& piece = block.pieces[k];
        if (piece.kept > 0) {
          keptChars_ += static_cast<std::int64_t>(piece.kept);
          // In file order: the first piece that holds one has the first line.
          if (keptLine_ == 0) keptLine_ = linesRead + static_cast<std::int64_t>(piece.keptLine) + 1;
        }
        linesRead += static_cast<std::int64_t>(piece.lines);
      }
      if (writer.joinable()) {
        for (std::size_t k = 0; k < block.count; ++k) {
          Piece& piece = block.pieces[k];
          if (piece.used == 0) continue;
          piece.Place(offset);
          out.DigestAhead(piece.Bytes());
          offset += static_cast<std::int64_t>(piece.used);
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          handed_ = i + 1;
        }
        changed_.notify_all();
      } else {
        Write(out, block, failure);
      }
      if (readFailure && todo.empty()) {
        failure = {readFailure, RewriteStep::Read, linesRead + 1};
        break;
      }
    }
  } catch (...) {
    pool_.Wait();  // returns at once when no block is being converted
    finishWriting();
    // Written inline (failure says where), or no memory for the block's bookkeeping.
    step = failure.line > 0 ? failure.step : RewriteStep::Convert;
    lineNo = failure.line > 0 ? failure.line : linesRead + 1;
    throw;
  }
  finishWriting();
  // What was written comes first in the file, then the block that failed, then the read.
  if (writeFailure_.error) failure = writeFailure_;
  if (failure.error) {
    step = failure.step;
    lineNo = failure.line;
    std::rethrow_exception(failure.error);
  }
}

void BlockRewrite::Writer(TextWriter* out) {
  for (std::size_t i = 0;; ++i) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return handed_ > i || finish_; });
    if (handed_ <= i) return;
    lock.unlock();
    Failure failure;
    try {
      Write(*out, *blocks_[i % kBlocks], failure);
    } catch (...) {
      failure.error = std::current_exception();
      lock.lock();
      writeFailure_ = failure;
      changed_.notify_all();
      return;
    }
    lock.lock();
    written_ = i + 1;
    changed_.notify_all();
  }
}

std::string_view BlockRewrite::Lead(std::string_view bytes, std::size_t limit) const {
  if (bytes.size() <= limit) return bytes;
  const char* cut;
  codec::LineBlockLineEnd(bytes.data() + limit - 1, bytes.data() + bytes.size(), cut, lineEnds_);
  return bytes.substr(0, static_cast<std::size_t>(cut - bytes.data()));
}

std::size_t BlockRewrite::Settle(Block& block, std::string_view part, std::size_t& limit) const {
  std::size_t made = 0, shifts = 0;
  const Piece* cut = nullptr;
  for (std::size_t k = 0; k < block.count; ++k) {
    const Piece& piece = block.pieces[k];
    made += piece.used;
    shifts += piece.shifts.size();
    if (piece.cut) {
      cut = &piece;
      block.count = k + 1;  // the pieces after it are converted again with the rest
      break;
    }
  }
  const auto taken = static_cast<std::size_t>(block.pieces[block.count - 1].end - part.data());
  // Blocks from now on as big as the pieces' bounds allow at the rates seen, with a margin.
  const double pieces = parallel_ ? kPieces : 1;
  double fits = static_cast<double>(kBlockBytes);
  if (taken > 0) {
    const double bytes = static_cast<double>(taken);
    if (made > 0) fits = std::min(fits, kPieceOutput * pieces * 0.75 * bytes / made);
    if (shifts > 0) fits = std::min(fits, kMaxShifts * pieces * 0.75 * bytes / shifts);
  }
  if (cut != nullptr) {
    fits = std::min(fits, static_cast<double>(cut->end - cut->begin) * pieces * 0.75);
  }
  limit = std::max(kMinBlockBytes, static_cast<std::size_t>(fits));
  return taken;
}

void BlockRewrite::Split(std::string_view bytes, Block& block) const {
  // A file that one thread converts is one piece a block: more would only cost buffers.
  const std::size_t aim =
      parallel_ ? std::max<std::size_t>(1, bytes.size() / kPieces) : bytes.size();
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  block.count = 0;
  while (at < end) {
    const char* cut = end;
    if (static_cast<std::size_t>(end - at) > aim) {
      // The first line end from the aimed point on; one at its last byte counts too.
      codec::LineBlockLineEnd(at + aim - 1, end, cut, lineEnds_);
    }
    if (block.count == block.pieces.size()) block.pieces.emplace_back();
    Piece& piece = block.pieces[block.count++];
    piece.begin = at;
    piece.end = cut;
    at = cut;
  }
}

void BlockRewrite::Convert(Piece& piece, unsigned worker) {
  piece.lines = 0;
  piece.used = 0;
  piece.Restart();
  piece.error = nullptr;
  piece.kept = 0;
  std::unique_ptr<LineStages>& stages = stages_[worker];
  std::u16string& scratch = scratch_[worker];
  try {
    const char* const checkedEnd =
        piece.begin +
        codec::CheckedLength(encoding_,
                             {piece.begin, static_cast<std::size_t>(piece.end - piece.begin)});
    if (WholePiece(piece, checkedEnd, worker)) return;
    for (const char* p = piece.begin; p < piece.end;) {
      if (piece.Full()) {
        piece.Cut(p);
        break;
      }
      const char* next;
      const char* lineEnd = codec::LineBlockLineEnd(p, piece.end, next, lineEnds_);
      const std::string_view bytes(p, static_cast<std::size_t>(lineEnd - p));
      p = next;
      const std::size_t index = piece.lines++;
      const bool checked = lineEnd <= checkedEnd;
      std::size_t n;
      // The byte path first: UTF-8 it may take only once known valid; it checks
      // Windows-31J and EUC-JP itself and leaves whatever it cannot vouch for to the UTF-16
      // path below.
      if (bytes_.Active() &&
          (checked || encoding_ == TextEncoding::Windows31J || encoding_ == TextEncoding::EucJp)) {
        const std::size_t room = bytes_.Room(bytes.size());
        char* o = piece.Room(room + 2);
        const ByteConvert::Result r = bytes_.Convert(bytes, o, byteScratch_[worker]);
        if (r.kind == ByteConvert::Result::Dropped) continue;
        if (r.kind != ByteConvert::Result::NotCovered) {
          if (r.kept > 0) {
            if (piece.kept == 0) piece.keptLine = index;
            piece.kept += r.kept;
          }
          // Only tabs expanded in the scratch can outgrow the room.
          if (r.size > room) o = piece.Room(r.size + 2);
          if (r.data != o) std::memmove(o, r.data, r.size);
          n = r.size;
          EndLine(piece, n, index);
          continue;
        }
      }
      const std::optional<std::u16string_view> read =
          codec::DecodeLine(encoding_, bytes, checked, scratch);
      if (!read) {
        piece.failedLine = index;
        piece.failedStep = RewriteStep::Read;
        piece.error = std::make_exception_ptr(
            PlatformError(PlatformError::Kind::Undecodable, {}, "bytes that do not decode"));
        return;
      }
      if (!stages) stages = bytes_.Stages();
      const LineStages::Output result = stages->Convert(*read);
      if (result.kind == LineStages::Output::Dropped) continue;
      if (result.kept > 0) {
        if (piece.kept == 0) piece.keptLine = index;
        piece.kept += result.kept;
      }
      if (result.kind == LineStages::Output::Unchanged) {
        char* o = piece.Room(bytes.size() + 2);  // with room for the line end
        std::memcpy(o, bytes.data(), bytes.size());
        n = bytes.size();
      } else {
        const std::ptrdiff_t made = codec::EncodeLine(
            encoding_, result.text, piece.Room(result.text.size() * codec::kMaxBytesPerUnit + 2));
        if (made < 0) {
          piece.failedLine = index;
          piece.failedStep = RewriteStep::Write;
          piece.error = std::make_exception_ptr(PlatformError(
              PlatformError::Kind::Unencodable, {}, "a character the encoding cannot hold"));
          return;
        }
        n = static_cast<std::size_t>(made);
      }
      EndLine(piece, n, index);
    }
  } catch (...) {
    piece.failedLine = piece.lines == 0 ? 0 : piece.lines - 1;
    piece.failedStep = RewriteStep::Convert;
    piece.error = std::current_exception();
  }
}

bool BlockRewrite::WholePiece(Piece& piece, const char* checkedEnd, unsigned worker) {
  const auto size = static_cast<std::size_t>(piece.end - piece.begin);
  if (!bytes_.Active() || !bytes_.LinesAlike() || size == 0) return false;
  // The byte path checks Windows-31J and EUC-JP itself; UTF-8 must be known valid.
  if (encoding_ != TextEncoding::Windows31J && encoding_ != TextEncoding::EucJp &&
      checkedEnd != piece.end) {
    return false;
  }
  // Every line must end as the file's lines are written, the last one too: CR LF (a CR
  // alone would be written as CR LF), or LF in an LF file (which holds no CR).
  if (piece.end[-1] != '\n' ||
      (lineEnds_ == LineEnds::CrLf && (size < 2 || piece.end[-2] != '\r'))) {
    return false;
  }
  const std::optional<std::size_t> counted = codec::CountBlockLines(piece.begin, size, lineEnds_);
  if (!counted) return false;
  const std::size_t lines = *counted;
  char* o = piece.Room(bytes_.Room(size));
  const ByteConvert::Result r = bytes_.Convert({piece.begin, size}, o, byteScratch_[worker]);
  if (r.kind != ByteConvert::Result::Bytes && r.kind != ByteConvert::Result::Unchanged) {
    return false;
  }
  if (r.data != o) std::memmove(o, r.data, r.size);
  piece.used = r.size;
  piece.lines = lines;
  piece.kept = r.kept;
  if (r.kept > 0) {
    // The line that holds the first kept character: no line end is ever kept.
    const char* const at = piece.begin + r.keptAt;
    std::size_t index = 0;
    for (const char* p = piece.begin;; ++index) {
      const char* next;
      codec::LineBlockLineEnd(p, piece.end, next, lineEnds_);
      if (at < next) break;
      p = next;
    }
    piece.keptLine = index;
  }
  for (std::size_t k = 0; k < lines; ++k) piece.Emitted(k);  // one for one: no shift kept
  return true;
}

void BlockRewrite::EndLine(Piece& piece, std::size_t n, std::size_t index) const {
  // Only CR LF files put a CR before the LF.
  char* o = piece.out.get() + piece.used;
  const bool cr = lineEnds_ == LineEnds::CrLf;
  o[n] = '\r';
  o[n + cr] = '\n';
  piece.used += n + 1 + cr;
  piece.Emitted(index);
}

BlockRewrite::Failure BlockRewrite::Check(const Block& block) {
  std::int64_t before = block.linesBefore;
  for (std::size_t k = 0; k < block.count; ++k) {
    const Piece& piece = block.pieces[k];
    if (piece.error) {
      return {piece.error, piece.failedStep,
              before + static_cast<std::int64_t>(piece.failedLine) + 1};
    }
    before += static_cast<std::int64_t>(piece.lines);
  }
  return {};
}

void BlockRewrite::Write(TextWriter& out, const Block& block, Failure& failure) {
  std::int64_t before = block.linesBefore;
  for (std::size_t k = 0; k < block.count; ++k) {
    const Piece& piece = block.pieces[k];
    if (piece.used > 0) {
      std::size_t done = 0;
      try {
        out.WriteLineBlock(piece.Bytes(), piece.outLines, done);
      } catch (...) {
        const std::size_t at = std::min(done, piece.outLines - 1);
        failure.step = RewriteStep::Write;
        failure.line = before + static_cast<std::int64_t>(piece.SourceOf(at)) + 1;
        throw;
      }
    }
    before += static_cast<std::int64_t>(piece.lines);
  }
}

}  // namespace quindarel
