#include "codec/cp932_icu.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <stdexcept>

namespace quindarel::codec {
namespace {

using u8 = unsigned char;

}  // namespace

void BuildCp932FromIcu(Cp932Table& table) {
  Cp932Table* const t = &table;
  std::memset(t, 0, sizeof(Cp932Table));
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("windows-31j", &err);
  if (U_FAILURE(err)) throw std::runtime_error("ICU has no windows-31j converter");
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);

  // Units decoded, -1 for a cut character, 0 for bytes that do not decode.
  auto decode = [&](const char* bytes, int len, UChar* out) {
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv);
    int got = ucnv_toUChars(cnv, out, 4, bytes, len, &e);
    return U_SUCCESS(e) ? got : (e == U_TRUNCATED_CHAR_FOUND ? -1 : 0);
  };
  for (int b = 0; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    UChar out[4];
    int got = decode(in, 1, out);
    if (got == 1 && out[0] != 0xFFFD) {
      t->kind[b] = Cp932Table::kSingle;
      t->single[b] = out[0];
    } else if (got == -1) {
      t->kind[b] = Cp932Table::kLead;
    }
  }
  for (int lead = 0; lead < 256; ++lead) {
    if (t->kind[lead] != Cp932Table::kLead) continue;
    for (int trail = 0; trail < 256; ++trail) {
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      UChar out[4];
      // ICU gives U+FFFD for some unassigned pairs instead of an error.
      if (decode(in, 2, out) == 1 && out[0] != 0 && out[0] != 0xFFFD)
        t->pair[lead << 8 | trail] = out[0];
    }
  }

  // ICU's table swaps some control codes (0x1A, 0x1C, 0x7F); Windows keeps every byte
  // below 0x80 as itself.
  for (int b = 0; b < 0x80; ++b) {
    t->kind[b] = Cp932Table::kSingle;
    t->single[b] = static_cast<char16_t>(b);
  }

  for (int code = 0; code < 0x10000; ++code) {
    if (t->kind[code >> 8] == Cp932Table::kLead && t->pair[code] != 0)
      t->pairBits[code >> 6] |= std::uint64_t{1} << (code & 63);
  }

  std::memcpy(t->unit, t->pair, sizeof t->pair);
  for (int b = 0; b < 256; ++b) t->unit[b] = t->kind[b] == Cp932Table::kSingle ? t->single[b] : 0;

  // Encoding: ICU's choice where several byte pairs decode to one character (the NEC and IBM
  // duplicates), else the only source.
  for (int b = 1; b < 256; ++b)
    if (t->kind[b] == Cp932Table::kSingle && t->enc[t->single[b]] == 0)
      t->enc[t->single[b]] = static_cast<std::uint16_t>(b);
  for (int code = 0x100; code < 0x10000; ++code)
    if (char16_t u = t->pair[code]; u != 0 && t->enc[u] == 0)
      t->enc[u] = static_cast<std::uint16_t>(code);
  for (int u = 0x80; u < 0x10000; ++u) {
    if (t->enc[u] < 0x100) continue;
    UChar in[1] = {static_cast<UChar>(u)};
    char out[8];
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv);
    int got = ucnv_fromUChars(cnv, out, sizeof out, in, 1, &e);
    if (U_SUCCESS(e) && got == 2) {
      auto code =
          static_cast<std::uint16_t>(static_cast<u8>(out[0]) << 8 | static_cast<u8>(out[1]));
      if (t->pair[code] == u) t->enc[u] = code;
    }
  }
  ucnv_close(cnv);
}

}  // namespace quindarel::codec
