#include "engine/char_convert.h"

#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/char_tables.h"

namespace quindarel {

namespace {

using detail::UnitMap;

// The output buffer: the input's length and a little slack, so that the common path checks
// the room once per eight units. When the room runs short the loop checks unit by unit and
// grows out, once, to the worst case of what is left, only if the result truly does not
// fit. A reused out whose capacity is enough is never reallocated.
class Sink {
 public:
  Sink(std::u16string& out, std::size_t n) : out_(out) {
    const std::size_t want = n + 24;
    const std::size_t size = out_.capacity() >= n ? std::min(want, out_.capacity()) : want;
    out_.resize(size);
    Rebase(0);
  }
  std::size_t Room() const { return static_cast<std::size_t>(end_ - p); }
  const char16_t* End() const { return end_; }
  // Room for k units now, with rest input units still to come after them.
  void Need(std::size_t k, std::size_t rest) {
    if (Room() < k) {
      const auto j = static_cast<std::size_t>(p - out_.data());
      out_.resize(j + k + 2 * rest + 2);
      Rebase(j);
    }
  }
  void Put(char16_t c) { *p++ = c; }
  void PutCodePoint(UChar32 cp, std::size_t rest) {
    if (cp <= 0xFFFF) {
      Need(1, rest);
      *p++ = static_cast<char16_t>(cp);
    } else {
      Need(2, rest);
      *p++ = U16_LEAD(cp);
      *p++ = U16_TRAIL(cp);
    }
  }
  void Finish() { out_.resize(static_cast<std::size_t>(p - out_.data())); }

  char16_t* p;

 private:
  void Rebase(std::size_t j) {
    p = out_.data() + j;
    end_ = out_.data() + out_.size();
  }
  std::u16string& out_;
  char16_t* end_;
};

// Eight units at a time for the common ranges: each conversion knows a set of units whose
// mapping is plain arithmetic (ASCII, kana, kanji, full-width forms); a block made only of
// such units is converted with a few vector operations, any other block by the table.
#if defined(__SSE2__)
using Vec = __m128i;
inline Vec Splat(std::uint16_t x) { return _mm_set1_epi16(static_cast<short>(x)); }
// Lanes holding a unit in [lo, hi].
inline Vec InRange(Vec v, std::uint16_t lo, std::uint16_t hi) {
  return _mm_cmpeq_epi16(_mm_subs_epu16(_mm_sub_epi16(v, Splat(lo)), Splat(hi - lo)),
                         _mm_setzero_si128());
}
inline Vec Or(Vec a, Vec b) { return _mm_or_si128(a, b); }
// Adds d (modulo 2^16) to the lanes of mask.
inline Vec AddWhere(Vec v, Vec mask, std::uint16_t d) {
  return _mm_add_epi16(v, _mm_and_si128(mask, Splat(d)));
}
// One bit per lane, lane 0 lowest.
inline unsigned LaneBits(Vec m) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(m, _mm_setzero_si128())));
}
// The lanes whose bit is set in bits (low 8 bits).
inline Vec LaneMask(unsigned bits) {
  const Vec lanes = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm_cmpeq_epi16(_mm_and_si128(Splat(static_cast<std::uint16_t>(bits)), lanes), lanes);
}
inline bool All(Vec m) { return _mm_movemask_epi8(m) == 0xFFFF; }
inline bool None(Vec m) { return _mm_movemask_epi8(m) == 0; }
inline Vec Load(const char16_t* s) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(s)); }
inline void Store(char16_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }

// ASCII, CJK punctuation, kana, kanji and the full-width forms: no case there except the
// Latin letters a..z and ａ..ｚ.
inline bool CaseBlock(const char16_t* s, char16_t* p, bool upper) {
  const Vec v = Load(s);
  if (!All(Or(Or(InRange(v, 0, 0x7F), InRange(v, 0x3000, 0x9FFF)), InRange(v, 0xFF00, 0xFFEF))))
    return false;
  const Vec letters = upper ? Or(InRange(v, u'a', u'z'), InRange(v, u'ａ', u'ｚ'))
                            : Or(InRange(v, u'A', u'Z'), InRange(v, u'Ａ', u'Ｚ'));
  Store(p, AddWhere(v, letters, upper ? 0xFFE0 : 0x0020));
  return true;
}
#endif

