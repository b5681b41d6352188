#include "engine/block_rewrite.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "codec/line_codec.h"
#include "codec/line_end.h"
#include "platform/file_system.h"

namespace quindarel {

namespace {

// About 2 MB of lines a read, cut into up to 64 pieces; a block this big or bigger is shared
// among the threads (a smaller file is not worth starting them for).
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
constexpr std::size_t kPieces = 64;
constexpr std::size_t kParallelBytes = std::size_t{256} << 10;
constexpr unsigned kMaxWorkers = 16;
constexpr std::size_t kMinOutput = std::size_t{64} << 10;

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
  std::vector<std::size_t> sources;  // for each output line, its index among the lines read
  // The first failure: what, at which line read (index), while doing what.
  std::exception_ptr error;
  std::size_t failedLine = 0;
  RewriteStep failedStep = RewriteStep::Convert;

  char* Room(std::size_t n) {
    if (capacity - used < n) {
      const std::size_t grown = std::max({capacity * 2, used + n, kMinOutput});
      std::unique_ptr<char[]> bigger(new char[grown]);
      if (used > 0) std::memcpy(bigger.get(), out.get(), used);
      out = std::move(bigger);
      capacity = grown;
    }
    return out.get() + used;
  }
};

struct BlockRewrite::Block {
  std::vector<Piece> pieces;
  std::size_t count = 0;         // pieces in use
  std::int64_t linesBefore = 0;  // lines of the file before the block
};

BlockRewrite::BlockRewrite(Platform& p, const ConvSettings& s, std::int16_t tabWidth,
                           TextEncoding encoding, LineEnds lineEnds)
    : p_(p),
      encoding_(encoding),
      lineEnds_(lineEnds),
      bytes_(s, tabWidth, encoding),
      pool_(Helpers()) {
  for (unsigned w = 0; w < pool_.Workers(); ++w) {
    stages_.push_back(std::make_unique<LineStages>(s, tabWidth));
  }
  scratch_.resize(pool_.Workers());
  byteScratch_.resize(pool_.Workers());
  for (auto& b : blocks_) b = std::make_unique<Block>();
}

BlockRewrite::~BlockRewrite() = default;

void BlockRewrite::Run(int in, int out, RewriteStep& step, std::int64_t& lineNo) {
  Failure failure;  // the first of a conversion or a read, when nothing written failed first
  std::string_view bytes;
  try {
    bytes = p_.ReadLineBlock(in, kBlockBytes);
  } catch (...) {
    step = RewriteStep::Read;
    lineNo = 1;
    throw;
  }
  std::thread writer;
  if (bytes.size() >= kParallelBytes) {
    try {
      writer = std::thread(&BlockRewrite::Writer, this, out);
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
  try {
    for (std::size_t i = 0; !bytes.empty(); ++i) {
      Block& block = *blocks_[i % kBlocks];
      if (writer.joinable()) {
        // Its buffers are free once the block that last used them is written.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return written_ + kBlocks > i || writeFailure_.error; });
        if (writeFailure_.error) break;
      }
      Split(bytes, block);
      block.linesBefore = linesRead;
      pool_.Start(
          block.count, [this, &block](std::size_t k, unsigned w) { Convert(block.pieces[k], w); },
          bytes.size() >= kParallelBytes);
      // The reader keeps this block's bytes while it reads the next.
      std::exception_ptr readFailure;
      try {
        bytes = p_.ReadLineBlock(in, kBlockBytes);
      } catch (...) {
        readFailure = std::current_exception();
      }
      pool_.Wait();
      failure = Check(block);
      if (failure.error) break;
      for (std::size_t k = 0; k < block.count; ++k) {
        linesRead += static_cast<std::int64_t>(block.pieces[k].lines);
      }
      if (writer.joinable()) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          handed_ = i + 1;
        }
        changed_.notify_all();
      } else {
        Write(out, block, failure);
      }
      if (readFailure) {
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

void BlockRewrite::Writer(int out) {
  for (std::size_t i = 0;; ++i) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return handed_ > i || finish_; });
    if (handed_ <= i) return;
    lock.unlock();
    Failure failure;
    try {
      Write(out, *blocks_[i % kBlocks], failure);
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

void BlockRewrite::Split(std::string_view bytes, Block& block) const {
  const std::size_t aim = std::max<std::size_t>(1, bytes.size() / kPieces);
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
  piece.sources.clear();
  piece.error = nullptr;
  LineStages& stages = *stages_[worker];
  std::u16string& scratch = scratch_[worker];
  try {
    const char* const checkedEnd =
        piece.begin +
        codec::CheckedLength(encoding_,
                             {piece.begin, static_cast<std::size_t>(piece.end - piece.begin)});
    if (WholePiece(piece, checkedEnd, worker)) return;
    for (const char* p = piece.begin; p < piece.end;) {
      const char* next;
      const char* lineEnd = codec::LineBlockLineEnd(p, piece.end, next, lineEnds_);
      const std::string_view bytes(p, static_cast<std::size_t>(lineEnd - p));
      p = next;
      const std::size_t index = piece.lines++;
      const bool checked = lineEnd <= checkedEnd;
      std::size_t n;
      // The byte path first: UTF-8 it may take only once known valid; it checks
      // Windows-31J itself and leaves whatever it cannot vouch for to the UTF-16 path below.
      if (bytes_.Active() && (checked || encoding_ == TextEncoding::Windows31J)) {
        const std::size_t room = bytes_.Room(bytes.size());
        char* o = piece.Room(room + 2);
        const ByteConvert::Result r = bytes_.Convert(bytes, o, byteScratch_[worker]);
        if (r.kind == ByteConvert::Result::Dropped) continue;
        if (r.kind != ByteConvert::Result::NotCovered) {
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
      const LineStages::Output result = stages.Convert(*read);
      if (result.kind == LineStages::Output::Dropped) continue;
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
  if (encoding_ != TextEncoding::Windows31J && checkedEnd != piece.end) return false;
  // Every line must end as the file's lines are written, the last one too: CR LF (a CR
  // alone would be written as CR LF), or LF in an LF file (which holds no CR).
  const char mark = lineEnds_ == LineEnds::Lf ? '\n' : '\r';
  if (piece.end[-1] != '\n' ||
      (lineEnds_ == LineEnds::CrLf && (size < 2 || piece.end[-2] != '\r'))) {
    return false;
  }
  std::size_t lines = 0;
  for (const char* p = piece.begin;;) {
    p = static_cast<const char*>(std::memchr(p, mark, static_cast<std::size_t>(piece.end - p)));
    if (p == nullptr) break;
    if (lineEnds_ == LineEnds::CrLf && p[1] != '\n') return false;
    ++lines;
    ++p;
  }
  char* o = piece.Room(bytes_.Room(size));
  const ByteConvert::Result r = bytes_.Convert({piece.begin, size}, o, byteScratch_[worker]);
  if (r.kind != ByteConvert::Result::Bytes && r.kind != ByteConvert::Result::Unchanged) {
    return false;
  }
  if (r.data != o) std::memmove(o, r.data, r.size);
  piece.used = r.size;
  piece.lines = lines;
  for (std::size_t k = 0; k < lines; ++k) piece.sources.push_back(k);
  return true;
}

void BlockRewrite::EndLine(Piece& piece, std::size_t n, std::size_t index) const {
  // Only CR LF files put a CR before the LF.
  char* o = piece.out.get() + piece.used;
  const bool cr = lineEnds_ == LineEnds::CrLf;
  o[n] = '\r';
  o[n + cr] = '\n';
  piece.used += n + 1 + cr;
  piece.sources.push_back(index);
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

void BlockRewrite::Write(int out, const Block& block, Failure& failure) {
  std::int64_t before = block.linesBefore;
  for (std::size_t k = 0; k < block.count; ++k) {
    const Piece& piece = block.pieces[k];
    if (piece.used > 0) {
      std::size_t done = 0;
      try {
        p_.WriteLineBlock(out, {piece.out.get(), piece.used}, piece.sources.size(), done);
      } catch (...) {
        const std::size_t at = std::min(done, piece.sources.size() - 1);
        failure.step = RewriteStep::Write;
        failure.line = before + static_cast<std::int64_t>(piece.sources[at]) + 1;
        throw;
      }
    }
    before += static_cast<std::int64_t>(piece.lines);
  }
}

}  // namespace quindarel
