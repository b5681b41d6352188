#include "textio/plausibility.h"

#include <algorithm>

#include "textio/char_class.h"

namespace quindarel {

namespace {

// The half-width katakana before, scored as lone, was not: it joins a run, or it stands alone
// among ASCII (a ､ or ｢ after a word), which is not what a wrong decoding makes.
void Unlone(Plausibility& p, bool amongAscii) {
  p.logScore += (amongAscii ? kAmongAsciiHalfWidth : LogOdds(p.lastClass)) - kLoneHalfWidth;
  --p.counts[kLoneHalfWidthSlot];
  ++p.counts[amongAscii ? kAmongAsciiHalfWidthSlot : static_cast<std::size_t>(p.lastClass)];
  p.lastLone = false;
}

}  // namespace

void AddPlausibility(std::u16string_view text, Plausibility& p) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (p.pendingHigh != 0) {
      p.pendingHigh = 0;
      if (c >= 0xDC00 && c <= 0xDFFF) continue;  // the pair was scored at its high half
    }
    CharClass k = ClassOf(c);
    bool half = k == CharClass::kHalfWidthKana || k == CharClass::kHalfWidthPunct;
    if (k == CharClass::kAscii) {
      if (p.lastLone && p.loneAfterAscii) Unlone(p, true);
      p.lastLone = false;
      p.lastHalfWidth = false;
      p.lastAscii = true;
      continue;
    }
    ++p.chars;
    if (half) {
      if (p.lastHalfWidth) {
        if (p.lastLone) Unlone(p, false);
        p.logScore += LogOdds(k);
        ++p.counts[static_cast<std::size_t>(k)];
      } else {
        p.logScore += kLoneHalfWidth;
        ++p.counts[kLoneHalfWidthSlot];
        p.lastLone = true;
        p.loneAfterAscii = p.lastAscii;
      }
      p.lastClass = k;
      p.lastHalfWidth = true;
      p.lastAscii = false;
      continue;
    }
    p.lastLone = false;
    p.lastHalfWidth = false;
    p.lastAscii = false;
    if (c >= 0xD800 && c <= 0xDBFF) p.pendingHigh = c;
    p.logScore += LogOdds(k);
    ++p.counts[static_cast<std::size_t>(k)];
  }
}

namespace {

std::uint64_t Count(const Plausibility& p, CharClass k) {
  return p.counts[static_cast<std::size_t>(k)];
}

// The same bytes read as kanji with few kana or CJK punctuation among them in one encoding
// (EUC-JP), as half-width katakana in another (Windows-31J): the classes cannot tell which is
// real. Real text has more kana than one character in three; in a short reading one may be
// chance (･ﾘ reads as ヘ), in a longer one only none tells.
constexpr std::uint64_t kShortReading = 10;
bool FewKana(const Plausibility& p) {
  auto kana = Count(p, CharClass::kHiragana) + Count(p, CharClass::kKatakana) +
              Count(p, CharClass::kCjkPunct);
  return p.chars > 0 && (p.chars < kShortReading ? kana * 3 < p.chars : kana == 0);
}
bool OnlyHalfWidth(const Plausibility& p) {
  return p.chars > 0 && Count(p, CharClass::kHalfWidthKana) + Count(p, CharClass::kHalfWidthPunct) +
                                p.counts[kAmongAsciiHalfWidthSlot] ==
                            p.chars;
}

}  // namespace

std::optional<int> ChooseCandidate(std::span<const Candidate> candidates) {
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() == 1) return candidates[0].id;
  auto total = [](const Candidate& c) { return c.prior + c.plausibility.logScore; };
  auto best =
      std::max_element(candidates.begin(), candidates.end(),
                       [&](const Candidate& a, const Candidate& b) { return total(a) < total(b); });
  for (auto it = candidates.begin(); it != candidates.end(); ++it)
    if (it != best && (total(*best) - total(*it) < kChoiceMargin ||
                       (FewKana(best->plausibility) && OnlyHalfWidth(it->plausibility))))
      return std::nullopt;
  return best->id;
}

}  // namespace quindarel
