#include "codec/codec.h"

#include <atomic>
#include <bit>
#include <cstring>

#include "codec/avx2.h"
#include "codec/avx512.h"
#include "codec/line_end.h"
#include "codec/plain.h"

namespace quindarel::codec {
namespace {

std::atomic<bool> vectorPaths{true};
std::atomic<bool> widePaths{true};

bool Vector() { return vectorPaths.load(std::memory_order_relaxed) && avx2::Available(); }

// The AVX-512 kernels, where there is one for the job.
bool Wide() { return widePaths.load(std::memory_order_relaxed) && avx512::Available(); }

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// The plain reference's answer for the bytes from `from` on, counted from the start.
Scan ScanRest(Scan (*plain)(const char*, std::size_t), const char* s, std::size_t n,
              std::size_t from) {
  const Scan rest = plain(s + from, n - from);
  return {rest.status, from + rest.valid};
}

// An encoder's answer for text from `from` on, written at out: bytes, or the failing unit
// counted from the start of the whole text.
std::ptrdiff_t Shifted(std::ptrdiff_t r, std::size_t from) {
  return r >= 0 ? r : r - static_cast<std::ptrdiff_t>(from);
}

}  // namespace

void UseVectorPaths(bool use, bool wide) {
  vectorPaths = use;
  widePaths = wide;
}

std::optional<std::size_t> CountBlockLines(const char* p, std::size_t n, LineEnds ends) {
  std::size_t count = 0;
  std::size_t from = 0;
  if (Vector()) {
    bool lone = false;
    from = avx2::CountLineMarks(p, n, ends == LineEnds::CrLf, count, lone);
    if (lone) return std::nullopt;
  }
  const std::optional<std::size_t> rest = plain::CountBlockLines(p + from, n - from, ends);
  if (!rest) return std::nullopt;
  return count + *rest;
}

Scan ScanUtf8(const char* s, std::size_t n) {
  if (!Vector()) return plain::ScanUtf8(s, n);
  bool ok = false;
  const std::size_t covered =
      Wide() ? avx512::ValidateUtf8(s, n, ok) : avx2::ValidateUtf8(s, n, ok);
  // An error somewhere: the plain scan finds exactly where.
  if (!ok) return plain::ScanUtf8(s, n);
  return ScanRest(plain::ScanUtf8, s, n, covered);
}

Scan ScanCp932(const char* s, std::size_t n) {
  if (!Vector()) return plain::ScanCp932(s, n);
  bool ok = false;
  const std::size_t covered = avx2::ValidateCp932(s, n, ok);
  if (!ok) return plain::ScanCp932(s, n);
  return ScanRest(plain::ScanCp932, s, n, covered);
}

Scan ScanUtf16(const char* s, std::size_t n, bool bigEndian) {
  if (!Vector()) return plain::ScanUtf16(s, n, bigEndian);
  // Most text holds no surrogate at all: the kernel skips it, the plain scan takes each
  // block that holds one (and the low half of a pair it cuts).
  std::size_t i = 0;
  for (;;) {
    i += avx2::SkipNonSurrogates(s + i, n - i, bigEndian);
    if (n - i < 32) break;  // less than a block left
    std::size_t stop = i + 32;
    const char* last = s + stop - 2;
    const auto top = static_cast<unsigned char>(bigEndian ? last[0] : last[1]);
    if ((top & 0xFC) == 0xD8 && stop + 2 <= n) stop += 2;
    const Scan part = plain::ScanUtf16(s + i, stop - i, bigEndian);
    if (part.status != Scan::Ok) return {part.status, i + part.valid};
    i = stop;
  }
  const Scan rest = plain::ScanUtf16(s + i, n - i, bigEndian);
  return {rest.status, i + rest.valid};
}

std::ptrdiff_t DecodeUtf8(const char* s, std::size_t n, char16_t* out) {
  if (!Vector()) return plain::DecodeUtf8(s, n, out);
  if (ScanUtf8(s, n).status != Scan::Ok) return -1;
  return static_cast<std::ptrdiff_t>(DecodeValidUtf8(s, n, out));
}

namespace {

std::size_t DecodeValid(const char* s, std::size_t n, std::size_t readable, char16_t* out) {
  avx2::Progress done{0, 0};
  if (Vector()) done = avx2::DecodeValidUtf8(s, n, readable, out);
  if (done.in == n) return done.out;
  const std::ptrdiff_t rest = plain::DecodeUtf8(s + done.in, n - done.in, out + done.out);
  // Bytes that are not valid UTF-8 after all give no units of their own.
  return done.out + (rest > 0 ? static_cast<std::size_t>(rest) : 0);
}

std::ptrdiff_t DecodeCp932(const char* s, std::size_t n, std::size_t readable, char16_t* out) {
  if (!Vector()) return plain::DecodeCp932(s, n, out);
  const avx2::Cp932Progress done = avx2::DecodeCp932(s, n, readable, out);
  if (done.bad || done.cut) return -1;
  if (done.in == n) return static_cast<std::ptrdiff_t>(done.out);
  const std::ptrdiff_t rest = plain::DecodeCp932(s + done.in, n - done.in, out + done.out);
  return rest < 0 ? -1 : static_cast<std::ptrdiff_t>(done.out) + rest;
}

}  // namespace

std::size_t DecodeValidUtf8(const char* s, std::size_t n, char16_t* out) {
  return DecodeValid(s, n, n, out);
}

std::size_t DecodeValidUtf8Padded(const char* s, std::size_t n, char16_t* out) {
  return DecodeValid(s, n, n + kDecodeReadPadding, out);
}

std::ptrdiff_t DecodeCp932(const char* s, std::size_t n, char16_t* out) {
  return DecodeCp932(s, n, n, out);
}

std::ptrdiff_t DecodeCp932Padded(const char* s, std::size_t n, char16_t* out) {
  return DecodeCp932(s, n, n + kDecodeReadPadding, out);
}

std::ptrdiff_t DecodeUtf16(const char* s, std::size_t n, bool bigEndian, char16_t* out) {
  if (!Vector()) return plain::DecodeUtf16(s, n, bigEndian, out);
  if (ScanUtf16(s, n, bigEndian).status != Scan::Ok) return -1;
  const std::size_t units = n / 2;
  if (!bigEndian && std::endian::native == std::endian::little) {
    if (n > 0) std::memcpy(out, s, n);
  } else {
    for (std::size_t k = 0; k < units; ++k) {
      const auto a = static_cast<unsigned char>(s[2 * k]);
      const auto b = static_cast<unsigned char>(s[2 * k + 1]);
      out[k] = static_cast<char16_t>(bigEndian ? a << 8 | b : b << 8 | a);
    }
  }
  return static_cast<std::ptrdiff_t>(units);
}

std::ptrdiff_t EncodeUtf8(std::u16string_view text, char* out) {
  if (!Vector()) return plain::EncodeUtf8(text, out);
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  char* const start = out;
  std::size_t i = 0;
  for (;;) {
    i += avx2::EncodeUtf8(s + i, n - i, out);
    if (n - i < 16) break;
    // Eight units that hold a surrogate, and the low half of a pair they cut, go plain.
    std::size_t stop = i + 8;
    if (IsHigh(s[stop - 1])) ++stop;
    const std::ptrdiff_t part = plain::EncodeUtf8(text.substr(i, stop - i), out);
    if (part < 0) return Shifted(part, i);
    out += part;
    i = stop;
  }
  const std::ptrdiff_t rest = plain::EncodeUtf8(text.substr(i), out);
  if (rest < 0) return Shifted(rest, i);
  return out + rest - start;
}

std::size_t EncodeUtf8Replacing(std::u16string_view text, char* out) {
  char* const start = out;
  while (!text.empty()) {
    const std::ptrdiff_t n = EncodeUtf8(text, out);
    if (n >= 0) {
      out += n;
      break;
    }
    const auto bad = static_cast<std::size_t>(-n - 1);
    out += EncodeUtf8(text.substr(0, bad), out);
    std::memcpy(out, "\xEF\xBF\xBD", 3);
    out += 3;
    text.remove_prefix(bad + 1);
  }
  return static_cast<std::size_t>(out - start);
}

std::ptrdiff_t EncodeCp932(std::u16string_view text, char* out) {
  if (!Vector()) return plain::EncodeCp932(text, out);
  char* const start = out;
  bool bad = false;
  const std::size_t done = avx2::EncodeCp932(text.data(), text.size(), out, bad);
  // A unit without a code: the plain encoder finds the first one.
  if (bad) return plain::EncodeCp932(text, start);
  const std::ptrdiff_t rest = plain::EncodeCp932(text.substr(done), out);
  if (rest < 0) return Shifted(rest, done);
  return out + rest - start;
}

std::ptrdiff_t EncodeUtf16(std::u16string_view text, bool bigEndian, char* out) {
  if (!Vector() || bigEndian || std::endian::native != std::endian::little)
    return plain::EncodeUtf16(text, bigEndian, out);
  // Little-endian units are their own bytes, once every surrogate is known to be paired.
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = text[i];
    if ((u & 0xF800) != 0xD800) continue;
    if (!IsHigh(u) || i + 1 >= n || (text[i + 1] & 0xFC00) != 0xDC00)
      return -static_cast<std::ptrdiff_t>(i + 1);
    ++i;
  }
  if (n > 0) std::memcpy(out, text.data(), 2 * n);
  return static_cast<std::ptrdiff_t>(2 * n);
}

