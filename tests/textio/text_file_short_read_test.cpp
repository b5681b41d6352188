// The line reader and encoding detection on file systems whose reads come back short (network
// and FUSE file systems, reads cut by signals): every read(2) or pread(2) returns at most a
// cap of bytes. What the reader returns is checked against lines split here by a plain loop
// and decoded by ICU.
//
// The cap sits in this binary's own read and pread, which stand in for the C library's: a
// program's own definitions come before any shared library's, so the reader's calls reach
// them with no change to the reader.

#include <dlfcn.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake_platform.h"
#include "textio/text_file.h"

namespace {

std::atomic<size_t> readCap{0};  // 0: reads are not capped
std::atomic<size_t> preadCap{0};
// While set, every other capped call fails with EINTR before it reads anything, as a read
// interrupted by a signal does.
std::atomic<bool> interrupting{false};
std::atomic<bool> interruptedLast{false};
std::atomic<size_t> cappedCalls{0};

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// The byte count a capped call may ask for; false when it is to fail with EINTR instead.
bool Cap(const std::atomic<size_t>& cap, size_t& n) {
  const size_t limit = cap.load();
  if (limit == 0) return true;
  if (interrupting && !interruptedLast) {
    interruptedLast = true;
    errno = EINTR;
    return false;
  }
  interruptedLast = false;
  cappedCalls.fetch_add(1);
  if (n > limit) n = limit;
  return true;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t n) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  return Cap(readCap, n) ? next(fd, buf, n) : -1;
}

extern "C" ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return Cap(preadCap, n) ? next(fd, buf, n, at) : -1;
}

extern "C" ssize_t pread64(int fd, void* buf, size_t n, off64_t at) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  return Cap(preadCap, n) ? next(fd, buf, n, at) : -1;
}

namespace quindarel {
namespace {

// Caps reads for as long as it lives.
class ShortReads {
 public:
  ShortReads(size_t readBytes, size_t preadBytes, bool interrupt = false) {
    cappedCalls = 0;
    interruptedLast = false;
    interrupting = interrupt;
    readCap = readBytes;
    preadCap = preadBytes;
  }
  ~ShortReads() {
    readCap = 0;
    preadCap = 0;
    interrupting = false;
  }
  ShortReads(const ShortReads&) = delete;
  ShortReads& operator=(const ShortReads&) = delete;
};

// ---- ICU, the oracle's codec ----

const char* IcuName(TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
      return "UTF-8";
    case TextEncoding::Utf16LE:
      return "UTF-16LE";
    case TextEncoding::Utf16BE:
      return "UTF-16BE";
    case TextEncoding::Windows31J:
      return "windows-31j";
    case TextEncoding::EucJp:
      return "EUC-JP";
    case TextEncoding::Iso2022Jp:
      return "ISO-2022-JP";
  }
  return "?";
}

UConverter* OpenIcu(TextEncoding e) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(IcuName(e), &err);
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
  return cnv;
}

std::string IcuEncode(TextEncoding e, std::u16string_view text) {
  UConverter* cnv = OpenIcu(e);
  std::string out(text.size() * 4 + 4, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()),
                              reinterpret_cast<const UChar*>(text.data()),
                              static_cast<int32_t>(text.size()), &err);
  ucnv_close(cnv);
  EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
  out.resize(U_SUCCESS(err) ? static_cast<size_t>(n) : 0);
  return out;
}

