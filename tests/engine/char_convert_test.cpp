/*
 * Checks the engine's UTF-16 conversions (case, width, kana, the width classes and HTML tag
 * deletion) in three ways. Hand-written tables pin chosen inputs to exact outputs, sweeps over
 * code units check round trips and invariants, and random texts are compared with slow reference
 * functions built on ICU and KanaModel. Reference picks the model for a CharConv, while
 * ReferenceClass builds the ClassWidth answers from the same KanaModel. The later tests cover the
 * forms that write into a caller's buffer: reuse of capacity, input that lies inside the output,
 * growth, and tag state carried between calls.
 */
#include "engine/char_convert.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace quindarel {
namespace {

using namespace std::literals;

// The sweeps over all mappings run on this list. A kind added here also needs a branch in
// Reference, since a kind that neither it nor ReferenceCase knows is compared with the unchanged
// text.
constexpr CharConv kMappings[] = {CharConv::ToUpper,   CharConv::ToLower,  CharConv::ToProper,
                                  CharConv::ToWide,    CharConv::ToNarrow, CharConv::ToKatakana,
                                  CharConv::ToHiragana};

std::string Utf8(std::u16string_view s) {
  std::string out;
  // The false argument makes the UnicodeString a read-only alias of s that need not end in NUL, so
  // nothing is copied and s must outlive the call. Unpaired surrogates come out as U+FFFD, which
  // keeps failure messages printable.
  icu::UnicodeString(false, s.data(), static_cast<int32_t>(s.size())).toUTF8String(out);
  return out;
}

struct Case {
  // These are views into string literals, which live for the whole program, so a Case owns
  // nothing.
  CharConv kind;
  std::u16string_view in, out;
};

TEST(CharConvert, MappingTables) {
  // Mappings are one code point to one: ß has no single upper-case form and stays, and İ becomes a
  // plain i. In ToProper a bracket does not start a word, so (quoted) gives (Quoted), but a digit
  // does, so 1st keeps its small s. Rows with an embedded NUL need the sv suffix, because a view
  // made from a bare literal would end at the NUL.
  const Case cases[] = {
      {CharConv::AsIs, u"aＢｶﾞ<b>\r\n", u"aＢｶﾞ<b>\r\n"},
      {CharConv::ToUpper, u"abc xyz ｂａ äöß ǆ ωσ", u"ABC XYZ ＢＡ ÄÖß Ǆ ΩΣ"},
      {CharConv::ToUpper, u"かなカナ漢字ｶﾅ", u"かなカナ漢字ｶﾅ"},
      {CharConv::ToLower, u"ABC ＡＢ ÄÖ Ǆ ΩΣ İ", u"abc ａｂ äö ǆ ωσ i"},
      {CharConv::ToLower, u"ÀÉ𐐀𐐁", u"àé𐐨𐐩"},
      {CharConv::ToUpper, u"𐐨𞤢", u"𐐀𞤀"},
      {CharConv::ToProper, u"hELLO wORLD", u"Hello World"},
      {CharConv::ToProper, u"ǆungla (quoted) 1st x", u"ǅungla (Quoted) 1st X"},
      {CharConv::ToProper, u"aB\tcD\r\neF　gH\0iJ"sv, u"Ab\tCd\r\nEf　Gh\0Ij"sv},
      {CharConv::ToProper, u"ｈＥＬＬＯ 漢字ABC", u"Ｈｅｌｌｏ 漢字abc"},
      {CharConv::ToProper, u"𐐨𐐀 𐐀𐐀", u"𐐀𐐨 𐐀𐐨"},
      {CharConv::ToWide, u"Az09!~ \\", u"Ａｚ０９！～　＼"},
      {CharConv::ToWide, u"ｶﾞｷﾞﾊﾟﾋﾟｳﾞﾜﾞｦﾞ", u"ガギパピヴヷヺ"},
      {CharConv::ToWide, u"ｱﾞｯﾞﾏﾟﾞﾟｶﾟ", u"ア゛ッ゛マ゜゛゜カ゜"},
      {CharConv::ToWide, u"｡｢｣､･ｰｧｨｩｪｫｬｭｮｯﾝ", u"。「」、・ーァィゥェォャュョッン"},
      {CharConv::ToWide, u"¢£¬¯¦¥￩─ﾡ", u"¢£¬¯¦¥￩─ﾡ"},
      {CharConv::ToWide, u"ｶ", u"カ"},
      {CharConv::ToNarrow, u"Ａｚ０９！～　＼", u"Az09!~ \\"},
      {CharConv::ToNarrow, u"ガギパピヴヷヺ", u"ｶﾞｷﾞﾊﾟﾋﾟｳﾞﾜﾞｦﾞ"},
      {CharConv::ToNarrow, u"。「」、・ー゛゜\u3099\u309A", u"｡｢｣､･ｰﾞﾟﾞﾟ"},
      {CharConv::ToNarrow, u"ヸヹヮヰヱヵヶヽヾひらがな漢字", u"ヸヹヮヰヱヵヶヽヾひらがな漢字"},
      {CharConv::ToNarrow, u"￠￡￢￣￤￥", u"￠￡￢￣￤￥"},
      {CharConv::ToKatakana, u"ぁあゔゕゖゝゞabc漢", u"ァアヴヵヶヽヾabc漢"},
      {CharConv::ToKatakana, u"ｶﾞ゛ゟ", u"ｶﾞ゛ゟ"},
      {CharConv::ToHiragana, u"ァアヴヽヾabc漢", u"ぁあゔゝゞabc漢"},
      {CharConv::ToHiragana, u"ヷヸヹヺー一ヶ月三ヵ所", u"ヷヸヹヺー一ヶ月三ヵ所"},
      {CharConv::ToHiragana, u"ｶﾞｷﾊﾟｳﾞﾜﾞｰﾞ", u"がきぱゔヷー゛"},
  };
  for (const Case& c : cases) {
    // The streamed part is evaluated only on failure, so the second conversion costs nothing when
    // the case passes.
    EXPECT_EQ(CharConvert(c.in, c.kind), c.out)
        << "kind " << static_cast<int>(c.kind) << ": " << Utf8(c.in) << " gave "
        << Utf8(CharConvert(c.in, c.kind));
  }
}

TEST(CharConvert, SurrogatesAndEmptyText) {
  // Index 1 is a high surrogate followed by a letter, 3 and 4 are a low one followed by a high
  // one, which is the wrong order for a pair, and 4 also ends the text, where looking ahead for a
  // partner must stop.
  const std::u16string lone = u"a\xD801z\xDC00\xD801";
  for (CharConv k : kMappings) {
    EXPECT_EQ(CharConvert(u"", k), u"");
    const std::u16string r = CharConvert(lone, k);
    // The size is asserted, not merely expected, because the indexing below would run past a
    // shorter result.
    ASSERT_EQ(r.size(), lone.size()) << static_cast<int>(k);
    EXPECT_EQ(r[1], lone[1]);
    EXPECT_EQ(r[3], lone[3]);
    EXPECT_EQ(r[4], lone[4]);
  }
  // A pair that has no case mapping is copied as is.
  EXPECT_EQ(CharConvert(u"😀x", CharConv::ToUpper), u"😀X");
}

// Every code unit, alone and between neighbours, for the invariants all tables must keep.
TEST(CharConvert, SweepKeepsLineBreaksAndTabs) {
  std::u16string text;
  for (unsigned c = 0; c < 0x10000; ++c) {
    // Surrogates are skipped, which leaves 65536 - 2048 = 63488 units. Each sits between a CR and
    // an LF, so no half-width kana has a voiced mark after it and nothing composes.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    text += u'\r';
    text += static_cast<char16_t>(c);
    text += u'\n';
    text += u'\t';
  }
  for (CharConv k : kMappings) {
    // Only totals are compared, so this catches a table that drops a break or tab or maps some
    // other unit to one, but not one that moves them.
    const std::u16string r = CharConvert(text, k);
    std::size_t cr = 0, lf = 0, tab = 0;
    for (char16_t c : r) {
      cr += c == u'\r';
      lf += c == u'\n';
      tab += c == u'\t';
    }
    // Each unit keeps its own CR, LF and tab; only CR, LF and tab themselves add one more.
    EXPECT_EQ(cr, 0x10000 - 0x800 + 1u) << static_cast<int>(k);
    // That is 63488 separators plus the one LF that is itself a swept unit, 63489 in all.
    EXPECT_EQ(lf, 0x10000 - 0x800 + 1u) << static_cast<int>(k);
    EXPECT_EQ(tab, 0x10000 - 0x800 + 1u) << static_cast<int>(k);
  }
}

TEST(CharConvert, WideAndNarrowAreInverse) {
  for (unsigned u = 1; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const std::u16string c(1, static_cast<char16_t>(u));
    const std::u16string wide = CharConvert(c, CharConv::ToWide);
    // A unit that the conversion leaves alone has nothing to undo, so only changed units are taken
    // back.
    if (wide != c) {
      EXPECT_EQ(CharConvert(wide, CharConv::ToNarrow), c) << std::hex << u;
    }
    const std::u16string narrow = CharConvert(c, CharConv::ToNarrow);
    // The combining marks U+3099 and U+309A are left out because they do not come back: U+3099
    // narrows to ﾞ, and ﾞ widens to the spacing ゛ (U+309B). A voiced kana does return, as ガ
    // narrows to the two units ｶﾞ and those compose again.
    if (narrow != c && u != 0x3099 && u != 0x309A) {
      EXPECT_EQ(CharConvert(narrow, CharConv::ToWide), c) << std::hex << u;
    }
  }
}

TEST(CharConvert, HalfWidthKanaMatchTheirCompatibilityForms) {
  // ICU's compatibility decomposition of the half-width block checks the hand-written table
  // (the two marks aside: we map them to their spacing forms ゛゜).
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it is not deleted here.
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  // The range stops at U+FF9D, just before the two marks, whose compatibility forms are the
  // combining marks and not the spacing ones the engine writes.
  for (char16_t c = 0xFF61; c <= 0xFF9D; ++c) {
    icu::UnicodeString expected = nfkc->normalize(icu::UnicodeString(c), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const std::u16string wide = CharConvert(std::u16string(1, c), CharConv::ToWide);
    // The alias reads straight from wide, which must therefore stay alive and unchanged until the
    // comparison is done.
    EXPECT_EQ(icu::UnicodeString(false, wide.data(), static_cast<int32_t>(wide.size())), expected)
        << std::hex << static_cast<unsigned>(c);
    // With the voiced mark, the composed form is the canonical composition when one exists.
    const icu::UnicodeString withMark =
        nfkc->normalize(icu::UnicodeString(c) + icu::UnicodeString(char16_t{0xFF9E}), status);
    const std::u16string w2 = CharConvert(std::u16string{c, 0xFF9E}, CharConv::ToWide);
    // For ｶ the normalized pair is the single unit ガ and the engine must agree. For ｱ it stays two
    // units, ア and a combining mark. The engine writes the spacing mark there, so only the length
    // can be compared.
    if (withMark.length() == 1) {
      EXPECT_EQ(icu::UnicodeString(false, w2.data(), static_cast<int32_t>(w2.size())), withMark)
          << std::hex << static_cast<unsigned>(c);
    } else {
      EXPECT_EQ(w2.size(), 2u) << std::hex << static_cast<unsigned>(c);
    }
  }
}

TEST(CharConvert, KatakanaOfHiraganaGivesTheKatakanaBack) {
  int paired = 0;
  for (unsigned u = 1; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const std::u16string c(1, static_cast<char16_t>(u));
    const std::u16string hira = CharConvert(c, CharConv::ToHiragana);
    // Half-width kana change under ToHiragana too, but cannot come back: ｱ gives あ, and あ gives
    // the full-width ア. The range limits the check to the full-width katakana block.
    if (hira != c && u >= 0x30A0 && u <= 0x30FF) {
      ++paired;
      EXPECT_EQ(CharConvert(hira, CharConv::ToKatakana), c) << std::hex << u;
    }
  }
  // 84 letters from ァ to ヴ plus the two iteration marks ヽ and ヾ make 86. Without this count the
  // test would also pass if ToHiragana changed nothing.
  EXPECT_EQ(paired, 0x30F4 - 0x30A1 + 1 + 2);
}

// The table-driven case conversions against ICU asked one code point at a time.
std::u16string ReferenceCase(std::u16string_view s, CharConv kind) {
  std::u16string out;
  // Used by ToProper only. Characters that are neither word characters nor whitespace leave it as
  // it is, so a-b becomes A-b, while the q in (quoted) still counts as a first letter.
  bool inWord = false;
  for (std::size_t i = 0; i < s.size();) {
    UChar32 cp;
    // U16_NEXT moves i by one unit, or by two for a surrogate pair, which is why the loop header
    // has no increment. An unpaired surrogate comes back as its own value and is written out again
    // unchanged.
    U16_NEXT(s.data(), i, s.size(), cp);
    UChar32 r = cp;
    // These ICU calls map one code point to one code point without looking at context, unlike full
    // string case mapping, which would turn ß into SS.
    if (kind == CharConv::ToUpper) r = u_toupper(cp);
    if (kind == CharConv::ToLower) r = u_tolower(cp);
    if (kind == CharConv::ToProper) {
      // NUL is not whitespace to ICU, so it is named here to end a word as a space does.
      if (cp == 0 || u_isUWhiteSpace(cp)) {
        inWord = false;
      } else if ((U_GET_GC_MASK(cp) & (U_GC_L_MASK | U_GC_N_MASK)) != 0 || u_toupper(cp) != cp ||
                 u_tolower(cp) != cp || u_totitle(cp) != cp) {
        // Title case differs from upper case for digraphs: ǆ becomes ǅ at the start of a word, not
        // Ǆ. Besides letters and numbers, any character with a case mapping counts as part of a
        // word, which brings in symbols such as Ⓐ.
        r = inWord ? u_tolower(cp) : u_totitle(cp);
        inWord = true;
      }
    }
    if (r <= 0xFFFF) {
      out += static_cast<char16_t>(r);
    } else {
      out += U16_LEAD(r);
      out += U16_TRAIL(r);
    }
  }
  return out;
}

TEST(CharConvert, CaseConversionsMatchIcuForEveryCodePoint) {
  std::u16string bmp;
  // Surrogates are included. In ascending order they stay unpaired except where U+DBFF meets
  // U+DC00, which both sides must read as one code point.
  for (unsigned c = 0; c < 0x10000; ++c) bmp += static_cast<char16_t>(c);
  std::u16string supplementary;
  for (UChar32 c = 0x10000; c <= 0x1FFFF; ++c) {
    supplementary += U16_LEAD(c);
    supplementary += U16_TRAIL(c);
    if (c % 7 == 0) supplementary += u' ';  // words of varying length for ToProper
  }
  for (CharConv k : {CharConv::ToUpper, CharConv::ToLower, CharConv::ToProper}) {
    // Comparing inside EXPECT_TRUE reports just the kind on failure, where EXPECT_EQ would also
    // print two strings of 65536 units.
    EXPECT_TRUE(CharConvert(bmp, k) == ReferenceCase(bmp, k)) << static_cast<int>(k);
    EXPECT_TRUE(CharConvert(supplementary, k) == ReferenceCase(supplementary, k))
        << static_cast<int>(k);
  }
  // One unit at a time, so that every unit also starts a word for ToProper.
  for (unsigned c = 0; c < 0x10000; ++c) {
    const std::u16string one(1, static_cast<char16_t>(c));
    for (CharConv k : {CharConv::ToUpper, CharConv::ToLower, CharConv::ToProper}) {
      ASSERT_EQ(CharConvert(one, k), ReferenceCase(one, k)) << std::hex << c;
    }
  }
}

// A plain model of the width and kana tables, one code unit at a time, written apart from
// the engine's tables: the half-width kana from ICU's compatibility forms, the voiced pairs
// spelled out.
class KanaModel {
 public:
  KanaModel() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    for (char16_t c = 0xFF61; c <= 0xFF9D; ++c) {
      // The table is indexed by distance from U+FF61, so ｶ (U+FF76) is entry 21. Each of these
      // forms is a single unit, so charAt(0) takes the whole of it.
      half_[c - 0xFF61] = nfkc->normalize(icu::UnicodeString(c), status).charAt(0);
    }
    // The loop above stops at U+FF9D, so these two assignments are what fill the last two entries.
    half_[0xFF9E - 0xFF61] = u'゛';
    half_[0xFF9F - 0xFF61] = u'゜';
    // The two strings are matched by position, ｶ with ガ and so on up to ｦ with ヺ. A kana added to
    // one must be added at the same place in the other.
    const std::u16string_view voicedBase = u"ｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾊﾋﾌﾍﾎｳﾜｦ";
    const std::u16string_view voiced = u"ガギグゲゴザジズゼゾダヂヅデドバビブベボヴヷヺ";
    for (std::size_t i = 0; i < voiced.size(); ++i)
      compose_.push_back({voicedBase[i], 0xFF9E, voiced[i]});
    const std::u16string_view semiBase = u"ﾊﾋﾌﾍﾎ", semi = u"パピプペポ";
    for (std::size_t i = 0; i < semi.size(); ++i)
      compose_.push_back({semiBase[i], 0xFF9F, semi[i]});
  }

  std::u16string Wide(std::u16string_view s, bool hiragana) const {
    std::u16string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      char16_t c = s[i];
      if (c >= 0xFF61 && c <= 0xFF9F) {
        // This is the result when no mark composes with c. ｱﾞ has no entry in compose_, so ア is
        // written and the mark takes its own turn in the loop and becomes ゛.
        char16_t w = half_[c - 0xFF61];
        for (const Compose& k : compose_) {
          // The bounds test must come before s[i + 1] is read, because a base kana may be the last
          // unit of the text.
          if (i + 1 < s.size() && k.base == c && k.mark == s[i + 1]) {
            w = k.full;
            ++i;
          }
        }
        // The shift to hiragana comes after composing, so ｶﾞ goes through ガ to が. ﾜﾞ stops at ヷ,
        // which lies outside the range that Hiragana shifts.
        out += hiragana ? Hiragana(w) : w;
      } else if (hiragana) {
        out += Hiragana(c);
      } else {
        // Full-width forms lie 0xFEE0 above ASCII: A is 0x41 and Ａ is 0xFF21. The space needs its
        // own case because its wide form is U+3000, not 0x20 + 0xFEE0. With hiragana set, this
        // branch is not reached and ASCII stays narrow.
        out += c == 0x20 ? u'\u3000' : c >= 0x21 && c <= 0x7E ? char16_t(c + 0xFEE0) : c;
      }
    }
    return out;
  }

