// bench_textio: the text-file reader and writer on a generated mixed Japanese/ASCII text of
// about 100 MB in UTF-8 (CR LF lines of about 100 bytes), also written as UTF-8 with BOM,
// UTF-16LE, Windows-31J and EUC-JP (about 70 MB each). Figures are bytes of the file per second.
// BM_Check times the byte check alone, in memory, on the text of bench/gen_text.h;
// BM_DecodeLines and BM_EncodeLines the line codecs alone, in memory, on the lines of the files
// (bytes of the encoding per second).
//
//   bench_textio [--benchmark_filter=...]   (QUINDAREL_BENCH_MB=N for another size)

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/gen_text.h"
#include "codec/codec.h"
#include "codec/line_codec.h"
#include "textio/text_file.h"

namespace quindarel {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kKanji =
    u"日本人会社時間年月大学生中国語文字出来上下前後右左東西南北山川田町村花子市長野高校先今何私"
    u"彼女男見聞読書話言行帰入立休食飲買売作使知思考教習働住電車駅道店家族友達気天雨雪風空海水"
    u"漢変換試験資料報告連絡確認予定開始終了送信受信設定保存削除追加表示選択実行処理結果情報";
constexpr std::u16string_view kWords[] = {
    u"the ",  u"file ", u"data ", u"Quindarel ", u"text ", u"line ",     u"OK ",  u"UTF-8 ",
    u"2026 ", u"v1.3 ", u"page ", u"memo ",      u"ID ",   u"HTTP/1.1 ", u"#42 ", u"100% "};

class Random {
 public:
  uint32_t Next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return static_cast<uint32_t>((s_ * 0x2545F4914F6CDD1Dull) >> 32);
  }
  size_t Below(size_t n) { return Next() % n; }

 private:
  uint64_t s_ = 20261222;
};

// A few thousand distinct lines; the files cycle through them.
const std::vector<std::u16string>& Lines() {
  static const std::vector<std::u16string> lines = [] {
    Random rng;
    std::vector<std::u16string> out;
    for (int i = 0; i < 4096; ++i) {
      std::u16string line;
      size_t utf8 = 0, want = 60 + rng.Below(80);
      while (utf8 < want) {
        size_t kind = rng.Below(100);
        if (kind < 35) {
          for (size_t n = 1 + rng.Below(3); n > 0; --n) line += kKanji[rng.Below(kKanji.size())];
          utf8 += 6;
        } else if (kind < 60) {
          for (size_t n = 1 + rng.Below(5); n > 0; --n, utf8 += 3)
            line += static_cast<char16_t>(0x3041 + rng.Below(0x53));
        } else if (kind < 70) {
          for (size_t n = 2 + rng.Below(4); n > 0; --n, utf8 += 3)
            line += static_cast<char16_t>(0x30A1 + rng.Below(0x56));
        } else {
          std::u16string_view w = kWords[rng.Below(std::size(kWords))];
          line += w;
          utf8 += w.size();
        }
      }
      out.push_back(std::move(line));
    }
    return out;
  }();
  return lines;
}

size_t TargetBytes() {
  const char* mb = std::getenv("QUINDAREL_BENCH_MB");
  return static_cast<size_t>(mb != nullptr ? std::atoll(mb) : 100) * 1000000;
}