template <class Conv>
bool TailBlock(Conv& conv, const char16_t* s, std::size_t rest, Sink& sink, char16_t*& p);

// The loop every mapping conversion shares: eight units at a time through conv.Block, the
// conversion's vector path, when it takes them; else through the table, one load and one
// store per unit with no branch on the text. conv.Entry(c) gives a unit's table entry; an
// entry marked special goes to conv.Slow(s, i, n, sink), which returns the position after
// what it consumed.
template <class Conv>
void MapText(std::u16string_view text, std::u16string& out, Conv& conv) {
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  Sink sink(out, n);
  std::size_t i = 0;
  char16_t* p = sink.p;
  while (i < n) {
    // A block's table path writes at most two units per unit, and a pair may run one unit
    // past the block: 18 units of room cover it.
    if (n - i >= 8 && sink.End() - p >= 18) {
      if (conv.Block(s + i, p)) {
        i += 8;
        p += 8;
        continue;
      }
      // Both units of an entry go in one store; the second is overwritten next when there
      // is none.
      if constexpr (requires { conv.TableBlock(s, i, p); }) {
        conv.TableBlock(s, i, p);
        i += 8;
        continue;
      } else if constexpr (Conv::kNoSpecials) {
        for (int k = 0; k < 8; ++k) {
          const std::uint32_t e = conv.Entry(s[i + k]);
          std::memcpy(p, &e, sizeof e);
          p += 1 + (e > 0xFFFFu);
        }
        i += 8;
        continue;
      } else if constexpr (Conv::kStateless) {
        // All eight entries first; without a special one among them the block is written
        // with no further branch.
        std::uint32_t e[8];
        unsigned special = 0;
        for (int k = 0; k < 8; ++k) {
          e[k] = conv.Entry(s[i + k]);
          special |= (e[k] >> 16) == detail::kSpecial;
        }
        if (!special) {
          for (int k = 0; k < 8; ++k) {
            std::memcpy(p, &e[k], sizeof e[k]);
            p += 1 + (e[k] > 0xFFFFu);
          }
          i += 8;
          continue;
        }
      }
      for (const std::size_t blockEnd = i + 8; i < blockEnd;) {
        const std::uint32_t e = conv.Entry(s[i]);
        const auto hi = static_cast<char16_t>(e >> 16);
        if (hi == detail::kSpecial) [[unlikely]] {
          sink.p = p;
          i = conv.Slow(s, i, n, sink);
          p = sink.p;
          continue;
        }
        p[0] = static_cast<char16_t>(e);
        p[1] = hi;
        p += 1 + (hi != 0);
        ++i;
      }
    } else if (n - i < 8 && TailBlock(conv, s + i, n - i, sink, p)) {
      i = n;
    } else {
      // The room runs short, or a tail the eight-unit path cannot take: exact checks, one
      // unit at a time.
      sink.p = p;
      const std::uint32_t e = conv.Entry(s[i]);
      const auto hi = static_cast<char16_t>(e >> 16);
      if (hi == detail::kSpecial) {
        i = conv.Slow(s, i, n, sink);
      } else {
        sink.Need(hi ? 2 : 1, n - i - 1);
        sink.Put(static_cast<char16_t>(e));
        if (hi) sink.Put(hi);
        ++i;
      }
      p = sink.p;
    }
  }
  sink.p = p;
  sink.Finish();
}

// The last units of a text (fewer than eight, as most lines end) through the eight-unit
// path, padded with letters every conversion takes there; only their own part is kept.
template <class Conv>
bool TailBlock(Conv& conv, const char16_t* s, std::size_t rest, Sink& sink, char16_t*& p) {
  char16_t in[8] = {u'a', u'a', u'a', u'a', u'a', u'a', u'a', u'a'};
  char16_t converted[8];
  std::char_traits<char16_t>::copy(in, s, rest);
  if (!conv.Block(in, converted)) return false;
  sink.p = p;
  sink.Need(rest, 0);
  std::char_traits<char16_t>::copy(sink.p, converted, rest);
  p = sink.p + rest;
  return true;
}

// The code point at s[i] and its length; a lone surrogate stands for itself.
UChar32 CodePointAt(const char16_t* s, std::size_t i, std::size_t n, std::size_t& len) {
  if (U16_IS_LEAD(s[i]) && i + 1 < n && U16_IS_TRAIL(s[i + 1])) {
    len = 2;
    return U16_GET_SUPPLEMENTARY(s[i], s[i + 1]);
  }
  len = 1;
  return s[i];
}