  std::u16string Narrow(std::u16string_view s) const {
    std::u16string out;
    for (char16_t c : s) {
      const Compose* split = nullptr;
      // Each composed kana occurs once in compose_, so at most one entry matches and scanning to
      // the end does no harm.
      for (const Compose& k : compose_) split = k.full == c ? &k : split;
      if (split) {
        out += split->base;
        out += split->mark;
        continue;
      }
      char16_t n = c;
      if (c >= 0xFF01 && c <= 0xFF5E) n = char16_t(c - 0xFEE0);
      if (c == 0x3000) n = u' ';
      if (c == 0x3099) n = 0xFF9E;
      if (c == 0x309A) n = 0xFF9F;
      // A reverse lookup in half_ by the original unit c, so カ finds entry 21 and gives ｶ. The
      // marks ゛ and ゜ are found here too, while U+3099 and U+309A need the explicit lines above
      // because they are not in the table.
      for (char16_t h = 0xFF61; h <= 0xFF9F; ++h) n = half_[h - 0xFF61] == c ? h : n;
      out += n;
    }
    return out;
  }

  static std::u16string Katakana(std::u16string_view s) {
    std::u16string out;
    for (char16_t c : s) {
      // The katakana block lies 0x60 above: あ is U+3042 and ア is U+30A2. The range takes in ゕ and
      // ゖ, but ゟ stays as it is.
      const bool hira = (c >= 0x3041 && c <= 0x3096) || c == u'ゝ' || c == u'ゞ';
      out += hira ? char16_t(c + 0x60) : c;
    }
    return out;
  }

