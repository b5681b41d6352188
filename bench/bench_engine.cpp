// Throughput of the conversions, in bytes of UTF-16 input per second, on a deterministic
// 4 MiB text of CR LF lines mixing kanji, kana (some half-width with voiced marks), ASCII and
// full-width Latin, blanks, ideographic spaces, tabs and a few tags.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/gen_text.h"
#include "codec/codec.h"
#include "codec/line_codec.h"
#include "engine/byte_convert.h"
#include "engine/char_convert.h"
#include "engine/conv_settings.h"
#include "engine/line_stages.h"
#include "engine/text_convert.h"

namespace {

using namespace quindarel;

// Draws come from a fixed seed, so every run builds the same text and its figures can be compared
// with earlier ones. The state must never be zero: shifts and XORs of zero give zero, and the
// sequence would stay there.
class Random {
 public:
  std::uint32_t Next() {  // xorshift64*
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return static_cast<std::uint32_t>((s_ * 0x2545F4914F6CDD1Dull) >> 32);
  }
  // The result lies in 0 to n - 1, and n must not be zero. The remainder slightly favours small
  // values, which does not matter for picking words.
  std::size_t Below(std::size_t n) { return Next() % n; }

 private:
  std::uint64_t s_ = 0x9E3779B97F4A7C15ull;
};

// Built on the first call and kept until the program ends, so views into it stay valid. The order
// of the draws is part of the text: one more or one fewer Below() call changes everything after
// it, and with it what the figures measure.
const std::u16string& Text() {
  static const std::u16string text = [] {
    constexpr std::u16string_view kWords[] = {
        u"日本語",     u"漢字",   u"変換",     u"文字列",       u"ひらがな", u"です",
        u"ました",     u"これは", u"カタカナ", u"コンピュータ", u"ｶﾞｲﾄﾞ",    u"ﾊﾟｿｺﾝ",
        u"ﾃｽﾄ",        u"hello",  u"World",    u"Quindarel",    u"text",     u"ＵＴＦ－１６",
        u"２０２６年", u"、",     u"。",       u"「引用」",     u"(ASCII)",  u"1234",
        u"<b>",        u"</b>",   u"ー",       u"ガギグ",       u"ぱぴぷ",   u"ヴァイオリン",
    };
    // The shifts go from left to right: 4 << 20 is 4,194,304 bytes, and halving gives 2,097,152
    // units of two bytes.
    constexpr std::size_t kUnits = 4u << 20 >> 1;  // 4 MiB of UTF-16
    Random rnd;
    std::u16string t;
    t.reserve(kUnits + 64);
    // The size is tested only between lines, so the text passes kUnits by less than one line and
    // always ends in CR LF.
    while (t.size() < kUnits) {
      // A line: an optional margin, words with separators, sometimes trailing blanks.
      const std::size_t margin = rnd.Below(4);
      // Drawn anew for each blank, so one margin can mix both kinds, with about two ASCII spaces
      // to one ideographic space.
      for (std::size_t i = 0; i < margin; ++i) t += rnd.Below(3) ? u' ' : u'\u3000';
      if (rnd.Below(8) == 0) t += u'\t';
      const std::size_t words = 3 + rnd.Below(12);
      for (std::size_t w = 0; w < words; ++w) {
        t += kWords[rnd.Below(std::size(kWords))];
        // One draw of ten decides the separator: 0, 1 and 2 each add one, and with 3 to 9 the next
        // word follows directly.
        const std::size_t sep = rnd.Below(10);
        if (sep == 0) t += u' ';
        if (sep == 1) t += u'\u3000';
        if (sep == 2) t += u'\t';
      }
      if (rnd.Below(4) == 0) t += u"  ";
      t += u"\r\n";
      if (rnd.Below(16) == 0) t += u"\r\n";  // an empty line now and then
    }
    return t;
  }();
  return text;
}

// To be called after the timed loop, when the iteration count is complete. It counts the input and
// not the result, so conversions that shrink or lengthen the text are measured on the same base.
void Report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(Text().size() * sizeof(char16_t)));
}

void BM_CharConvert(benchmark::State& state) {
  const auto kind = static_cast<CharConv>(state.range(0));
  // DoNotOptimize keeps the compiler from dropping a call whose result nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(CharConvert(Text(), kind));
  Report(state);
}

