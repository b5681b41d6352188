#include "engine/char_convert.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "engine/char_tables.h"

namespace quindarel {

namespace {

using detail::UnitMap;

// Writes into out, which is sized up front so that the common path can store one unit per
// remaining input unit without any check. Only the slow path (a unit that becomes two, a
// surrogate pair) checks and, at most once, grows out to the worst case of what is left.
class Sink {
 public:
  Sink(std::u16string& out, std::size_t n) : out_(out) {
    out_.resize(n);
    p = out_.data();
  }
  // Room for k units now, with rest input units still to come after them.
  void Room(std::size_t k, std::size_t rest) {
    const auto j = static_cast<std::size_t>(p - out_.data());
    if (out_.size() - j < k + rest) {
      out_.resize(j + k + 2 * rest);
      p = out_.data() + j;
    }
  }
  void Put(char16_t c) { *p++ = c; }
  void PutCodePoint(UChar32 cp, std::size_t rest) {
    if (cp <= 0xFFFF) {
      *p++ = static_cast<char16_t>(cp);
    } else {
      Room(2, rest);
      *p++ = U16_LEAD(cp);
      *p++ = U16_TRAIL(cp);
    }
  }
  void Finish() { out_.resize(static_cast<std::size_t>(p - out_.data())); }

  char16_t* p;

 private:
  std::u16string& out_;
};

// The loop every mapping conversion shares: one table load per unit; a 0 entry hands the
// unit to slow(s, i, n, sink), which returns the position after what it consumed.
template <class Slow>
void MapText(std::u16string_view text, const UnitMap& map, std::u16string& out, Slow slow) {
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  Sink sink(out, n);
  std::size_t i = 0;
  while (i < n) {
    const char16_t m = map.to[s[i]];
    if (m != 0) [[likely]] {
      sink.Put(m);
      ++i;
    } else {
      i = slow(s, i, n, sink);
    }
  }
  sink.Finish();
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

void CaseInto(std::u16string_view text, const UnitMap& map, UChar32 (*f)(UChar32),
              std::u16string& out) {
  MapText(text, map, out, [f](const char16_t* s, std::size_t i, std::size_t n, Sink& sink) {
    std::size_t len;
    const UChar32 cp = CodePointAt(s, i, n, len);
    if (len == 1 && U16_IS_SURROGATE(cp)) {
      sink.Put(s[i]);
    } else if (len == 2) {
      sink.Room(2, n - i - 2);
      sink.PutCodePoint(f(cp), n - i - 2);
    } else {
      sink.PutCodePoint(cp == 0 ? 0 : f(cp), n - i - 1);
    }
    return i + len;
  });
}

void ProperInto(std::u16string_view text, std::u16string& out) {
  const auto& cls = detail::ProperClasses();
  const UnitMap& lower = detail::LowerMap();
  const UnitMap& title = detail::TitleMap();
  const char16_t* s = text.data();
  const std::size_t n = text.size();
  Sink sink(out, n);
  bool inWord = false;  // the current word's first letter has been seen
  std::size_t i = 0;
  while (i < n) {
    const char16_t c = s[i];
    switch (cls.of[c]) {
      case detail::kProperSeparator:
        inWord = false;
        sink.Put(c);
        ++i;
        break;
      case detail::kProperOther:
        sink.Put(c);
        ++i;
        break;
      case detail::kProperLetter: {
        const char16_t m = (inWord ? lower : title).to[c];
        if (m != 0) {
          sink.Put(m);
        } else {
          sink.PutCodePoint(inWord ? u_tolower(c) : u_totitle(c), n - i - 1);
        }
        inWord = true;
        ++i;
        break;
      }
      default: {
        std::size_t len;
        const UChar32 cp = CodePointAt(s, i, n, len);
        if (len == 1) {
          sink.Put(c);  // lone surrogate
        } else {
          sink.Room(2, n - i - 2);
          switch (detail::ProperClassOf(static_cast<char32_t>(cp))) {
            case detail::kProperSeparator:
              inWord = false;
              sink.PutCodePoint(cp, n - i - 2);
              break;
            case detail::kProperLetter:
              sink.PutCodePoint(inWord ? u_tolower(cp) : u_totitle(cp), n - i - 2);
              inWord = true;
              break;
            default:
              sink.PutCodePoint(cp, n - i - 2);
              break;
          }
        }
        i += len;
        break;
      }
    }
  }
  sink.Finish();
}

// A half-width kana that may take a mark: composed with the next unit when that is a mark
// it combines with, else widened alone. Returns the position after what it consumed.
std::size_t WidenKana(const char16_t* s, std::size_t i, std::size_t n, char16_t& wide) {
  if (i + 1 < n) {
    if (const char16_t w = detail::ComposeHalfWidth(s[i], s[i + 1])) {
      wide = w;
      return i + 2;
    }
  }
  wide = detail::HalfWidthKanaToWide(s[i]);
  return i + 1;
}

void WideInto(std::u16string_view text, std::u16string& out) {
  MapText(text, detail::WideMap(), out,
          [](const char16_t* s, std::size_t i, std::size_t n, Sink& sink) {
            if (s[i] == 0) {
              sink.Put(0);
              return i + 1;
            }
            char16_t w;
            i = WidenKana(s, i, n, w);
            sink.Put(w);
            return i;
          });
}

void NarrowInto(std::u16string_view text, std::u16string& out) {
  MapText(text, detail::NarrowMap(), out,
          [](const char16_t* s, std::size_t i, std::size_t n, Sink& sink) {
            char16_t kana, mark;
            if (detail::SplitFullWidth(s[i], kana, mark)) {
              sink.Room(2, n - i - 1);
              sink.Put(kana);
              sink.Put(mark);
            } else {
              sink.Put(s[i]);
            }
            return i + 1;
          });
}

void KatakanaInto(std::u16string_view text, std::u16string& out) {
  MapText(text, detail::KatakanaMap(), out,
          [](const char16_t* s, std::size_t i, std::size_t, Sink& sink) {
            sink.Put(s[i]);  // only NUL gets here
            return i + 1;
          });
}

void HiraganaInto(std::u16string_view text, std::u16string& out) {
  const UnitMap& map = detail::HiraganaMap();
  MapText(text, map, out, [&map](const char16_t* s, std::size_t i, std::size_t n, Sink& sink) {
    if (s[i] == 0) {
      sink.Put(0);
      return i + 1;
    }
    char16_t w;
    i = WidenKana(s, i, n, w);
    sink.Put(map.to[w]);
    return i;
  });
}

}  // namespace

void CharConvertInto(std::u16string_view text, CharConv kind, std::u16string& out) {
  switch (kind) {
    case CharConv::ToUpper:
      CaseInto(text, detail::UpperMap(), u_toupper, out);
      return;
    case CharConv::ToLower:
      CaseInto(text, detail::LowerMap(), u_tolower, out);
      return;
    case CharConv::ToProper:
      ProperInto(text, out);
      return;
    case CharConv::ToWide:
      WideInto(text, out);
      return;
    case CharConv::ToNarrow:
      NarrowInto(text, out);
      return;
    case CharConv::ToKatakana:
      KatakanaInto(text, out);
      return;
    case CharConv::ToHiragana:
      HiraganaInto(text, out);
      return;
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

}  // namespace quindarel