 private:
  struct Compose {
    char16_t base, mark, full;
  };
  static char16_t Hiragana(char16_t c) {
    // The range ends at ヴ, so ヵ and ヶ stay katakana although Katakana produces them from ゕ and ゖ.
    // That keeps words such as 一ヶ月 unchanged.
    return (c >= 0x30A1 && c <= 0x30F4) || c == u'ヽ' || c == u'ヾ' ? char16_t(c - 0x60) : c;
  }
  // Full-width forms of U+FF61 to U+FF9F, 63 entries.
  char16_t half_[0xFF9F - 0xFF61 + 1];
  std::vector<Compose> compose_;
};

std::u16string Reference(std::u16string_view s, CharConv kind) {
  // Built on the first call and then shared by the later ones, so the ICU lookups run once.
  static const KanaModel model;
  switch (kind) {
    case CharConv::ToWide:
      return model.Wide(s, false);
    case CharConv::ToHiragana:
      // ToHiragana shares Wide because it also widens and composes half-width kana on the way.
      return model.Wide(s, true);
    case CharConv::ToNarrow:
      return model.Narrow(s);
    case CharConv::ToKatakana:
      return KanaModel::Katakana(s);
    default:
      return ReferenceCase(s, kind);
  }
}

// Random texts over the units each conversion treats specially, long and short, so that the
// eight-unit path, the table path and the switches between them all meet every case.
TEST(CharConvert, RandomTextsMatchThePlainModel) {
  // Units are drawn one at a time, so the surrogates at the end mostly turn up unpaired and now
  // and then form a pair by chance.
  const std::u16string alphabet =
      u"aZm09 \t\r\n!~\x7F\x1F\u3000、。「」々〆〇ー・゛゜\u3099\u309Aぁあゔゖゝゞゟ"
      u"ァアガヴヵヶヷヸヺヽヾヿ漢字亜ｶｷﾀﾂﾊﾎｳﾜｦｱｯﾞﾟｰ｡｢ＡＺａｚ０９！～＼￥"
      u"ÀßäǅǆΣσİıﬀⅧⒶ\u0345\u1E9E\uA7AE\u2C2F\u00A0\u2028\u0085\u1680"
      u"\xD801\xDC00\xD83A\xDD22\xD83D\xDE00";
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    // The arithmetic wraps modulo 2^32, and the fixed seed gives the same texts on each run. The
    // shift drops the low bits, which repeat after short periods in this kind of generator.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    // Each tenth round has 200 to 499 units, the others 0 to 23, so empty texts occur as well.
    const std::size_t len = round % 10 == 0 ? 200 + next() % 300 : next() % 24;
    std::u16string text;
    for (std::size_t i = 0; i < len; ++i) {
      // Runs of plain ASCII or kanji in between make the common blocks.
      const std::uint32_t r = next();
      if (r % 4 == 0) {
        // r is a multiple of 4 here, so r % 22 alone would give only even indices. Dividing by 4
        // first avoids that.
        text += u"Hello World text 漢字仮名交じり"[r / 4 % 22];
      } else {
        text += alphabet[r % alphabet.size()];
      }
    }
    for (CharConv k : kMappings) {
      const std::u16string got = CharConvert(text, k);
      const std::u16string want = Reference(text, k);
      ASSERT_TRUE(got == want) << "kind " << static_cast<int>(k) << " on " << Utf8(text)
                               << "\n got  " << Utf8(got) << "\n want " << Utf8(want);
      // The per-line form into a used buffer of any size gives the same.
      std::u16string reused(next() % 64, u'x');
      // The buffer starts with up to 63 x units, so leftovers of old content would show. Its size
      // is drawn from the same generator, so changing that draw changes all the texts that follow.
      CharConvertInto(text, k, reused);
      ASSERT_TRUE(reused == want) << static_cast<int>(k);
    }
  }
}