// ToWide and ToHiragana where they matter most: a text of half-width katakana, a third of
// it with voiced-sound marks to combine.
void BM_CharConvertHalfWidthKana(benchmark::State& state) {
  static const std::u16string text = [] {
    constexpr std::u16string_view kLine = u"ｶﾞｲﾄﾞﾌﾞｯｸ ﾊﾟｿｺﾝ ﾃｽﾄ ｺﾝﾋﾟｭｰﾀｰ ﾃﾞｰﾀﾍﾞｰｽ ｱｲｳｴｵ\r\n";
    std::u16string t;
    while (t.size() < (4u << 20 >> 1)) t += kLine;
    return t;
  }();
  const auto kind = static_cast<CharConv>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(CharConvert(text, kind));
  // Report() would count the bytes of Text(), but this run converts its own text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size() * sizeof(char16_t)));
}

// The file mode's use: one call per line (without its CR LF) into a reused buffer.
void BM_CharConvertIntoPerLine(benchmark::State& state) {
  const auto kind = static_cast<CharConv>(state.range(0));
  // The views point into Text(), which outlives them, and are shared by the runs of all kinds.
  static const std::vector<std::u16string_view> lines = [] {
    std::vector<std::u16string_view> v;
    const std::u16string_view text = Text();
    for (std::size_t start = 0; start < text.size();) {
      // Only CR is searched for, since every break in the text is CR LF; end + 2 steps over both.
      // In "ab\r\ncd\r\n" the first line ends at 2 and the next starts at 4. An empty line gives
      // an empty view, and the final CR LF adds no extra line.
      std::size_t end = text.find(u'\r', start);
      if (end == std::u16string_view::npos) end = text.size();
      v.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return v;
  }();
  // Declared outside the loops so that its capacity carries over from line to line.
  std::u16string out;
  for (auto _ : state) {
    for (const std::u16string_view line : lines) {
      CharConvertInto(line, kind, out);
      benchmark::DoNotOptimize(out.data());
    }
  }
  Report(state);
  state.counters["lines"] = static_cast<double>(lines.size());
}

// The encoding of the byte path's benchmarks: UTF-8 (0), Windows-31J (1) or EUC-JP (2).
TextEncoding BytesEncoding(std::int64_t arg) {
  return arg == 2 ? TextEncoding::EucJp : arg == 1 ? TextEncoding::Windows31J : TextEncoding::Utf8;
}

// The file mode's per-line character stage on the file's own bytes, the text above in UTF-8,
// Windows-31J or EUC-JP: through UTF-16 (path 0: decode, LineStages, encode) or on the bytes
// (ByteConvert, path 1 its plain loops, path 2 its AVX2 kernels, path 3 the widest kernels the
// machine has). Bytes of the encoded text per second.
void BM_LineBytes(benchmark::State& state) {
  const TextEncoding encoding = BytesEncoding(state.range(0));
  const auto kind = static_cast<CharConv>(state.range(1));
  const auto path = state.range(2);
  std::string bytes(Text().size() * codec::kMaxBytesPerUnit + codec::kLineBlockPadding, '\0');
  const std::ptrdiff_t n = codec::EncodeLine(encoding, Text(), bytes.data());
  if (n < 0) {
    state.SkipWithError("the text does not encode");
    return;
  }
  const std::string_view all(bytes.data(), static_cast<std::size_t>(n));
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\r', start);
    if (end == std::string_view::npos) end = all.size();
    lines.push_back(all.substr(start, end - start));
    start = end + 2;
  }
  ConvSettings s;
  s.charConv = kind;
  const ByteConvert byteConvert(s, 0, encoding);
  LineStages stages(s, 0);
  ByteConvert::UseVectorPaths(path >= 2, path == 3);
  std::vector<char> out(byteConvert.Room(all.size()) + 64);
  std::string scratch;
  std::u16string units;
  for (auto _ : state) {
    for (const std::string_view line : lines) {
      if (path == 0) {
        const auto read = codec::DecodeLine(encoding, line, false, units);
        const LineStages::Output r = stages.Convert(*read);
        if (r.kind == LineStages::Output::Text) {
          benchmark::DoNotOptimize(codec::EncodeLine(encoding, r.text, out.data()));
        }
      } else {
        benchmark::DoNotOptimize(byteConvert.Convert(line, out.data(), scratch));
      }
    }
  }
  ByteConvert::UseVectorPaths(true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}

// The command line's steps on the lines of the text above, in memory: wide-kana, hiragana,
// narrow-alnum, trim and delete-blank-lines as one LineStages (steps 1), or as five, each
// taking every line the one before gave, kept as a string as a run writes it for the next
// (steps 5). Bytes of UTF-16 input per second.
void BM_LineSteps(benchmark::State& state) {
  const bool together = state.range(0) == 1;
  std::vector<std::u16string_view> lines;
  const std::u16string_view all = Text();
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find(u'\r', start);
    if (end == std::u16string_view::npos) end = all.size();
    lines.push_back(all.substr(start, end - start));
    start = end + 2;
  }
  ConvSettings one;
  one.moreChars = {ClassWidth::WideKana, CharConv::ToHiragana, ClassWidth::NarrowAlnum};
  one.spaceConv = SpaceConv::TrimBoth;
  one.moreSpaces = {SpaceConv::BlankLineDel};
  std::vector<ConvSettings> apart(5);
  apart[0].moreChars = {ClassWidth::WideKana};
  apart[1].charConv = CharConv::ToHiragana;
  apart[2].moreChars = {ClassWidth::NarrowAlnum};
  apart[3].spaceConv = SpaceConv::TrimBoth;
  apart[4].spaceConv = SpaceConv::BlankLineDel;
  LineStages all5(one, 0);
  std::vector<std::unique_ptr<LineStages>> each;
  for (const ConvSettings& s : apart) each.push_back(std::make_unique<LineStages>(s, 0));
  std::vector<std::u16string> to;
  for (auto _ : state) {
    if (together) {
      for (const std::u16string_view line : lines) benchmark::DoNotOptimize(all5.Convert(line));
      continue;
    }
    std::vector<std::u16string> cur(lines.begin(), lines.end());
    for (const auto& stages : each) {
      to.clear();
      for (const std::u16string& line : cur) {
        const LineStages::Output r = stages->Convert(line);
        if (r.kind != LineStages::Output::Dropped) to.emplace_back(r.text);
      }
      cur.swap(to);
    }
    benchmark::DoNotOptimize(cur.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * all.size() * 2));
}

