#include "textio/char_class.h"

#include <array>

namespace quindarel {

extern const std::uint8_t kCharClassData[0x10000];

namespace {

// The name is held in the entry, not pointed to: a table of pointers is relocated at every
// start of a statically linked program.
struct Entry {
  char name[20];
  double logOdds;
};

// Positive: far more common in Japanese text than in a wrong decoding of it. A wrong decoding
// of Japanese bytes gives half-width katakana and punctuation (EUC-JP read as Windows-31J),
// level-2 and unlisted kanji (UTF-8 read as Windows-31J or EUC-JP), Latin-1 letters, C1
// controls and other scripts (either read as UTF-8); those weigh against it. EUC-JP's
// half-width katakana (8E xx) read as Windows-31J are kanji of one small block, some of them
// common: that block weighs little either way, less than a run of half-width katakana.
constexpr std::array<Entry, static_cast<std::size_t>(CharClass::kCount)> kTable = {{
    {"ascii", 0.0},
    {"hiragana", 3.0},
    {"katakana", 2.5},
    {"cjk-punct", 2.5},
    {"jis-symbol", 0.5},
    {"full-width-alnum", 1.0},
    {"jis-greek-cyrillic", 0.0},
    {"box-drawing", 0.5},
    {"kanji-1", 2.0},
    {"kanji-2", -1.0},
    {"kanji-ss2", -0.5},
    {"nec-symbol", -4.0},
    {"ibm-kanji", -5.0},
    {"jis-x-0212-kanji", -3.0},
    {"jis-x-0212-other", -1.0},
    {"other-ideograph", -6.0},
    {"half-width-kana", 0.25},
    {"half-width-punct", -1.0},
    {"private-use", -8.0},
    {"c1-control", -10.0},
    {"latin-1", -1.0},
    {"other-letter", -5.0},
    {"other-symbol", -2.0},
    {"unassigned", -10.0},
    {"supplementary", -4.0},
    {"replacement", -8.0},
}};

}  // namespace

CharClass ClassOf(char16_t c) { return static_cast<CharClass>(kCharClassData[c]); }

double LogOdds(CharClass c) { return kTable[static_cast<std::size_t>(c)].logOdds; }

std::string_view ClassName(CharClass c) { return kTable[static_cast<std::size_t>(c)].name; }

}  // namespace quindarel