class Files {
 public:
  Files() {
    std::string pattern = (fs::temp_directory_path() / "bench-textio-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~Files() { fs::remove_all(dir_); }

  // The generated file of the encoding, written once: the same lines in each encoding.
  const fs::path& Get(TextEncoding e) {
    auto it = paths_.find(e);
    if (it != paths_.end()) return it->second;
    fs::path path = dir_ / ("in-" + std::to_string(static_cast<int>(e)) + ".txt");
    lineCount_ = WriteLines(path, e, TargetBytes());
    // A file is remembered once it has been left alone for a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    DetectFileFormat(path);
    return paths_[e] = path;
  }
  fs::path Out() const { return dir_ / "out.txt"; }

  // Writes the cycled lines until the UTF-8 size of what was written reaches target bytes.
  static size_t WriteLines(const fs::path& path, TextEncoding e, size_t target) {
    const auto& lines = Lines();
    static const std::vector<size_t> sizes = [&] {
      std::vector<size_t> out;
      for (const auto& line : lines) {
        size_t utf8 = 2;
        for (char16_t c : line) utf8 += c < 0x80 ? 1 : 3;
        out.push_back(utf8);
      }
      return out;
    }();
    TextFileWriter w;
    w.Open(path, e);
    size_t utf8 = 0, n = 0;
    for (size_t k = 0; utf8 < target; ++n, k = k + 1 == lines.size() ? 0 : k + 1) {
      w.WriteLine(lines[k]);
      utf8 += sizes[k];
    }
    w.Close();
    return n;
  }

 private:
  fs::path dir_;
  std::map<TextEncoding, fs::path> paths_;
  size_t lineCount_ = 0;
};

Files& TheFiles() {
  static Files files;
  return files;
}

TextEncoding EncodingArg(const benchmark::State& state) {
  return static_cast<TextEncoding>(state.range(0));
}

// The whole-file scan that decides the encoding (not the answer remembered for an unchanged
// file).
void BM_Detect(benchmark::State& state) {
  const fs::path& path = TheFiles().Get(EncodingArg(state));
  for (auto _ : state) benchmark::DoNotOptimize(ScanFileFormat(path).encoding);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
}

// Open and read every line. The file is unchanged since the first run, so Open takes the
// remembered encoding: this is the reading alone (every byte still checked), as when the file
// conversion reads the fresh backup.
void BM_ReadLines(benchmark::State& state) {
  const fs::path& path = TheFiles().Get(EncodingArg(state));
  std::u16string line;
  for (auto _ : state) {
    TextFileReader r;
    r.Open(path);
    size_t units = 0;
    while (!r.Eof()) {
      r.ReadLine(line);
      units += line.size();
    }
    benchmark::DoNotOptimize(units);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
}

void BM_WriteLines(benchmark::State& state) {
  TextEncoding e = EncodingArg(state);
  const fs::path& in = TheFiles().Get(e);
  for (auto _ : state) Files::WriteLines(TheFiles().Out(), e, TargetBytes());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(in)));
}

// Every line read and decoded, then written back: raw (the file conversion's path for an
// unchanged line) or encoded again.
void CopyLines(benchmark::State& state, bool raw) {
  const fs::path& path = TheFiles().Get(EncodingArg(state));
  std::u16string line;
  for (auto _ : state) {
    TextFileReader r;
    r.Open(path);
    TextFileWriter w;
    w.Open(TheFiles().Out(), r.Encoding());
    while (!r.Eof()) {
      r.ReadLine(line);
      if (raw) {
        w.WriteRawLine(r.LastLineBytes(), r.LastLineLead());
      } else {
        w.WriteLine(line);
      }
    }
    w.Close();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
}

void BM_ReadAndWriteRaw(benchmark::State& state) { CopyLines(state, true); }
void BM_ReadAndWriteLines(benchmark::State& state) { CopyLines(state, false); }

// The generated text of TargetBytes() UTF-8 bytes, in UTF-8 or made Windows-31J by our
// encoder (the check, not the encoder, is timed).
const std::string& CheckText(TextEncoding e) {
  static const std::string utf8 = [] {
    std::string text;
    bench::GenerateText(static_cast<long long>(TargetBytes()), 20261222, [&](std::string_view s) {
      text += s;
      return true;
    });
    return text;
  }();
  static const std::string cp932 = [] {
    std::u16string units(utf8.size(), u'\0');
    units.resize(static_cast<size_t>(codec::DecodeUtf8(utf8.data(), utf8.size(), units.data())));
    std::string bytes(units.size() * codec::kMaxCp932PerUnit, '\0');
    bytes.resize(static_cast<size_t>(codec::EncodeCp932(units, bytes.data())));
    return bytes;
  }();
  static const std::string eucjp = [] {
    std::u16string units(utf8.size(), u'\0');
    units.resize(static_cast<size_t>(codec::DecodeUtf8(utf8.data(), utf8.size(), units.data())));
    std::string bytes(units.size() * codec::kMaxEucJpPerUnit, '\0');
    bytes.resize(static_cast<size_t>(codec::EncodeEucJp(units, bytes.data())));
    return bytes;
  }();
  return e == TextEncoding::Windows31J ? cp932 : e == TextEncoding::EucJp ? eucjp : utf8;
}

// The check that detection makes of every byte (codec::ScanUtf8 / ScanCp932), alone.
void BM_Check(benchmark::State& state) {
  const TextEncoding e = EncodingArg(state);
  const std::string& text = CheckText(e);
  for (auto _ : state) {
    const codec::Scan s = e == TextEncoding::Windows31J ? codec::ScanCp932(text.data(), text.size())
                          : e == TextEncoding::EucJp    ? codec::ScanEucJp(text.data(), text.size())
                                                        : codec::ScanUtf8(text.data(), text.size());
    if (s.status != codec::Scan::Ok) state.SkipWithError("the generated text does not check");
    benchmark::DoNotOptimize(s.valid);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The UTF-8 check through the AVX2 kernel (1) or the widest the machine has (2).
void BM_CheckUtf8Width(benchmark::State& state) {
  const std::string& text = CheckText(TextEncoding::Utf8);
  codec::UseVectorPaths(true, state.range(0) == 2);
  for (auto _ : state) {
    const codec::Scan s = codec::ScanUtf8(text.data(), text.size());
    if (s.status != codec::Scan::Ok) state.SkipWithError("the generated text does not check");
    benchmark::DoNotOptimize(s.valid);
  }
  codec::UseVectorPaths(true);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The lines of the files in an encoding, each with the padding a line decoder may read after
// it.
struct EncodedLines {
  std::vector<std::string> padded;
  std::vector<size_t> sizes;
  int64_t bytes = 0;
};

const EncodedLines& LinesIn(TextEncoding e) {
  static std::map<TextEncoding, EncodedLines> made;
  EncodedLines& l = made[e];
  if (!l.padded.empty()) return l;
  for (const std::u16string& line : Lines()) {
    std::string bytes(codec::MaxLineBytes(e, line.size()), '\0');
    const std::ptrdiff_t n = codec::EncodeLine(e, line, bytes.data());
    if (n < 0) std::abort();
    bytes.resize(static_cast<size_t>(n));
    l.sizes.push_back(bytes.size());
    l.bytes += static_cast<int64_t>(bytes.size());
    bytes.append(codec::kLineBlockPadding, '\0');
    l.padded.push_back(std::move(bytes));
  }
  return l;
}

// Each line decoded as the reader does (codec::DecodeLine), every byte checked.
void BM_DecodeLines(benchmark::State& state) {
  const TextEncoding e = EncodingArg(state);
  const EncodedLines& lines = LinesIn(e);
  std::u16string scratch;
  for (auto _ : state) {
    size_t units = 0;
    for (size_t k = 0; k < lines.padded.size(); ++k) {
      const auto text =
          codec::DecodeLine(e, {lines.padded[k].data(), lines.sizes[k]}, false, scratch);
      if (!text) state.SkipWithError("a line does not decode");
      units += text ? text->size() : 0;
    }
    benchmark::DoNotOptimize(units);
  }
  state.SetBytesProcessed(state.iterations() * lines.bytes);
}

// Each line encoded as the writer does (codec::EncodeLine).
void BM_EncodeLines(benchmark::State& state) {
  const TextEncoding e = EncodingArg(state);
  const EncodedLines& lines = LinesIn(e);
  std::string out(codec::MaxLineBytes(e, 4096), '\0');
  for (auto _ : state) {
    std::ptrdiff_t bytes = 0;
    for (const std::u16string& line : Lines()) bytes += codec::EncodeLine(e, line, out.data());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * lines.bytes);
}

void LineCodecs(benchmark::internal::Benchmark* b) {
  b->ArgName("enc");
  for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Windows31J, TextEncoding::EucJp})
    b->Arg(static_cast<int>(e));
  b->Unit(benchmark::kMicrosecond)->MinTime(0.5);
}

void Encodings(benchmark::internal::Benchmark* b) {
  b->ArgName("enc");
  for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Utf8Bom, TextEncoding::Utf16LE,
                         TextEncoding::Windows31J, TextEncoding::EucJp})
    b->Arg(static_cast<int>(e));
  b->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

BENCHMARK(BM_Detect)->Apply(Encodings);
BENCHMARK(BM_Check)
    ->ArgName("enc")
    ->Arg(static_cast<int>(TextEncoding::Utf8))
    ->Arg(static_cast<int>(TextEncoding::Windows31J))
    ->Arg(static_cast<int>(TextEncoding::EucJp))
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_CheckUtf8Width)
    ->ArgName("width")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_DecodeLines)->Apply(LineCodecs);
BENCHMARK(BM_EncodeLines)->Apply(LineCodecs);
BENCHMARK(BM_ReadLines)->Apply(Encodings);
BENCHMARK(BM_WriteLines)->Apply(Encodings);
BENCHMARK(BM_ReadAndWriteRaw)->Apply(Encodings);
BENCHMARK(BM_ReadAndWriteLines)->Apply(Encodings);

}  // namespace
}  // namespace quindarel

BENCHMARK_MAIN();