void BM_SpaceConvert(benchmark::State& state) {
  const auto op = static_cast<SpaceConv>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(SpaceConvert(Text(), op));
  Report(state);
}

void BM_AffixAdd(benchmark::State& state) {
  const auto pos = static_cast<AffixPos>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(AffixAdd(Text(), pos, u"> "));
  Report(state);
}

void BM_TabExpand(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TabExpand(Text(), 4));
  Report(state);
}

void BM_LineBreakDel(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LineBreakDel(Text()));
  Report(state);
}

// Only the character conversion varies between runs; the space, affix, tab and break choices stay
// fixed, so a difference in the figures comes from it.
void BM_TextConvertAllStages(benchmark::State& state) {
  ConvSettings s;
  s.charConv = static_cast<CharConv>(state.range(0));
  s.spaceConv = SpaceConv::TrimBoth;
  s.affixPos = AffixPos::LineHead;
  s.tabConv = TabConv::TabToSpace;
  s.tabWidthText = u"4";
  s.breakConv = BreakConv::BreakDel;
  for (auto _ : state) benchmark::DoNotOptimize(TextConvert(Text(), s));
  Report(state);
}

// Relies on the enumerators being numbered from 0 without gaps. One added after TagDel is not
// measured until this bound moves.
void CharKinds(benchmark::internal::Benchmark* b) {
  for (int k = 0; k <= static_cast<int>(CharConv::TagDel); ++k) b->Arg(k);
  b->ArgName("kind");
}
void MappingKinds(benchmark::internal::Benchmark* b) {
  for (int k = 0; k <= static_cast<int>(CharConv::ToHiragana); ++k) b->Arg(k);
  b->ArgName("kind");
}
void SpaceOps(benchmark::internal::Benchmark* b) {
  for (int k = 0; k <= static_cast<int>(SpaceConv::BlankLineDel); ++k) b->Arg(k);
  b->ArgName("op");
}

BENCHMARK(BM_CharConvert)->Apply(CharKinds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CharConvertHalfWidthKana)
    ->Arg(static_cast<int>(CharConv::ToWide))
    ->Arg(static_cast<int>(CharConv::ToHiragana))
    ->ArgName("kind")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CharConvertIntoPerLine)->Apply(MappingKinds)->Unit(benchmark::kMicrosecond);