// Upper and lower case: the BMP from the table, surrogate pairs by their code point.
struct CaseConv {
  static constexpr bool kNoSpecials = false;
  static constexpr bool kStateless = true;
  const UnitMap& map;
  char32_t (*f)(char32_t);
  bool upper;
  std::uint32_t Entry(char16_t c) const { return map.Entry(c); }
  bool Block(const char16_t* s, char16_t* p) const {
#if defined(__SSE2__)
    return CaseBlock(s, p, upper);
#else
    (void)s, (void)p;
    return false;
#endif
  }
  std::size_t Slow(const char16_t* s, std::size_t i, std::size_t n, Sink& sink) const {
    std::size_t len;
    const UChar32 cp = CodePointAt(s, i, n, len);
    sink.PutCodePoint(len == 2 ? static_cast<UChar32>(f(static_cast<char32_t>(cp))) : cp,
                      n - i - len);
    return i + len;
  }
};

// Capitalised words: title case for a word's first letter, lower case for the rest; the
// state picks the table.
struct ProperConv {
  static constexpr bool kNoSpecials = false;
  static constexpr bool kStateless = false;  // Entry moves the word state on
  const UnitMap* maps[2] = {&detail::TitleMap(), &detail::LowerMap()};
  const detail::ProperClassMap& cls = detail::ProperClasses();
  int state = 0;  // 1 once the current word's first letter has been seen
  // A block of ASCII, Japanese punctuation, kana, kanji and full-width forms: word breaks
  // (blank, CR, LF, tab, U+3000) and letters give one bit per lane, a few integer operations
  // turn them into the word starts, and only the Latin letters (plain and full-width)
  // change. No branch depends on the text.
  bool Block(const char16_t* s, char16_t* p) {
#if defined(__SSE2__)
    const Vec v = Load(s);
    const Vec sep = Or(Or(InRange(v, 0x09, 0x0D), _mm_cmpeq_epi16(v, Splat(0x20))),
                       _mm_cmpeq_epi16(v, Splat(0x3000)));
    if (!All(Or(Or(Or(sep, InRange(v, 0x21, 0x7E)), InRange(v, 0x3001, 0x30FF)),
                Or(InRange(v, 0x4E00, 0x9FFF), InRange(v, 0xFF01, 0xFF9F)))))
      return false;
    const unsigned seps = LaneBits(sep);
    unsigned letters = 0;
    for (unsigned k = 0; k < 8; ++k) letters |= static_cast<unsigned>(cls.of[s[k]] >> 1) << k;
    // A word starts at the first letter after a break (or at the block's start while no
    // word is open): from each lane after a break, the borrow of the subtraction runs up to
    // the first break or letter, and only letters reached so begin words.
    const unsigned events = seps | letters;
    const unsigned marks = seps << 1 | static_cast<unsigned>(state ^ 1);
    const unsigned startBits = events & ~(events - marks) & letters & 0xFFu;
    // The state after the block is that of the last break or letter, or stays.
    const unsigned top = 31u - static_cast<unsigned>(__builtin_clz(events << 1 | 1u));
    state = static_cast<int>(((letters << 1 | static_cast<unsigned>(state)) >> top) & 1u);
    const Vec starts = LaneMask(startBits);
    // Word starts take title case (upper case for these letters), the rest lower case.
    const Vec toUpper = _mm_and_si128(starts, Or(InRange(v, u'a', u'z'), InRange(v, u'ａ', u'ｚ')));
    const Vec toLower =
        _mm_andnot_si128(starts, Or(InRange(v, u'A', u'Z'), InRange(v, u'Ａ', u'Ｚ')));
    Store(p, AddWhere(AddWhere(v, toUpper, 0xFFE0), toLower, 0x0020));
    return true;
#else
    (void)s, (void)p;
    return false;
#endif
  }
  std::uint32_t Entry(char16_t c) {
    const std::uint32_t e = maps[state]->Entry(c);
    state = detail::ProperNext(state, cls.of[c]);
    return e;
  }
  std::size_t Slow(const char16_t* s, std::size_t i, std::size_t n, Sink& sink) {
    std::size_t len;
    UChar32 cp = CodePointAt(s, i, n, len);
    if (len == 2) {
      const auto k = detail::ProperClassOf(static_cast<char32_t>(cp));
      if (k == detail::kProperLetter) {
        const auto c = static_cast<char32_t>(cp);
        cp = static_cast<UChar32>(state ? detail::LowerBeyondBmp(c) : detail::TitleBeyondBmp(c));
      }
      state = detail::ProperNext(state, k);
    }
    sink.PutCodePoint(cp, n - i - len);
    return i + len;
  }
};

