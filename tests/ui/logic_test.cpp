#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ui/help_file.h"
#include "ui/line_store.h"
#include "ui/spin_text.h"

namespace quindarel {
namespace {

TEST(SpinTextTest, ReadsOnlyAWholeDecimalNumber) {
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
  for (const Case& c : cases) EXPECT_EQ(NumberText(c.value), c.text) << c.value;
  EXPECT_EQ(SpinUp(u"1.7976931348623157e308"), u"1.79769313486232e+308");
  EXPECT_EQ(SpinDown(u"1.0000001"), u"1.00000000058387e-07");
}

TEST(LineStoreTest, KeepsLinesExactlyAcrossChunks) {
  LineStore store;
  const std::string big(5 << 20, 'x');  // longer than one chunk
  store.Append("first");
  store.Append("");
  store.Append(big);
  for (int i = 0; i < 200000; ++i) store.Append("line " + std::to_string(i));
  store.AppendUtf16(u"日本語 a\U0001F600");
  store.AppendUtf16(std::u16string(1, u'\xD800') + u"z");  // unpaired surrogate
  ASSERT_EQ(store.size(), 200005u);
  EXPECT_EQ(store[0], "first");
  EXPECT_EQ(store[1], "");
  EXPECT_EQ(store[2], big);
  EXPECT_EQ(store[3], "line 0");
  EXPECT_EQ(store[200002], "line 199999");
  EXPECT_EQ(store[200003], "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E a\xF0\x9F\x98\x80");
  EXPECT_EQ(store[200004], "\xEF\xBF\xBDz");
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
    const auto candidates = HelpFileCandidates(c.folder);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].string(), c.beside.string()) << c.folder;
    EXPECT_EQ(candidates[1].string(), c.installed.string()) << c.folder;
  }
}

}  // namespace
}  // namespace quindarel
