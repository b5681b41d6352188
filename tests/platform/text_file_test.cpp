/*
 * Checks how a text file is cut into lines: CR LF or a lone CR ends a line, while a lone LF stays
 * in the text. Each case pairs raw bytes with the UTF-16 lines expected, becomes a file through
 * the fixture's FakePlatform, and is read back line by line until the end.
 */
#include "platform/text_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"

namespace quindarel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class TextFileTest : public ::testing::Test {
 protected:
  std::vector<std::u16string> ReadAll(const std::filesystem::path& path) {
    TextFileReader r;
    r.Open(path);
    std::vector<std::u16string> lines;
    std::u16string line;
    // Eof is asked before each read, so an empty file gives no lines at all, and "a\r\n" gives one
    // line with no empty one after it.
    while (!r.Eof()) {
      r.ReadLine(line);
      lines.push_back(line);
    }
    r.Close();
    return lines;
  }
  std::vector<std::string> RawLines(const std::filesystem::path& path) {
    TextFileReader r;
    r.Open(path);
    std::vector<std::string> lines;
    std::u16string line;
    while (!r.Eof()) {
      r.ReadLine(line);
      lines.emplace_back(r.LastLineBytes());
    }
    return lines;
  }
  std::string Write(TextEncoding e, const std::vector<std::u16string>& lines) {
    auto path = fake.Root() / "out.txt";
    TextFileWriter w;
    w.Open(path, e);
    for (const auto& l : lines) w.WriteLine(l);
    w.Close();
    return FakePlatform::ReadBytes(path);
  }
  FakePlatform fake;
};

struct LineCase {
  const char* bytes;
  std::vector<std::u16string> lines;
};

TEST_F(TextFileTest, SplitsLinesAtCrLfAndLoneCrOnly) {
  // In "\r\r\n\r" the first CR stands alone, the next pairs with the LF and the last stands alone,
  // hence three empty lines.
  const LineCase cases[] = {
      {"", {}},
      {"a", {u"a"}},
      {"a\r\n", {u"a"}},
      {"a\rb\r\n", {u"a", u"b"}},
      {"a\nb\n", {u"a\nb\n"}},
      {"\r\n\r\n", {u"", u""}},
      {"\r\r\n\r", {u"", u"", u""}},
      {"a\n\rb", {u"a\n", u"b"}},
      {"a\r\n\nb", {u"a", u"\nb"}},
  };
  for (const auto& c : cases) {
    auto path = fake.MakeFile("in.txt", c.bytes);
    EXPECT_THAT(ReadAll(path), ElementsAreArray(c.lines)) << "input: " << c.bytes;
  }
}

}  // namespace
}  // namespace quindarel
