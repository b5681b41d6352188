#include "engine/byte_convert.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codec/codec.h"
#include "codec/cp932_table.h"
#include "codec/line_codec.h"
#include "engine/char_convert.h"
#include "engine/char_tables.h"
#include "engine/text_convert.h"

namespace quindarel {

namespace {

// A character's result: up to six bytes (a full-width voiced kana narrowed to kana and mark
// takes six in UTF-8) in the low 48 bits, their count above them, and two flags: the bytes
// are the character's own (kSame), or the line must go through UTF-16 (kFallback).
using Entry = std::uint64_t;
constexpr Entry kSame = Entry{1} << 56;
constexpr Entry kFallback = Entry{1} << 57;
constexpr int kLengthShift = 48;
constexpr std::size_t kMaxEntryBytes = 6;

unsigned EntryLength(Entry e) { return static_cast<unsigned>(e >> kLengthShift) & 0xFu; }

Entry MakeEntry(std::string_view bytes, std::string_view own) {
  if (bytes == own) return kSame;
  if (bytes.size() > kMaxEntryBytes) return kFallback;
  Entry e = Entry{bytes.size()} << kLengthShift;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    e |= Entry{static_cast<unsigned char>(bytes[k])} << (8 * k);
  }
  return e;
}

std::atomic<bool> vectorPaths{true};

bool HasAvx2() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

constexpr std::uint8_t kBad = 0, kSingle = 1, kLead = 2;
constexpr std::uint8_t kPairBad = 0, kPairStill = 1, kPairMoves = 2;

}  // namespace

struct ByteConvert::Tables {
  // UTF-8: by code point (the BMP). Windows-31J: a single byte at its value, a pair at
  // lead << 8 | trail (every lead is 0x81 or more, so the two never meet).
  std::vector<Entry> entry[2];    // by ToProper's state; [1] only for ToProper
  std::vector<std::uint8_t> cls;  // ToProper's class of each character
  // Whether any character of a page (index >> 8) has an entry other than kSame: the pages
  // of kanji are passed over without touching their entries.
  std::uint8_t pageMoves[256] = {};
  bool fourByteFallback = false;  // UTF-8: a character beyond the BMP sends the line to UTF-16
  // Windows-31J: what each byte is, and which pairs decode (one bit each).
  std::uint8_t kind[256] = {};
  std::vector<std::uint8_t> pair;  // kPairBad, kPairStill or kPairMoves by lead << 8 | trail
  bool asciiStill = false;         // no byte below 0x80 moves
  // UTF-8 bytes that start a character whose entry is not kSame, as up to four ranges; the
  // vector path skips 32 bytes at a time that hold none of them. None: no skipping.
  int ranges = -1;
  std::uint8_t lo[4] = {}, hi[4] = {};
  bool katakanaShift = false;  // UTF-8 ToKatakana with no whitespace map: all in vector
};

