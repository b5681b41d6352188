/*
 * Picks the codec for one line by its file's encoding. Only UTF-8 gains from a check over a whole
 * run of bytes: CheckedLength gives its valid prefix, and DecodeLine skips the scan for lines the
 * caller marks as checked. The other encodings ignore that flag, as their decoders report bad
 * bytes themselves.
 */
#include "codec/line_codec.h"

#include <algorithm>

#include "codec/codec.h"

namespace quindarel::codec {
namespace {

bool IsUtf8(TextEncoding e) { return e == TextEncoding::Utf8 || e == TextEncoding::Utf8Bom; }
bool IsUtf16(TextEncoding e) { return e == TextEncoding::Utf16LE || e == TextEncoding::Utf16BE; }

static_assert(kLineBlockPadding >= kDecodeReadPadding);
static_assert(kMaxBytesPerUnit >= kMaxUtf8PerUnit && kMaxBytesPerUnit >= kMaxCp932PerUnit);

}  // namespace

std::size_t CheckedLength(TextEncoding encoding, std::string_view bytes) {
  if (!IsUtf8(encoding)) return 0;
  return ScanUtf8(bytes.data(), bytes.size()).valid;
}

std::optional<std::u16string_view> DecodeLine(TextEncoding encoding, std::string_view bytes,
                                              bool checked, std::u16string& scratch) {
  const std::size_t n = bytes.size();
  const bool utf8 = IsUtf8(encoding);
  // The UTF-8 decoder called below reports no errors, so unchecked bytes must pass the scan first.
  // A character cut off at the end is refused too.
  if (utf8 && !checked && ScanUtf8(bytes.data(), n).status != Scan::Ok) return std::nullopt;
  // The padded decoders may write 16 units past their result, so 10 bytes need room for 26 units;
  // UTF-16 needs exactly 5.
  const std::size_t room = IsUtf16(encoding) ? n / 2 : n + kDecodeWritePadding;
  if (scratch.size() < room) scratch.resize(std::max(room, scratch.size() * 2));
  std::ptrdiff_t units;
  if (utf8) {
    units = static_cast<std::ptrdiff_t>(DecodeValidUtf8Padded(bytes.data(), n, scratch.data()));
  } else if (encoding == TextEncoding::Windows31J) {
    units = DecodeCp932Padded(bytes.data(), n, scratch.data());
  } else {
    units = DecodeUtf16(bytes.data(), n, encoding == TextEncoding::Utf16BE, scratch.data());
  }
  if (units < 0) return std::nullopt;
  // The view points into scratch, so the next decode into the same string overwrites it.
  return std::u16string_view(scratch.data(), static_cast<std::size_t>(units));
}

std::ptrdiff_t EncodeLine(TextEncoding encoding, std::u16string_view text, char* out) {
  switch (encoding) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
      return EncodeUtf8(text, out);
    case TextEncoding::Windows31J:
      return EncodeCp932(text, out);
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
      break;
  }
  return EncodeUtf16(text, encoding == TextEncoding::Utf16BE, out);
}

}  // namespace quindarel::codec
