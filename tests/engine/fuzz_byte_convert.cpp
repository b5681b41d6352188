// Differential fuzz target for the byte path: the first bytes of the input choose the run's
// settings (encoding, vector paths, character and whitespace stages, affix, tabs), the rest
// is cut into lines at CR and LF. Each line goes through ByteConvert and through the UTF-16
// path it stands in for, made of ICU and LineStages alone: decoded by ICU, converted by
// LineStages, encoded by ICU. The byte path may decline a line, but must decline bytes that
// do not decode; whatever it writes must be the other path's result, with the same count of
// characters kept in their form because the encoding cannot hold their result; where the run's
// lines convert alike, the whole rest converted at once must be the lines' results with their ends.
// The line is placed against a guard page, after the padding the byte path may read, and its output
// against another, after the room it asks for. The same function runs under libFuzzer and, through
// byte_convert_fuzz_replay.cpp, over the committed inputs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "codec/line_codec.h"
#include "engine/byte_convert.h"
#include "engine/line_stages.h"
#include "tests/codec/codec_oracle.h"

using namespace quindarel;
using codectest::Enc;

// Set by the replay program: report every mismatch and go on instead of stopping.
bool gFuzzKeepGoing = false;
int gFuzzMismatches = 0;

namespace {

struct Run {
  TextEncoding encoding;
  ConvSettings settings;
  std::unique_ptr<ByteConvert> bytes;
  std::unique_ptr<LineStages> stages;
};

// Tables take a while to make: the runs already made are kept, a few dozen at most.
Run& RunFor(TextEncoding encoding, const ConvSettings& s) {
  using Key = std::tuple<int, int, int, int, int>;
  static std::map<Key, Run> runs;
  const Key key{static_cast<int>(encoding), static_cast<int>(s.charConv),
                static_cast<int>(s.spaceConv), static_cast<int>(s.affixPos),
                static_cast<int>(s.tabConv)};
  auto it = runs.find(key);
  if (it != runs.end()) return it->second;
  if (runs.size() >= 48) runs.clear();
  Run& r = runs[key];
  r.encoding = encoding;
  r.settings = s;
  r.bytes = std::make_unique<ByteConvert>(r.settings, std::int16_t{3}, encoding);
  // LineStages keeps a view of the settings: they live with the run.
  r.stages = std::make_unique<LineStages>(r.settings, std::int16_t{3}, encoding);
  return r;
}

void Mismatch(const std::string& what, const std::string& line) {
  std::fprintf(stderr, "byte path mismatch: %s; line [%s]\n", what.c_str(),
               codectest::Hex(line, 64).c_str());
  ++gFuzzMismatches;
  if (!gFuzzKeepGoing) std::abort();
}

codectest::GuardedRegion& InputRegion() {
  static codectest::GuardedRegion r(64 * 1024);
  return r;
}

codectest::GuardedRegion& OutputRegion() {
  static codectest::GuardedRegion r(256 * 1024);
  return r;
}

void CheckLine(Run& run, const std::string& line) {
  const Enc enc = run.encoding == TextEncoding::Windows31J ? Enc::Cp932 : Enc::Utf8;
  const codectest::Decoded read = codectest::IcuDecode(enc, line);
  const bool decodes = read.scan.status == codec::Scan::Ok;
  // The caller hands UTF-8 over only once it is known valid.
  if (!decodes && enc == Enc::Utf8) return;

  char* in = InputRegion().Tail(line.size() + codec::kLineBlockPadding);
  std::memcpy(in, line.data(), line.size());
  // Padding that would change if it were converted, as the next line's bytes might.
  for (std::size_t k = 0; k < codec::kLineBlockPadding; ++k) {
    in[line.size() + k] = enc == Enc::Utf8 ? "\xE3\x81\x81"[k % 3] : "\x82\xA0"[k % 2];
  }
  char* out = OutputRegion().Tail(run.bytes->Room(line.size()));
  std::string scratch;
  codectest::CurrentCase() = {"ByteConvert::Convert", "the fuzz input"};
  const ByteConvert::Result r = run.bytes->Convert({in, line.size()}, out, scratch);

  const auto want =
      decodes ? run.stages->Convert(read.units) : LineStages::Output{LineStages::Output::Text, {}};
  const codectest::Encoded made = decodes && want.kind == LineStages::Output::Text
                                      ? codectest::IcuEncode(enc, want.text)
                                      : codectest::Encoded{0, {}};
  if (!decodes || made.result < 0) {
    if (r.kind != ByteConvert::Result::NotCovered) {
      Mismatch(decodes ? "a result the encoding cannot write was not declined"
                       : "bytes that do not decode were not declined",
               line);
    }
    return;
  }
  if (r.kind == ByteConvert::Result::NotCovered) return;
  const bool dropped = want.kind == LineStages::Output::Dropped;
  if (dropped || r.kind == ByteConvert::Result::Dropped) {
    if (dropped != (r.kind == ByteConvert::Result::Dropped)) Mismatch("dropped or not", line);
    return;
  }
  const std::string expected = want.kind == LineStages::Output::Unchanged ? line : made.bytes;
  const std::string got(r.data, r.size);
  if (r.kind == ByteConvert::Result::Unchanged && got != line) {
    Mismatch("said unchanged, but changed", line);
  }
  const std::string diff = codectest::FirstDifference(got, expected);
  if (!diff.empty()) Mismatch(diff, line);
  if (r.kept != want.kept) Mismatch("kept characters counted otherwise", line);
}

// What the UTF-16 path makes of a line: nothing when its bytes do not decode or the result
// does not encode; the line itself when unchanged. Not for runs that drop lines.
std::optional<std::string> Oracle(Run& run, const std::string& line) {
  const Enc enc = run.encoding == TextEncoding::Windows31J ? Enc::Cp932 : Enc::Utf8;
  const codectest::Decoded read = codectest::IcuDecode(enc, line);
  if (read.scan.status != codec::Scan::Ok) return std::nullopt;
  const auto want = run.stages->Convert(read.units);
  if (want.kind != LineStages::Output::Text) return line;
  const codectest::Encoded made = codectest::IcuEncode(enc, want.text);
  if (made.result < 0) return std::nullopt;
  return made.bytes;
}

// Where the lines convert alike, all of them at once, their ends included, must give each
// line's result with its end after it, or be declined.
void CheckWhole(Run& run, const char* p, const char* end) {
  const std::string all(p, end);
  std::string expected;
  bool covered = true;
  for (const char* q = p; q <= end;) {
    const char* e = q;
    while (e < end && *e != '\r' && *e != '\n') ++e;
    const std::optional<std::string> line = Oracle(run, std::string(q, e));
    if (!line) covered = false;
    if (line) expected += *line;
    if (e < end) expected += *e;
    q = e + 1;
  }
  const Enc enc = run.encoding == TextEncoding::Windows31J ? Enc::Cp932 : Enc::Utf8;
  // The caller hands UTF-8 over only once it is known valid.
  if (enc == Enc::Utf8 && codectest::IcuDecode(enc, all).scan.status != codec::Scan::Ok) return;
  char* in = InputRegion().Tail(all.size() + codec::kLineBlockPadding);
  std::memcpy(in, all.data(), all.size());
  std::memset(in + all.size(), 'a', codec::kLineBlockPadding);
  char* out = OutputRegion().Tail(run.bytes->Room(all.size()));
  std::string scratch;
  codectest::CurrentCase() = {"ByteConvert::Convert on whole lines", "the fuzz input"};
  const ByteConvert::Result r = run.bytes->Convert({in, all.size()}, out, scratch);
  if (r.kind == ByteConvert::Result::NotCovered) return;
  if (!covered) {
    Mismatch("lines that do not convert were not declined together", all);
    return;
  }
  const std::string diff = codectest::FirstDifference(std::string(r.data, r.size), expected);
  if (!diff.empty()) Mismatch("whole lines: " + diff, all);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  constexpr CharConv kChars[] = {CharConv::AsIs,       CharConv::ToUpper,   CharConv::ToLower,
                                 CharConv::ToProper,   CharConv::ToWide,    CharConv::ToNarrow,
                                 CharConv::ToKatakana, CharConv::ToHiragana};
  const TextEncoding encoding = data[0] & 1 ? TextEncoding::Windows31J : TextEncoding::Utf8;
  // The plain loops, the AVX2 kernels or the widest the machine has.
  ByteConvert::UseVectorPaths((data[0] & 2) == 0, (data[0] & 4) == 0);
  ConvSettings s;
  s.charConv = kChars[data[1] & 7];
  s.spaceConv = static_cast<SpaceConv>(data[1] >> 3 & 7);
  s.affixPos = static_cast<AffixPos>(data[2] % 3);
  s.affixText = data[2] & 4 ? u"\t\u3000>" : u"# ";
  s.tabConv = data[2] & 8 ? TabConv::TabToSpace : TabConv::AsIs;
  if (data[2] & 16) {
    // The command line's steps are left to UTF-16, whatever the rest of the run.
    ConvSettings more = s;
    more.moreChars.push_back(static_cast<ClassWidth>(data[2] >> 5));
    if (ByteConvert(more, std::int16_t{3}, encoding).Active()) {
      Mismatch("the command line's steps were taken", "");
    }
    return 0;
  }
  Run& run = RunFor(encoding, s);
  if (!run.bytes->Active()) return 0;
  const char* p = reinterpret_cast<const char*>(data) + 3;
  const char* const end = reinterpret_cast<const char*>(data) + size;
  while (p <= end) {
    const char* q = p;
    while (q < end && *q != '\r' && *q != '\n') ++q;
    CheckLine(run, std::string(p, q));
    p = q + 1;
  }
  if (run.bytes->LinesAlike()) {
    CheckWhole(run, reinterpret_cast<const char*>(data) + 3, end);
  }
  ByteConvert::UseVectorPaths(true);
  return 0;
}