// The class conversions by the plain model: a run of units of the class through the model's
// Wide (so a half-width kana still takes the mark after it), or each unit through its Narrow
// when what that makes belongs to the class; every other unit copied.
std::u16string ReferenceClass(std::u16string_view s, ClassWidth kind) {
  static const KanaModel model;
  const auto alnum = [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
  };
  const auto halfKana = [](char16_t c) { return c >= 0xFF61 && c <= 0xFF9F; };
  const auto wideMember = [&](char16_t c) {
    switch (kind) {
      case ClassWidth::WideKana:
        return halfKana(c);
      case ClassWidth::WideAlnum:
        return alnum(c);
      case ClassWidth::WideSymbol:
        // The bounds leave out the space, which is a class of its own, and DEL.
        return c > 0x20 && c < 0x7F && !alnum(c);
      case ClassWidth::WideSpace:
        return c == 0x20;
      default:
        return false;
    }
  };
  const bool wide = kind == ClassWidth::WideKana || kind == ClassWidth::WideAlnum ||
                    kind == ClassWidth::WideSymbol || kind == ClassWidth::WideSpace;
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    if (wide) {
      // The whole run goes to Wide in one piece. Unit by unit, ｶﾞ would give カ゛ and not ガ.
      std::size_t j = i;
      while (j < s.size() && wideMember(s[j])) ++j;
      if (j > i) {
        out += model.Wide(s.substr(i, j - i), false);
        i = j;
      } else {
        out += s[i++];
      }
      continue;
    }
    // Narrowing needs no runs, since each unit is converted without regard to its neighbours. The
    // switch then decides from the result whether the unit belongs to the class.
    const std::u16string n = model.Narrow(s.substr(i, 1));
    bool member = false;
    switch (kind) {
      case ClassWidth::NarrowKana:
        // All units are checked because a voiced kana gives two, as ガ gives ｶﾞ. Punctuation such
        // as 。 also counts as kana, because its narrow form ｡ lies in the same block.
        member = n != s.substr(i, 1) && std::all_of(n.begin(), n.end(), halfKana);
        break;
      case ClassWidth::NarrowAlnum:
        member = n != s.substr(i, 1) && n.size() == 1 && alnum(n[0]);
        break;
      case ClassWidth::NarrowSymbol:
        member = n != s.substr(i, 1) && n.size() == 1 && n[0] > 0x20 && n[0] < 0x7F && !alnum(n[0]);
        break;
      default:
        member = s[i] == 0x3000;
        break;
    }
    out += member ? n : std::u16string(1, s[i]);
    ++i;
  }
  return out;
}