// EUC-JP: the kernels take blocks of ASCII and JIS X 0208 pairs; a block they stop at (SS2,
// SS3, or a fault) goes to the plain references, cut at a character boundary at least a block
// on, and the kernels take over again after it.
namespace {

constexpr std::size_t kEucJpBlock = 32;

// Where the characters from i (a character's start) first reach a block on, as their first
// bytes say, or n. The plain code then finds any fault in them itself.
std::size_t EucJpChunkEnd(const char* s, std::size_t n, std::size_t i) {
  const std::size_t want = i + kEucJpBlock;
  while (i < want) {
    const auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c == 0x8F ? 3 : 2;
  }
  return i < n ? i : n;
}

}  // namespace

Scan ScanEucJp(const char* s, std::size_t n) {
  if (!Vector()) return plain::ScanEucJp(s, n);
  std::size_t i = 0;
  for (;;) {
    i += avx2::DecodeEucJp(s + i, n - i, n - i, nullptr).in;
    if (n - i <= kEucJpBlock) break;
    const std::size_t stop = EucJpChunkEnd(s, n, i);
    const Scan part = plain::ScanEucJp(s + i, stop - i);
    if (part.status != Scan::Ok) return {part.status, i + part.valid};
    i = stop;
  }
  return ScanRest(plain::ScanEucJp, s, n, i);
}

