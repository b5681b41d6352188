// The model's verdicts on small telling texts, decoded by ICU, and the rules of the choice.

#include <unicode/ucnv.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "textio/plausibility.h"

namespace quindarel {
namespace {

// Turns short texts into bytes with ICU, reads those bytes back in each of three encodings, and
// checks which reading the plausibility model picks or refuses. Encode makes the bytes;
// CandidatesOf passes them through Decode and Score and gives ChooseCandidate the readings that
// survived. Other tests take the scoring alone, comparing scores and counts, or the choice alone,
// on candidates with scores set by hand. The ids are labels, there to be compared with the one
// chosen.
constexpr int kUtf8 = 0, kCp932 = 1, kEucJp = 2;

// The decoding of bytes by ICU's converter, nothing when they do not decode.
std::optional<std::u16string> Decode(const char* converter, const std::string& bytes) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter, &err);
  if (U_FAILURE(err)) return std::nullopt;
  // ICU substitutes for malformed bytes by default; stopping instead turns them into an error,
  // which the check after the conversion sees.
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  // No encoding used here yields more UTF-16 units than it has bytes, and the extra unit leaves
  // room for the NUL ICU appends.
  std::u16string out(bytes.size() + 1, u'\0');
  int n = ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int>(out.size()),
                        bytes.data(), static_cast<int>(bytes.size()), &err);
  ucnv_close(cnv);
  if (U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  // A U+FFFD that is really in the text is refused too: EF BF BD, though valid UTF-8, gives
  // nothing.
  if (out.find(u'\uFFFD') != std::u16string::npos || out.find(u'\x1A') != std::u16string::npos)
    return std::nullopt;  // ICU's substitutes for bytes it does not map
  return out;
}

std::string Encode(const char* converter, std::u16string_view text) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter, &err);
  // A test text the encoding cannot hold then fails the expectation below instead of quietly
  // becoming a substitute character.
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  std::string out(text.size() * 4 + 8, '\0');
  int n = ucnv_fromUChars(cnv, out.data(), static_cast<int>(out.size()),
                          reinterpret_cast<const UChar*>(text.data()),
                          static_cast<int>(text.size()), &err);
  ucnv_close(cnv);
  EXPECT_TRUE(U_SUCCESS(err));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Plausibility Score(std::u16string_view text) {
  // AddPlausibility adds to what it is given, so each text needs a fresh Plausibility.
  Plausibility p;
  AddPlausibility(text, p);
  return p;
}

// The candidates the bytes give, as the detection builds them: every encoding that decodes
// them, with its prior.
std::vector<Candidate> CandidatesOf(const std::string& bytes) {
  std::vector<Candidate> out;
  const std::pair<int, const char*> encodings[] = {
      {kUtf8, "UTF-8"}, {kCp932, "windows-31j"}, {kEucJp, "EUC-JP"}};
  for (auto [id, name] : encodings) {
    auto text = Decode(name, bytes);
    // A failed decoding leaves no candidate at all, so the size checks in the tests count the
    // valid readings.
    if (!text) continue;
    Plausibility p = Score(*text);
    out.push_back({id, p, id == kUtf8 ? Utf8Prior(p) : 0.0});
  }
  return out;
}

TEST(PlausibilityTest, EucJpReadsBetterAsEucJpThanAsWindows31j) {
  std::string euc = Encode("EUC-JP", u"カタカナの説明。");
  auto asCp932 = Decode("windows-31j", euc);
  ASSERT_TRUE(asCp932.has_value());  // half-width katakana, mostly
  // The margin is added to the losing side: EUC-JP has to lead by more than kChoiceMargin on the
  // text alone, before any prior.
  EXPECT_LT(Score(*asCp932).logScore + kChoiceMargin, Score(*Decode("EUC-JP", euc)).logScore);
  auto candidates = CandidatesOf(euc);
  ASSERT_GE(candidates.size(), 2u);
  EXPECT_EQ(ChooseCandidate(candidates), kEucJp);
}

TEST(PlausibilityTest, OneKanjiValidInBothIsRefused) {
  // E4 B8: a level-2 kanji in EUC-JP and in Windows-31J alike, and cut-off UTF-8.
  auto candidates = CandidatesOf("\xE4\xB8");
  // An empty list gives nullopt as well, so this makes sure the refusal comes from two rival
  // readings.
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(ChooseCandidate(candidates), std::nullopt);
}

TEST(PlausibilityTest, RightReadingWinsForEachEncoding) {
  struct Case {
    const char* converter;
    int id;
    std::u16string text;
  };
  const Case cases[] = {
      {"UTF-8", kUtf8, u"これは日本語の文章です。"},
      {"UTF-8", kUtf8, u"設定ファイル（～/.config）を読む"},
      {"windows-31j", kCp932, u"ｶﾀｶﾅの説明"},
      {"EUC-JP", kEucJp, u"漢字とかなの混じった文。"},
      {"EUC-JP", kEucJp, u"ファイルを開く"},
      // 8E xx pairs, in Windows-31J kanji of the block EUC-JP half-width katakana make.
      {"EUC-JP", kEucJp, u"ﾌﾟﾛｾｽｱｶｳﾝﾃｨﾝｸﾞﾌｧｲﾙ"},
  };
  for (const Case& t : cases) {
    std::string bytes = Encode(t.converter, t.text);
    auto candidates = CandidatesOf(bytes);
    SCOPED_TRACE(t.converter);
    ASSERT_GE(candidates.size(), 1u);
    auto chosen = ChooseCandidate(candidates);
    EXPECT_EQ(chosen, t.id);
  }
}

