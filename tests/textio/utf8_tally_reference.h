#pragma once

// A plain tally of the non-ASCII bytes in well-formed UTF-8, built on ICU's decoder: the
// oracle for TallyUtf8 and for what detection decides from it.

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

#include "textio/encoding_guess.h"

namespace quindarel::testref {

// Left to right: where ICU decodes a whole character the sequence counts as well-formed,
// where it does not the byte is a stray and the next byte is tried. With limits, counts only
// what starts in the first `head` bytes, and stops once `enough` non-ASCII bytes are counted.
inline Utf8Tally TallyByIcu(std::string_view bytes, std::uint64_t enough = UINT64_MAX,
                            std::uint64_t head = UINT64_MAX) {
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  Utf8Tally t;
  for (int32_t i = 0; i < n && t.nonAscii < enough && static_cast<std::uint64_t>(i) < head;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    int32_t next = i;
    UChar32 c;
    U8_NEXT(s, next, n, c);
    if (c >= 0) {
      t.nonAscii += static_cast<std::uint64_t>(next - i);
      t.wellFormed += static_cast<std::uint64_t>(next - i);
      i = next;
    } else {
      t.nonAscii += 1;
      i += 1;
    }
  }
  return t;
}

// The rule written out: enough non-ASCII bytes in the head of the file, 80% well-formed.
inline bool DamagedUtf8ByIcu(std::string_view bytes) {
  const Utf8Tally t = TallyByIcu(bytes, kTallyEnough, kTallyHead);
  return t.nonAscii >= 20 &&
         static_cast<double>(t.wellFormed) >= 0.8 * static_cast<double>(t.nonAscii);
}

}  // namespace quindarel::testref
