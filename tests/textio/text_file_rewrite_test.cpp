#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/fake_platform.h"
#include "platform/file_system.h"
#include "textio/text_file.h"

namespace quindarel {
namespace {

void Put(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

ino_t InodeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

// The writer reuses a file's space instead of emptying it first: whatever the old file held,
// and however the writer ends, the file holds exactly the new lines, in the same file.
TEST(TextFileRewriteTest, OldContentNeverSurvivesTheNewLines) {
  FakePlatform fake;
  const auto path = fake.Root() / "f.txt";
  const auto link = fake.Root() / "link.txt";
  const std::string longer(3 << 20, 'o');  // more than the write buffer
  struct Case {
    std::string old;
    std::u16string line;
    int lines;
    std::string expected;
  };
  const Case cases[] = {
      {"", u"ab", 1, "ab\r\n"},
      {"old old old\r\n", u"", 1, "\r\n"},
      {"old old old\r\n", u"x", 0, ""},
      {longer, u"新", 2, "\xE6\x96\xB0\r\n\xE6\x96\xB0\r\n"},
      {"ab", u"longer than before", 1, "longer than before\r\n"},
  };
  for (bool close : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.old.substr(0, 16) + (close ? " (Close)" : " (destroyed)"));
      std::filesystem::remove(link);
      Put(path, c.old);
      std::filesystem::create_hard_link(path, link);
      const ino_t before = InodeOf(path);
      {
        TextFileWriter w;
        w.Open(path, TextEncoding::Utf8);
        for (int i = 0; i < c.lines; ++i) w.WriteLine(c.line);
        if (close) w.Close();
      }
      EXPECT_EQ(FakePlatform::ReadBytes(path), c.expected);
      EXPECT_EQ(FakePlatform::ReadBytes(link), c.expected);
      EXPECT_EQ(InodeOf(path), before);
    }
  }
}

// A line that the encoding cannot hold fails the rewrite; what was written before it is all
// the file holds, not the old bytes behind it.
TEST(TextFileRewriteTest, AFailedRewriteLeavesNoOldTail) {
  FakePlatform fake;
  const auto path = fake.Root() / "f.txt";
  Put(path, std::string(1000, 'o'));
  TextFileWriter w;
  w.Open(path, TextEncoding::Windows31J);
  w.WriteLine(u"ok");
  EXPECT_THROW(w.WriteLine(u"\U0001F600"), PlatformError);
  w.Close();
  EXPECT_EQ(FakePlatform::ReadBytes(path), "ok\r\n");
}

FileState StateOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return FileStateOfStat(st);
}

// A rewrite opens only the file that was copied, and stops, cutting nothing, once someone
// else has written to it.
TEST(TextFileRewriteTest, ARewriteStopsAtAFileSomeoneElseChanged) {
  FakePlatform fake;
  const auto path = fake.Root() / "f.txt";
  Put(path, "one\r\ntwo\r\n");
  const FileState copied = StateOf(path);

  FileState grown = copied;
  grown.size += 1;
  FileState other = copied;
  other.inode += 1;
  for (const FileState& wrong : {grown, other}) {
    TextFileWriter w;
    try {
      w.OpenRewrite(path, TextEncoding::Utf8, LineEnds::CrLf, wrong);
      ADD_FAILURE() << "opened a file that is not the one copied";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.kind(), PlatformError::Kind::Changed);
    }
    EXPECT_FALSE(w.IsOpen());
  }
  EXPECT_THROW(TextFileWriter().OpenRewrite(fake.Root() / "gone.txt", TextEncoding::Utf8,
                                            LineEnds::CrLf, copied),
               PlatformError);
  EXPECT_FALSE(std::filesystem::exists(fake.Root() / "gone.txt"));

  TextFileWriter w;
  w.OpenRewrite(path, TextEncoding::Utf8, LineEnds::CrLf, copied);
  w.WriteBlock("ONE\r\n", 1);
  { std::ofstream(path, std::ios::binary | std::ios::app) << "added\r\n"; }
  try {
    w.WriteBlock("TWO\r\n", 1);
    ADD_FAILURE() << "wrote over what another program wrote";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::Changed);
  }
  EXPECT_THROW(w.Close(), PlatformError);
  EXPECT_EQ(FakePlatform::ReadBytes(path), "ONE\r\ntwo\r\nadded\r\n");

  // Undisturbed, Sync cuts the old tail and gives the state it left.
  Put(path, "longer old content\r\n");
  TextFileWriter ok;
  ok.OpenRewrite(path, TextEncoding::Utf8, LineEnds::CrLf, StateOf(path));
  ok.WriteLine(u"new");
  EXPECT_EQ(ok.LinesWritten(), 0) << "still in the buffer";
  const FileState synced = ok.Sync();
  EXPECT_EQ(ok.LinesWritten(), 1);
  ok.Close();
  EXPECT_EQ(FakePlatform::ReadBytes(path), "new\r\n");
  EXPECT_EQ(StateOf(path), synced);
}

}  // namespace
}  // namespace quindarel

namespace quindarel {
namespace {

// The writer's digest is that of the bytes the file holds in the end, however they were
// written: BOM, lines encoded, raw lines, blocks straight through, over a longer old file.
TEST(TextFileRewriteTest, TheDigestIsThatOfWhatTheFileHolds) {
  FakePlatform fake;
  const auto path = fake.Root() / "f.txt";
  const std::string block(40000, 'b');  // past the size written straight through
  for (const TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf8Bom, TextEncoding::Utf16LE,
                               TextEncoding::Iso2022Jp}) {
    SCOPED_TRACE(static_cast<int>(e));
    Put(path, std::string(5 << 20, 'o'));
    TextFileWriter w;
    w.Open(path, e, LineEnds::Lf);
    w.WriteLine(u"かな");
    if (e == TextEncoding::Utf8 || e == TextEncoding::Utf8Bom) {
      w.WriteRawLine("raw");
      std::size_t written = 0;
      w.WriteLineBlock(block + "\n", 1, written);
    }
    for (int i = 0; i < 20000; ++i) w.WriteLine(u"line 行");
    w.Close();
    ASSERT_TRUE(w.Digest());
    EXPECT_EQ(*w.Digest(), DigestOf(FakePlatform::ReadBytes(path)));
  }
}

}  // namespace
}  // namespace quindarel
