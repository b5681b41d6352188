// textio_class_gen OUT: writes the C++ source of the character-class table, built from ICU,
// to OUT. JIS X 0208 rows come from ICU's ISO-2022-JP (which holds nothing else), JIS X 0212
// from its second version, the Windows-31J rows and forms from windows-31j, and EUC-JP's
// forms of the symbols from ICU's ibm-954 EUC-JP.

#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <string>

#include "textio/char_class.h"

namespace {

using quindarel::CharClass;

struct Converter {
  UConverter* cnv = nullptr;
  explicit Converter(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    cnv = ucnv_open(name, &err);
    if (U_FAILURE(err)) {
      std::fprintf(stderr, "ICU has no %s converter\n", name);
      std::exit(1);
    }
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFallback(cnv, false);
  }
  ~Converter() { ucnv_close(cnv); }
  // The bytes c encodes to, empty when it has none.
  std::string Encode(char16_t c) {
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv);
    char out[16];
    UChar in[1] = {c};
    int n = ucnv_fromUChars(cnv, out, sizeof out, in, 1, &err);
    return U_SUCCESS(err) ? std::string(out, static_cast<std::size_t>(n)) : std::string();
  }
};

// The JIS X 0208 row of c (1-94), 0 when ISO-2022-JP's JIS X 0208 set has no c.
int JisRow(Converter& iso, char16_t c) {
  std::string b = iso.Encode(c);
  // ESC $ B hi lo ESC ( B
  if (b.size() >= 5 && b.compare(0, 3, "\x1b$B") == 0)
    return static_cast<unsigned char>(b[3]) - 0x20;
  return 0;
}

bool InJis0212(Converter& iso1, char16_t c) {
  std::string b = iso1.Encode(c);
  return b.size() >= 6 && b.compare(0, 4, "\x1b$(D") == 0;
}

// The row Windows-31J puts c in, counted as JIS rows (1-94, then 95-120 for leads F0-FC), 0
// when it has no double-byte code for c.
int Cp932Row(Converter& sjis, char16_t c) {
  std::string b = sjis.Encode(c);
  if (b.size() != 2) return 0;
  int lead = static_cast<unsigned char>(b[0]), trail = static_cast<unsigned char>(b[1]);
  int pairRow = lead <= 0x9F ? lead - 0x81 : lead - 0xC1;
  return pairRow * 2 + 1 + (trail >= 0x9F ? 1 : 0);
}

CharClass ByJisRow(int row, char16_t c) {
  if (row == 4) return CharClass::kHiragana;
  if (row == 5) return CharClass::kKatakana;
  if (row == 1) {
    bool cjk = (c >= 0x3000 && c <= 0x30FF) || (c >= 0xFF00 && c <= 0xFFEF);
    return cjk ? CharClass::kCjkPunct : CharClass::kJisSymbol;
  }
  if (row == 2) return CharClass::kJisSymbol;
  if (row == 3) return CharClass::kFullWidthAlnum;
  if (row == 6 || row == 7) return CharClass::kJisGreekCyrillic;
  if (row == 8) return CharClass::kBoxDrawing;
  if (row >= 16 && row <= 47) return CharClass::kKanji1;
  if (row >= 48 && row <= 84) return CharClass::kKanji2;
  return CharClass::kCount;
}

// The JIS X 0208 row of symbols (rows 1-8) EUC-JP puts c in, for its own forms of them
// (〜 ‖ − ...), 0 for none.
int EucSymbolRow(Converter& euc, char16_t c) {
  std::string b = euc.Encode(c);
  if (b.size() != 2) return 0;
  int lead = static_cast<unsigned char>(b[0]), trail = static_cast<unsigned char>(b[1]);
  if (lead < 0xA1 || lead > 0xA8 || trail < 0xA1 || trail > 0xFE) return 0;
  return lead - 0xA0;
}

CharClass Classify(Converter& iso, Converter& iso1, Converter& sjis, Converter& euc, char16_t c) {
  if (c < 0x80) return CharClass::kAscii;
  if (c < 0xA0) return CharClass::kC1Control;
  if (c < 0x100) return CharClass::kLatin1;
  if (c >= 0xD800 && c <= 0xDFFF) return CharClass::kSupplementary;
  if (c >= 0xE000 && c <= 0xF8FF) return CharClass::kPrivateUse;
  if (c == 0xFFFD) return CharClass::kReplacement;
  if (c >= 0xFF61 && c <= 0xFF65) return CharClass::kHalfWidthPunct;
  if (c >= 0xFF66 && c <= 0xFF9F) return CharClass::kHalfWidthKana;
  CharClass byRow = ByJisRow(JisRow(iso, c), c);
  if (byRow == CharClass::kKanji1) {
    std::string b = sjis.Encode(c);
    auto trail = b.size() == 2 ? static_cast<unsigned char>(b[1]) : 0;
    if (b.size() == 2 && b[0] == '\x8E' && trail >= 0xA1 && trail <= 0xDF)
      return CharClass::kKanjiSs2;
  }
  if (byRow != CharClass::kCount) return byRow;
  // Windows-31J's own forms of row 1-2 symbols (～ ∥ － ￠ ...) count as those rows.
  int row = Cp932Row(sjis, c);
  byRow = row > 0 && row <= 84 && row != 13 ? ByJisRow(row, c) : CharClass::kCount;
  if (byRow != CharClass::kCount) return byRow;
  byRow = ByJisRow(EucSymbolRow(euc, c), c);
  if (byRow != CharClass::kCount) return byRow;
  if (row == 13) return CharClass::kNecSymbol;
  if (row >= 89) return CharClass::kIbmKanji;  // NEC-selected (rows 89-92), IBM (FA-FC)
  if (InJis0212(iso1, c))
    return u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC) ? CharClass::kJis0212Kanji
                                                     : CharClass::kJis0212Other;
  if (u_hasBinaryProperty(c, UCHAR_NONCHARACTER_CODE_POINT) || u_charType(c) == U_UNASSIGNED)
    return CharClass::kUnassigned;
  if (u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC)) return CharClass::kOtherIdeograph;
  if (u_isalpha(c)) return CharClass::kOtherLetter;
  return CharClass::kOtherSymbol;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: textio_class_gen OUT.cpp\n", stderr);
    return 2;
  }
  Converter iso("ISO_2022,locale=ja,version=0");
  Converter iso1("ISO_2022,locale=ja,version=1");
  Converter sjis("windows-31j");
  Converter euc("ibm-954");  // the EUC-JP with the JIS forms: 〜 ‖ − —
  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs(
      "// Written by textio_class_gen from ICU at build time; not edited.\n"
      "#include <cstdint>\n\n"
      "namespace quindarel {\n\n"
      "extern const std::uint8_t kCharClassData[0x10000];\n"
      "const std::uint8_t kCharClassData[0x10000] = {",
      f);
  for (int c = 0; c < 0x10000; ++c) {
    std::fputs(c % 32 == 0 ? "\n    " : " ", f);
    std::fprintf(f, "%d,",
                 static_cast<int>(Classify(iso, iso1, sjis, euc, static_cast<char16_t>(c))));
  }
  std::fputs("\n};\n\n}  // namespace quindarel\n", f);
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
