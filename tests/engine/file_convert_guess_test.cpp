// A big file written beside itself is read once: the format comes from its head and the
// conversion checks the rest. Where the rest turns out otherwise, the run must end exactly as
// one that scanned the whole file first: the same text or the same refusal, and nothing of the
// first try left behind.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/file_convert.h"
#include "file_convert_fixture.h"
#include "platform/fake_platform.h"
#include "textio/text_file.h"

namespace quindarel {
namespace {

namespace fs = std::filesystem;
using fctest::BackupOf;
using fctest::Bytes;
using fctest::NoRecords;
using fctest::ScratchDir;
using fctest::Utf8;

constexpr std::size_t kPast = std::size_t{3} << 19;  // past the head of 1 MiB

// Lines of `line` (its end included) until the text holds at least `bytes`.
std::string Lines(const std::string& line, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += line;
  return text;
}

const std::string kUtf8 = "\xE3\x81\x8B\xE3\x81\xAA \xE6\xBC\xA2\xE5\xAD\x97 abc";  // かな 漢字
const std::string kSjis = "\x82\xA9\x82\xC8 \x8A\xBF\x8E\x9A abc";
const std::string kEuc = "\xA4\xAB\xA4\xCA \xB4\xC1\xBB\xFA abc";

struct Ran {
  bool ok = false;
  std::vector<std::u16string> said;
  std::string file;
  std::string backup;  // "-" when there is none
  std::set<std::string> names;
  bool noRecords = false;
};

Ran Convert(const std::string& bytes, bool guess, BackupKind kind) {
  ScratchDir dir;
  FakePlatform fake;
  fake.linkBackups = true;
  fake.GuessFrom(guess ? 0 : SIZE_MAX);
  const fs::path file = dir.Make("big.txt", bytes);
  if (guess) {
    EXPECT_TRUE(GuessFileFormat(file, 0)) << "the head must decide, for the guess to be tried";
  }
  // Under a line-end string the lines show where they end.
  const ConvSettings s =
      fctest::With(CharConv::ToKatakana, SpaceConv::AsIs, AffixPos::LineEnd, u"<");
  FileRunOptions options;
  options.backup.kind = kind;
  Ran r;
  r.ok = FileConvert(fake, file.u16string(), s, nullptr, options);
  const std::u16string root = dir.Root().u16string();
  for (const auto& m : fake.messages) {
    std::u16string text = m.text;
    for (auto at = text.find(root); at != text.npos; at = text.find(root)) {
      text.replace(at, root.size(), u"DIR");
    }
    r.said.push_back(text);
  }
  r.file = Bytes(file);
  r.backup = fs::exists(BackupOf(file)) ? Bytes(BackupOf(file)) : "-";
  for (const auto& e : fs::directory_iterator(dir.Root())) {
    r.names.insert(e.path().filename().string());
  }
  r.noRecords = NoRecords(fake);
  EXPECT_EQ(fake.OpenTextFiles(), 0);
  return r;
}

TEST(FileConvertGuess, ARunFromTheHeadEndsAsARunFromTheWholeFile) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"UTF-8 as its head says", Lines(kUtf8 + "\r\n", kPast)},
      {"UTF-8 ending at LF, a CR LF past the head", Lines(kUtf8 + "\n", kPast) + "x\r\ny\n"},
      {"UTF-8 ending at LF, a lone CR past the head", Lines(kUtf8 + "\n", kPast) + "x\ry\n"},
      {"UTF-8 with a damaged byte past the head", Lines(kUtf8 + "\r\n", kPast) + "\xFF\r\n"},
      {"UTF-8, then Windows-31J past the head",
       Lines(kUtf8 + "\r\n", kPast) + Lines(kSjis + "\r\n", 4096)},
      {"UTF-8 with a BOM, a CR past the head",
       "\xEF\xBB\xBF" + Lines(kUtf8 + "\n", kPast) + "x\r\n"},
      {"Windows-31J as its head says", Lines(kSjis + "\r\n", kPast)},
      {"Windows-31J ending at LF, a CR LF past the head", Lines(kSjis + "\n", kPast) + "x\r\n"},
      {"Windows-31J with a byte no encoding reads past the head",
       Lines(kSjis + "\r\n", kPast) + "\xFF\xFF\r\n"},
      {"EUC-JP as its head says", Lines(kEuc + "\n", kPast)},
      {"EUC-JP, then Windows-31J past the head",
       Lines(kEuc + "\n", kPast) + Lines(kSjis + "\n", 4096)},
  };
  for (const auto& c : cases) {
    for (const BackupKind kind : {BackupKind::Simple, BackupKind::Numbered, BackupKind::None}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", backup " << static_cast<int>(kind));
      const Ran scanned = Convert(c.bytes, false, kind);
      const Ran guessed = Convert(c.bytes, true, kind);
      EXPECT_EQ(guessed.ok, scanned.ok);
      ASSERT_EQ(guessed.said.size(), scanned.said.size());
      for (std::size_t k = 0; k < scanned.said.size(); ++k) {
        EXPECT_EQ(Utf8(guessed.said[k]), Utf8(scanned.said[k]));
      }
      EXPECT_TRUE(guessed.file == scanned.file) << "the file differs";
      EXPECT_TRUE(guessed.backup == scanned.backup) << "the backup differs";
      EXPECT_EQ(guessed.names, scanned.names);
      EXPECT_TRUE(guessed.noRecords);
      if (!scanned.ok) {
        EXPECT_TRUE(guessed.file == c.bytes) << "a refused file stays as it was";
      }
    }
  }
}