std::u16string IcuDecode(TextEncoding e, std::string_view bytes) {
  UConverter* cnv = OpenIcu(e);
  std::u16string out(bytes.size() + 1, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n =
      ucnv_toUChars(cnv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                    bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  ucnv_close(cnv);
  EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
  out.resize(U_SUCCESS(err) ? static_cast<size_t>(n) : 0);
  return out;
}

// ---- The oracle's lines ----

bool IsUtf16(TextEncoding e) { return e == TextEncoding::Utf16LE || e == TextEncoding::Utf16BE; }

struct Line {
  std::string bytes;  // without its end
  size_t next = 0;    // where the line after it starts, in the bytes after the BOM
};

// A line ends at CR LF or a lone CR, in code units of the encoding; in a file without any CR
// it ends at LF.
std::vector<Line> SplitLines(TextEncoding e, std::string_view body) {
  const size_t unit = IsUtf16(e) ? 2 : 1;
  const bool big = e == TextEncoding::Utf16BE;
  auto is = [&](size_t at, char c) {
    if (at + unit > body.size()) return false;
    if (unit == 1) return body[at] == c;
    return big ? body[at] == 0 && body[at + 1] == c : body[at] == c && body[at + 1] == 0;
  };
  bool anyCr = false;
  for (size_t i = 0; i + unit <= body.size() && !anyCr; i += unit) anyCr = is(i, '\r');
  const char end = anyCr ? '\r' : '\n';
  std::vector<Line> lines;
  size_t start = 0;
  for (size_t i = 0; i + unit <= body.size();) {
    if (!is(i, end)) {
      i += unit;
      continue;
    }
    size_t next = i + unit;
    if (anyCr && is(next, '\n')) next += unit;
    lines.push_back({std::string(body.substr(start, i - start)), next});
    start = i = next;
  }
  if (start < body.size()) lines.push_back({std::string(body.substr(start)), body.size()});
  return lines;
}

// Text to read in a failure message: line ends and everything past ASCII as escapes.
std::string Shown(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c == u'\r') {
      out += "\\r";
    } else if (c == u'\n') {
      out += "\\n";
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", static_cast<unsigned>(c));
      out += esc;
    }
  }
  return out;
}

// Where two lines part, with a little of each around that point.
std::string Difference(std::u16string_view got, std::u16string_view expected) {
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const size_t from = at < 8 ? 0 : at - 8;
  return "from unit " + std::to_string(at) + " of " + std::to_string(expected.size()) +
         ": read \"" + Shown(got.substr(std::min(from, got.size()), 24)) + "\", expected \"" +
         Shown(expected.substr(std::min(from, expected.size()), 24)) + "\"";
}

// ---- Files ----

struct Fixture {
  std::string name;
  std::string body;  // the bytes after the BOM
};

// Pieces whose bytes a read boundary is made to cut at every point: line ends, empty lines,
// multi-byte characters and surrogate pairs, and (in UTF-16) units holding a 0x0D or 0x0A
// byte that are no line end.
std::vector<std::u16string> Pieces(TextEncoding e) {
  std::vector<std::u16string> p = {u"\r\n",   u"\r",   u"\n", u"\r\n\r\n",
                                   u"\r\r\n", u"\n\r", u"あ", u"漢"};
  if (e == TextEncoding::Windows31J) {
    p.insert(p.end(), {u"表", u"ｱ", u"①"});
  } else {
    p.insert(p.end(), {u"😀", u"é"});
  }
  if (IsUtf16(e)) p.insert(p.end(), {u"\u0D0A", u"\u0A0D", u"\u0D00", u"\u000D\u0A00"});
  return p;
}

// Text laid out so that, when reads return cap bytes each from the start of the text, a
// boundary between two reads falls at every offset inside every piece. Ends with a lone CR.
std::string CutEverywhere(TextEncoding e, size_t cap) {
  const std::string filler = IcuEncode(e, u"x");
  std::string body = IcuEncode(e, u"首");
  for (const std::u16string& text : Pieces(e)) {
    const std::string piece = IcuEncode(e, text);
    for (size_t split = 1; split < piece.size() + 1; ++split) {
      // The first boundary with room for split bytes before it.
      const size_t boundary = (body.size() + split + cap - 1) / cap * cap;
      while (body.size() + filler.size() + split <= boundary) body += filler;
      body += piece;
    }
  }
  return body + IcuEncode(e, u"尾\r");
}