namespace {

std::ptrdiff_t DecodeEucJp(const char* s, std::size_t n, std::size_t readable, char16_t* out) {
  if (!Vector()) return plain::DecodeEucJp(s, n, out);
  const bool whole = readable >= n + kDecodeReadPadding;
  std::size_t i = 0;
  std::size_t o = 0;
  for (;;) {
    const avx2::EucJpProgress done = avx2::DecodeEucJp(s + i, n - i, readable - i, out + o);
    i += done.in;
    o += done.out;
    if (i == n) return static_cast<std::ptrdiff_t>(o);
    if (!whole && n - i <= kEucJpBlock) break;
    const std::size_t stop = EucJpChunkEnd(s, n, i);
    const std::ptrdiff_t part = plain::DecodeEucJp(s + i, stop - i, out + o);
    if (part < 0) return -1;
    o += static_cast<std::size_t>(part);
    i = stop;
  }
  const std::ptrdiff_t rest = plain::DecodeEucJp(s + i, n - i, out + o);
  return rest < 0 ? -1 : static_cast<std::ptrdiff_t>(o) + rest;
}

}  // namespace

std::ptrdiff_t DecodeEucJp(const char* s, std::size_t n, char16_t* out) {
  return DecodeEucJp(s, n, n, out);
}

std::ptrdiff_t DecodeEucJpPadded(const char* s, std::size_t n, char16_t* out) {
  return DecodeEucJp(s, n, n + kDecodeReadPadding, out);
}

std::ptrdiff_t EncodeEucJp(std::u16string_view text, char* out) {
  if (!Vector()) return plain::EncodeEucJp(text, out);
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  char* const start = out;
  std::size_t i = 0;
  for (;;) {
    i += avx2::EncodeEucJp(s + i, n - i, out);
    if (n - i < 8) break;
    // Eight units the kernel stopped at; EUC-JP holds no surrogate, so no pair is cut.
    const std::ptrdiff_t part = plain::EncodeEucJp(text.substr(i, 8), out);
    if (part < 0) return Shifted(part, i);
    out += part;
    i += 8;
  }
  const std::ptrdiff_t rest = plain::EncodeEucJp(text.substr(i), out);
  if (rest < 0) return Shifted(rest, i);
  return out + rest - start;
}

// Nor has ISO-2022-JP.
std::string_view JisEscape(JisSet set) { return plain::JisEscape(set); }

Scan ScanIso2022Jp(const char* s, std::size_t n, JisSet& state) {
  return plain::ScanIso2022Jp(s, n, state);
}

std::ptrdiff_t DecodeIso2022Jp(const char* s, std::size_t n, JisSet& state, char16_t* out) {
  return plain::DecodeIso2022Jp(s, n, state, out);
}

std::ptrdiff_t EncodeIso2022Jp(std::u16string_view text, JisSet& state, bool halfKana, char* out) {
  return plain::EncodeIso2022Jp(text, state, halfKana, out);
}

bool Iso2022JpOtherEscape(const char* s, std::size_t n) {
  return plain::Iso2022JpOtherEscape(s, n);
}

bool Iso2022JpLeavesAscii(const char* s, std::size_t n) {
  return plain::Iso2022JpLeavesAscii(s, n);
}

}  // namespace quindarel::codec