// The byte path over a whole block of lines in one call, as a file's pieces go when every
// line converts alike.
void BM_WholeBlockBytes(benchmark::State& state) {
  const TextEncoding encoding = BytesEncoding(state.range(0));
  ConvSettings s;
  s.charConv = static_cast<CharConv>(state.range(1));
  std::string bytes(Text().size() * codec::kMaxBytesPerUnit + codec::kLineBlockPadding, '\0');
  const std::ptrdiff_t n = codec::EncodeLine(encoding, Text(), bytes.data());
  const ByteConvert byteConvert(s, 0, encoding);
  if (n < 0 || !byteConvert.LinesAlike()) {
    state.SkipWithError("the text does not encode, or its lines do not convert alike");
    return;
  }
  std::vector<char> out(byteConvert.Room(static_cast<std::size_t>(n)) + 64);
  std::string scratch;
  for (auto _ : state) {
    const auto r =
        byteConvert.Convert({bytes.data(), static_cast<std::size_t>(n)}, out.data(), scratch);
    if (r.kind == ByteConvert::Result::NotCovered) {
      state.SkipWithError("not covered by the byte path");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * n);
}

// Making the byte path's tables for one run's choices, as a run does once it has read enough
// to be worth it (and its workers wait for them).
void BM_ByteTables(benchmark::State& state) {
  const TextEncoding encoding = BytesEncoding(state.range(0));
  ConvSettings s;
  s.charConv = static_cast<CharConv>(state.range(1));
  for (auto _ : state) {
    const ByteConvert tables(s, 0, encoding);
    benchmark::DoNotOptimize(tables.Active());
  }
}

BENCHMARK(BM_LineBytes)
    ->ArgsProduct({{0, 1, 2},
                   {static_cast<int>(CharConv::ToNarrow), static_cast<int>(CharConv::ToKatakana),
                    static_cast<int>(CharConv::ToHiragana), static_cast<int>(CharConv::ToWide)},
                   {0, 1, 2, 3}})
    ->ArgNames({"encoding", "kind", "path"})
    ->Unit(benchmark::kMicrosecond);
// ToNarrow over a whole block of 16 MB of the generated text the command line's runs are
// measured on (dense in katakana, voiced or not, full-width Latin and punctuation), in UTF-8
// (encoding 0) or made Windows-31J (1): the plain loop (path 1), the AVX2 kernel (2) and the
// widest the machine has (3).
void BM_NarrowBlocks(benchmark::State& state) {
  static const std::string utf8 = [] {
    std::string t;
    bench::GenerateText(16 << 20, 20270101, [&t](std::string_view piece) {
      t += piece;
      return true;
    });
    return t;
  }();
  static const std::string cp932 = [] {
    std::u16string units(utf8.size(), u'\0');
    units.resize(
        static_cast<std::size_t>(codec::DecodeUtf8(utf8.data(), utf8.size(), units.data())));
    std::string bytes(units.size() * codec::kMaxBytesPerUnit, '\0');
    const std::ptrdiff_t n = codec::EncodeLine(TextEncoding::Windows31J, units, bytes.data());
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
  }();
  const bool sjis = state.range(1) == 1;
  const std::string& text = sjis ? cp932 : utf8;
  if (text.empty()) {
    state.SkipWithError("the text does not encode");
    return;
  }
  ConvSettings s;
  s.charConv = CharConv::ToNarrow;
  const ByteConvert byteConvert(s, 0, sjis ? TextEncoding::Windows31J : TextEncoding::Utf8);
  std::string bytes = text;
  bytes.append(64, '\0');
  const std::string_view all(bytes.data(), text.size());
  std::vector<char> out(byteConvert.Room(all.size()) + 64);
  std::string scratch;
  ByteConvert::UseVectorPaths(state.range(0) >= 2, state.range(0) == 3);
  for (auto _ : state) {
    const auto r = byteConvert.Convert(all, out.data(), scratch);
    if (r.kind == ByteConvert::Result::NotCovered) {
      state.SkipWithError("not covered by the byte path");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  ByteConvert::UseVectorPaths(true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(all.size()));
}

BENCHMARK(BM_NarrowBlocks)
    ->ArgsProduct({{1, 2, 3}, {0, 1}})
    ->ArgNames({"path", "encoding"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ByteTables)
    ->ArgsProduct({{0, 1},
                   {static_cast<std::int64_t>(CharConv::ToKatakana),
                    static_cast<std::int64_t>(CharConv::ToNarrow)}})
    ->ArgNames({"enc", "conv"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeBlockBytes)
    ->ArgsProduct({{0, 1, 2},
                   {static_cast<int>(CharConv::ToNarrow), static_cast<int>(CharConv::ToKatakana),
                    static_cast<int>(CharConv::ToUpper)}})
    ->ArgNames({"encoding", "kind"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineSteps)->Arg(1)->Arg(5)->ArgName("steps")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpaceConvert)->Apply(SpaceOps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AffixAdd)->Arg(1)->Arg(2)->ArgName("pos")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TabExpand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LineBreakDel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextConvertAllStages)
    ->Arg(static_cast<int>(CharConv::ToUpper))
    ->Arg(static_cast<int>(CharConv::ToWide))
    ->Arg(static_cast<int>(CharConv::ToHiragana))
    ->ArgName("kind")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// Defines main, so it has to stand outside the namespace.
BENCHMARK_MAIN();