// A conversion whose table holds every unit's result: no unit needs a closer look, and the
// one-unit path only ever copies.
struct TableOnlyConv {
  static constexpr bool kNoSpecials = true;
  static constexpr bool kStateless = true;
  std::size_t Slow(const char16_t* s, std::size_t i, std::size_t n, Sink& sink) const {
    sink.PutCodePoint(s[i], n - i - 1);
    return i + 1;
  }
};

// ToNarrow: full-width ASCII, the ideographic space and 、。「」 by arithmetic; katakana and
// the kana marks by the table.
struct NarrowConv : TableOnlyConv {
  const detail::FlatUnitMap& map = detail::NarrowMap();
  std::uint32_t Entry(char16_t c) const { return map.Entry(c); }
  bool Block(const char16_t* s, char16_t* p) const {
#if defined(__SSE2__)
    const Vec v = Load(s);
    if (!None(InRange(v, 0x3099, 0x30FF))) return false;        // kana and their marks
    Vec r = AddWhere(v, InRange(v, 0xFF01, 0xFF5E), 0x0120);    // - 0xFEE0
    r = AddWhere(r, InRange(v, 0x3000, 0x3000), 0xD020);        // 　 → space
    r = AddWhere(r, InRange(v, 0x3001, 0x3001), 0xCF63);        // 、 → ､
    r = AddWhere(r, InRange(v, 0x3002, 0x3002), 0xCF5F);        // 。 → ｡
    Store(p, AddWhere(r, InRange(v, 0x300C, 0x300D), 0xCF56));  // 「」 → ｢｣
    return true;
#else
    (void)s, (void)p;
    return false;
#endif
  }
};

// ToKatakana: ぁ..ゖ and ゝゞ lie 0x60 below their katakana; nothing else changes.
struct KatakanaConv : TableOnlyConv {
  const UnitMap& map = detail::KatakanaMap();
  std::uint32_t Entry(char16_t c) const { return map.Entry(c); }
  bool Block(const char16_t* s, char16_t* p) const {
#if defined(__SSE2__)
    const Vec v = Load(s);
    Store(p, AddWhere(v, Or(InRange(v, 0x3041, 0x3096), InRange(v, 0x309D, 0x309E)), 0x60));
    return true;
#else
    (void)s, (void)p;
    return false;
#endif
  }
};

