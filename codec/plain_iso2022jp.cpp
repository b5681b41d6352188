#include <string_view>

#include "codec/jis_table.h"
#include "codec/plain.h"

namespace quindarel::codec::plain {
namespace {

using u8 = unsigned char;

constexpr u8 kEsc = 0x1B, kSo = 0x0E, kSi = 0x0F;

constexpr std::string_view kEscapes[] = {"\x1b(B", "\x1b(J", "\x1b$@", "\x1b$B", "\x1b(I"};

bool IsGraphic(u8 c) { return c >= 0x21 && c <= 0x7E; }

// The escape at s[i]: 3 with the set it designates, 0 when it is none of the five, -1 when
// the bytes end inside one.
int EscapeAt(const u8* s, std::size_t i, std::size_t n, JisSet& set) {
  const std::string_view rest(reinterpret_cast<const char*>(s + i), n - i);
  for (std::size_t k = 0; k < std::size(kEscapes); ++k) {
    if (rest.substr(0, 3) == kEscapes[k]) {
      set = static_cast<JisSet>(k);
      return 3;
    }
  }
  for (std::string_view e : kEscapes)
    if (rest.size() < 3 && e.substr(0, rest.size()) == rest) return -1;
  return 0;
}

// The character or escape at s[i] in `set`: its length, with its unit (none for an escape,
// which moves `set` instead); 0 when it does not decode, -1 when the bytes end inside it.
int CharAt(const JisTable& t, const u8* s, std::size_t i, std::size_t n, JisSet& set,
           char16_t& unit, bool& isUnit) {
  const u8 c = s[i];
  isUnit = true;
  if (c == kEsc) {
    isUnit = false;
    return EscapeAt(s, i, n, set);
  }
  if (c == kSo || c == kSi || c >= 0x80) return 0;
  if (!IsGraphic(c)) {  // controls, space and DEL are themselves in every set
    unit = c;
    return 1;
  }
  switch (set) {
    case JisSet::Ascii:
      unit = c;
      return 1;
    case JisSet::Roman:
      unit = c == 0x5C ? u'\u00A5' : c == 0x7E ? u'\u203E' : c;
      return 1;
    case JisSet::Katakana:
      if (c > 0x5F) return 0;
      unit = static_cast<char16_t>(0xFF61 + (c - 0x21));
      return 1;
    case JisSet::Jis1978:
    case JisSet::Jis1983:
      break;
  }
  if (i + 1 >= n) return -1;
  if (!IsGraphic(s[i + 1])) return 0;
  unit = t.x0208[(c - 0x21) * JisTable::kCells + (s[i + 1] - 0x21)];
  return unit == 0 ? 0 : 2;
}

// JIS X 0208 codes that mean another character, or none, in the 1978 edition: the additions
// of 1983 (rows 2 and 8 past 0x222E, 0x7421 on), the 22 pairs it swapped and the 4 codes whose
// old form moved to 0x7421-0x7424. Staying in ESC $ @ for any other code keeps every reader's
// reading.
bool SameIn1978(std::uint16_t code) {
  static constexpr std::uint16_t kMoved[] = {
      0x3033, 0x724D, 0x3229, 0x7274, 0x3342, 0x695A, 0x3349, 0x5978, 0x3376, 0x635E,
      0x3443, 0x5E75, 0x3452, 0x6B5D, 0x375B, 0x7074, 0x395C, 0x6268, 0x3C49, 0x6922,
      0x3F59, 0x7057, 0x4128, 0x6C4D, 0x445B, 0x5464, 0x4557, 0x626A, 0x456E, 0x5B6D,
      0x4573, 0x5E39, 0x4676, 0x6D6E, 0x4768, 0x6A24, 0x4930, 0x5B58, 0x4B79, 0x5056,
      0x4C79, 0x692E, 0x4F36, 0x6446, 0x3646, 0x4B6A, 0x4D5A, 0x6076};
  const int row = code >> 8;
  if (row == 0x22) return (code & 0xFF) <= 0x2E;
  if (row == 0x28 || row >= 0x74) return false;
  for (std::uint16_t m : kMoved)
    if (m == code) return false;
  return true;
}

}  // namespace

std::string_view JisEscape(JisSet set) { return kEscapes[static_cast<int>(set)]; }

Scan ScanIso2022Jp(const char* cs, std::size_t n, JisSet& state) {
  const JisTable& t = Jis();
  auto s = reinterpret_cast<const u8*>(cs);
  std::size_t i = 0;
  while (i < n) {
    char16_t unit;
    bool isUnit;
    const int length = CharAt(t, s, i, n, state, unit, isUnit);
    if (length <= 0) return {length < 0 ? Scan::Truncated : Scan::Invalid, i};
    i += static_cast<std::size_t>(length);
  }
  return {Scan::Ok, n};
}

std::ptrdiff_t DecodeIso2022Jp(const char* cs, std::size_t n, JisSet& state, char16_t* out) {
  const JisTable& t = Jis();
  auto s = reinterpret_cast<const u8*>(cs);
  char16_t* const start = out;
  std::size_t i = 0;
  while (i < n) {
    bool isUnit;
    const int length = CharAt(t, s, i, n, state, *out, isUnit);
    if (length <= 0) return -1;
    out += isUnit;
    i += static_cast<std::size_t>(length);
  }
  return out - start;
}

std::ptrdiff_t EncodeIso2022Jp(std::u16string_view text, JisSet& state, bool halfKana, char* out) {
  const JisTable& t = Jis();
  char* const start = out;
  JisSet set = state;
  auto to = [&](JisSet wanted) {
    if (set == wanted) return;
    const std::string_view e = JisEscape(wanted);
    for (char b : e) *out++ = b;
    set = wanted;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u == kEsc || u == kSo || u == kSi) return -static_cast<std::ptrdiff_t>(i + 1);
    if (u < 0x80) {
      // Other readers take controls and space in the single-byte sets only, and 0x5C and
      // 0x7E are other characters in Roman.
      const bool roman = set == JisSet::Roman && u != 0x5C && u != 0x7E;
      if (set != JisSet::Ascii && !roman) to(JisSet::Ascii);
      *out++ = static_cast<char>(u);
      continue;
    }
    if (u == u'\u00A5' || u == u'\u203E') {
      to(JisSet::Roman);
      *out++ = u == u'\u00A5' ? '\x5C' : '\x7E';
      continue;
    }
    if (u >= 0xFF61 && u <= 0xFF9F) {
      if (!halfKana) return -static_cast<std::ptrdiff_t>(i + 1);
      to(JisSet::Katakana);
      *out++ = static_cast<char>(u - 0xFF61 + 0x21);
      continue;
    }
    const std::uint16_t code = t.enc[u];
    if (code == 0 || (code & JisTable::kX0212) != 0) return -static_cast<std::ptrdiff_t>(i + 1);
    if (set != JisSet::Jis1978 || !SameIn1978(code)) to(JisSet::Jis1983);
    *out++ = static_cast<char>(code >> 8);
    *out++ = static_cast<char>(code & 0xFF);
  }
  to(JisSet::Ascii);
  state = set;
  return out - start;
}

