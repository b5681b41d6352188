/*
 * Tests the helpers behind the main window by calling them directly, with no window and no fake
 * platform. They cover reading and stepping the width text, storing preview rows as UTF-8, wording
 * sizes and progress, and working out where the help file may be. Most tests are tables of inputs
 * and exact results, with the limits of each rule as neighbouring rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ui/help_file.h"
#include "ui/line_store.h"
#include "ui/size_text.h"
#include "ui/spin_text.h"

namespace quindarel {
namespace {

TEST(SpinTextTest, ReadsOnlyAWholeDecimalNumber) {
  // An empty value means that the text is not a number. Blanks are allowed around the number but
  // not inside it, an exponent needs digits, and a value too large for a double is refused instead
  // of becoming infinity.
  struct Case {
    std::u16string text;
    std::optional<double> value;
  } cases[] = {
      {u"3", 3},    {u"  2.5\t", 2.5}, {u"+4", 4},     {u"-0.5", -0.5}, {u".5", 0.5},
      {u"5.", 5},   {u"1E3", 1000},    {u"2e-1", 0.2}, {u"1e+2", 100},  {u"", {}},
      {u"  ", {}},  {u"4x", {}},       {u"x4", {}},    {u"1 2", {}},    {u"1e", {}},
      {u".", {}},   {u"inf", {}},      {u"nan", {}},   {u"0x10", {}},   {u"1e400", {}},
      {u"--1", {}}, {u"１", {}},  // a full-width digit is not a number here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WholeNumber(c.text), c.value) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(SpinTextTest, WritesTheShortestFormWithFifteenDigits) {
  struct Case {
    double value;
    std::u16string text;
  } cases[] = {{3, u"3"},           {2.5, u"2.5"},
               {0.5, u"0.5"},       {-0.0, u"0"},
               {0.1 + 0.2, u"0.3"}, {123456789012345, u"123456789012345"},
               {1e15, u"1e+15"},    {1.0 / 3, u"0.333333333333333"}};
  // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3. 1e15 would need
  // sixteen digits, so it takes the exponent form, and negative zero loses its sign.
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.value;
  // Adding 1 to a number this large changes nothing; only the rounding to fifteen digits shows.
  EXPECT_EQ(SpinUp(u"1.7976931348623157e308"), u"1.79769313486232e+308");
  // The result is just above zero, so the step is taken. The odd digits come from 1.0000001 having
  // no exact binary form.
  EXPECT_EQ(SpinDown(u"1.0000001"), u"1.00000000058387e-07");
}

TEST(LineStoreTest, KeepsLinesExactlyAcrossChunks) {
  LineStore store;
  store.Append("first");
  store.Append("");
  // About 5.4 MB of text in all, too much for one chunk. Two lines come before the loop, so number
  // i is stored at index i + 2.
  for (int i = 0; i < 500000; ++i) store.Append("line " + std::to_string(i));  // chunks
  store.AppendUtf16(u"日本語 a\U0001F600");
  // A surrogate without its partner has no UTF-8 form and is stored as U+FFFD, the bytes EF BF BD.
  // The pair in the line above becomes one character of four bytes.
  store.AppendUtf16(std::u16string(1, u'\xD800') + u"z");  // unpaired surrogate
  ASSERT_EQ(store.size(), 500004u);
  EXPECT_EQ(store[0], "first");
  EXPECT_EQ(store[1], "");
  EXPECT_EQ(store[2], "line 0");
  EXPECT_EQ(store[500001], "line 499999");
  EXPECT_EQ(store[500002], "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E a\xF0\x9F\x98\x80");
  EXPECT_EQ(store[500003], "\xEF\xBF\xBDz");
}

// A row keeps the start of a very long line, cut where a character starts, then "…".
TEST(LineStoreTest, KeepsTheStartOfAVeryLongLine) {
  constexpr std::size_t max = LineStore::kMaxRowBytes;
  const std::string kana = "\xE3\x81\x82";  // あ
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string fits(max, 'x');
  // One byte is left before the limit and the kana needs three, so the cut falls before it and the
  // row is one byte shorter than the limit.
  const std::string cutInKana = std::string(max - 1, 'x') + kana + "tail";
  const std::string huge = std::string(5 << 20, 'y');  // longer than a chunk
  LineStore store;
  store.Append(fits);
  store.Append(fits + "z");
  store.Append(cutInKana);
  store.Append(huge);
  store.AppendUtf16(std::u16string(max / 2, u'あ'));  // 1.5 times the bytes a row keeps
  store.AppendUtf16(std::u16string(max + 5, u'a'));
  store.Append("after");
  ASSERT_EQ(store.size(), 7u);
  // A line of exactly the limit is kept whole, without an ellipsis. One byte more brings the cut,
  // and the ellipsis then comes on top of the limit.
  EXPECT_EQ(store[0], fits);
  EXPECT_EQ(store[1], fits + ellipsis);
  EXPECT_EQ(store[2], std::string(max - 1, 'x') + ellipsis);
  EXPECT_EQ(store[3], std::string(max, 'y') + ellipsis);
  // Builds the longest run of whole three-byte characters that fits within the limit.
  std::string kanaRow;
  while (kanaRow.size() + kana.size() <= max) kanaRow += kana;
  EXPECT_EQ(store[4], kanaRow + ellipsis);
  EXPECT_EQ(store[5], std::string(max, 'a') + ellipsis);
  EXPECT_EQ(store[6], "after");
}

TEST(SizeTextTest, CountsInThousandsAndTheBarAgreesWithTheFigures) {
  const struct {
    qint64 bytes;
    const char* text;
  } sizes[] = {
      {0, "0 バイト"},           {999, "999 バイト"},      {1000, "1.0 KB"},
      {999'949, "999.9 KB"},     {999'950, "1.0 MB"},      {54'000'000, "54.0 MB"},
      {285'400'000, "285.4 MB"}, {999'950'000, "1.00 GB"}, {1'000'000'000, "1.00 GB"},
  };
  // The unit is chosen by the rounded figure: 999,949 is still 999.9 KB, but 999,950 would round
  // to 1000.0 KB and so becomes 1.0 MB.
  for (const auto& c : sizes) EXPECT_EQ(SizeText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;

  // The figures once read "54.0 MB / 285.4 MB" at 38 %: now both come from one pair.
  EXPECT_EQ(ProgressFigures(54'000'000, 285'400'000), "54.0 MB / 285.4 MB（18%）");
  // 54.0 / 285.4 is 0.1892. Both figures are cut and not rounded, giving 189 per mille and 18
  // percent, so the bar and the text agree.
  EXPECT_EQ(ProgressPerMille(54'000'000, 285'400'000), 189);
  EXPECT_EQ(ProgressFigures(5, 0), "5 バイト");  // total not known yet
  // An amount beyond the total is held at the total, so progress never goes over 100 percent.
  EXPECT_EQ(ProgressFigures(12, 10), "10 バイト / 10 バイト（100%）");
  EXPECT_EQ(ProgressPerMille(12, 10), 1000);
  // A total of zero gives no progress instead of a division by zero.
  EXPECT_EQ(ProgressPerMille(0, 0), 0);
}

TEST(HelpFileTest, OneSeparatorBetweenFolderAndName) {
  struct Case {
    std::filesystem::path folder;
    std::filesystem::path beside;
    std::filesystem::path installed;
  } cases[] = {
      {"/opt/q/bin", "/opt/q/bin/Quindarel.txt", "/opt/q/share/quindarel/Quindarel.txt"},
      {"/opt/q/bin/", "/opt/q/bin/Quindarel.txt", "/opt/q/share/quindarel/Quindarel.txt"},
      {"/", "/Quindarel.txt", "/share/quindarel/Quindarel.txt"},
  };
  for (const Case& c : cases) {
    // The file beside the program comes first, then the one under share next to the program's
    // folder. A trailing separator must not count as a level of its own when going up, and the
    // root is its own parent, so "/" leads to "/share".
    const auto candidates = HelpFileCandidates(c.folder);
    ASSERT_EQ(candidates.size(), 2u);
    // String comparison again, since a doubled separator would not make two paths unequal.
    EXPECT_EQ(candidates[0].string(), c.beside.string()) << c.folder;
    EXPECT_EQ(candidates[1].string(), c.installed.string()) << c.folder;
  }
}

}  // namespace
}  // namespace quindarel
