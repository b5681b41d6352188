// bench_steps: several conversions of quindarel-convert in one run (`--char=wide-kana
// --char=hiragana --char=narrow-alnum --space=trim --space=delete-blank-lines`) against the
// same five as five runs one after another, each with its own backup, on a generated UTF-8
// file of CR LF lines (about 32 MB) holding half-width kana with voiced marks, full-width
// Latin, margins and blank lines. Figures are bytes of the file per second of the whole job;
// both jobs leave the same bytes, which is checked before timing.
//
//   bench_steps [--benchmark_filter=...]   (QUINDAREL_BENCH_MB=N for another size)

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli_platform.h"
#include "engine/conv_settings.h"
#include "engine/file_convert.h"

namespace quindarel {
namespace {

namespace fs = std::filesystem;

// The old backup is always replaced, as with --yes.
class BenchPlatform : public ConsolePlatform {
 public:
  Answer MessageBox(std::u16string_view, Buttons buttons, std::u16string_view) override {
    return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
  }
};

std::string MakeText(std::size_t bytes) {
  constexpr std::string_view kWords[] = {
      "日本語", "漢字",  "変換",      "ひらがな", "です",     "カタカナ", "ｶﾞｲﾄﾞ", "ﾊﾟｿｺﾝ",
      "ﾃｽﾄ",    "hello", "Quindarel", "ＵＴＦ",   "２０２６", "、",       "。",    "｢引用｣",
      "ｰ",      "1234",  "ﾌｧｲﾙ",      "ＡＢＣ",   "ｺﾝﾋﾟｭｰﾀ",  "の",       "を",    "ﾃﾞｰﾀ"};
  std::uint64_t s = 20261231;
  auto below = [&s](std::size_t n) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return static_cast<std::size_t>((s * 0x2545F4914F6CDD1Dull) >> 32) % n;
  };
  std::string t;
  t.reserve(bytes + 256);
  while (t.size() < bytes) {
    if (below(12) == 0) {
      t += below(2) ? "   \r\n" : "\r\n";  // a blank line
      continue;
    }
    for (std::size_t m = below(4); m > 0; --m) t += ' ';
    for (std::size_t w = 4 + below(14); w > 0; --w) {
      t += kWords[below(std::size(kWords))];
      if (below(4) == 0) t += ' ';
    }
    if (below(5) == 0) t += "  ";
    t += "\r\n";
  }
  return t;
}

struct Job {
  fs::path folder;
  fs::path file;
  std::string original;
  ConvSettings together;
  std::vector<ConvSettings> apart;

  Job() {
    const char* mb = std::getenv("QUINDAREL_BENCH_MB");
    const std::size_t size = (mb != nullptr ? std::strtoull(mb, nullptr, 10) : 32) << 20;
    std::string tmpl = (fs::temp_directory_path() / "bench_steps.XXXXXX").string();
    folder = ::mkdtemp(tmpl.data());
    file = folder / "memo.txt";
    original = MakeText(size);
    together.moreChars = {ClassWidth::WideKana, CharConv::ToHiragana, ClassWidth::NarrowAlnum};
    together.spaceConv = SpaceConv::TrimBoth;
    together.moreSpaces = {SpaceConv::BlankLineDel};
    for (const CharStep& c : together.moreChars) {
      ConvSettings one;
      if (const auto* conv = std::get_if<CharConv>(&c)) {
        one.charConv = *conv;
      } else {
        one.moreChars = {c};
      }
      apart.push_back(one);
    }
    for (const SpaceConv op : {SpaceConv::TrimBoth, SpaceConv::BlankLineDel}) {
      ConvSettings one;
      one.spaceConv = op;
      apart.push_back(one);
    }
  }
  ~Job() { fs::remove_all(folder); }

  void Reset() const { std::ofstream(file, std::ios::binary) << original; }
  std::string Read() const {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  bool Run(bool oneRun) const {
    BenchPlatform p;
    if (oneRun) return FileConvert(p, file.u16string(), together);
    for (const ConvSettings& s : apart) {
      if (!FileConvert(p, file.u16string(), s)) return false;
    }
    return true;
  }
};

const Job& TheJob() {
  static const Job job = [] {
    Job j;
    return j;
  }();
  return job;
}

void BM_Steps(benchmark::State& state) {
  const Job& job = TheJob();
  const bool oneRun = state.range(0) == 1;
  // Both ways must leave the same file.
  static const std::string expected = [&] {
    job.Reset();
    job.Run(true);
    return job.Read();
  }();
  job.Reset();
  if (!job.Run(oneRun) || job.Read() != expected) {
    state.SkipWithError("the two ways gave different files");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    job.Reset();
    state.ResumeTiming();
    if (!job.Run(oneRun)) state.SkipWithError("a run failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * job.original.size()));
  state.SetLabel(oneRun ? "five steps, one run" : "five runs, one step each");
}

BENCHMARK(BM_Steps)
    ->Arg(1)
    ->Arg(5)
    ->ArgName("runs")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
}  // namespace quindarel

BENCHMARK_MAIN();