bool Iso2022JpLeavesAscii(const char* s, std::size_t n) {
  const std::string_view bytes(s, n);
  for (std::string_view e : kEscapes)
    if (e != JisEscape(JisSet::Ascii) && bytes.find(e) != std::string_view::npos) return true;
  return false;
}

bool Iso2022JpOtherEscape(const char* cs, std::size_t n) {
  auto s = reinterpret_cast<const u8*>(cs);
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] == kSo || s[i] == kSi) return true;
    if (s[i] != kEsc || i + 1 >= n) continue;
    const u8 c = s[i + 1];
    if (c == 'N' || c == 'O') return true;  // single shifts into G2 and G3
    // A designation: ESC, intermediates, then a final byte. Multibyte sets put '$' first.
    std::size_t k = i + 1;
    if (s[k] == '$') ++k;
    const bool multibyte = k > i + 1;
    if (k < n && s[k] >= 0x28 && s[k] <= 0x2F && s[k] != 0x2C) {
      ++k;
    } else if (!(multibyte && k < n && s[k] >= 0x40 && s[k] <= 0x42)) {
      continue;  // not a designation (a control sequence such as ESC [ 31 m)
    }
    if (k >= n || s[k] < 0x30 || s[k] > 0x7E) continue;
    const std::string_view e(cs + i, k + 1 - i);
    bool supported = false;
    for (std::string_view known : kEscapes) supported |= e == known;
    if (!supported) return true;
  }
  return false;
}

}  // namespace quindarel::codec::plain
