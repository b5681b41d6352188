// A character that the output's encoding cannot hold after conversion keeps its form, the rest
// of the file is converted, and the rewrite counts those characters and names the first line,
// on the line path and the block path (UTF-16 and byte path) alike. The files are written and
// read back by ICU, which shares nothing with the program's codec.

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/char_convert.h"
#include "engine/conv_settings.h"
#include "engine/line_rewrite.h"
#include "file_convert_fixture.h"
#include "textio/text_file.h"

namespace quindarel {
namespace {

using fctest::ScratchDir;

struct CloseConverter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

const char* IcuName(TextEncoding e) {
  switch (e) {
    case TextEncoding::Windows31J:
      return "windows-31j";
    case TextEncoding::EucJp:
      return "EUC-JP";
    case TextEncoding::Iso2022Jp:
      return "ISO-2022-JP";
    default:
      return "UTF-8";
  }
}

std::unique_ptr<UConverter, CloseConverter> Strict(TextEncoding e) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, CloseConverter> c(ucnv_open(IcuName(e), &err));
  ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFallback(c.get(), false);
  EXPECT_TRUE(U_SUCCESS(err)) << IcuName(e);
  return c;
}

bool IsHalfKana(std::u16string_view s) {
  for (const char16_t c : s) {
    if (c < 0xFF61 || c > 0xFF9F) return false;
  }
  return !s.empty();
}

// One line by ICU, from its first state back to it; none when the encoding cannot hold it.
std::optional<std::string> IcuEncode(TextEncoding e, std::u16string_view text) {
  if (text.empty()) return std::string();
  const auto c = Strict(e);
  std::string out(text.size() * 8 + 16, '\0');
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(c.get(), out.data(), static_cast<int32_t>(out.size()),
                                    text.data(), static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// glibc's bytes for text in an encoding.
std::optional<std::string> Iconv(const char* encoding, std::u16string_view text) {
  iconv_t c = iconv_open(encoding, "UTF-16LE");
  if (c == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string in(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  std::string out(16 + text.size() * 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  const bool ok = iconv(c, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
  iconv_close(c);
  if (!ok) return std::nullopt;
  out.resize(out.size() - ol);
  return out;
}

// Whether ICU's EUC-JP bytes lie in the rows of the standard sets: ICU adds IBM's extensions
// in rows 85 to 94 of either set, which the program's table (the one ICU and glibc agree on)
// does not hold.
bool InStandardRows(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
    } else if (b == 0x8E) {
      i += 2;
    } else if (b == 0x8F) {
      if (i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0xF5) return false;
      i += 3;
    } else {
      if (b >= 0xF5) return false;
      i += 2;
    }
  }
  return true;
}

// Whether ICU's ISO-2022-JP bytes keep to ASCII, JIS X 0201 Roman and the rows of JIS X 0208
// itself: ICU also designates JIS X 0212 and writes NEC's row 13 and IBM's rows, which
// ISO-2022-JP as the program reads and writes it leaves out.
bool InJisSets(std::string_view bytes) {
  bool twoByte = false;
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] == '\x1b' && i + 2 < bytes.size()) {
      if (bytes[i + 1] == '$' && bytes[i + 2] != 'B' && bytes[i + 2] != '@') return false;
      twoByte = bytes[i + 1] == '$';
      i += 3;
    } else if (twoByte) {
      const auto row = static_cast<unsigned char>(bytes[i]);
      if ((row >= 0x29 && row <= 0x2F) || row >= 0x75) return false;
      i += 2;
    } else {
      ++i;
    }
  }
  return true;
}

// Whether the output's encoding holds text: what ICU writes, in EUC-JP in the standard rows;
// in ISO-2022-JP what glibc writes (ICU's JIS X 0208 takes － and ～ for the minus sign and
// the wave dash, RFC 1468's does not), and half-width katakana, which the program writes with
// ESC ( I as the common Windows variant does.
bool Holds(TextEncoding e, std::u16string_view text) {
  if (e == TextEncoding::Iso2022Jp) return Iconv("ISO-2022-JP", text) || IsHalfKana(text);
  const std::optional<std::string> icu = IcuEncode(e, text);
  if (e == TextEncoding::EucJp) return icu && InStandardRows(*icu);
  return icu.has_value();
}

std::vector<std::string> LinesOf(std::string_view bytes) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = bytes.find('\n', at);
    if (end == bytes.npos) end = bytes.size();
    std::string line(bytes.substr(at, end - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

std::u16string IcuDecode(TextEncoding e, std::string_view bytes) {
  const auto c = Strict(e);
  std::u16string out(bytes.size() * 2 + 16, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(c.get(), out.data(), static_cast<int32_t>(out.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  EXPECT_TRUE(U_SUCCESS(err)) << IcuName(e);
  out.resize(U_SUCCESS(err) ? static_cast<std::size_t>(n) : 0);
  return out;
}

// The lines of a file written by ICU, each ended by `end`.
std::string IcuFile(TextEncoding e, const std::vector<std::u16string>& lines,
                    std::string_view end = "\n") {
  std::string bytes;
  for (const std::u16string& line : lines) {
    const std::optional<std::string> b = IcuEncode(e, line);
    EXPECT_TRUE(b) << IcuName(e) << " " << fctest::Utf8(line);
    bytes += b.value_or("?");
    bytes += end;
  }
  return bytes;
}

enum class Path { Lines, Blocks, BytePath };

const char* PathName(Path p) {
  return p == Path::Lines ? "lines" : p == Path::Blocks ? "blocks" : "byte path";
}

struct Rewritten {
  std::string bytes;
  RewriteKept kept;
};

// The file (LF) rewritten under the mapping: on the line path by way of a change of line ends
// (to CR LF), else in blocks, with or without the byte path's tables.
Rewritten Rewrite(TextEncoding e, const std::string& bytes, CharConv kind, Path path) {
  ScratchDir dir;
  const auto in = dir.Make("in.txt", bytes);
  const auto outPath = dir.Root() / "out.txt";
  ConvSettings s;
  s.charConv = kind;
  fctest::BytePathFrom tables(path == Path::BytePath ? std::optional<std::size_t>(0)
                                                     : std::optional<std::size_t>(SIZE_MAX));
  TextFileReader reader;
  reader.Open(in, TextFormat{e, LineEnds::Lf});
  TextFileWriter writer;
  writer.Open(outPath, e, path == Path::Lines ? LineEnds::CrLf : LineEnds::Lf);
  RewriteStep step = RewriteStep::Read;
  std::int64_t lineNo = 0;
  Rewritten r;
  r.kept.chars = -1;
  RewriteLines(s, 1, reader, writer, step, lineNo, nullptr, &r.kept);
  writer.Close();
  reader.Close();
  r.bytes = fctest::Bytes(outPath);
  return r;
}

std::vector<Path> PathsOf(TextEncoding e) {
  if (e == TextEncoding::Iso2022Jp) return {Path::Lines};
  return {Path::Lines, Path::Blocks, Path::BytePath};
}

// Lines where the kept characters stand among converted ones, with the form each keeps.
TEST(RewriteKept, KeepsWhatTheEncodingCannotHoldAndCountsIt) {
  struct Case {
    TextEncoding encoding;
    CharConv kind;
    std::vector<std::u16string> in, want;
    std::int64_t kept, firstLine;
  };
  const Case kCases[] = {
      // ゔ, and the ゔ that ｳﾞ composes into, are not in Windows-31J: all of ｳﾞ stays.
      {TextEncoding::Windows31J,
       CharConv::ToHiragana,
       {u"abc", u"カタカナのヴァイオリン", u"ｳﾞｧｲ ヵ月", u"ヴ"},
       {u"abc", u"かたかなのヴぁいおりん", u"ｳﾞぁい ヵ月", u"ヴ"},
       3,
       2},
      {TextEncoding::Windows31J,
       CharConv::ToNarrow,
       {u"ａｂ", u"￥１００、カナ"},
       {u"ab", u"￥100､ｶﾅ"},
       0,
       0},
      {TextEncoding::EucJp,
       CharConv::ToHiragana,
       {u"ヴァイオリン", u"カ", u"ヵ月ヶ所ヴ"},
       {u"ヴぁいおりん", u"か", u"ヵ月ヶ所ヴ"},
       2,
       1},
      {TextEncoding::EucJp, CharConv::ToNarrow, {u"￥１", u"ガ"}, {u"￥1", u"ｶﾞ"}, 0, 0},
      // JIS X 0212 has ð, ǵ and Ģ but not Ð, Ǵ and ģ; a word's first letter takes its case
      // from its place in the line.
      {TextEncoding::EucJp, CharConv::ToUpper, {u"ab", u"ðe"}, {u"AB", u"ðE"}, 1, 2},
      {TextEncoding::EucJp, CharConv::ToLower, {u"ĢA"}, {u"Ģa"}, 1, 1},
      {TextEncoding::EucJp, CharConv::ToProper, {u"ðX ǵA xð"}, {u"ðx ǵa Xð"}, 2, 1},
      {TextEncoding::Iso2022Jp,
       CharConv::ToHiragana,
       {u"ab", u"ヴァイオリン", u"ヵ"},
       {u"ab", u"ヴぁいおりん", u"ヵ"},
       1,
       2},
      {TextEncoding::Iso2022Jp, CharConv::ToNarrow, {u"￥１００"}, {u"￥100"}, 0, 0},
      {TextEncoding::Utf8, CharConv::ToHiragana, {u"ヴァ", u"ｳﾞ ヵ"}, {u"ゔぁ", u"ゔ ヵ"}, 0, 0},
      {TextEncoding::Utf8, CharConv::ToNarrow, {u"ガ"}, {u"ｶﾞ"}, 0, 0},
  };
  for (const Case& c : kCases) {
    const std::string in = IcuFile(c.encoding, c.in);
    for (const Path path : PathsOf(c.encoding)) {
      SCOPED_TRACE(::testing::Message() << IcuName(c.encoding) << " " << static_cast<int>(c.kind)
                                        << " " << PathName(path));
      const Rewritten r = Rewrite(c.encoding, in, c.kind, path);
      EXPECT_EQ(r.kept.chars, c.kept);
      EXPECT_EQ(r.kept.firstLine, c.firstLine);
      if (c.encoding == TextEncoding::Iso2022Jp) {
        std::u16string want;
        for (const std::u16string& line : c.want) want += line + u"\r\n";
        EXPECT_EQ(fctest::Utf8(IcuDecode(c.encoding, r.bytes)), fctest::Utf8(want));
      } else {
        // The kept characters keep their bytes: the file is what ICU writes of the text.
        EXPECT_EQ(r.bytes, IcuFile(c.encoding, c.want, path == Path::Lines ? "\r\n" : "\n"));
      }
    }
  }
}

// Every character of the ranges the conversions touch, one a line, against ICU: each line is
// the character converted where ICU's table holds the result, else the character itself; the
// count and the first line follow.
TEST(RewriteKept, EveryCharacterAgainstIcu) {
  std::vector<char16_t> units = {0x203E, 0x2015, 0x2225, 0x301C};
  const auto add = [&units](char16_t from, char16_t to) {
    for (char32_t u = from; u <= to; ++u) units.push_back(static_cast<char16_t>(u));
  };
  add(0x0021, 0x007E);
  add(0x00A0, 0x024F);  // JIS X 0212's Latin letters, some without the other case
  add(0x0391, 0x03C9);
  add(0x0401, 0x0451);
  add(0x2160, 0x217F);
  add(0x3000, 0x30FF);
  add(0xFF01, 0xFF9F);
  add(0xFFE0, 0xFFE5);
  const CharConv kKinds[] = {CharConv::ToUpper,   CharConv::ToLower,  CharConv::ToProper,
                             CharConv::ToWide,    CharConv::ToNarrow, CharConv::ToKatakana,
                             CharConv::ToHiragana};
  for (const TextEncoding e : {TextEncoding::Windows31J, TextEncoding::EucJp,
                               TextEncoding::Iso2022Jp, TextEncoding::Utf8}) {
    std::vector<std::u16string> in;
    for (const char16_t u : units) {
      const std::u16string c(1, u);
      // ISO-2022-JP's half-width katakana are not ICU's to write: those lines are left out;
      // EUC-JP's characters are those on which ICU and glibc agree.
      // Only characters that ICU reads back as they were written.
      const std::optional<std::string> bytes = IcuEncode(e, c);
      if (bytes && IcuDecode(e, *bytes) == c &&
          (e != TextEncoding::EucJp || Iconv("EUC-JP", c) == bytes) &&
          (e != TextEncoding::Iso2022Jp || (InJisSets(*bytes) && Iconv("ISO-2022-JP", c)))) {
        in.push_back(c);
      }
    }
    const std::string file = IcuFile(e, in);
    for (const CharConv kind : kKinds) {
      std::vector<std::u16string> want;
      std::int64_t kept = 0, first = 0;
      for (std::size_t k = 0; k < in.size(); ++k) {
        const std::u16string converted = CharConvert(in[k], kind);
        const bool holds = Holds(e, converted);
        want.push_back(holds ? converted : in[k]);
        if (!holds) {
          ++kept;
          if (first == 0) first = static_cast<std::int64_t>(k) + 1;
        }
      }
      const auto wantText = [&want](Path path) {
        std::u16string text;
        for (const std::u16string& line : want)
          text += line + (path == Path::Lines ? u"\r\n" : u"\n");
        return text;
      };
      for (const Path path : PathsOf(e)) {
        SCOPED_TRACE(::testing::Message()
                     << IcuName(e) << " " << static_cast<int>(kind) << " " << PathName(path));
        const Rewritten r = Rewrite(e, file, kind, path);
        EXPECT_EQ(r.kept.chars, kept);
        EXPECT_EQ(r.kept.firstLine, first);
        EXPECT_EQ(fctest::Utf8(IcuDecode(e, r.bytes)), fctest::Utf8(wantText(path)));
        // A line that keeps its character keeps its bytes.
        const std::vector<std::string> got = LinesOf(r.bytes), read = LinesOf(file);
        ASSERT_EQ(got.size(), in.size());
        for (std::size_t k = 0; k < in.size(); ++k) {
          if (want[k] == in[k]) {
            EXPECT_EQ(got[k], read[k]) << "line " << k + 1;
          }
        }
      }
    }
  }
}

// A file big enough for its blocks to be shared among the threads: the counts of every piece
// are summed, and the first line is the first in the file, wherever the pieces were converted
// (on the byte path, several lines at once).
TEST(RewriteKept, ABigFileSumsItsPiecesAndNamesItsFirstLine) {
  constexpr int kLines = 300000;  // 3 MB: two blocks, each shared by the threads
  struct Case {
    TextEncoding encoding;
    LineEnds ends;
    CharConv kind;
    std::string from, to, kept;  // kept: the character that keeps its form
  };
  const Case kCases[] = {
      // カタカナ to かたかな; ヴ stays.
      {TextEncoding::Windows31J, LineEnds::CrLf, CharConv::ToHiragana,
       "\x83\x4A\x83\x5E\x83\x4A\x83\x69", "\x82\xA9\x82\xBD\x82\xA9\x82\xC8", "\x83\x94"},
      // The same in EUC-JP, with LF.
      {TextEncoding::EucJp, LineEnds::Lf, CharConv::ToHiragana, "\xA5\xAB\xA5\xBF\xA5\xAB\xA5\xCA",
       "\xA4\xAB\xA4\xBF\xA4\xAB\xA4\xCA", "\xA5\xF4"},
      // ab to ａｂ; the quote has no full-width form in JIS X 0208.
      {TextEncoding::EucJp, LineEnds::Lf, CharConv::ToWide, "ab", "\xA3\xE1\xA3\xE2", "\""},
  };
  const auto spoilt = [](int n) { return n == 123457 || n == 234567 || n == 299999; };
  for (const Case& c : kCases) {
    const std::string end = c.ends == LineEnds::CrLf ? "\r\n" : "\n";
    std::string in, want;
    for (int n = 1; n <= kLines; ++n) {
      const std::string number = std::to_string(n) + "_";
      std::string wideNumber;
      for (const char d : number) {
        wideNumber += c.kind == CharConv::ToWide ? std::string{'\xA3', static_cast<char>(d + 0x80)}
                                                 : std::string(1, d);
      }
      if (c.kind == CharConv::ToWide) wideNumber.replace(wideNumber.size() - 2, 2, "\xA1\xB2");
      in += number + c.from + (spoilt(n) ? c.kept + c.from + c.kept : "") + end;
      want += wideNumber + c.to + (spoilt(n) ? c.kept + c.to + c.kept : "") + end;
    }
    for (const Path path : {Path::Blocks, Path::BytePath}) {
      SCOPED_TRACE(::testing::Message() << IcuName(c.encoding) << " " << static_cast<int>(c.kind)
                                        << " " << PathName(path));
      ScratchDir dir;
      const auto file = dir.Make("big.txt", in);
      const auto outPath = dir.Root() / "out.txt";
      fctest::BytePathFrom tables(path == Path::BytePath ? std::optional<std::size_t>(0)
                                                         : std::optional<std::size_t>(SIZE_MAX));
      ConvSettings s;
      s.charConv = c.kind;
      TextFileReader reader;
      reader.Open(file, TextFormat{c.encoding, c.ends});
      TextFileWriter writer;
      writer.Open(outPath, c.encoding, c.ends);
      RewriteStep step = RewriteStep::Read;
      std::int64_t lineNo = 0;
      RewriteKept kept;
      RewriteLines(s, 1, reader, writer, step, lineNo, nullptr, &kept);
      writer.Close();
      reader.Close();
      EXPECT_EQ(kept.chars, 6);
      EXPECT_EQ(kept.firstLine, 123457);
      EXPECT_TRUE(fctest::Bytes(outPath) == want);
    }
  }
}

}  // namespace
}  // namespace quindarel