constexpr ClassWidth kClasses[] = {ClassWidth::WideKana,   ClassWidth::NarrowKana,
                                   ClassWidth::WideAlnum,  ClassWidth::NarrowAlnum,
                                   ClassWidth::WideSymbol, ClassWidth::NarrowSymbol,
                                   ClassWidth::WideSpace,  ClassWidth::NarrowSpace};

TEST(ClassWidth, EachClassAlone) {
  // The text holds both widths of each class, so every expected row shows what its class changes
  // and also that the rest stays.
  const std::u16string_view mixed =
      u"ｶﾞｷﾞ ﾊﾟ｡｢｣､･ｰﾞ aZ09!~\\ ガパヴ。「」、・ー゛゜ぁあヵ ＡＺ０９！～＼　￥\t\r\n";
  const struct {
    ClassWidth kind;
    std::u16string_view out;
  } cases[] = {
      {ClassWidth::WideKana,
       u"ガギ パ。「」、・ー゛ aZ09!~\\ ガパヴ。「」、・ー゛゜ぁあヵ ＡＺ０９！～＼　￥\t\r\n"},
      {ClassWidth::NarrowKana,
       u"ｶﾞｷﾞ ﾊﾟ｡｢｣､･ｰﾞ aZ09!~\\ ｶﾞﾊﾟｳﾞ｡｢｣､･ｰﾞﾟぁあヵ ＡＺ０９！～＼　￥\t\r\n"},
      {ClassWidth::WideAlnum,
       u"ｶﾞｷﾞ ﾊﾟ｡｢｣､･ｰﾞ ａＺ０９!~\\ ガパヴ。「」、・ー゛゜ぁあヵ ＡＺ０９！～＼　￥\t\r\n"},
      {ClassWidth::NarrowAlnum,
       u"ｶﾞｷﾞ ﾊﾟ｡｢｣､･ｰﾞ aZ09!~\\ ガパヴ。「」、・ー゛゜ぁあヵ AZ09！～＼　￥\t\r\n"},
      {ClassWidth::WideSymbol,
       u"ｶﾞｷﾞ ﾊﾟ｡｢｣､･ｰﾞ aZ09！～＼ ガパヴ。「」、・ー゛゜ぁあヵ ＡＺ０９！～＼　￥\t\r\n"},
      {ClassWidth::NarrowSymbol,
       u"ｶﾞｷﾞ ﾊﾟ｡｢｣､･ｰﾞ aZ09!~\\ ガパヴ。「」、・ー゛゜ぁあヵ ＡＺ０９!~\\　￥\t\r\n"},
      {ClassWidth::WideSpace,
       u"ｶﾞｷﾞ　ﾊﾟ｡｢｣､･ｰﾞ　aZ09!~\\　ガパヴ。「」、・ー゛゜ぁあヵ　ＡＺ０９！～＼　￥\t\r\n"},
      {ClassWidth::NarrowSpace,
       u"ｶﾞｷﾞ ﾊﾟ｡｢｣､･ｰﾞ aZ09!~\\ ガパヴ。「」、・ー゛゜ぁあヵ ＡＺ０９！～＼ ￥\t\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassWidthConvert(mixed, c.kind), c.out)
        << static_cast<int>(c.kind) << ": " << Utf8(ClassWidthConvert(mixed, c.kind));
  }
  // A lone mark, and one after a kana that does not take it, stand alone.
  EXPECT_EQ(ClassWidthConvert(u"ﾞｱﾟaﾞ", ClassWidth::WideKana), u"゛ア゜a゛");
}

// Together the classes of one direction are ToWide or ToNarrow, in any order, except where
// ToWide reaches beyond them (none of the eight covers ¢ or ﾡ, which stay under ToWide too).
TEST(ClassWidth, TheFourClassesMakeTheWholeConversion) {
  std::u16string every;
  for (char16_t c = 0x20; c < 0x7F; ++c) every += c;
  for (char16_t c = 0x3000; c < 0x3100; ++c) every += c;
  for (char16_t c = 0xFF01; c < 0xFFA0; ++c) every += c;
  // In the ascending block above, the marks follow ﾝ, which takes neither, so these pairs are what
  // bring composition into the test.
  every += u"ｶﾞﾊﾟｳﾞ漢字";
  for (const bool wide : {true, false}) {
    const CharConv whole = wide ? CharConv::ToWide : CharConv::ToNarrow;
    const int first = wide ? 0 : 1;
    for (const std::array<int, 4> order : {std::array{0, 1, 2, 3}, std::array{3, 2, 1, 0}}) {
      std::u16string t = every;
      // The cast relies on the enum's values: wide classes at 0, 2, 4 and 6, narrow ones at 1, 3,
      // 5 and 7. Reordering ClassWidth would break it.
      for (const int k : order) t = ClassWidthConvert(t, static_cast<ClassWidth>(first + 2 * k));
      EXPECT_EQ(t, CharConvert(every, whole)) << (wide ? "wide" : "narrow");
    }
  }
}

TEST(ClassWidth, RandomTextsMatchThePlainModel) {
  const std::u16string alphabet =
      u"aZm09 \t\r\n!~\\\x7F\u3000、。「」ー・゛゜\u3099\u309Aぁあゔゝ"
      u"ァアガヴヵヶヷヸヺヽヾ漢字ｶｷﾀﾂﾊﾎｳﾜｦｱｯﾞﾟｰ｡｢ﾡＡＺａｚ０９！～＼￥¢"
      u"\xD801\xDC00\xD83D";
  std::uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // Declared outside the loops, so its capacity carries over from one call to the next, unlike the
  // fresh buffer in the CharConvert test.
  std::u16string reused;
  for (int round = 0; round < 3000; ++round) {
    std::u16string text;
    for (std::size_t i = next() % 40; i > 0; --i) text += alphabet[next() % alphabet.size()];
    for (const ClassWidth k : kClasses) {
      const std::u16string want = ReferenceClass(text, k);
      ASSERT_TRUE(ClassWidthConvert(text, k) == want)
          << static_cast<int>(k) << " on " << Utf8(text) << "\n got  "
          << Utf8(ClassWidthConvert(text, k)) << "\n want " << Utf8(want);
      reused.assign(next() % 64, u'x');
      ClassWidthInto(text, k, reused);
      ASSERT_TRUE(reused == want) << static_cast<int>(k);
    }
  }
}

TEST(CharConvertInto, OverwritesAndReusesCapacity) {
  std::u16string out = u"old content that is long enough to hold every line below";
  out.reserve(200);
  // The address is taken after reserve, which may itself move the buffer. An equal address later
  // shows that the conversion did not reallocate.
  const char16_t* buffer = out.data();
  for (CharConv k : kMappings) {
    for (std::u16string_view line : {u"abc ｶﾞｷﾞ", u"", u"ガギグゲゴ", u"x"}) {
      CharConvertInto(line, k, out);
      EXPECT_EQ(out, CharConvert(line, k));
      EXPECT_EQ(out.data(), buffer) << "reallocated for kind " << static_cast<int>(k);
    }
  }
  // A result that fits exactly needs no more than that.
  std::u16string line;
  // 37 units, 13 of them kanji. The four conversions below keep the length, so the result needs
  // just the reserved size.
  for (int i = 0; i < 37; ++i) line += i % 3 ? u'x' : u'漢';
  std::u16string exact;
  exact.reserve(line.size());
  const char16_t* exactBuffer = exact.data();
  for (CharConv k :
       {CharConv::ToUpper, CharConv::ToProper, CharConv::ToWide, CharConv::ToKatakana}) {
    CharConvertInto(line, k, exact);
    EXPECT_EQ(exact, CharConvert(line, k));
    EXPECT_EQ(exact.data(), exactBuffer) << static_cast<int>(k);
  }
  CharConvertInto(u"a<b>c", CharConv::TagDel, out);
  EXPECT_EQ(out, u"ac");
  CharConvertInto(u"a<b>c", CharConv::AsIs, out);
  EXPECT_EQ(out, u"a<b>c");
}

TEST(CharConvertInto, TextInsideOutIsReadBeforeOutIsWritten) {
  std::u16string buffer = u"ガギグ abc ｶﾞ";
  CharConvertInto(buffer, CharConv::ToNarrow, buffer);
  EXPECT_EQ(buffer, u"ｶﾞｷﾞｸﾞ abc ｶﾞ");
  // The first call left six units of kana and a space, so unit 7 is the a. The input now begins in
  // the middle of the buffer that is being overwritten.
  CharConvertInto(std::u16string_view(buffer).substr(7), CharConv::ToWide, buffer);
  EXPECT_EQ(buffer, u"ａｂｃ　ガ");
  bool inside = false;
  buffer = u"a<b>c";
  HtmlTagDelInto(buffer, inside, buffer);
  // HtmlTagDelInto appends where CharConvertInto replaces, so the original five units stay in
  // front of the new ac.
  EXPECT_EQ(buffer, u"a<b>cac");
}

TEST(CharConvertInto, GrowsWhenEveryUnitSplits) {
  // Every voiced kana becomes two units: the output is twice the input.
  std::u16string in;
  // 334 rounds add two kana and 666 add one, so 1334 units go in and 2668 must come out.
  for (int i = 0; i < 1000; ++i) in += i % 3 ? u"ガ" : u"パヴ";
  std::u16string out;
  CharConvertInto(in, CharConv::ToNarrow, out);
  std::u16string expected;
  for (int i = 0; i < 1000; ++i) expected += i % 3 ? u"ｶﾞ" : u"ﾊﾟｳﾞ";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(CharConvert(out, CharConv::ToWide), in);
}

TEST(HtmlTagDel, DeletesTags) {
  struct TagCase {
    std::u16string_view in, out;
  };
  // A tag runs from < to the first > after it, across line breaks, and a further < inside has no
  // effect, so <a<b>c>d leaves c>d. A > outside a tag is kept, and an unclosed < drops the rest.
  // Comments get no special treatment, and full-width brackets are plain text.
  const TagCase cases[] = {
      {u"a<b>c", u"ac"},
      {u"a>b", u"a>b"},
      {u"a<b", u"a"},
      {u"<a<b>c>d", u"c>d"},
      {u"<<>>", u">"},
      {u">a<", u">a"},
      {u"a<b\r\nc>d", u"ad"},
      {u"a\r\n<b>c", u"a\r\nc"},
      {u"x<!-- a > b -->y", u"x b -->y"},
      {u"a＜b＞c", u"a＜b＞c"},
      {u"&amp;<br>&lt;", u"&amp;&lt;"},
      {u"", u""},
      {u"<p>long enough text for the wide scan to find</p><br>tail",
       u"long enough text for "
       u"the wide scan to findtail"},
  };
  for (const TagCase& c : cases) {
    EXPECT_EQ(HtmlTagDel(c.in), c.out) << Utf8(c.in);
    EXPECT_EQ(CharConvert(c.in, CharConv::TagDel), c.out) << Utf8(c.in);
  }
}

TEST(HtmlTagDelInto, CarriesTheTagStateAndAppends) {
  bool inside = false;
  std::u16string out = u"kept:";
  HtmlTagDelInto(u"a<b", inside, out);
  EXPECT_TRUE(inside);
  // The call starts inside the tag left open by a<b, so the whole piece is dropped, and its own <
  // does not nest.
  HtmlTagDelInto(u"still in <tag", inside, out);
  EXPECT_TRUE(inside);
  // The first > closes the tag opened two calls earlier, so only d and f are added.
  HtmlTagDelInto(u"c>d<e>f", inside, out);
  EXPECT_FALSE(inside);
  EXPECT_EQ(out, u"kept:adf");
}

}  // namespace
}  // namespace quindarel
