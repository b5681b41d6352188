#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "codec/codec.h"
#include "platform/fake_platform.h"
#include "platform/file_system.h"
#include "textio/encoding_cache.h"
#include "textio/text_file.h"
#include "utf8_tally_reference.h"

namespace quindarel {
namespace {

void Put(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What a single pass over all the bytes says; bytes that are mostly UTF-8 are never taken
// for Windows-31J.
std::optional<TextEncoding> Reference(const std::string& b) {
  if (codec::ScanUtf8(b.data(), b.size()).status == codec::Scan::Ok) return TextEncoding::Utf8;
  if (codec::ScanCp932(b.data(), b.size()).status == codec::Scan::Ok &&
      !testref::DamagedUtf8ByIcu(b))
    return TextEncoding::Windows31J;
  return std::nullopt;
}

std::optional<TextEncoding> Scanned(const std::filesystem::path& path) {
  try {
    return ScanFileFormat(path).encoding;
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::Undecodable);
    return std::nullopt;
  }
}

// A big file is scanned in pieces that start after line feeds. Damage is placed on and around
// the places where two or three pieces start, and detection must agree with one pass over the
// whole file every time.
TEST(EncodingScanTest, PiecesAgreeWithOnePassWhereverTheDamageIs) {
  FakePlatform fake;
  const auto path = fake.Root() / "big.txt";
  // Windows-31J lines of two-byte characters (ア is 83 41), 2 + 60 + 2 bytes each.
  std::string line = "ab";
  for (int i = 0; i < 30; ++i) line += "\x83\x41";
  line += "\r\n";
  std::string w31j;
  while (w31j.size() < (size_t{26} << 20)) w31j += line;
  std::string utf8;
  while (utf8.size() < w31j.size()) utf8 += "ab \xE3\x82\xA2\xE3\x82\xA2 cd\r\n";

  struct Damage {
    const char* what;
    std::string bytes;  // written over the text at the spot
  };
  const Damage w31jDamage[] = {
      {"undecodable byte", "\xA0"},         // 0xA0 is no Windows-31J character
      {"lead before a line feed", "\x83"},  // lands on or next to the CR LF too
      {"bad trail", "\x85\x20"},
  };
  const Damage utf8Damage[] = {
      {"Windows-31J pair", "\x83\x41"},
      {"cut sequence", "\xE3\x82"},
      {"stray continuation", "\x80"},
  };
  auto sweep = [&](std::string text, const Damage* damage, size_t count) {
    Put(path, text);
    ASSERT_EQ(Scanned(path), Reference(text));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Damage is written over the file and taken back, in the text and in the file alike.
    auto patch = [&](size_t at, const std::string& bytes) {
      text.replace(at, bytes.size(), bytes);
      ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                static_cast<ssize_t>(bytes.size()));
    };
    for (size_t d = 0; d < count; ++d) {
      for (int pieces = 2; pieces <= 3; ++pieces) {
        const size_t nominal = text.size() / pieces;
        const size_t lf = text.find('\n', nominal);
        for (size_t at : {nominal, lf - 1, lf, lf + 1}) {
          SCOPED_TRACE(std::string(damage[d].what) + " at " + std::to_string(at) + " of " +
                       std::to_string(pieces) + " pieces");
          const std::string kept = text.substr(at, damage[d].bytes.size());
          patch(at, damage[d].bytes);
          EXPECT_EQ(Scanned(path), Reference(text));
          patch(at, kept);
        }
      }
    }
    ::close(fd);
    // Damage in the last byte, and a file without any line feed to cut at.
    std::string last = text;
    last.back() = '\x83';
    Put(path, last);
    EXPECT_EQ(Scanned(path), Reference(last));
    std::string oneLine = text;
    for (char& c : oneLine) {
      if (c == '\n') c = ' ';
    }
    oneLine[oneLine.size() - 5] = '\xA0';
    Put(path, oneLine);
    EXPECT_EQ(Scanned(path), Reference(oneLine));
  };
  sweep(w31j, w31jDamage, std::size(w31jDamage));
  sweep(utf8, utf8Damage, std::size(utf8Damage));
}

// A file with a CR anywhere is a CR file, whatever its encoding and wherever the CR lies: past
// the first read buffer, and in the last of the pieces a big file is scanned in side by side
// (once the bytes fail as UTF-8, the scan stops early).
TEST(EncodingScanTest, ACrAnywhereMakesACrFileInEveryEncoding) {
  FakePlatform fake;
  const auto path = fake.Root() / "cr.txt";
  // 日本語のテキスト。 in each encoding, and LF-ended lines of it.
  const struct {
    TextEncoding encoding;
    std::string line;
  } encodings[] = {
      {TextEncoding::Utf8,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD"
       "\xE3\x82\xB9\xE3\x83\x88\xE3\x80\x82\n"},
      {TextEncoding::Windows31J,
       "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x81\x42\n"},
      {TextEncoding::EucJp,
       "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8\xA1\xA3\n"},
  };
  const std::size_t sizes[] = {1000, 200 << 10, 9 << 20};
  for (const auto& e : encodings) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(e.encoding) << ", " << size);
      std::string bytes;
      while (bytes.size() < size) bytes += e.line;
      bytes += "last\r\n";
      Put(path, bytes);
      const TextFormat format = ScanFileFormat(path);
      EXPECT_EQ(format.encoding, e.encoding);
      EXPECT_EQ(format.lineEnds, LineEnds::CrLf);
    }
  }
}