// ToWide and ToHiragana: a half-width mark combines with the half-width kana just before
// it, whose converted form is then the last unit written; otherwise it stands alone.
struct KanaMarkConv {
  static constexpr bool kNoSpecials = false;
  static constexpr bool kStateless = true;
  const UnitMap& map;
  bool hiragana;
  std::uint32_t Entry(char16_t c) const { return map.Entry(c); }
  // Blocks without half-width kana: ASCII to full width, or katakana to hiragana.
  bool Block(const char16_t* s, char16_t* p) const {
#if defined(__SSE2__)
    const Vec v = Load(s);
    if (!None(InRange(v, 0xFF61, 0xFF9F))) return false;
    if (hiragana) {
      Store(p, AddWhere(v, Or(InRange(v, 0x30A1, 0x30F4), InRange(v, 0x30FD, 0x30FE)), 0xFFA0));
    } else {
      const Vec wide = AddWhere(v, InRange(v, 0x21, 0x7E), 0xFEE0);
      Store(p, AddWhere(wide, InRange(v, 0x20, 0x20), 0x2FE0));  // 0x20 → 0x3000
    }
    return true;
#else
    (void)s, (void)p;
    return false;
#endif
  }
  // The table path of a block, which here always holds half-width kana: a mark that
  // combines with the unit before it replaces that unit's output, with no branch on the
  // text. Every unit of these tables becomes one unit.
  void TableBlock(const char16_t* s, std::size_t i, char16_t*& p) const {
    const auto& compose = ComposeTable(hiragana);
    for (std::size_t at = i; at < i + 8; ++at) {
      const char16_t c = s[at];
      const char16_t prev = at > 0 ? s[at - 1] : 0;
      const unsigned mark = static_cast<unsigned>(c) - 0xFF9Eu;  // < 2 for ﾞ ﾟ
      const unsigned kana = static_cast<unsigned>(prev) - 0xFF61u;
      const char16_t w = compose[mark < 2 && kana < 0x3F ? 1 + kana * 2 + mark : 0];
      const char16_t alone =
          mark < 2 ? (mark ? u'゜' : u'゛') : static_cast<char16_t>(map.Entry(c));
      char16_t* q = p - (w != 0);
      *q = w ? w : alone;
      p = q + 1;
    }
  }
  // Entry 1 + 2 * (kana - U+FF61) + (mark - U+FF9E): the composed form, or 0; entry 0 is 0.
  static const std::array<char16_t, 1 + 0x3F * 2>& ComposeTable(bool hiragana) {
    static const auto tables = [] {
      std::array<std::array<char16_t, 1 + 0x3F * 2>, 2> t{};
      for (unsigned k = 0; k < 0x3F; ++k) {
        for (unsigned m = 0; m < 2; ++m) {
          const char16_t w = detail::ComposeHalfWidth(static_cast<char16_t>(0xFF61 + k),
                                                      static_cast<char16_t>(0xFF9E + m));
          t[0][1 + k * 2 + m] = w;
          t[1][1 + k * 2 + m] = detail::KatakanaToHiragana(w);
        }
      }
      return t;
    }();
    return tables[hiragana ? 1 : 0];
  }
  std::size_t Slow(const char16_t* s, std::size_t i, std::size_t n, Sink& sink) const {
    if (i > 0) {
      if (char16_t w = detail::ComposeHalfWidth(s[i - 1], s[i])) {
        sink.p[-1] = hiragana ? detail::KatakanaToHiragana(w) : w;
        return i + 1;
      }
    }
    sink.PutCodePoint(detail::HalfWidthKanaToWide(s[i]), n - i - 1);
    return i + 1;
  }
};

// Whether text lies in out's buffer, which writing to out may move or overwrite.
bool Overlaps(std::u16string_view text, const std::u16string& out) {
  const std::less<const char16_t*> before;
  return !text.empty() && !before(text.data(), out.data()) &&
         before(text.data(), out.data() + out.capacity());
}

template <class Conv>
void Run(std::u16string_view text, std::u16string& out, Conv conv) {
  MapText(text, out, conv);
}

}  // namespace

void CharConvertInto(std::u16string_view text, CharConv kind, std::u16string& out) {
  if (Overlaps(text, out)) {
    // out is rewritten while text is read: convert a copy.
    const std::u16string copy(text);
    CharConvertInto(copy, kind, out);
    return;
  }
  switch (kind) {
    case CharConv::ToUpper:
      return Run(text, out, CaseConv{detail::UpperMap(), detail::UpperBeyondBmp, true});
    case CharConv::ToLower:
      return Run(text, out, CaseConv{detail::LowerMap(), detail::LowerBeyondBmp, false});
    case CharConv::ToProper:
      return Run(text, out, ProperConv{});
    case CharConv::ToWide:
      return Run(text, out, KanaMarkConv{detail::WideMap(), false});
    case CharConv::ToNarrow:
      return Run(text, out, NarrowConv{});
    case CharConv::ToKatakana:
      return Run(text, out, KatakanaConv{});
    case CharConv::ToHiragana:
      return Run(text, out, KanaMarkConv{detail::HiraganaMap(), true});
    case CharConv::TagDel: {
      // Each call is a text of its own: the tag state starts outside.
      out.clear();
      bool inside = false;
      HtmlTagDelInto(text, inside, out);
      return;
    }
    case CharConv::AsIs:
      break;
  }
  out.assign(text);
}

std::u16string CharConvert(std::u16string_view text, CharConv kind) {
  std::u16string out;
  CharConvertInto(text, kind, out);
  return out;
}