std::vector<Fixture> Fixtures(TextEncoding e, size_t cap) {
  std::vector<Fixture> f = {{"cut everywhere", CutEverywhere(e, cap)}};
  const std::u16string small[] = {
      u"",
      u"\r",
      u"\r\n",
      u"\n",
      u"\r\r",
      u"\n\n",
      u"a\r",
      u"a\r\n",
      u"a",
      u"a\n",
      u"\r\r\n\r",
      u"あ\r\nい\rう\nえ",
      u"漢\r\n\r\n字",
  };
  for (const std::u16string& text : small) f.push_back({Shown(text), IcuEncode(e, text)});
  if (cap >= 4095) {
    // Longer than the reader's buffer, so the buffer grows in the middle of the line.
    std::u16string longLine;
    while (longLine.size() < 700000) longLine += u"xあ漢";
    f.push_back({"long line", IcuEncode(e, u"前\r\n" + longLine + u"\r\n後")});
  }
  return f;
}

std::vector<size_t> Caps() {
  std::vector<size_t> caps = {1, 2, 3, 5, 7, 16, 63, 64, 65, 511, 4095, 4096, 4097};
  std::mt19937 rng(20240611);
  for (int i = 0; i < 3; ++i) caps.push_back(std::uniform_int_distribution<size_t>(8, 4097)(rng));
  return caps;
}

std::string NameOf(TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8:
      return "Utf8";
    case TextEncoding::Utf8Bom:
      return "Utf8Bom";
    case TextEncoding::Utf16LE:
      return "Utf16LE";
    case TextEncoding::Utf16BE:
      return "Utf16BE";
    case TextEncoding::Windows31J:
      return "Windows31J";
    case TextEncoding::EucJp:
      return "EucJp";
    case TextEncoding::Iso2022Jp:
      return "Iso2022Jp";
  }
  return "?";
}

class ShortReadTest : public ::testing::TestWithParam<TextEncoding> {
 protected:
  std::filesystem::path Make(const Fixture& f) {
    return fake.MakeFile("in.txt", std::string(BomOf(GetParam())) + f.body);
  }
  FakePlatform fake;
};

// Line blocks are for the encodings whose line ends are single bytes.
class ShortReadBlockTest : public ShortReadTest {};

// ReadLine gives each line the oracle finds, decoded as ICU decodes it, with its raw bytes;
// with and without reads interrupted by signals. Detection reads whole (it has its own test).
TEST_P(ShortReadTest, ReadLineMatchesIcu) {
  const TextEncoding e = GetParam();
  for (size_t cap : Caps()) {
    for (const Fixture& f : Fixtures(e, cap)) {
      const std::vector<Line> lines = SplitLines(e, f.body);
      std::vector<std::u16string> expected;
      for (const Line& l : lines) expected.push_back(IcuDecode(e, l.bytes));
      const std::filesystem::path path = Make(f);
      for (bool interrupt : {false, true}) {
        SCOPED_TRACE(NameOf(e) + ", reads of at most " + std::to_string(cap) + " bytes" +
                     (interrupt ? ", interrupted" : "") + ", file \"" + f.name + "\"");
        std::vector<std::u16string> got;
        std::vector<std::string> raw;
        size_t calls = 0;
        try {
          TextFileReader r;
          r.Open(path);
          ShortReads shortReads(cap, 0, interrupt);
          std::u16string line;
          while (!r.Eof() && got.size() <= expected.size()) {
            r.ReadLine(line);
            got.push_back(line);
            raw.emplace_back(r.LastLineBytes());
          }
          calls = cappedCalls;
        } catch (const PlatformError& err) {
          ADD_FAILURE() << "after " << got.size() << " lines: " << err.what();
          continue;
        }
        // The cap was in force: the reader cannot have read the file in fewer calls.
        EXPECT_GE(calls, (f.body.size() + cap - 1) / cap);
        size_t i = 0;
        while (i < got.size() && i < expected.size() && got[i] == expected[i] &&
               raw[i] == lines[i].bytes) {
          ++i;
        }
        if (i < got.size() || i < expected.size()) {
          ADD_FAILURE() << got.size() << " lines read, " << expected.size() << " in the file; line "
                        << i + 1 << " differs "
                        << (i < got.size() && i < expected.size() ? Difference(got[i], expected[i])
                            : i < got.size()                      ? "(one line too many)"
                                                                  : "(missing)");
        }
      }
    }
  }
}