// The head decides alone only where one reading of it holds and, for UTF-8, holds enough
// sequences to be sure of; where it does not, the whole file is scanned as before.
TEST(FileConvertGuess, TheHeadDecidesOnlyWhereOneReadingHoldsIt) {
  const struct {
    const char* name;
    std::string bytes;
    std::optional<TextFormat> guess;
  } cases[] = {
      {"UTF-8, CR LF", Lines(kUtf8 + "\r\n", kPast),
       TextFormat{TextEncoding::Utf8, LineEnds::CrLf}},
      {"UTF-8, LF (a CR past the head is for the reader to find)",
       Lines(kUtf8 + "\n", kPast) + "\r\n", TextFormat{TextEncoding::Utf8, LineEnds::Lf}},
      {"UTF-8 with a BOM", "\xEF\xBB\xBF" + Lines(kUtf8 + "\n", kPast),
       TextFormat{TextEncoding::Utf8Bom, LineEnds::Lf}},
      {"Windows-31J", Lines(kSjis + "\r\n", kPast),
       TextFormat{TextEncoding::Windows31J, LineEnds::CrLf}},
      {"EUC-JP", Lines(kEuc + "\n", kPast), TextFormat{TextEncoding::EucJp, LineEnds::Lf}},
      {"ASCII alone", Lines("abc\n", kPast), std::nullopt},
      {"UTF-8 with too few sequences at its start",
       Lines("abc\n", 16384) + Lines(kUtf8 + "\n", kPast), std::nullopt},
      {"UTF-16", "\xFF\xFE" + Lines(std::string("a\0\n\0", 4), kPast), std::nullopt},
      {"no line feed in the head", std::string(kPast, 'a'), std::nullopt},
      {"damaged UTF-8 in the head",
       Lines(kUtf8 + "\n", 4096) + "\xE3\x81\n" + Lines(kUtf8 + "\n", kPast), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const fs::path file = dir.Make("big.txt", c.bytes);
    const std::optional<TextFormat> guess = GuessFileFormat(file, 0);
    ASSERT_EQ(guess.has_value(), c.guess.has_value());
    if (guess) {
      EXPECT_EQ(guess->encoding, c.guess->encoding);
      EXPECT_EQ(guess->lineEnds, c.guess->lineEnds);
      // Where the rest agrees, the whole file's scan says the same.
      if (c.bytes.find('\r', std::size_t{1} << 20) == std::string::npos) {
        const TextFormat scanned = ScanFileFormat(file);
        EXPECT_EQ(scanned.encoding, guess->encoding);
        EXPECT_EQ(scanned.lineEnds, guess->lineEnds);
      }
    }
    EXPECT_FALSE(GuessFileFormat(file, c.bytes.size() + 1)) << "a smaller file is scanned";
  }
}

}  // namespace
}  // namespace quindarel