TEST(PlausibilityTest, HalfWidthKatakanaThatReadAsKanjiAreRefused) {
  // In EUC-JP: 範慨梗梗 (level-1 kanji, more plausible than half-width katakana), and 1 katakana
  // among 3 kanji.
  for (std::u16string text : {u"ﾊﾝｶｸｶﾀｶﾅ", u"ｶｰｿﾙ･ﾘｽﾄ"}) {
    // Eight katakana of one byte each in Windows-31J pair up into four two-byte characters in
    // EUC-JP. The bytes are not valid UTF-8, which leaves two candidates.
    auto candidates = CandidatesOf(Encode("windows-31j", text));
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(ChooseCandidate(candidates), std::nullopt);
  }
}

TEST(PlausibilityTest, Utf8SentenceValidElsewhereStillReadsAsUtf8) {
  // あい in UTF-8 is also valid Windows-31J.
  auto candidates = CandidatesOf("\xE3\x81\x82\xE3\x81\x84");
  // Windows-31J pairs the six bytes as E381 82E3 8184, three characters against two hiragana;
  // EUC-JP drops out because 81 cannot be a second byte.
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(ChooseCandidate(candidates), kUtf8);
}

TEST(PlausibilityTest, LoneHalfWidthKatakanaWeighLessThanRuns) {
  Plausibility lone = Score(u"説ﾀ明ﾀ");
  Plausibility run = Score(u"説ﾀﾀ明");
  EXPECT_EQ(lone.chars, 4u);
  EXPECT_EQ(run.chars, 4u);
  // The kanji add the same to both scores, so the difference is just the two katakana, weighed as
  // a run and as lone ones.
  EXPECT_DOUBLE_EQ(run.logScore - lone.logScore,
                   2 * (LogOdds(CharClass::kHalfWidthKana) - kLoneHalfWidth));
  EXPECT_EQ(lone.counts[kLoneHalfWidthSlot], 2u);
  EXPECT_EQ(run.counts[kLoneHalfWidthSlot], 0u);
  EXPECT_EQ(run.counts[static_cast<std::size_t>(CharClass::kHalfWidthKana)], 2u);
  // ASCII between them breaks a run; one alone among ASCII is not lone, one next to a kanji is.
  EXPECT_EQ(Score(u"ﾀaﾀb").counts[kLoneHalfWidthSlot], 0u);
  // The score is exactly the one weight, so the ASCII letters add nothing.
  EXPECT_EQ(Score(u"a､b").logScore, kAmongAsciiHalfWidth);
  EXPECT_EQ(Score(u"a､b").counts[kAmongAsciiHalfWidthSlot], 1u);
  EXPECT_EQ(Score(u"説ﾀa").counts[kLoneHalfWidthSlot], 1u);
  EXPECT_EQ(Score(u"aﾀ説").counts[kLoneHalfWidthSlot], 1u);
}

TEST(PlausibilityTest, PiecesScoreAsTheWhole) {
  const std::u16string text = u"ｱｲ漢字ｳ、かな\U0001F600ｴｵ。ﾀ a､b ｶ説";
  Plausibility whole = Score(text);
  // The cuts include both ends, where one piece is empty, the middle of the surrogate pair, and
  // points inside runs of katakana. No call marks the end of a text, so the Plausibility has to be
  // right after each piece and still let the next one change how the last katakana counts.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    Plausibility p;
    AddPlausibility(std::u16string_view(text).substr(0, cut), p);
    AddPlausibility(std::u16string_view(text).substr(cut), p);
    EXPECT_DOUBLE_EQ(p.logScore, whole.logScore) << cut;
    EXPECT_EQ(p.chars, whole.chars) << cut;
    EXPECT_EQ(p.counts, whole.counts) << cut;
  }
  EXPECT_EQ(whole.counts[static_cast<std::size_t>(CharClass::kSupplementary)], 1u);
}

TEST(PlausibilityTest, EnoughAfterItsCountOfCharacters) {
  Plausibility p;
  // The ASCII letters must not count: with them the total would pass kPlausibilityEnough, and the
  // first check would fail.
  AddPlausibility(std::u16string(kPlausibilityEnough - 1, u'あ') + u"abc", p);
  EXPECT_FALSE(PlausibilityEnough(p));
  AddPlausibility(u"あ", p);
  EXPECT_TRUE(PlausibilityEnough(p));
}

Candidate Scored(int id, double score, double prior = 0) {
  Candidate c{id, {}, prior};
  c.plausibility.logScore = score;
  return c;
}

TEST(ChooseCandidateTest, Rules) {
  struct Case {
    const char* what;
    std::vector<Candidate> candidates;
    std::optional<int> want;
  };
  // Score and prior are added, and the best sum must lead every other by at least kChoiceMargin,
  // wherever it stands in the list. With 20, 0 and 18 the lead over the third is only 2, so
  // nothing is chosen; with 0, 30 and 18 the smallest lead is 12, which is enough.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"a single one, however implausible", {Scored(7, -100)}, 7},
      {"a lead of the margin", {Scored(1, 0), Scored(2, kChoiceMargin)}, 2},
      {"a lead short of it", {Scored(1, 0), Scored(2, kChoiceMargin - 0.5)}, std::nullopt},
      {"the prior counts", {Scored(1, 10), Scored(2, 10, kChoiceMargin)}, 2},
      {"a tie", {Scored(1, 5), Scored(2, 5)}, std::nullopt},
      {"best leads one, not the other", {Scored(1, 20), Scored(2, 0), Scored(3, 18)}, std::nullopt},
      {"best leads both", {Scored(1, 0), Scored(2, 30), Scored(3, 18)}, 2},
  };
  for (const Case& t : cases) EXPECT_EQ(ChooseCandidate(t.candidates), t.want) << t.what;
}

}  // namespace
}  // namespace quindarel