// ReadLineBlock's blocks are the file's bytes after the BOM, in order, each ending where a line
// ends: never between CR and LF, never inside a character.
TEST_P(ShortReadBlockTest, EndsAtLineEnds) {
  const TextEncoding e = GetParam();
  for (size_t cap : Caps()) {
    for (const Fixture& f : Fixtures(e, cap)) {
      std::set<size_t> lineStarts;
      for (const Line& l : SplitLines(e, f.body)) lineStarts.insert(l.next);
      const std::filesystem::path path = Make(f);
      for (size_t maxBytes : {size_t{1}, size_t{7}, size_t{64}, size_t{4096}, size_t{65536}}) {
        SCOPED_TRACE(NameOf(e) + ", reads of at most " + std::to_string(cap) + " bytes, file \"" +
                     f.name + "\", blocks of " + std::to_string(maxBytes));
        std::string joined;
        try {
          TextFileReader r;
          r.Open(path);
          ShortReads shortReads(cap, 0);
          for (;;) {
            std::string_view block = r.ReadLineBlock(maxBytes);
            if (block.empty()) break;
            joined += block;
            if (lineStarts.count(joined.size()) == 0) {
              ADD_FAILURE() << "a block ends inside a line, at byte " << joined.size();
              break;
            }
            if (joined.size() > f.body.size()) break;
          }
        } catch (const PlatformError& err) {
          ADD_FAILURE() << "after " << joined.size() << " bytes: " << err.what();
          continue;
        }
        EXPECT_TRUE(joined == f.body)
            << joined.size() << " bytes in blocks, " << f.body.size() << " in the file";
      }
    }
  }
}

// Detection, which reads with pread, finds the encoding (and the BOM) whatever the cap.
TEST_P(ShortReadTest, DetectsEncoding) {
  const TextEncoding e = GetParam();
  for (size_t cap : Caps()) {
    const Fixture f{"cut everywhere", CutEverywhere(e, cap)};
    const std::filesystem::path path = Make(f);
    SCOPED_TRACE(NameOf(e) + ", reads of at most " + std::to_string(cap) + " bytes");
    try {
      ShortReads shortReads(cap, cap);
      EXPECT_EQ(NameOf(ScanFileFormat(path).encoding), NameOf(e));
      EXPECT_GE(cappedCalls.load(), f.body.size() / cap);
      TextFileReader r;
      r.Open(path);
      EXPECT_EQ(NameOf(r.Encoding()), NameOf(e));
      std::u16string line;
      r.ReadLine(line);
      EXPECT_EQ(Shown(line.substr(0, 1)), Shown(u"首"));  // the first line, after the BOM
    } catch (const PlatformError& err) {
      ADD_FAILURE() << err.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, ShortReadTest,
                         ::testing::Values(TextEncoding::Utf8, TextEncoding::Utf8Bom,
                                           TextEncoding::Utf16LE, TextEncoding::Utf16BE,
                                           TextEncoding::Windows31J),
                         [](const auto& info) { return NameOf(info.param); });
INSTANTIATE_TEST_SUITE_P(Encodings, ShortReadBlockTest,
                         ::testing::Values(TextEncoding::Utf8, TextEncoding::Utf8Bom,
                                           TextEncoding::Windows31J),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
}  // namespace quindarel
