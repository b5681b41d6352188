#include "engine/block_rewrite.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>
#include <thread>

namespace quindarel {

namespace {

// About 2 MB of lines a read, cut into up to 32 pieces; a block this big or bigger is shared
// among the threads (a smaller file is not worth starting them for).
constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
constexpr std::size_t kPieces = 32;
constexpr std::size_t kParallelBytes = std::size_t{256} << 10;
constexpr unsigned kMaxWorkers = 16;
constexpr std::size_t kMinOutput = std::size_t{64} << 10;

unsigned Helpers() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(cores, kMaxWorkers) - 1;
}

// Where the line starting at p ends, and where the next one starts; a lone CR or CR LF ends
// a line, and so does the end of the bytes.
const char* LineEnd(const char* p, const char* end, const char*& next) {
  auto cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
  if (cr == nullptr) {
    next = end;
    return end;
  }
  next = cr + 1 + (cr + 1 < end && cr[1] == '\n' ? 1 : 0);
  return cr;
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
                           TextEncoding encoding)
    : p_(p), encoding_(encoding), pool_(Helpers()) {
  for (unsigned w = 0; w < pool_.Workers(); ++w) {
    stages_.push_back(std::make_unique<LineStages>(s, tabWidth));
  }
  read_.resize(pool_.Workers());
  for (auto& b : blocks_) b = std::make_unique<Block>();
}

BlockRewrite::~BlockRewrite() = default;

void BlockRewrite::Run(int in, int out, RewriteStep& step, std::int64_t& lineNo) {
  step = RewriteStep::Read;
  lineNo = 1;
  std::string_view bytes = p_.ReadLineBlock(in, kBlockBytes);
  std::int64_t linesRead = 0;
  Block* converted = nullptr;  // still to be written
  int next = 0;
  while (!bytes.empty()) {
    Block& block = *blocks_[next];
    next ^= 1;
    Split(bytes, block);
    block.linesBefore = linesRead;
    pool_.Start(
        block.count, [this, &block](std::size_t i, unsigned w) { Convert(block.pieces[i], w); },
        bytes.size() >= kParallelBytes);
    // While it is converted: the block before is written and the next one read (the reader
    // keeps this one's bytes meanwhile).
    try {
      if (converted != nullptr) Write(out, *converted, step, lineNo);
    } catch (...) {
      pool_.Wait();
      throw;
    }
    std::exception_ptr readFailure;
    try {
      bytes = p_.ReadLineBlock(in, kBlockBytes);
    } catch (...) {
      readFailure = std::current_exception();
    }
    pool_.Wait();
    Check(block, step, lineNo);
    for (std::size_t k = 0; k < block.count; ++k) {
      linesRead += static_cast<std::int64_t>(block.pieces[k].lines);
    }
    if (readFailure) {
      step = RewriteStep::Read;
      lineNo = linesRead + 1;
      std::rethrow_exception(readFailure);
    }
    converted = &block;
  }
  if (converted != nullptr) Write(out, *converted, step, lineNo);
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
      LineEnd(at + aim - 1, end, cut);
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
  std::u16string& read = read_[worker];
  try {
    for (const char* p = piece.begin; p < piece.end;) {
      const char* next;
      const char* lineEnd = LineEnd(p, piece.end, next);
      const std::string_view bytes(p, static_cast<std::size_t>(lineEnd - p));
      p = next;
      const std::size_t index = piece.lines++;
      if (!p_.DecodeLine(encoding_, bytes, read)) {
        piece.failedLine = index;
        piece.failedStep = RewriteStep::Read;
        piece.error = std::make_exception_ptr(
            PlatformError(PlatformError::Kind::Undecodable, {}, "bytes that do not decode"));
        return;
      }
      const LineStages::Output result = stages.Convert(read);
      if (result.kind == LineStages::Output::Dropped) continue;
      std::size_t n;
      if (result.kind == LineStages::Output::Unchanged) {
        char* o = piece.Room(bytes.size() + 2);
        std::memcpy(o, bytes.data(), bytes.size());
        n = bytes.size();
      } else {
        const std::ptrdiff_t made = p_.EncodeLine(
            encoding_, result.text, piece.Room(result.text.size() * kMaxBytesPerUnit + 2));
        if (made < 0) {
          piece.failedLine = index;
          piece.failedStep = RewriteStep::Write;
          piece.error = std::make_exception_ptr(PlatformError(
              PlatformError::Kind::Unencodable, {}, "a character the encoding cannot hold"));
          return;
        }
        n = static_cast<std::size_t>(made);
      }
      char* o = piece.out.get() + piece.used;
      o[n] = '\r';
      o[n + 1] = '\n';
      piece.used += n + 2;
      piece.sources.push_back(index);
    }
  } catch (...) {
    piece.failedLine = piece.lines == 0 ? 0 : piece.lines - 1;
    piece.failedStep = RewriteStep::Convert;
    piece.error = std::current_exception();
  }
}

void BlockRewrite::Check(const Block& block, RewriteStep& step, std::int64_t& lineNo) {
  std::int64_t before = block.linesBefore;
  for (std::size_t k = 0; k < block.count; ++k) {
    const Piece& piece = block.pieces[k];
    if (piece.error) {
      step = piece.failedStep;
      lineNo = before + static_cast<std::int64_t>(piece.failedLine) + 1;
      std::rethrow_exception(piece.error);
    }
    before += static_cast<std::int64_t>(piece.lines);
  }
}

void BlockRewrite::Write(int out, const Block& block, RewriteStep& step, std::int64_t& lineNo) {
  std::int64_t before = block.linesBefore;
  for (std::size_t k = 0; k < block.count; ++k) {
    const Piece& piece = block.pieces[k];
    if (piece.used > 0) {
      step = RewriteStep::Write;
      std::size_t done = 0;
      try {
        p_.WriteLineBlock(out, {piece.out.get(), piece.used}, piece.sources.size(), done);
      } catch (...) {
        const std::size_t at = std::min(done, piece.sources.size() - 1);
        lineNo = before + static_cast<std::int64_t>(piece.sources[at]) + 1;
        throw;
      }
    }
    before += static_cast<std::int64_t>(piece.lines);
  }
}

}  // namespace quindarel