void HtmlTagDelInto(std::u16string_view text, bool& inside, std::u16string& out) {
  if (Overlaps(text, out)) {
    const std::u16string copy(text);
    HtmlTagDelInto(copy, inside, out);
    return;
  }
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  while (p < end) {
    if (inside) {
      // A second "<" inside a tag changes nothing; the first ">" ends it.
      const char16_t* close = detail::Find(p, end, u'>');
      if (close == end) return;
      inside = false;
      p = close + 1;
    } else {
      const char16_t* open = detail::Find(p, end, u'<');
      out.append(p, static_cast<std::size_t>(open - p));
      if (open == end) return;
      inside = true;
      p = open + 1;
    }
  }
}

std::u16string HtmlTagDel(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  bool inside = false;
  HtmlTagDelInto(text, inside, out);
  return out;
}

namespace {

bool IsAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool IsHalfKana(char16_t c) { return c >= 0xFF61 && c <= 0xFF9F; }

// Which class a half-width unit belongs to, and the class of a full-width unit by what
// ToNarrow makes of it.
bool InWideClass(char16_t c, ClassWidth kind) {
  switch (kind) {
    case ClassWidth::WideKana:
      return IsHalfKana(c);
    case ClassWidth::WideAlnum:
      return IsAlnum(c);
    case ClassWidth::WideSymbol:
      return c >= 0x21 && c <= 0x7E && !IsAlnum(c);
    case ClassWidth::WideSpace:
      return c == u' ';
    default:
      return false;
  }
}

bool InNarrowClass(std::uint32_t narrowed, char16_t c, ClassWidth kind) {
  if (narrowed == c) return false;  // no half-width form
  const auto first = static_cast<char16_t>(narrowed);
  const auto second = static_cast<char16_t>(narrowed >> 16);
  switch (kind) {
    case ClassWidth::NarrowKana:
      return IsHalfKana(first) && (second == 0 || IsHalfKana(second));
    case ClassWidth::NarrowAlnum:
      return second == 0 && IsAlnum(first);
    case ClassWidth::NarrowSymbol:
      return second == 0 && first >= 0x21 && first <= 0x7E && !IsAlnum(first);
    case ClassWidth::NarrowSpace:
      return c == 0x3000;
    default:
      return false;
  }
}

bool IsWideKind(ClassWidth kind) {
  return kind == ClassWidth::WideKana || kind == ClassWidth::WideAlnum ||
         kind == ClassWidth::WideSymbol || kind == ClassWidth::WideSpace;
}

}  // namespace

void ClassWidthInto(std::u16string_view text, ClassWidth kind, std::u16string& out) {
  out.clear();
  out.reserve(text.size() * 2);
  const std::size_t n = text.size();
  if (IsWideKind(kind)) {
    const UnitMap& wide = detail::WideMap();
    for (std::size_t i = 0; i < n; ++i) {
      const char16_t c = text[i];
      if (!InWideClass(c, kind)) {
        out.push_back(c);
      } else if (IsHalfKana(c)) {
        // A mark right after a kana that takes it joins it, as under ToWide.
        const char16_t joined = i + 1 < n ? detail::ComposeHalfWidth(c, text[i + 1]) : 0;
        if (joined != 0) {
          out.push_back(joined);
          ++i;
        } else {
          out.push_back(detail::HalfWidthKanaToWide(c));
        }
      } else {
        out.push_back(static_cast<char16_t>(wide.Entry(c)));
      }
    }
    return;
  }
  const detail::FlatUnitMap& narrow = detail::NarrowMap();
  for (const char16_t c : text) {
    const std::uint32_t e = narrow.Entry(c);
    if (!InNarrowClass(e, c, kind)) {
      out.push_back(c);
      continue;
    }
    out.push_back(static_cast<char16_t>(e));
    if (e >> 16) out.push_back(static_cast<char16_t>(e >> 16));
  }
}

std::u16string ClassWidthConvert(std::u16string_view text, ClassWidth kind) {
  std::u16string out;
  ClassWidthInto(text, kind, out);
  return out;
}

void CharStepInto(std::u16string_view text, const CharStep& step, std::u16string& out) {
  if (const auto* kind = std::get_if<ClassWidth>(&step)) return ClassWidthInto(text, *kind, out);
  const CharConv conv = std::get<CharConv>(step);
  if (IsMapping(conv)) return CharConvertInto(text, conv, out);
  out.assign(text);
}

}  // namespace quindarel
