/*
 * Turns the bytes of single lines into UTF-16 and back, choosing the codec by encoding.
 * ISO-2022-JP alone needs memory between lines, since a line may start in the set the previous one
 * ended in. The reader therefore puts the missing escape in front of such a line, so that it
 * decodes by itself, and the writer drops or adds escapes to suit the set its output is in. Both
 * must handle lines in file order.
 */
#include "codec/line_codec.h"

#include <algorithm>
#include <cstring>

#include "codec/codec.h"

namespace quindarel::codec {
namespace {

bool IsUtf8(TextEncoding e) { return e == TextEncoding::Utf8 || e == TextEncoding::Utf8Bom; }
bool IsUtf16(TextEncoding e) { return e == TextEncoding::Utf16LE || e == TextEncoding::Utf16BE; }

static_assert(kLineBlockPadding >= kDecodeReadPadding);
static_assert(kMaxBytesPerUnit >= kMaxUtf8PerUnit && kMaxBytesPerUnit >= kMaxCp932PerUnit);

}  // namespace

// A line lying wholly inside this prefix can be decoded with `checked` true. Other encodings give
// 0, as their decoders do their own checking.
std::size_t CheckedLength(TextEncoding encoding, std::string_view bytes) {
  if (!IsUtf8(encoding)) return 0;
  return ScanUtf8(bytes.data(), bytes.size()).valid;
}

// The result points into scratch, so it lasts only until scratch is next used. The padded decoders
// may read past the end of bytes, so the caller must keep kDecodeReadPadding readable bytes there.
std::optional<std::u16string_view> DecodeLine(TextEncoding encoding, std::string_view bytes,
                                              bool checked, std::u16string& scratch) {
  const std::size_t n = bytes.size();
  const bool utf8 = IsUtf8(encoding);
  if (utf8 && !checked && ScanUtf8(bytes.data(), n).status != Scan::Ok) return std::nullopt;
  const std::size_t room = IsUtf16(encoding) ? n / 2 : n + kDecodeWritePadding;
  // Scratch only grows, at least doubling: from 80 units, a need for 116 makes it 160. Its size is
  // not the line's length.
  if (scratch.size() < room) scratch.resize(std::max(room, scratch.size() * 2));
  std::ptrdiff_t units;
  if (utf8) {
    units = static_cast<std::ptrdiff_t>(DecodeValidUtf8Padded(bytes.data(), n, scratch.data()));
  } else if (encoding == TextEncoding::Windows31J) {
    units = DecodeCp932Padded(bytes.data(), n, scratch.data());
  } else if (encoding == TextEncoding::EucJp) {
    units = DecodeEucJpPadded(bytes.data(), n, scratch.data());
  } else if (encoding == TextEncoding::Iso2022Jp) {
    JisSet set = JisSet::Ascii;
    units = DecodeIso2022Jp(bytes.data(), n, set, scratch.data());
  } else {
    units = DecodeUtf16(bytes.data(), n, encoding == TextEncoding::Utf16BE, scratch.data());
  }
  if (units < 0) return std::nullopt;
  return std::u16string_view(scratch.data(), static_cast<std::size_t>(units));
}

std::ptrdiff_t EncodeLine(TextEncoding encoding, std::u16string_view text, char* out) {
  switch (encoding) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
      return EncodeUtf8(text, out);
    case TextEncoding::Windows31J:
      return EncodeCp932(text, out);
    case TextEncoding::EucJp:
      return EncodeEucJp(text, out);
    case TextEncoding::Iso2022Jp: {
      JisSet set = JisSet::Ascii;
      return EncodeIso2022Jp(text, set, true, out);
    }
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
      break;
  }
  return EncodeUtf16(text, encoding == TextEncoding::Utf16BE, out);
}

// For 10 units of ISO-2022-JP this is 53 bytes; even empty text may need the 3 for a return to
// ASCII.
std::size_t MaxLineBytes(TextEncoding encoding, std::size_t units) {
  if (encoding == TextEncoding::Iso2022Jp) {
    return units * kMaxIso2022JpPerUnit + kIso2022JpLineExtra;
  }
  return units * kMaxBytesPerUnit;
}

namespace {

bool StartsWithEscape(std::string_view bytes) { return !bytes.empty() && bytes[0] == '\x1B'; }

}  // namespace

// The result is either bytes itself or a view of own_, which a later call may overwrite. lead_ is
// the length of the added escape, 0 if there is none.
std::string_view JisLineReader::Take(std::string_view bytes) {
  std::string_view whole = bytes;
  lead_ = 0;
  if (set_ != JisSet::Ascii) {
    const std::string_view escape = JisEscape(set_);
    own_.resize(escape.size() + bytes.size() + kLineBlockPadding);
    std::memcpy(own_.data(), escape.data(), escape.size());
    if (!bytes.empty()) std::memcpy(own_.data() + escape.size(), bytes.data(), bytes.size());
    whole = std::string_view(own_.data(), escape.size() + bytes.size());
    lead_ = escape.size();
  }
  // Scans the original bytes from the old set, so it must follow the use of set_ above; it leaves
  // the set the next line starts in.
  ScanIso2022Jp(bytes.data(), bytes.size(), set_);
  return whole;
}

std::ptrdiff_t JisLineWriter::Encode(std::u16string_view text, char* out) {
  // Works on a copy, so a failed encode leaves set_ as it was.
  JisSet set = set_;
  const std::ptrdiff_t n = EncodeIso2022Jp(text, set, true, out);
  if (n >= 0) set_ = set;
  return n;
}

// A line in JIS X 0208-1983 with lead 3 loses its escape if the output is already in that set and
// keeps it if the output is in ASCII. out needs room for bytes plus one 3-byte escape.
std::size_t JisLineWriter::Copy(std::string_view bytes, std::size_t lead, char* out) {
  std::size_t written = 0;
  if (lead > 0) {
    // The reader's escape is needed only where the output is in another set and the line's
    // own bytes do not start with an escape of their own.
    if (bytes.substr(0, lead) == JisEscape(set_) || StartsWithEscape(bytes.substr(lead))) {
      bytes.remove_prefix(lead);
    }
  } else if (set_ != JisSet::Ascii && !StartsWithEscape(bytes)) {
    // The file was in ASCII where the line starts.
    const std::string_view ascii = JisEscape(JisSet::Ascii);
    std::memcpy(out, ascii.data(), ascii.size());
    written = ascii.size();
    set_ = JisSet::Ascii;
  }
  if (!bytes.empty()) std::memcpy(out + written, bytes.data(), bytes.size());
  // Follows the bytes just copied, so that set_ is the set the output now ends in.
  ScanIso2022Jp(bytes.data(), bytes.size(), set_);
  return written + bytes.size();
}

std::size_t LineWriter::Copy(std::string_view bytes, std::size_t lead, char* out) {
  if (encoding_ == TextEncoding::Iso2022Jp) return jis_.Copy(bytes, lead, out);
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

}  // namespace quindarel::codec
