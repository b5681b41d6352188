#pragma once

// The file mode's line stages on the bytes themselves, for UTF-8 and Windows-31J: the
// mapping conversion, the whitespace stage, the affix and the tab expansion of LineStages,
// without decoding to UTF-16 and encoding back; for EUC-JP only the conversions that map
// each character alone (ToKatakana, ToHiragana, case, ToNarrow, ToWide) with no other stage,
// on ASCII, JIS X 0208 and the half-width kana (SS2). Each character's result comes from a
// table made once per run from the UTF-16 conversion of that character alone, and a
// half-width voiced mark's from the kana before it with it; what depends on its neighbours in
// a way the tables do not hold (case beyond the BMP, a voiced mark in the vector kernels) is
// "not covered", and the caller converts that line through UTF-16. A character whose result
// the encoding cannot hold keeps its own bytes and is counted, as LineStages keeps and counts
// it (a half-width kana with its voiced mark as one).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "codec/encoding.h"
#include "engine/conv_settings.h"

namespace quindarel {

class ByteConvert {
 public:
  // Tables for one run; read-only afterwards, so every thread may share one.
  ByteConvert(const ConvSettings& s, std::int16_t tabWidth, TextEncoding encoding);
  ~ByteConvert();
  ByteConvert(const ByteConvert&) = delete;
  ByteConvert& operator=(const ByteConvert&) = delete;

  // False when no line of this run can be converted here (another encoding, tag deletion,
  // the command line's further steps).
  bool Active() const { return active_; }
  // True when each character's result depends on nothing else of its line (no whitespace
  // stage but the maps, no affix, no tabs, not ToProper), and CR and LF never change: then
  // several whole lines, their ends included, convert as one.
  bool LinesAlike() const { return linesAlike_; }

  struct Result {
    // Dropped: a blank line under BlankLineDel. Bytes: the result is [data, data + size),
    // in out or in the scratch; Unchanged: the same, and those are the line's own bytes.
    // NotCovered: the line must go through UTF-16 (this includes bytes that do not decode and
    // characters the encoding cannot hold, so that the caller reports them at their line).
    enum Kind { Dropped, Unchanged, Bytes, NotCovered } kind;
    const char* data = nullptr;
    std::size_t size = 0;
    // The characters that kept their form, and the offset in the line read of the first.
    std::size_t kept = 0;
    std::size_t keptAt = 0;
  };
  struct Kept {
    std::size_t count = 0;
    std::size_t at = 0;
  };

  // Bytes out must hold for a line of n bytes.
  std::size_t Room(std::size_t n) const;
  // One line without its line end. UTF-8 must already be known valid; Windows-31J and EUC-JP
  // are checked here. The line must be followed by 64 readable bytes. scratch is the caller's, one
  // per thread, used only when tabs are expanded.
  Result Convert(std::string_view line, char* out, std::string& scratch) const;

  // The vector paths are taken where the processor has them, the widest it has; tests turn
  // them off to check the plain loops alone, or the wider ones off (wide false) to check the
  // AVX2 kernels.
  static void UseVectorPaths(bool use, bool wide = true);
  // Whether some run may take a kernel wider than AVX2 on this machine.
  static bool WideVectorPaths();

  struct Tables;

 private:
  // One line's characters mapped by the tables, without the steps after them.
  using Map = bool (*)(const Tables& t, std::string_view line, char* out, std::size_t& size,
                       bool& changed);
  // The same, counting the characters that keep their form.
  using KeptMap = bool (*)(const Tables& t, std::string_view line, char* out, std::size_t& size,
                           bool& changed, Kept& kept);

  Result Finish(const char* body, std::size_t size, bool changed, std::string_view line,
                std::string& scratch) const;

  bool active_ = false;
  bool linesAlike_ = false;
  bool utf8_ = false;
  CharConv chars_;
  SpaceConv space_;
  std::string head_;  // the affix before or after every line, tabs already expanded
  std::string tail_;
  bool expandTabs_;
  std::int16_t tabWidth_;
  std::size_t growth_ = 1;  // the most bytes a character's result takes for each of its own
  std::unique_ptr<Tables> t_;
  Map plainMap_ = nullptr;   // chosen once for the run
  Map vectorMap_ = nullptr;  // the same where the vector kernels may run
  Map wideMap_ = nullptr;    // the wider kernel where there is one (else vectorMap_ is taken)
  // Where some character keeps its form: the plain loop that counts them, which takes the
  // lines the vector kernels leave (or every line, where there is no kernel).
  KeptMap keptMap_ = nullptr;
};

}  // namespace quindarel