namespace {

// Sets the ranges from the bytes that start a moving character. A range may take in bytes
// that start nothing that moves, but never a continuation byte, where skipping would stop
// inside a character.
void MakeRanges(const bool (&moves)[256], ByteConvert::Tables& t) {
  std::vector<std::pair<int, int>> r;
  for (int b = 0; b < 256; ++b) {
    if (!moves[b]) continue;
    if (!r.empty() && r.back().second == b - 1) {
      r.back().second = b;
    } else {
      r.push_back({b, b});
    }
  }
  auto isContinuation = [](int b) { return b >= 0x80 && b <= 0xBF; };
  while (r.size() > 4) {
    // Join the two neighbours with the smallest gap that holds no continuation byte.
    std::size_t best = r.size();
    int gap = 256;
    for (std::size_t k = 0; k + 1 < r.size(); ++k) {
      const int from = r[k].second + 1, to = r[k + 1].first - 1;
      if (from <= 0xBF && to >= 0x80) continue;
      if (to - from < gap) gap = to - from, best = k;
    }
    if (best == r.size()) return;
    r[best].second = r[best + 1].second;
    r.erase(r.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  for (const auto& [a, b] : r) {
    if (isContinuation(a) || isContinuation(b)) return;
  }
  t.ranges = static_cast<int>(r.size());
  for (std::size_t k = 0; k < r.size(); ++k) {
    t.lo[k] = static_cast<std::uint8_t>(r[k].first);
    t.hi[k] = static_cast<std::uint8_t>(r[k].second);
  }
}

// The bytes of the units in the run's encoding, or nothing when it cannot hold them.
bool EncodeUnits(TextEncoding encoding, std::u16string_view units, std::string& bytes) {
  bytes.resize(units.size() * codec::kMaxBytesPerUnit + 8);
  const std::ptrdiff_t n = codec::EncodeLine(encoding, units, bytes.data());
  if (n < 0) return false;
  bytes.resize(static_cast<std::size_t>(n));
  return true;
}

}  // namespace

ByteConvert::ByteConvert(const ConvSettings& s, std::int16_t tabWidth, TextEncoding encoding)
    : chars_(s.charConv),
      space_(s.spaceConv),
      expandTabs_(s.tabConv == TabConv::TabToSpace),
      tabWidth_(tabWidth) {
  utf8_ = encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf8Bom;
  if (!utf8_ && encoding != TextEncoding::Windows31J) return;
  if (chars_ == CharConv::TagDel) return;
  if (!s.affixText.empty() && s.affixPos != AffixPos::None) {
    std::u16string affix = expandTabs_ ? TabExpand(s.affixText, tabWidth) : s.affixText;
    std::string bytes;
    // An affix the encoding cannot hold fails every line: the UTF-16 path says so.
    if (!EncodeUnits(encoding, affix, bytes)) return;
    (s.affixPos == AffixPos::LineHead ? head_ : tail_) = std::move(bytes);
  }

  t_ = std::make_unique<Tables>();
  Tables& t = *t_;
  const bool proper = chars_ == CharConv::ToProper;
  const bool mapSpaces = space_ == SpaceConv::WideToNarrow || space_ == SpaceConv::NarrowToWide ||
                         space_ == SpaceConv::SpaceToTab;
  const bool marks = chars_ == CharConv::ToWide || chars_ == CharConv::ToHiragana;
  const int states = proper ? 2 : 1;
  for (int k = 0; k < states; ++k) t.entry[k].assign(0x10000, kSame);
  if (proper) t.cls.assign(0x10000, detail::kProperOther);
  t.fourByteFallback = proper || chars_ == CharConv::ToUpper || chars_ == CharConv::ToLower;
  const codec::Cp932Table* cp932 = utf8_ ? nullptr : &codec::Cp932();
  if (cp932) t.pair.assign(0x10000, kPairBad);

  std::u16string in, mapped;
  std::string bytes;
  bool moves[256] = {};
  // One character: what the character and whitespace stages make of it, in each state.
  auto fill = [&](unsigned index, char16_t unit, std::string_view own) {
    for (int k = 0; k < states; ++k) {
      Entry e;
      if (marks && (unit == 0xFF9E || unit == 0xFF9F)) {
        e = kFallback;  // may combine with the kana before it
      } else {
        // A letter before the unit puts ToProper inside a word.
        in.clear();
        if (k == 1) in += u'a';
        in += unit;
        if (IsMapping(chars_)) {
          CharConvertInto(in, chars_, mapped);
        } else {
          mapped = in;
        }
        if (k == 1) mapped.erase(0, 1);
        if (mapSpaces) SpaceMapInPlace(mapped, space_);
        e = EncodeUnits(encoding, mapped, bytes) ? MakeEntry(bytes, own) : kFallback;
        // A character that reads back as another's code (the duplicates of Windows-31J) is
        // written in its usual code only when its line changes: UTF-16 decides.
        if (e != kSame && mapped == std::u16string_view(&unit, 1)) e = kFallback;
      }
      t.entry[k][index] = e;
      if (e != kSame) {
        t.pageMoves[index >> 8] = 1;
        moves[static_cast<unsigned char>(own[0])] = true;
      }
    }
    if (proper) t.cls[index] = detail::ProperClasses().of[unit];
  };

  if (utf8_) {
    for (unsigned cp = 0; cp < 0x10000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const char16_t unit = static_cast<char16_t>(cp);
      std::string own;
      EncodeUnits(encoding, std::u16string_view(&unit, 1), own);
      fill(cp, unit, own);
    }
    if (t.fourByteFallback) {
      for (int b = 0xF0; b <= 0xF4; ++b) moves[b] = true;
    }
    if (!proper) MakeRanges(moves, t);
    t.katakanaShift = chars_ == CharConv::ToKatakana && !mapSpaces;
  } else {
    for (unsigned b = 0; b < 256; ++b) {
      t.kind[b] = cp932->kind[b] == codec::Cp932Table::kSingle ? kSingle
                  : cp932->kind[b] == codec::Cp932Table::kLead ? kLead
                                                               : kBad;
      if (t.kind[b] == kSingle) {
        const char own = static_cast<char>(b);
        fill(b, cp932->single[b], std::string_view(&own, 1));
      }
    }
    for (unsigned index = 0x8100; index < 0x10000; ++index) {
      const char16_t unit = cp932->pair[index];
      if (t.kind[index >> 8] != kLead || unit == 0) continue;
      const char own[2] = {static_cast<char>(index >> 8), static_cast<char>(index & 0xFF)};
      fill(index, unit, std::string_view(own, 2));
      const bool still = t.entry[0][index] == kSame && (!proper || t.entry[1][index] == kSame);
      t.pair[index] = still ? kPairStill : kPairMoves;
    }
  }
  t.asciiStill = true;
  for (unsigned b = 0; b < 0x80; ++b) {
    for (int k = 0; k < states; ++k) t.asciiStill = t.asciiStill && t.entry[k][b] == kSame;
  }
  active_ = true;
}

ByteConvert::~ByteConvert() = default;

void ByteConvert::UseVectorPaths(bool use) { vectorPaths = use; }

std::size_t ByteConvert::Room(std::size_t n) const {
  return 3 * n + head_.size() + tail_.size() + 64;
}

namespace {

// The character stage with the whitespace maps folded in, written at out (size bytes);
// changed tells whether any character moved. False: not covered.
template <bool kUtf8, bool kProper>
bool MapLine(const ByteConvert::Tables& t, std::string_view line, char* out, std::size_t& size,
             bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  int state = 0;
  const Entry* entries[2] = {t.entry[0].data(), kProper ? t.entry[1].data() : nullptr};
  bool moved = false;
  while (s < e) {
    if (!kProper && t.asciiStill && e - s >= 8) {
      // Eight ASCII bytes that nothing moves go as they are.
      std::uint64_t x;
      std::memcpy(&x, s, 8);
      if ((x & 0x8080808080808080u) == 0) {
        std::memcpy(o, &x, 8);
        s += 8;
        o += 8;
        continue;
      }
    }
    unsigned index, len;
    const unsigned b = *s;
    if constexpr (kUtf8) {
      if (b < 0x80) {
        index = b, len = 1;
      } else if (b < 0xE0) {
        index = (b & 0x1F) << 6 | (s[1] & 0x3Fu), len = 2;
      } else if (b < 0xF0) {
        index = (b & 0x0F) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu), len = 3;
      } else {
        if (t.fourByteFallback) return false;
        std::memcpy(o, s, 4);  // beyond the BMP nothing else moves
        s += 4;
        o += 4;
        continue;
      }
    } else {
      const std::uint8_t k = t.kind[b];
      if (k == kLead && e - s >= 2) {
        index = b << 8 | s[1], len = 2;
        const std::uint8_t c = t.pair[index];
        if (c == kPairStill && !kProper) {
          std::memcpy(o, s, 2);
          s += 2;
          o += 2;
          continue;
        }
        if (c == kPairBad) return false;
      } else if (k == kSingle) {
        index = b, len = 1;
      } else {
        return false;  // a byte that does not decode, or a lead byte at the end
      }
    }
    if constexpr (!kProper) {
      if (!t.pageMoves[index >> 8]) {
        std::memcpy(o, s, 4);
        s += len;
        o += len;
        continue;
      }
    }
    const Entry en = entries[kProper ? state : 0][index];
    if constexpr (kProper) state = detail::ProperNext(state, t.cls[index]);
    if (en & kSame) {
      std::memcpy(o, s, 4);
      s += len;
      o += len;
      continue;
    }
    if (en & kFallback) return false;
    std::memcpy(o, &en, sizeof en);  // little-endian: the bytes come first
    o += EntryLength(en);
    s += len;
    moved = true;
  }
  size = static_cast<std::size_t>(o - out);
  changed = moved;
  return true;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i Load(const unsigned char* s) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}

// Lane j of the result: d[j - k] for k of 1 or 2, the lanes below k from the block before.
template <int k>
__attribute__((target("avx2"))) inline __m256i Later(__m256i d, __m256i before) {
  return _mm256_alignr_epi8(d, _mm256_permute2x128_si256(before, d, 0x21), 16 - k);
}

__attribute__((target("avx2"))) inline __m256i Between(__m256i v, std::uint8_t lo,
                                                       std::uint8_t hi) {
  const __m256i x = _mm256_sub_epi8(v, _mm256_set1_epi8(static_cast<char>(lo)));
  const __m256i span = _mm256_set1_epi8(static_cast<char>(hi - lo));
  return _mm256_cmpeq_epi8(_mm256_max_epu8(x, span), span);
}

// UTF-8 ToKatakana, 32 bytes at a time with no branch on the text: at each E3 that starts
// ぁ..ゖ or ゝゞ, the code point moves up by 0x60, which is +1 or +2 on the second byte and
// +0x20 or -0x20 on the third. The deltas are worked out at the lead byte and carried to
// the bytes after it, across the block edge too. Spaces map with it when asked.
__attribute__((target("avx2"))) bool KatakanaUtf8(std::string_view line, char* out,
                                                  std::size_t& size, bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const std::size_t n = line.size();
  __m256i d1Before = _mm256_setzero_si256(), d2Before = _mm256_setzero_si256();
  unsigned moved = 0;
  for (std::size_t i = 0; i < n; i += 32) {
    const __m256i v0 = Load(s + i), v1 = Load(s + i + 1), v2 = Load(s + i + 2);
    const __m256i lead = _mm256_cmpeq_epi8(v0, _mm256_set1_epi8(static_cast<char>(0xE3)));
    const __m256i row81 =
        _mm256_and_si256(lead, _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(static_cast<char>(0x81))));
    const __m256i row82 =
        _mm256_and_si256(lead, _mm256_cmpeq_epi8(v1, _mm256_set1_epi8(static_cast<char>(0x82))));
    // ぁ..た (E3 81 81..9F) and だ..ゖ, ゝゞ (E3 82 80..96, 9D, 9E): the third byte +0x20;
    // だ..み (E3 81 A0..BF): the second byte +2 and the third -0x20.
    const __m256i up = _mm256_or_si256(
        _mm256_and_si256(row81, Between(v2, 0x81, 0x9F)),
        _mm256_and_si256(row82, _mm256_or_si256(Between(v2, 0x80, 0x96), Between(v2, 0x9D, 0x9E))));
    const __m256i down = _mm256_and_si256(row81, Between(v2, 0xA0, 0xBF));
    const __m256i d1 = _mm256_or_si256(_mm256_and_si256(up, _mm256_set1_epi8(1)),
                                       _mm256_and_si256(down, _mm256_set1_epi8(2)));
    const __m256i d2 =
        _mm256_or_si256(_mm256_and_si256(up, _mm256_set1_epi8(0x20)),
                        _mm256_and_si256(down, _mm256_set1_epi8(static_cast<char>(0xE0))));
    const __m256i r =
        _mm256_add_epi8(v0, _mm256_add_epi8(Later<1>(d1, d1Before), Later<2>(d2, d2Before)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
    unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(up, down)));
    if (n - i < 32) m &= (1u << (n - i)) - 1;
    moved |= m;
    d1Before = d1;
    d2Before = d2;
  }
  changed = moved != 0;
  size = n;
  return true;
}

// The other UTF-8 conversions: 32 bytes at a time are copied while none of them starts a
// character that moves; such a character is looked up alone.
__attribute__((target("avx2"))) bool MapUtf8Avx2(const ByteConvert::Tables& t,
                                                 std::string_view line, char* out,
                                                 std::size_t& size, bool& changed) {
  auto s = reinterpret_cast<const unsigned char*>(line.data());
  const auto e = s + line.size();
  char* o = out;
  changed = false;
  const Entry* entries = t.entry[0].data();
  while (s < e) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    __m256i any = _mm256_setzero_si256();
    for (int k = 0; k < t.ranges; ++k) any = _mm256_or_si256(any, Between(v, t.lo[k], t.hi[k]));
    auto m = static_cast<unsigned>(_mm256_movemask_epi8(any));
    if (e - s < 32) m &= (1u << (e - s)) - 1;
    if (m == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
      const std::size_t step = std::min<std::size_t>(32, static_cast<std::size_t>(e - s));
      s += step;
      o += step;
      // The rest of a character cut by the block edge is its own.
      while (s < e && (*s & 0xC0) == 0x80) *o++ = static_cast<char>(*s++);
      continue;
    }
    const auto skip = static_cast<unsigned>(__builtin_ctz(m));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
    s += skip;
    o += skip;
    const unsigned b = *s;
    unsigned index, len;
    if (b < 0x80) {
      index = b, len = 1;
    } else if (b < 0xE0) {
      index = (b & 0x1F) << 6 | (s[1] & 0x3Fu), len = 2;
    } else if (b < 0xF0) {
      index = (b & 0x0F) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu), len = 3;
    } else {
      if (t.fourByteFallback) return false;
      index = 0, len = 4;  // page 0's first entry never moves a four-byte character
    }
    const Entry en = len == 4 ? kSame : entries[index];
    if (en & kSame) {
      std::memcpy(o, s, 4);
      o += len;
    } else {
      if (en & kFallback) return false;
      std::memcpy(o, &en, sizeof en);
      o += EntryLength(en);
      changed = true;
    }
    s += len;
  }
  size = static_cast<std::size_t>(o - out);
  return true;
}
#endif

}  // namespace

