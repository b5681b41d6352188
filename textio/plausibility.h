#pragma once

// How much a decoded text reads like real Japanese text, and the choice between the
// encodings whose bytes all decode. Plain C++: the character classes are a table written at
// build time.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "textio/char_class.h"

namespace quindarel {

// Accumulated over pieces of the decoding of one candidate encoding, in order.
struct Plausibility {
  double logScore = 0;      // sum of per-character log-odds, higher = more plausible
  std::uint64_t chars = 0;  // non-ASCII characters scored
  // Characters scored per class; the two last slots count half-width katakana lone and alone
  // among ASCII (which are not counted in their class).
  std::array<std::uint32_t, kCharClassSlots> counts{};
  // Across pieces: the last character was ASCII (or there was none yet), or half-width
  // katakana of class lastClass; lastLone: that one had no half-width one before it and is
  // scored as lone until the next character says otherwise (loneAfterAscii: ASCII came before
  // it).
  bool lastAscii = true;
  bool lastHalfWidth = false;
  bool lastLone = false;
  bool loneAfterAscii = false;
  CharClass lastClass = CharClass::kAscii;
  char16_t pendingHigh = 0;  // a high surrogate that ended the previous piece
};

void AddPlausibility(std::u16string_view text, Plausibility& p);

// Enough non-ASCII characters have been scored that further text would not change a verdict.
// Candidates are compared over the same bytes: a caller reading a big file's head stops once
// every candidate has enough (or the bytes end), not each one on its own.
constexpr std::uint64_t kPlausibilityEnough = 4096;
inline bool PlausibilityEnough(const Plausibility& p) { return p.chars >= kPlausibilityEnough; }

// One encoding whose bytes all decode. prior: log-odds of the encoding itself (valid UTF-8
// with non-ASCII in it is evidence of its own; so is an ISO-2022-JP designation).
struct Candidate {
  int id;
  Plausibility plausibility;
  double prior;
};
// Priors of the encodings. Bytes of another encoding seldom make a valid UTF-8 sequence, and
// more seldom the more of them there are: each non-ASCII character of a UTF-8 decoding adds
// kUtf8PerChar to the prior of UTF-8 (which also weighs the Latin letters of real UTF-8 text
// against the kanji the same bytes make in EUC-JP). An ISO-2022-JP designation in 7-bit bytes
// rarely means nothing.
constexpr double kUtf8Prior = 3.0;
constexpr double kUtf8PerChar = 3.0;
constexpr double kIso2022JpPrior = 8.0;
inline double Utf8Prior(const Plausibility& utf8) {
  return kUtf8Prior + kUtf8PerChar * static_cast<double>(utf8.chars);
}
// What a candidate must lead the next one by to be taken.
constexpr double kChoiceMargin = 6.0;
// The id of the candidate to take: the only one, or the one whose prior plus score leads every
// other by kChoiceMargin; nothing when the bytes cannot tell them apart (or none is given).
// Bytes that read with few kana or CJK punctuation in the leader (kanji, symbols: under one
// character in three of fewer than 10, none of more) and as nothing but half-width katakana
// (none lone) in another are not told apart by score: nothing.
std::optional<int> ChooseCandidate(std::span<const Candidate> candidates);

}  // namespace quindarel
