#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/conv_settings.h"
#include "engine/line_stages.h"
#include "engine/worker_pool.h"
#include "platform/platform.h"

namespace quindarel {

// What a file rewrite was doing when it failed, for the message.
enum class RewriteStep { OpenOutput, Read, Convert, Write, Close };

// Rewrites a UTF-8 or Windows-31J file from its backup in blocks of whole lines, each block
// cut into pieces that several threads decode, convert and encode at once; the pieces are
// written in order while the next block is being converted. The result is line for line
// what converting one line at a time gives; unchanged lines keep their bytes.
class BlockRewrite {
 public:
  BlockRewrite(Platform& p, const ConvSettings& s, std::int16_t tabWidth, TextEncoding encoding);
  ~BlockRewrite();

  // Reads channel in to its end and writes its lines to channel out. On failure it throws,
  // with step and lineNo (numbered as in the file read) telling where.
  void Run(int in, int out, RewriteStep& step, std::int64_t& lineNo);

 private:
  struct Piece;
  struct Block;
  void Split(std::string_view bytes, Block& block) const;
  void Convert(Piece& piece, unsigned worker);
  // Throws the first failure of a converted block, in file order.
  static void Check(const Block& block, RewriteStep& step, std::int64_t& lineNo);
  void Write(int out, const Block& block, RewriteStep& step, std::int64_t& lineNo);

  Platform& p_;
  TextEncoding encoding_;
  std::vector<std::unique_ptr<LineStages>> stages_;  // one per worker
  std::vector<std::u16string> read_;                 // the decoded line, one per worker
  WorkerPool pool_;
  std::unique_ptr<Block> blocks_[2];
};

}  // namespace quindarel