// A file copied the moment it was written is not known yet: the copy is scanned, and reading
// the copy then knows its encoding and line ends without scanning it again.
TEST(EncodingScanTest, AFreshCopyLearnsItsFormat) {
  FakePlatform fake;
  const auto from = fake.Root() / "from.txt";
  const auto to = fake.Root() / "to.txt";
  struct Case {
    std::string bytes;
    std::optional<TextFormat> expected;
  };
  const Case cases[] = {
      {"abc\r\n\xE3\x82\xA2\r\n", TextFormat{TextEncoding::Utf8, LineEnds::CrLf}},
      {"abc\n\xE3\x82\xA2\n", TextFormat{TextEncoding::Utf8, LineEnds::Lf}},
      {"abc\r\n\x83\x41\r\n", TextFormat{TextEncoding::Windows31J, LineEnds::CrLf}},
      {std::string("\xFF\xFE"
                   "a\0\r\0\n\0",
                   8),
       TextFormat{TextEncoding::Utf16LE, LineEnds::CrLf}},
      {"\xEF\xBB\xBF"
       "a",
       TextFormat{TextEncoding::Utf8Bom, LineEnds::Lf}},
      {"abc\xA0\x80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Put(from, c.bytes);
    std::filesystem::remove(to);
    RememberFormatOfCopy(to, CopyWholeFile(from, to));
    EXPECT_EQ(FakePlatform::ReadBytes(to), c.bytes);
    struct stat st {};
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(CachedFormat(st), c.expected);
  }
}

// A scan remembers a file only when the file's last change came before the clock tick the
// scan started in: a change within that tick could be followed by another the file's times
// do not show.
TEST(EncodingScanTest, AScanIsRememberedOnlyAfterTheTickOfTheLastChange) {
  FakePlatform fake;
  const auto path = fake.Root() / "scanned.txt";
  Put(path, "abc\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const TextFormat format{TextEncoding::Utf8, LineEnds::CrLf};
  const struct timespec changed =
      st.st_ctim.tv_sec > st.st_mtim.tv_sec ||
              (st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec > st.st_mtim.tv_nsec)
          ? st.st_ctim
          : st.st_mtim;
  RememberScan(st, format, changed);
  EXPECT_EQ(CachedFormat(st), std::nullopt) << "scan started in the tick of the change";
  struct timespec later = changed;
  later.tv_nsec += 1;
  if (later.tv_nsec == 1'000'000'000) {
    later.tv_sec += 1;
    later.tv_nsec = 0;
  }
  RememberScan(st, format, later);
  EXPECT_EQ(CachedFormat(st), format);
}

// A format remembered for a file whose head says otherwise (a BOM gone or come under an
// unchanged state) is not believed: the file is scanned again.
TEST(EncodingScanTest, ARememberedFormatTheHeadContradictsIsScannedAgain) {
  FakePlatform fake;
  const auto path = fake.Root() / "head.txt";
  const struct {
    std::string bytes;
    TextFormat remembered;
    TextFormat found;
  } cases[] = {
      {"abc\r\n", {TextEncoding::Utf8Bom, LineEnds::CrLf}, {TextEncoding::Utf8, LineEnds::CrLf}},
      {"\xEF\xBB\xBF"
       "abc\n",
       {TextEncoding::Utf8, LineEnds::Lf},
       {TextEncoding::Utf8Bom, LineEnds::Lf}},
      {std::string("\xFF\xFE"
                   "a\0\n\0",
                   6),
       {TextEncoding::Windows31J, LineEnds::Lf},
       {TextEncoding::Utf16LE, LineEnds::Lf}},
      {"\x83\x41\r\n",
       {TextEncoding::Utf16BE, LineEnds::CrLf},
       {TextEncoding::Windows31J, LineEnds::CrLf}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Put(path, c.bytes);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    RememberCopy(st, c.remembered);
    EXPECT_EQ(DetectFileFormat(path), c.found);
  }
  // A head that agrees keeps what was remembered.
  Put(path, "abc\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  RememberCopy(st, {TextEncoding::Windows31J, LineEnds::CrLf});
  EXPECT_EQ(DetectFileFormat(path), (TextFormat{TextEncoding::Windows31J, LineEnds::CrLf}));
}

}  // namespace
}  // namespace quindarel
