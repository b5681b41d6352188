#pragma once

// Reference encoders and decoders for tests, built on ICU alone, so that they share nothing
// with the program's own codec. Every one is strict: bytes that do not decode, or text the
// encoding cannot hold, give no value.

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quindarel::icuoracle {

namespace detail {

struct CloseConverter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, CloseConverter>;

// A converter that stops at the first byte or character it cannot convert (no substitutes,
// no fallbacks).
inline Converter OpenStrict(const char* name) {
  UErrorCode e = U_ZERO_ERROR;
  Converter c(ucnv_open(name, &e));
  if (U_FAILURE(e)) throw std::runtime_error(std::string("ICU has no converter ") + name);
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
  ucnv_setFallback(c.get(), false);
  if (U_FAILURE(e)) throw std::runtime_error(std::string("ICU cannot set up ") + name);
  return c;
}

enum Which { kWindows31J, kUtf16LE, kUtf16BE, kConverters };

inline UConverter* Get(Which w) {
  static const char* const names[kConverters] = {"windows-31j", "UTF-16LE", "UTF-16BE"};
  thread_local Converter open[kConverters];
  if (!open[w]) open[w] = OpenStrict(names[w]);
  return open[w].get();
}

inline std::optional<std::u16string> ToUnicode(Which w, std::string_view bytes) {
  if (bytes.empty()) return std::u16string();
  std::u16string out(2 * bytes.size() + 1, u'\0');
  UErrorCode e = U_ZERO_ERROR;
  const int32_t n =
      ucnv_toUChars(Get(w), reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                    bytes.data(), static_cast<int32_t>(bytes.size()), &e);
  if (U_FAILURE(e)) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline std::optional<std::string> FromUnicode(Which w, std::u16string_view text) {
  if (text.empty()) return std::string();
  std::string out(text.size() * 4 + 1, '\0');
  UErrorCode e = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(Get(w), out.data(), static_cast<int32_t>(out.size()),
                                    reinterpret_cast<const UChar*>(text.data()),
                                    static_cast<int32_t>(text.size()), &e);
  if (U_FAILURE(e)) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// ICU's Windows-31J table swaps 0x1A, 0x1C and 0x7F among the controls; the program keeps
// every byte below 0x80 as the character of the same value. None of the three is ever part
// of a double-byte character, so the text is cut there and those bytes are taken as they are.
constexpr bool IsSwappedControl(unsigned v) { return v == 0x1A || v == 0x1C || v == 0x7F; }

}  // namespace detail

// UTF-8: strict (no overlong forms, no surrogates, nothing above U+10FFFF); no BOM handling.
inline std::optional<std::u16string> FromUtf8(std::string_view bytes) {
  if (bytes.empty()) return std::u16string();
  std::u16string out(bytes.size(), u'\0');
  int32_t n = 0;
  UErrorCode e = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &n,
                bytes.data(), static_cast<int32_t>(bytes.size()), &e);
  if (U_FAILURE(e)) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline std::optional<std::string> ToUtf8(std::u16string_view text) {
  if (text.empty()) return std::string();
  std::string out(text.size() * 3, '\0');
  int32_t n = 0;
  UErrorCode e = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n,
              reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), &e);
  if (U_FAILURE(e)) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// UTF-16 of one byte order, without BOM handling: an odd byte count or an unpaired surrogate
// gives no value.
inline std::optional<std::u16string> FromUtf16(std::string_view bytes, bool bigEndian) {
  return detail::ToUnicode(bigEndian ? detail::kUtf16BE : detail::kUtf16LE, bytes);
}

inline std::optional<std::string> ToUtf16(std::u16string_view text, bool bigEndian) {
  return detail::FromUnicode(bigEndian ? detail::kUtf16BE : detail::kUtf16LE, text);
}

// Windows-31J, every byte below 0x80 being the character of the same value.
inline std::optional<std::u16string> FromWindows31J(std::string_view bytes) {
  std::u16string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && !detail::IsSwappedControl(static_cast<unsigned char>(bytes[i]))) {
      continue;
    }
    const auto run = detail::ToUnicode(detail::kWindows31J, bytes.substr(from, i - from));
    if (!run) return std::nullopt;
    out += *run;
    if (i < bytes.size()) out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    from = i + 1;
  }
  return out;
}

inline std::optional<std::string> ToWindows31J(std::u16string_view text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !detail::IsSwappedControl(text[i])) continue;
    const auto run = detail::FromUnicode(detail::kWindows31J, text.substr(from, i - from));
    if (!run) return std::nullopt;
    out += *run;
    if (i < text.size()) out += static_cast<char>(text[i]);
    from = i + 1;
  }
  return out;
}

}  // namespace quindarel::icuoracle
