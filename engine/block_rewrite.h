#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_convert.h"
#include "engine/conv_settings.h"
#include "engine/line_stages.h"
#include "engine/run_control.h"
#include "engine/worker_pool.h"
#include "platform/platform_error.h"
#include "textio/text_reader.h"
#include "textio/text_writer.h"

namespace quindarel {

// What a file rewrite was doing when it failed, for the message.
enum class RewriteStep { OpenOutput, Read, Convert, Write, Close };

// Rewrites a UTF-8 or Windows-31J file from its backup in blocks of whole lines, each block
// cut into pieces that several threads decode, convert and encode at once. While one block
// is converted, the next is read and the one before is written (on a thread of its own for a
// big file). The result is line for line what converting one line at a time gives;
// unchanged lines keep their bytes.
class BlockRewrite {
 public:
  // The byte path's tables cost more to make than they save on a small file, whose lines
  // then go through UTF-16 alone (which gives the same bytes). They are made once the bytes
  // this process has read with the same choices and encoding reach `bytes`, and are kept
  // for its later rewrites. Tests set it (0: at once; SIZE_MAX: never); no value: the usual
  // amount.
  static void BytePathFrom(std::optional<std::size_t> bytes);

  // With a control, the bytes of every converted block count as done, and a cancel is
  // honoured before the next block (Run then throws RunCancelled).
  BlockRewrite(const ConvSettings& s, std::int16_t tabWidth, TextEncoding encoding,
               LineEnds lineEnds, RunControl* control = nullptr);
  ~BlockRewrite();

  // Reads in to its end and writes its lines to out. On failure it throws the first one in
  // file order, with step and lineNo (numbered as in the file read) telling where.
  void Run(TextReader& in, TextWriter& out, RewriteStep& step, std::int64_t& lineNo);
  // After Run: the characters that kept their form because the encoding cannot hold their
  // converted one, summed over the blocks, and the first line (numbered as in the file read)
  // that holds one; 0 for none.
  std::int64_t KeptChars() const { return keptChars_; }
  std::int64_t KeptFirstLine() const { return keptLine_; }

 private:
  struct Piece;
  struct Block;
  // The byte path as Convert sees it: nothing active until tables are chosen for the run.
  class BytePath {
   public:
    BytePath(const ConvSettings& s, std::int16_t tabWidth, TextEncoding encoding)
        : settings_(s), tabWidth_(tabWidth), encoding_(encoding) {}
    bool Active() const { return c_ != nullptr && c_->Active(); }
    bool LinesAlike() const { return c_->LinesAlike(); }
    std::size_t Room(std::size_t n) const { return c_->Room(n); }
    ByteConvert::Result Convert(std::string_view line, char* out, std::string& scratch) const {
      return c_->Convert(line, out, scratch);
    }
    // Counts `read` more bytes for these choices; takes the tables once they are worth it.
    void Read(std::size_t read);
    // The UTF-16 path for these choices, for a worker that first needs it.
    std::unique_ptr<LineStages> Stages() const;

   private:
    ConvSettings settings_;
    std::int16_t tabWidth_;
    TextEncoding encoding_;
    std::shared_ptr<const ByteConvert> c_;
  };
  struct Failure {
    std::exception_ptr error;
    RewriteStep step = RewriteStep::Convert;
    std::int64_t line = 0;
  };
  static constexpr int kBlocks = 3;  // being written, being converted, being read into

  // The first lines of bytes, about limit of them.
  std::string_view Lead(std::string_view bytes, std::size_t limit) const;
  void Split(std::string_view bytes, Block& block) const;
  // After converting part: drops the pieces after the first one that stopped short, aims
  // limit at the next blocks, and returns how much of part was converted.
  std::size_t Settle(Block& block, std::string_view part, std::size_t& limit) const;
  void Convert(Piece& piece, unsigned worker);
  // The piece converted in one go, when its lines convert alike and end as they are
  // written; false (nothing done) otherwise.
  bool WholePiece(Piece& piece, const char* checkedEnd, unsigned worker);
  // Puts the line end after the n bytes of a converted line at the end of piece's output.
  void EndLine(Piece& piece, std::size_t n, std::size_t index) const;
  // The first failure of a converted block, in file order; none when it has none.
  static Failure Check(const Block& block);
  // Writes a converted block in order; throws, with failure telling where.
  void Write(TextWriter& out, const Block& block, Failure& failure);
  // The writer thread: writes the blocks handed to it, in order, until told to finish.
  void Writer(TextWriter* out);

  RunControl* control_;
  TextEncoding encoding_;
  LineEnds lineEnds_;
  bool parallel_ = false;                            // whether the threads share the blocks
  std::vector<std::unique_ptr<LineStages>> stages_;  // one per worker, once it needs one
  std::vector<std::u16string> scratch_;              // where lines are decoded, one per worker
  BytePath bytes_;                                   // the byte path, shared
  std::vector<std::string> byteScratch_;             // its tab expansion, one per worker
  std::unique_ptr<Block> blocks_[kBlocks];
  std::int64_t keptChars_ = 0;
  std::int64_t keptLine_ = 0;

  // Between the converting thread and the writer thread.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t handed_ = 0;   // blocks handed to the writer
  std::size_t written_ = 0;  // blocks it has written
  bool finish_ = false;
  Failure writeFailure_;

  // Last, so that its threads are gone before anything their tasks use.
  WorkerPool pool_;
};

}  // namespace quindarel
