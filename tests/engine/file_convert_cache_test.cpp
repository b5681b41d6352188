// A file's detection is remembered only when its scan began after the file's last change;
// whichever way that falls, a run must read the file in the same format and write the same
// bytes. Each case takes both ways on purpose: the scan remembered (as if the file had been
// changed long before), and a file whose last change lies after every scan (never remembered).

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/conv_settings.h"
#include "engine/file_convert.h"
#include "file_convert_fixture.h"
#include "platform/fake_platform.h"
#include "textio/encoding_cache.h"
#include "textio/text_file.h"

namespace quindarel {
namespace {

using fctest::Bytes;
using fctest::LastMessage;
using fctest::ScratchDir;
using fctest::Utf8;

struct stat StatOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st;
}

// The last change to the file, as RememberScan compares it, one nanosecond on.
struct timespec JustAfterLastChange(const struct stat& st) {
  const auto ns = [](const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  const long long after = std::max(ns(st.st_mtim), ns(st.st_ctim)) + 1;
  return {static_cast<time_t>(after / 1'000'000'000), static_cast<long>(after % 1'000'000'000)};
}

// The file's modification time a day ahead: no scan can begin after it.
void ChangedInTheFuture(const std::filesystem::path& p) {
  struct timespec now {};
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
  const struct timespec times[2] = {now, {now.tv_sec + 86400, now.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

struct Outcome {
  TextFormat format;
  bool converted;
  std::string bytes;
  std::string backup;
};

Outcome Convert(const std::filesystem::path& file, const ConvSettings& s) {
  Outcome r{DetectFileFormat(file), false, {}, {}};
  FakePlatform fake;
  r.converted = FileConvert(fake, file.u16string(), s);
  EXPECT_TRUE(r.converted) << Utf8(LastMessage(fake));
  r.bytes = Bytes(file);
  r.backup = Bytes(fctest::BackupOf(file));
  return r;
}

TEST(DetectionCache, ARememberedScanAndAFreshOneConvertAlike) {
  const std::string kanji = "日本語の文章です。カタカナとひらがなを読みます。";
  const struct {
    const char* name;
    std::string bytes;
    TextFormat format;
  } cases[] = {
      {"UTF-8", "abc\n" + kanji + "\nxyz\n", {TextEncoding::Utf8, LineEnds::Lf}},
      {"UTF-8 BOM",
       "\xEF\xBB\xBF"
       "abc\r\n" +
           kanji + "\r\n",
       {TextEncoding::Utf8Bom, LineEnds::CrLf}},
      {"UTF-16LE",
       std::string("\xFF\xFE"
                   "a\0\xE5\x65\x2C\x67\r\0\n\0\xA2\x30\n\0",
                   16),
       {TextEncoding::Utf16LE, LineEnds::CrLf}},
      {"UTF-16BE",
       std::string("\xFE\xFF\0a\x65\xE5\x67\x2C\0\n\x30\xA2", 12),
       {TextEncoding::Utf16BE, LineEnds::Lf}},
      // 日本語の文章です。カタカナとひらがなを読みます。 in each of the three.
      {"Windows-31J",
       "abc\r\n\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD\x82\xC5\x82\xB7\x81\x42"
       "\x83\x4A\x83\x5E\x83\x4A\x83\x69\x82\xC6\x82\xD0\x82\xE7\x82\xAA\x82\xC8\x82\xF0"
       "\x93\xC7\x82\xDD\x82\xDC\x82\xB7\x81\x42\r\n",
       {TextEncoding::Windows31J, LineEnds::CrLf}},
      {"EUC-JP",
       "abc\n\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xCA\xB8\xBE\xCF\xA4\xC7\xA4\xB9\xA1\xA3"
       "\xA5\xAB\xA5\xBF\xA5\xAB\xA5\xCA\xA4\xC8\xA4\xD2\xA4\xE9\xA4\xAC\xA4\xCA\xA4\xF2"
       "\xC6\xC9\xA4\xDF\xA4\xDE\xA4\xB9\xA1\xA3\n",
       {TextEncoding::EucJp, LineEnds::Lf}},
      // The set goes over the first line end.
      {"ISO-2022-JP",
       "abc \x1b$BF|K\\8l$NJ8>O$G$9!#\n%+%?%+%J$H$R$i$,$J$rFI$_$^$9!#\x1b(B\nxyz\n",
       {TextEncoding::Iso2022Jp, LineEnds::Lf}},
  };
  ConvSettings s;
  s.charConv = CharConv::ToUpper;  // changes the ASCII lines only: the others are copied
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto remembered = dir.Make("remembered.txt", c.bytes);
    const auto fresh = dir.Make("fresh.txt", c.bytes);

    const struct stat st = StatOf(remembered);
    RememberScan(st, ScanFileFormat(remembered), JustAfterLastChange(st));
    ASSERT_EQ(CachedFormat(st), c.format);

    ChangedInTheFuture(fresh);
    EXPECT_EQ(DetectFileFormat(fresh), c.format);
    ASSERT_EQ(CachedFormat(StatOf(fresh)), std::nullopt) << "a scan before the change is kept";
    const Outcome fromScan = Convert(fresh, s);
    const Outcome fromCache = Convert(remembered, s);
    EXPECT_EQ(fromScan.format, c.format);
    EXPECT_EQ(fromCache.format, c.format);
    EXPECT_TRUE(fromScan.bytes == fromCache.bytes);
    EXPECT_EQ(fromScan.backup, c.bytes);
    EXPECT_EQ(fromCache.backup, c.bytes);
    EXPECT_NE(fromScan.bytes, c.bytes);
  }
}

}  // namespace
}  // namespace quindarel