ByteConvert::Result ByteConvert::Convert(std::string_view line, char* out,
                                         std::string& scratch) const {
  if (!active_) return {Result::NotCovered};
  const Tables& t = *t_;
  char* const body = out + head_.size();
  std::size_t size = 0;
  bool changed = false;
  bool ok;
  const bool vector = vectorPaths.load(std::memory_order_relaxed) && HasAvx2();
  if (utf8_) {
    if (chars_ == CharConv::ToProper) {
      ok = MapLine<true, true>(t, line, body, size, changed);
#if defined(__x86_64__)
    } else if (vector && t.katakanaShift) {
      ok = KatakanaUtf8(line, body, size, changed);
    } else if (vector && t.ranges >= 0) {
      ok = MapUtf8Avx2(t, line, body, size, changed);
#endif
    } else {
      ok = MapLine<true, false>(t, line, body, size, changed);
    }
  } else {
    ok = chars_ == CharConv::ToProper ? MapLine<false, true>(t, line, body, size, changed)
                                      : MapLine<false, false>(t, line, body, size, changed);
  }
  if (!ok) return {Result::NotCovered};
  return Finish(body, size, changed, line, scratch);
}

ByteConvert::Result ByteConvert::Finish(const char* b, std::size_t size, bool changed,
                                        std::string_view line, std::string& scratch) const {
  const char* e = b + size;
  const bool left = space_ == SpaceConv::TrimLeft || space_ == SpaceConv::TrimBoth ||
                    space_ == SpaceConv::BlankLineDel;
  const bool right = space_ == SpaceConv::TrimRight || space_ == SpaceConv::TrimBoth ||
                     space_ == SpaceConv::BlankLineDel;
  // A byte 0x20 is a space in both encodings (no trail byte is that low).
  if (left) {
    while (b < e && *b == ' ') ++b;
  }
  if (right) {
    while (e > b && e[-1] == ' ') --e;
  }
  if (space_ == SpaceConv::BlankLineDel && b == e) return {Result::Dropped};
  auto n = static_cast<std::size_t>(e - b);
  if (!head_.empty() || !tail_.empty()) {
    char* at = const_cast<char*>(b);  // in out, after room for the head
    std::memcpy(at - head_.size(), head_.data(), head_.size());
    std::memcpy(at + n, tail_.data(), tail_.size());
    b = at - head_.size();
    n += head_.size() + tail_.size();
    changed = true;
  }
  if (expandTabs_ && std::memchr(b, '\t', n) != nullptr) {
    // A tab byte is a tab in both encodings; every one becomes tabWidth_ spaces.
    scratch.clear();
    for (const char* p = b; p < b + n;) {
      const char* tab =
          static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(b + n - p)));
      if (tab == nullptr) tab = b + n;
      scratch.append(p, static_cast<std::size_t>(tab - p));
      if (tab == b + n) break;
      scratch.append(static_cast<std::size_t>(tabWidth_), ' ');
      p = tab + 1;
    }
    return {Result::Bytes, scratch.data(), scratch.size()};
  }
  if (!changed && n == line.size()) return {Result::Unchanged, b, n};
  return {Result::Bytes, b, n};
}

}  // namespace quindarel
