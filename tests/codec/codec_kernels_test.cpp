// Every codec kernel against ICU and against its own plain loop: one character of each class
// at every offset near a block boundary, in lines of the lengths around every block size.
// Inputs end at a guard page, outputs too, so that a read or write past the allowed bytes
// stops the test.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/avx2.h"
#include "codec/line_end.h"
#include "codec/plain.h"
#include "tests/codec/codec_lines.h"
#include "tests/codec/codec_oracle.h"

namespace quindarel::codectest {
namespace {

using namespace quindarel::codec;

// The label cls is a plain pointer, fit for the string literals of the tables, and several rows
// may share one. The bytes are a std::string because a sample may hold a NUL: that row is built as
// std::string(1, '\0'), where a literal "\0" would arrive empty.
struct ByteSample {
  const char* cls;
  std::string bytes;
};

struct UnitSample {
  const char* cls;
  std::u16string units;
};

// The mismatches of one test, by job; each job reports how many lines went wrong and the
// first few in full.
class Failures {
 public:
  // Counts the mismatch in any case but keeps its text for the first kShown of a job: with 20
  // wrong lines, counts 0 to 7 store their text and the other 12 just raise the total.
  void Add(const std::string& job, const std::string& what) {
    Job& j = jobs_[job];
    if (j.count++ < kShown) j.first.push_back(what);
  }
  // The report is made on destruction, so a Failures object must be a local of the test body,
  // where ADD_FAILURE still belongs to the running test. A job gets its map entry at its first
  // Add, so a job without mismatches reports nothing. ADD_FAILURE does not stop the test, so the
  // jobs that follow are reported too.
  ~Failures() {
    for (const auto& [job, j] : jobs_) {
      std::string text = job + ": " + std::to_string(j.count) + " lines wrong; the first:";
      for (const std::string& w : j.first) text += "\n  " + w;
      ADD_FAILURE() << text;
    }
  }

 private:
  static constexpr size_t kShown = 8;
  struct Job {
    size_t count = 0;
    std::vector<std::string> first;
  };
  std::map<std::string, Job> jobs_;
};

// Takes sample and fill already as hex text. Offset and length count bytes for byte lines; callers
// that build UTF-16 text append " (units)" to say that theirs count code units.
std::string Where(const char* cls, const std::string& sample, size_t offset, size_t length,
                  const std::string& fill) {
  return std::string("class '") + cls + "' [" + sample + "] at offset " + std::to_string(offset) +
         " of " + std::to_string(length) + ", fill [" + fill + "]";
}

// where must outlive the job; the job's name is copied.
void SetCase(const std::string& job, const std::string& where) {
  // Callers pass temporaries such as tag + "check", so the name needs storage that outlives the
  // call. One static buffer serves since one case is current at a time; snprintf cuts a name at
  // 127 characters and still ends it with a NUL.
  static char name[128];
  std::snprintf(name, sizeof name, "%s", job.c_str());
  CurrentCase() = {name, where.c_str()};
}

std::string ScanText(Scan s) {
  return std::string(StatusName(s.status)) + " " + std::to_string(s.valid);
}

// Padding bytes past a padded decoder's input: their values must not matter, so they are
// what would most confuse it (continuations, leads, ASCII trails, EUC-JP trails).
std::string PaddingBytes(size_t pick) {
  static const std::string kPatterns[] = {
      std::string(kDecodeReadPadding, '\0'),
      std::string(kDecodeReadPadding, '\x80'),
      [] {
        std::string s;
        while (s.size() < kDecodeReadPadding) s += "\x8F\x4B\xE3\x81\x82\xF0\x9F\x98\x80\x81\xBF";
        return s.substr(0, kDecodeReadPadding);
      }(),
      std::string(kDecodeReadPadding, '\xA4'),
  };
  return kPatterns[pick % 4];
}

// Owns the guarded memory that the kernels read and write. UseVectorPaths is a process-wide switch
// and the test loops end on the plain setting, so the destructor turns the vector paths back on;
// otherwise later tests would run plain code under a vector label or default.
class Kernels {
 public:
  Kernels() { InstallGuardFaultReport(); }
  ~Kernels() { UseVectorPaths(true); }

  // Places the line so that its last byte is the last one before the guard page. The region is
  // reused: the next Input or PaddedInput call overwrites it, so an earlier pointer must not be
  // read after that.
  char* Input(const std::string& line) {
    char* p = in_.Tail(line.size());
    std::memcpy(p, line.data(), line.size());
    return p;
  }
  // Here the guard page comes after the padding, so a padded decoder may read kDecodeReadPadding
  // bytes past the line but not one more. pick chooses the padding's pattern.
  char* PaddedInput(const std::string& line, size_t pick) {
    char* p = in_.Tail(line.size() + kDecodeReadPadding);
    std::memcpy(p, line.data(), line.size());
    std::string pad = PaddingBytes(pick);
    std::memcpy(p + line.size(), pad.data(), pad.size());
    return p;
  }
  // Units and Bytes hand out the end of the same region, so a result must be compared or copied
  // before the next request for output room.
  char16_t* Units(size_t n) { return out_.TailUnits(n); }
  char* Bytes(size_t n) { return out_.Tail(n); }

 private:
  // The input region must hold the longest line plus its read padding. The output region is larger
  // because a unit takes two bytes and some requests add write padding, kWatched more units, or
  // several bytes per encoded unit; longer test lines have to fit both.
  GuardedRegion in_{5 * 4096};
  GuardedRegion out_{16 * 4096};
};

// Units past the allowed end that a decoder of invalid bytes is watched over.
constexpr size_t kWatched = 256;
// A unit that still holds this value counts as untouched, so a stray write of the same value would
// not be noticed.
constexpr char16_t kCanary = 0xBEEF;

// Walks back from the far end to the last changed unit, so untouched gaps before it are included:
// if just the unit at allowed + 9 was changed, the result is 10. Zero means that nothing past the
// allowed end was changed.
size_t Overrun(const char16_t* out, size_t allowed) {
  size_t k = kWatched;
  while (k > 0 && out[allowed + k - 1] == kCanary) --k;
  return k;
}

// One line of UTF-8 or Windows-31J through the check, the decoder and the padded decoder:
// through the plain references, the AVX2 kernels and, for UTF-8, the widest the machine has
// (its AVX-512 check, or the AVX2 kernels again where it lacks them).
void CheckByteLine(Enc e, const std::string& line, const std::string& where, size_t pick,
                   Kernels& k, Failures& f) {
  const Decoded want = IcuDecode(e, line);
  const bool ok = want.scan.status == Scan::Ok;
  const ptrdiff_t wantLength = ok ? static_cast<ptrdiff_t>(want.units.size()) : -1;
  const size_t n = line.size();
  for (const int path : {2, 1, 0}) {
    if (path == 2 && e != Enc::Utf8) continue;
    UseVectorPaths(path != 0, path == 2);
    const std::string tag = std::string(Name(e)) + (path == 2   ? " (widest) "
                                                    : path == 1 ? " (AVX2) "
                                                                : " (plain) ");
    auto job = [&](const char* name) {
      std::string j = tag + name;
      SetCase(j, where);
      return j;
    };

    std::string j = job("check");
    const char* in = k.Input(line);
    Scan s = e == Enc::Utf8    ? ScanUtf8(in, n)
             : e == Enc::Cp932 ? ScanCp932(in, n)
                               : ScanEucJp(in, n);
    if (s.status != want.scan.status || s.valid != want.scan.valid)
      f.Add(j, where + ": got " + ScanText(s) + ", want " + ScanText(want.scan));

    j = job("decode");
    char16_t* out = k.Units(n);
    ptrdiff_t got = e == Enc::Utf8    ? DecodeUtf8(in, n, out)
                    : e == Enc::Cp932 ? DecodeCp932(in, n, out)
                                      : DecodeEucJp(in, n, out);
    if (got != wantLength) {
      f.Add(
          j,
          where + ": returned " + std::to_string(got) + ", want " + std::to_string(wantLength) +
              (got > 0 && ok ? "; " + FirstDifference(std::u16string(out, static_cast<size_t>(got)),
                                                      want.units)
                             : ""));
    } else if (ok) {
      std::string diff = FirstDifference(std::u16string(out, want.units.size()), want.units);
      if (!diff.empty()) f.Add(j, where + ": " + diff);
    }

    if (e == Enc::Utf8) {
      // Known-valid decoding: exact for valid bytes, never more than n units for others.
      // For other bytes the units past n are watched rather than guarded, so that a line
      // that goes too far is reported and the table goes on.
      j = job("decode valid");
      char16_t* vout = ok ? out : k.Units(n + kWatched);
      std::fill(vout + n, vout + (ok ? n : n + kWatched), kCanary);
      size_t made = DecodeValidUtf8(in, n, vout);
      if (ok ? made != want.units.size() || std::u16string(vout, made) != want.units
             : made > n || Overrun(vout, n) > 0)
        f.Add(j, where + ": " +
                     (ok ? FirstDifference(std::u16string(vout, made), want.units)
                         : std::to_string(made) + " units, " + std::to_string(Overrun(vout, n)) +
                               " written past the n allowed"));
    }

    j = job("padded decode");
    const char* pin = k.PaddedInput(line, pick);
    char16_t* pout = k.Units(n + kDecodeWritePadding);
    if (e == Enc::Utf8) {
      const size_t allowed = n + kDecodeWritePadding;
      if (!ok) {
        pout = k.Units(allowed + kWatched);
        std::fill(pout + allowed, pout + allowed + kWatched, kCanary);
      }
      size_t made = DecodeValidUtf8Padded(pin, n, pout);
      if (ok ? made != want.units.size() || std::u16string(pout, made) != want.units
             : made > n || Overrun(pout, allowed) > 0)
        f.Add(j,
              where + ": " +
                  (ok ? FirstDifference(std::u16string(pout, made), want.units)
                      : std::to_string(made) + " units, " + std::to_string(Overrun(pout, allowed)) +
                            " written past the n + padding allowed"));
    } else {
      ptrdiff_t pgot =
          e == Enc::Cp932 ? DecodeCp932Padded(pin, n, pout) : DecodeEucJpPadded(pin, n, pout);
      if (pgot != wantLength) {
        f.Add(j, where + ": returned " + std::to_string(pgot) + ", want " +
                     std::to_string(wantLength) +
                     (pgot > 0 && ok
                          ? "; " + FirstDifference(std::u16string(pout, static_cast<size_t>(pgot)),
                                                   want.units)
                          : ""));
      } else if (ok) {
        std::string diff = FirstDifference(std::u16string(pout, want.units.size()), want.units);
        if (!diff.empty()) f.Add(j, where + ": " + diff);
      }
    }
  }
}

// Every sample of every class at every offset of every length, in each fill.
void ByteTable(Enc e, const std::vector<ByteSample>& samples, const std::vector<std::string>& fills,
               Failures& f) {
  Kernels k;
  size_t salt = 0;
  for (const ByteSample& s : samples) {
    // The sample's number, counting from 1, goes to FillsFor and Lengths, so their choice can
    // differ from sample to sample.
    ++salt;
    const std::string sampleHex = Hex(s.bytes);
    for (const std::string& fill : FillsFor(fills, salt)) {
      const std::string fillHex = Hex(fill);
      for (size_t length : Lengths(salt)) {
        for (size_t offset : Offsets(length)) {
          std::string line = BuildLine(fill, s.bytes, offset, length, 'a');
          // An empty line marks a combination to leave out, so lines of no bytes do not reach the
          // kernels from this table.
          if (line.empty()) continue;
          // Passing offset + length as pick changes the padding between neighbouring offsets: for
          // length 64, offset 62 gives 126 % 3 = 0, the zero bytes, and offset 63 gives 1, the run
          // of 80 bytes.
          CheckByteLine(e, line, Where(s.cls, sampleHex, offset, length, fillHex), offset + length,
                        k, f);
        }
      }
    }
  }
}

TEST(CodecKernels, Utf8CheckAndDecodeMatchIcu) {
  // Valid samples sit at the edges of their ranges with invalid ones right beside them: E0 A0 80
  // is the lowest proper three-byte form and E0 9F BF just below it is overlong; ED 9F BF is the
  // last character before the surrogates and ED A0 80 the first surrogate.
  const std::vector<ByteSample> samples = {
      {"ASCII", "\x7F"},
      {"ASCII", std::string(1, '\0')},
      {"2-byte", "\xC2\x80"},
      {"2-byte", "\xDF\xBF"},
      {"3-byte", "\xE0\xA0\x80"},
      {"3-byte", "\xE3\x81\x82"},
      {"3-byte", "\xED\x9F\xBF"},
      {"3-byte", "\xEF\xBF\xBF"},
      {"4-byte", "\xF0\x90\x80\x80"},
      {"4-byte", "\xF4\x8F\xBF\xBF"},
      {"bad lead", "\x80"},
      {"bad lead", "\xBF"},
      {"bad lead", "\xF8"},
      {"bad lead", "\xFF"},
      {"bad trail", "\xC3\x41"},
      {"bad trail", "\xE3\x41"},
      {"bad trail", "\xE3\x81\x41"},
      {"bad trail", "\xF0\x9F\x98\x41"},
      {"bad trail", "\xC3\xC3"},
      {"overlong", "\xC0\x80"},
      {"overlong", "\xC1\xBF"},
      {"overlong", "\xE0\x9F\xBF"},
      {"overlong", "\xF0\x8F\xBF\xBF"},
      {"surrogate", "\xED\xA0\x80"},
      {"surrogate", "\xED\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"above U+10FFFF", "\xF5\x80\x80\x80"},
      {"truncated", "\xC3"},
      {"truncated", "\xE3\x81"},
      {"truncated", "\xF0\x9F\x98"},
      {"truncated", "\xF0"},
      // Stray continuations after a four-byte lead, so that a block edge falls among them.
      {"continuation run", "\xF0\x9F" + std::string(40, '\xA4') + "\xF0"},
  };
  Failures f;
  // The fills are one, two, three and four bytes wide, so that characters of different widths
  // surround the sample and block edges cut them at different places.
  ByteTable(Enc::Utf8, samples, {"a", "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80"}, f);
}

TEST(CodecKernels, Windows31JCheckAndDecodeMatchIcu) {
  // In Windows-31J a byte's role depends on what comes before it: 5C is a character of its own or
  // the trail of 83 5C, and in 82 82 82 A0 the same value is lead and trail. Unassigned pairs have
  // well-formed bytes but no character, so a check of byte ranges alone would wrongly pass them.
  const std::vector<ByteSample> samples = {
      {"ASCII", "\x1A"},
      {"ASCII", "\x1C"},
      {"ASCII", "\x7F"},
      {"ASCII", "\\"},
      {"half-width katakana", "\xA1"},
      {"half-width katakana", "\xDF"},
      {"pair", "\x82\xA0"},
      {"pair", "\x88\x9F"},
      {"pair", "\x81\x80"},
      {"pair", "\xEA\xA4"},
      {"pair", "\xFA\x40"},
      {"pair", "\xF0\x40"},
      {"pair, ASCII trail", "\x8F\x4B"},
      {"pair, ASCII trail", "\x83\x5C"},
      {"pair, ASCII trail", "\x95\x5C"},
      {"pair, ASCII trail", "\x81\x41"},
      {"pair, ASCII trail", "\x81\x7E"},
      {"pair, ASCII trail", "\x9F\x40"},
      {"pair, ASCII trail", "\xE0\x7E"},
      {"pairs, leads as trails", "\x88\x9F\x88\x9F\x88\x9F"},
      {"pairs, leads as trails", "\x82\x82\x82\xA0"},
      {"pairs, leads as trails", "\xE0\xE0\x81\x81"},
      {"lead alone", "\x82"},
      {"lead alone", "\xFC"},
      {"bad single", "\x80"},
      {"bad single", "\xA0"},
      {"bad single", "\xFD"},
      {"bad single", "\xFF"},
      {"bad trail", "\x81\x20"},
      {"bad trail", "\x81\x7F"},
      {"bad trail", "\x82\x0A"},
      {"bad trail", "\x81\xFD"},
      {"unassigned pair", "\x85\x40"},
      {"unassigned pair", "\xEB\x40"},
      {"unassigned pair", "\x81\xAD"},
  };
  Failures f;
  ByteTable(Enc::Cp932, samples, {"a", "\x82\xA0", "\x83\x5C", "\xB1"}, f);
}

// Every high byte followed by every byte, one pair to a line, straight through the vector
// check (a block that it rejects wrongly would only go to the plain scan unseen) and through
// the public check. The pair moves over every position of a block and across the byte after
// it; a character of kana, kanji or ASCII before it in turn sets the split, and fills of
// pairs of several leads put other pairs in the block before it.
TEST(CodecKernels, Windows31JVectorCheckTakesEveryPairAsIcuDoes) {
  // The test calls the avx2 kernel directly, past the UseVectorPaths switch, so it must not run on
  // a processor without those instructions.
  if (!avx2::Available()) GTEST_SKIP() << "no vector kernels on this processor";
  const std::string kFills[] = {"\x82\xA0", "\x83\x5C", "\x88\x9F", "\xEA\xA4"};
  constexpr size_t kLength = 200;  // three whole blocks, each with the byte after it
  // Three blocks of 64 bytes. The last 8 bytes of the line are less than a block, so the vector
  // check is not expected to judge them.
  constexpr size_t kChecked = 192;
  Kernels k;
  Failures f;
  for (unsigned first = 0x80; first < 0x100; ++first) {
    for (unsigned second = 0; second < 0x100; ++second) {
      const std::string pair = {static_cast<char>(first), static_cast<char>(second)};
      // The offset runs from 32 to 131, more than a whole block's positions, and the pair ends
      // well before 192. For 81 40 it is 32 + (129 * 7 + 64) % 100 = 99, and the fill is number
      // (129 + 64) % 4 = 1.
      const size_t offset = 32 + (first * 7 + second) % 100;
      const std::string fill = kFills[(first + second) % 4];
      const std::string line = BuildLine(fill, pair, offset, kLength, 'a');
      const std::string where = "pair " + Hex(pair) + " at offset " + std::to_string(offset) +
                                ", fill [" + Hex(fill) + "]";
      SetCase("Windows-31J vector check", where);
      const Decoded want = IcuDecode(Enc::Cp932, line);
      const char* in = k.Input(line);
      bool ok = false;
      const size_t covered = avx2::ValidateCp932(in, line.size(), ok);
      // An error that ICU finds at or after byte 192 is beyond the vector check, which must then
      // still say ok. A lead at 191 with a bad trail at 192 has just 191 valid bytes, so it must
      // be rejected.
      const bool wantOk = want.scan.status == Scan::Ok || want.scan.valid >= kChecked;
      if (ok != wantOk) {
        // When ok, the count must be 192, or 193 if a pair begins at 191 and takes the byte after
        // the block. Scanning the covered bytes alone proves the boundary: stopping at 192 inside
        // such a pair would leave a lead alone and not scan as Ok.
        f.Add("vector check",
              where + ": ok " + std::to_string(ok) + ", ICU " + ScanText(want.scan));
      } else if (ok && (covered < kChecked || covered > kChecked + 1 ||
                        plain::ScanCp932(in, covered).status != Scan::Ok)) {
        f.Add("vector check", where + ": covered " + std::to_string(covered) +
                                  ", not a character boundary at the end of the blocks");
      }
      // Nothing in this test sets the switch, so this call takes the vector path because earlier
      // tests put it back on.
      const Scan got = ScanCp932(in, line.size());
      if (got.status != want.scan.status || got.valid != want.scan.valid)
        f.Add("check", where + ": got " + ScanText(got) + ", want " + ScanText(want.scan));
    }
  }
}

// The failing line as it was first seen: the trail of a character whose lead ends the first
// 64-byte block came out a second time.
TEST(CodecKernels, Windows31JPairAcrossTheFirstBlockEdge) {
  std::string line;
  // 31 pairs fill bytes 0 to 61 and the a takes 62, so the lead 8F falls on 63, the last byte of
  // the block, and its trail 4B on 64, where taken alone it would read as the letter K.
  for (int k = 0; k < 31; ++k) line += "\x82\xA0";  // あ
  // The run of b is a separate string on purpose: written straight after \x4B in one literal, the
  // letters would be read as more hex digits of the escape.
  line += "a\x8F\x4B" + std::string(70, 'b');       // a習bbb…
  std::u16string want = std::u16string(31, u'あ') + u"a習" + std::u16string(70, u'b');
  for (bool vector : {true, false}) {
    UseVectorPaths(vector);
    std::u16string out(line.size(), u'\0');
    ptrdiff_t n = DecodeCp932(line.data(), line.size(), out.data());
    // A result of -1 becomes an empty string, which then shows up as a difference; cast to size_t
    // it would ask resize for an enormous length.
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    EXPECT_EQ(FirstDifference(out, want), "") << (vector ? "vector" : "plain");
  }
  // No Kernels object lives in this test to restore the switch.
  UseVectorPaths(true);
}

// Line ends counted in blocks of lines: the count of the marks, or nothing for a CR without
// its LF, as the bytes themselves say, for every length around the block size and every place
// of a lone CR, the bytes ending at a guard page.
TEST(CodecKernels, BlockLinesAreCountedAsTheBytesSay) {
  // The plain statement of the rule. LF files count each LF. Otherwise a CR without an LF after
  // it, a CR as the last byte included, gives nothing, and a lone LF is ignored: "x\r\n\n" holds
  // one line end as CR LF and two as LF.
  auto expected = [](const std::string& b, LineEnds ends) -> std::optional<size_t> {
    if (ends == LineEnds::Lf) return static_cast<size_t>(std::count(b.begin(), b.end(), '\n'));
    for (size_t at = b.find('\r'); at != std::string::npos; at = b.find('\r', at + 1)) {
      if (b.compare(at, 2, "\r\n") != 0) return std::nullopt;
    }
    return static_cast<size_t>(std::count(b.begin(), b.end(), '\r'));
  };
  Kernels k;
  // The fixed seed makes the random lines the same in each run, so a failure can be repeated.
  std::mt19937 random(7);
  // 8D and 8A are CR and LF with the top bit set, which catches a comparison that loses that bit.
  // CR is listed twice to make lone ones and runs of them more frequent.
  const char alphabet[] = {'a', '\r', '\n', '\x8D', '\x8A', '\r'};
  std::vector<std::string> lines;
  for (size_t n = 0; n <= 100; ++n) {
    std::string crlf;
    while (crlf.size() < n) crlf += crlf.size() % 7 == 5 ? "\r\n" : "x";
    // Five x and a CR LF repeat every 7 bytes, and the cut to n may split the pair: for n = 6 the
    // line ends in a CR without its LF, a case where the CR LF count must be nothing.
    crlf.resize(n);
    lines.push_back(crlf);
    // A lone CR at each place, and a CR LF whose LF is the byte after a block.
    for (size_t at = 0; at < n; ++at) {
      std::string lone = crlf;
      // At place 5 the byte is a CR already and the line stays the same; at place 6 the CR
      // replaces the LF, giving two CRs in a row.
      lone[at] = '\r';
      lines.push_back(lone);
    }
    std::string any(n, 'a');
    for (char& c : any) c = alphabet[random() % sizeof alphabet];
    lines.push_back(any);
  }
  for (const std::string& line : lines) {
    const char* p = k.Input(line);
    for (LineEnds ends : {LineEnds::CrLf, LineEnds::Lf}) {
      const std::optional<size_t> want = expected(line, ends);
      for (bool vector : {true, false}) {
        UseVectorPaths(vector);
        // Both sides are optionals, so a refusal equals just a refusal and is not mistaken for a
        // count of 0.
        EXPECT_EQ(CountBlockLines(p, line.size(), ends), want)
            << Hex(line, 128) << (ends == LineEnds::Lf ? " LF" : " CR LF")
            << (vector ? " vector" : " plain");
      }
    }
  }
  UseVectorPaths(true);
}

TEST(CodecKernels, Utf16CheckAndDecodeMatchIcu) {
  // The samples with a surrogate-like low byte catch a kernel that tests the wrong half of a unit:
  // D8 and DC mark surrogates in the high byte and mean nothing special in the low one.
  const std::vector<UnitSample> samples = {
      {"ASCII", u"z"},
      {"BMP", u"あ"},
      {"BMP next to surrogates", u"\uD7FF"},
      {"BMP next to surrogates", u"\uE000"},
      {"surrogate-like low byte", u"\u00D8"},
      {"surrogate-like low byte", u"\u41DC"},
      {"pair", u"\U0001F600"},
      {"pair", u"\U0010FFFF"},
      {"lone high", std::u16string(1, u'\xD800')},
      {"lone high", std::u16string(1, u'\xDBFF')},
      {"lone low", std::u16string(1, u'\xDC00')},
      {"lone low", std::u16string(1, u'\xDFFF')},
      {"high, high", std::u16string{u'\xD83D', u'\xD83D'}},
      {"low, high", std::u16string{u'\xDE00', u'\xD83D'}},
  };
  const std::vector<std::u16string> fills = {u"a", u"あ", u"\U0001F600"};
  Kernels k;
  Failures f;
  size_t salt = 0;
  for (const UnitSample& s : samples) {
    ++salt;
    const std::string sampleHex = Hex(s.units);
    for (const std::u16string& fill : FillsFor(fills, salt)) {
      for (size_t length : Lengths(salt)) {
        for (size_t offset : Offsets(length)) {
          std::u16string units = BuildLine(fill, s.units, offset, length, u'a');
          if (units.empty()) continue;
          for (Enc e : {Enc::Utf16Le, Enc::Utf16Be}) {
            const bool be = e == Enc::Utf16Be;
            std::string line = Utf16Bytes(units, be);
            // Now and then an odd byte more, which cuts the last unit.
            if ((offset + length + salt) % 5 == 0) line += '\xD8';
            const std::string where = Where(s.cls, sampleHex, offset, length, Hex(fill)) +
                                      " (units)" + (line.size() % 2 ? ", odd byte at the end" : "");
            const Decoded want = IcuDecode(e, line);
            const bool ok = want.scan.status == Scan::Ok;
            const size_t n = line.size();
            for (bool vector : {true, false}) {
              UseVectorPaths(vector);
              const std::string tag = std::string(Name(e)) + (vector ? " (vector) " : " (plain) ");
              SetCase(tag + "check", where);
              const char* in = k.Input(line);
              Scan got = ScanUtf16(in, n, be);
              if (got.status != want.scan.status || got.valid != want.scan.valid)
                f.Add(tag + "check",
                      where + ": got " + ScanText(got) + ", want " + ScanText(want.scan));
              SetCase(tag + "decode", where);
              // The division drops an odd last byte, so the room is exactly the whole units of the
              // line and the guard page follows them.
              char16_t* out = k.Units(n / 2);
              ptrdiff_t made = DecodeUtf16(in, n, be, out);
              if (made != (ok ? static_cast<ptrdiff_t>(want.units.size()) : -1))
                f.Add(tag + "decode", where + ": returned " + std::to_string(made));
              else if (ok && std::u16string(out, want.units.size()) != want.units)
                f.Add(tag + "decode",
                      where + ": " +
                          FirstDifference(std::u16string(out, want.units.size()), want.units));
            }
          }
        }
      }
    }
  }
}

// One text through the encoders of the given encodings, with and without the vector paths.
void UnitTable(const std::vector<UnitSample>& samples, const std::vector<std::u16string>& fills,
               const std::vector<Enc>& encodings, Failures& f) {
  Kernels k;
  size_t salt = 0;
  for (const UnitSample& s : samples) {
    ++salt;
    const std::string sampleHex = Hex(s.units);
    for (const std::u16string& fill : FillsFor(fills, salt)) {
      for (size_t length : Lengths(salt)) {
        for (size_t offset : Offsets(length)) {
          std::u16string text = BuildLine(fill, s.units, offset, length, u'a');
          if (text.empty()) continue;
          const std::string where = Where(s.cls, sampleHex, offset, length, Hex(fill)) + " (units)";
          for (Enc e : encodings) {
            const Encoded want = IcuEncode(e, text);
            const std::string replacing = e == Enc::Utf8 ? IcuEncodeUtf8Replacing(text) : "";
            const size_t room = text.size() * (e == Enc::Utf8    ? kMaxUtf8PerUnit
                                               : e == Enc::Cp932 ? kMaxCp932PerUnit
                                               : e == Enc::EucJp ? kMaxEucJpPerUnit
                                                                 : 2);
            for (bool vector : {true, false}) {
              UseVectorPaths(vector);
              const std::string job =
                  std::string(Name(e)) + (vector ? " (vector) " : " (plain) ") + "encode";
              SetCase(job, where);
              char* out = k.Bytes(room);
              ptrdiff_t got = e == Enc::Utf8    ? EncodeUtf8(text, out)
                              : e == Enc::Cp932 ? EncodeCp932(text, out)
                              : e == Enc::EucJp ? EncodeEucJp(text, out)
                                                : EncodeUtf16(text, e == Enc::Utf16Be, out);
              if (got != want.result) {
                f.Add(job, where + ": returned " + std::to_string(got) + ", want " +
                               std::to_string(want.result));
              } else if (got >= 0) {
                std::string diff =
                    FirstDifference(std::string(out, static_cast<size_t>(got)), want.bytes);
                if (!diff.empty()) f.Add(job, where + ": " + diff);
              }
              if (e == Enc::Utf8) {
                SetCase(job + " replacing", where);
                out = k.Bytes(room);
                std::string made(out, EncodeUtf8Replacing(text, out));
                std::string diff = FirstDifference(made, replacing);
                if (!diff.empty()) f.Add(job + " replacing", where + ": " + diff);
              }
            }
          }
        }
      }
    }
  }
}

// Shared by the UTF-8 and UTF-16 tests. The classes are named after UTF-8 lengths, with samples on
// both sides of each change: 7F and 80 for one to two bytes, 7FF and 800 for two to three.
const std::vector<UnitSample>& UnicodeUnitSamples() {
  static const std::vector<UnitSample> samples = {
      {"ASCII", u"\x7F"},
      {"ASCII", std::u16string(1, u'\0')},
      {"2-byte", u"\u0080"},
      {"2-byte", u"\u07FF"},
      {"3-byte", u"\u0800"},
      {"3-byte", u"\uD7FF"},
      {"3-byte", u"\uE000"},
      {"3-byte", u"\uFFFF"},
      {"pair", u"\U00010000"},
      {"pair", u"\U0010FFFF"},
      {"lone high", std::u16string(1, u'\xD800')},
      {"lone high", std::u16string(1, u'\xDBFF')},
      {"lone low", std::u16string(1, u'\xDC00')},
      {"lone low", std::u16string(1, u'\xDFFF')},
      {"low, high", std::u16string{u'\xDE00', u'\xD83D'}},
  };
  return samples;
}

TEST(CodecKernels, Utf8EncodeMatchesIcu) {
  Failures f;
  UnitTable(UnicodeUnitSamples(), {u"a", u"\u00E9", u"あ", u"\U0001F600"}, {Enc::Utf8}, f);
}

TEST(CodecKernels, Utf16EncodeMatchesIcu) {
  Failures f;
  // UTF-16 characters take one unit or two, so one fill of each size is enough here.
  UnitTable(UnicodeUnitSamples(), {u"a", u"\U0001F600"}, {Enc::Utf16Le, Enc::Utf16Be}, f);
}

TEST(CodecKernels, Windows31JEncodeMatchesIcu) {
  // A character of the class "several sources" can be decoded from more than one byte pair, so a
  // round trip would not show which pair the encoder chose; comparing with ICU's bytes does.
  // Unmapped characters and lone surrogates must give ICU's failure result.
  const std::vector<UnitSample> samples = {
      {"ASCII", u"\x1A"},
      {"ASCII", u"\x7F"},
      {"ASCII", std::u16string(1, u'\0')},
      {"half-width katakana", u"ｱ"},
      {"half-width katakana", u"ﾟ"},
      {"pair", u"あ"},
      {"pair", u"亜"},
      {"pair", u"\uE000"},
      {"pair, ASCII trail", u"習"},
      {"pair, ASCII trail", u"ソ"},
      {"pair, ASCII trail", u"表"},
      {"pair, ASCII trail", u"、"},
      {"several sources", u"≒"},
      {"several sources", u"ⅰ"},
      {"several sources", u"∵"},
      {"several sources", u"￢"},
      {"unmapped", u"ゔ"},
      {"unmapped", u"\u00A5"},
      {"unmapped", u"\u0080"},
      {"unmapped", u"\uFFFD"},
      {"unmapped", u"\U0001F600"},
      {"lone surrogate", std::u16string(1, u'\xD800')},
      {"lone surrogate", std::u16string(1, u'\xDC00')},
  };
  Failures f;
  UnitTable(samples, {u"a", u"あ", u"ｱ", u"ソ"}, {Enc::Cp932}, f);
}

// EUC-JP's kernels take blocks of ASCII and JIS X 0208 pairs and leave every other block to
// the plain code: every kind of sequence and fault at every offset around the blocks, in
// ASCII, in runs of pairs long enough to fill several blocks, and in kana of SS2.
TEST(CodecKernels, EucJpCheckAndDecodeMatchIcu) {
  const std::vector<ByteSample> samples = {
      {"ASCII", "\x7F"},
      {"ASCII", "\\"},
      {"ASCII", std::string(1, '\0')},
      {"JIS X 0208", "\xA4\xA2"},
      {"JIS X 0208", "\xA1\xA1"},
      {"JIS X 0208", "\xFE\xFE"},
      {"JIS X 0208", "\xF4\xA6"},
      {"half-width katakana", "\x8E\xB1"},
      {"half-width katakana", "\x8E\xDF"},
      {"JIS X 0212", "\x8F\xB0\xA1"},
      {"lead alone", "\xB4"},
      {"lead alone", "\xFE"},
      {"SS2 alone", "\x8E"},
      {"SS2, bad trail", "\x8E\xE0"},
      {"SS3 cut", "\x8F\xB0"},
      {"SS3 unassigned", "\x8F\xA1\xA1"},
      {"lead before ASCII", "\xB4\x41"},
      {"bad single", "\x80"},
      {"bad single", "\xA0"},
      {"bad single", "\xFF"},
      {"bad trail", "\xA4\x80"},
      {"bad trail", "\xA4\xA0"},
      {"bad trail", "\xA4\xFF"},
      {"bad trail", "\xA4\x8E"},
      {"bad trail", "\xA4\x8F"},
      {"unassigned", "\xA9\xA1"},
      {"unassigned", "\xA2\xAF"},
      {"unassigned", "\xCF\xD4"},
      {"unassigned", "\xF4\xA7"},
      {"unassigned", "\xFE\xA1"},
  };
  Failures f;
  ByteTable(Enc::EucJp, samples, {"a", "\xA4\xA2", "\x8E\xB1"}, f);
  // Each sample again among pairs of kanji and symbols, in both alignments.
  ByteTable(Enc::EucJp, samples, {"\xB4\xC1\xA1\xA2", "a\xBB\xFA\xFE\xFE"}, f);
}

// Every lead and trail of JIS X 0208 straight through the vector decoder, among other pairs:
// a block whose pairs are all assigned is decoded whole, as ICU reads it (a block the kernel
// refused wrongly would only go to the plain code unseen), and no block holding a pair that
// is not is passed over.
TEST(CodecKernels, EucJpVectorDecodeTakesEveryPairAsIcuDoes) {
  if (!avx2::Available()) GTEST_SKIP() << "no vector kernels on this processor";
  constexpr size_t kLength = 97;  // three 32-byte blocks and the byte after them
  Kernels k;
  Failures f;
  for (unsigned lead = 0xA1; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0xA1; trail <= 0xFE; ++trail) {
      const std::string pair = {static_cast<char>(lead), static_cast<char>(trail)};
      const size_t offset = 2 * ((lead * 7 + trail) % 47);  // 0 to 92: all three blocks
      const std::string fill = (lead + trail) % 2 ? "\xA4\xA2" : "\xB4\xC1";
      const std::string line = BuildLine(fill, pair, offset, kLength, 'a');
      const std::string where = "pair " + Hex(pair) + " at offset " + std::to_string(offset) +
                                ", fill [" + Hex(fill) + "]";
      SetCase("EUC-JP vector decode", where);
      const Decoded want = IcuDecode(Enc::EucJp, line);
      const char* in = k.Input(line);
      char16_t* out = k.Units(line.size());
      const avx2::EucJpProgress got = avx2::DecodeEucJp(in, line.size(), line.size(), out);
      if (want.scan.status == Scan::Ok) {
        // The last block is taken only with the byte after it, here ASCII.
        if (got.in != 96 || got.out != want.units.size() - 1 ||
            std::u16string(out, got.out) != want.units.substr(0, got.out))
          f.Add("vector decode", where + ": " + std::to_string(got.in) + " bytes, " +
                                     std::to_string(got.out) + " units; " +
                                     FirstDifference(std::u16string(out, got.out), want.units));
      } else if (got.in > offset - offset % 32) {
        f.Add("vector decode",
              where + ": went on to " + std::to_string(got.in) + ", ICU " + ScanText(want.scan));
      }
      const char* pin = k.PaddedInput(line, lead + trail);
      const avx2::EucJpProgress check =
          avx2::DecodeEucJp(pin, line.size(), line.size() + kDecodeReadPadding, nullptr);
      if ((check.in == line.size()) != (want.scan.status == Scan::Ok))
        f.Add("vector check",
              where + ": took " + std::to_string(check.in) + " bytes, ICU " + ScanText(want.scan));
    }
  }
}

// Long random EUC-JP, mostly valid: runs of pairs, ASCII, now and then SS2 and SS3, and
// rarely a fault of any kind, through the check and decoders as the table lines are.
TEST(CodecKernels, EucJpRandomLongInputsMatchIcu) {
  const std::vector<std::string>& codes = EucJpCodes();
  std::vector<std::string> pairs, kana, x0212;
  for (const std::string& c : codes) {
    if (c.size() == 2 && c[0] == '\x8E')
      kana.push_back(c);
    else if (c.size() == 2)
      pairs.push_back(c);
    else if (c.size() == 3)
      x0212.push_back(c);
  }
  const std::string faults[] = {"\xA4", "\x8E", "\x8F\xB0", "\xA9\xA1", "\xA4\x41", "\x80", "\xFF"};
  std::mt19937 random(20270101);
  Kernels k;
  Failures f;
  for (int round = 0; round < 600; ++round) {
    const size_t length = 1 + random() % 1200;
    const unsigned faultOdds = round % 3 == 0 ? 0 : 400 + random() % 4000;
    std::string line;
    while (line.size() < length) {
      const unsigned pick = random() % 1000;
      if (faultOdds != 0 && random() % faultOdds == 0) {
        line += faults[random() % std::size(faults)];
      } else if (pick < 700) {
        line += pairs[random() % pairs.size()];
      } else if (pick < 950) {
        line += static_cast<char>(0x20 + random() % 0x5F);
      } else if (pick < 980) {
        line += kana[random() % kana.size()];
      } else {
        line += x0212[random() % x0212.size()];
      }
    }
    CheckByteLine(Enc::EucJp, line,
                  "random line " + std::to_string(round) + " [" + Hex(line, 64) + "]",
                  static_cast<size_t>(round), k, f);
  }
}

TEST(CodecKernels, EucJpEncodeMatchesIcu) {
  const std::vector<UnitSample> samples = {
      {"ASCII", u"\x7F"},
      {"ASCII", std::u16string(1, u'\0')},
      {"JIS X 0208", u"あ"},
      {"JIS X 0208", u"漢"},
      {"JIS X 0208", u"\u3000"},
      {"JIS X 0208", u"熙"},
      {"half-width katakana", u"ｱ"},
      {"half-width katakana", u"ﾟ"},
      {"JIS X 0212", u"丂"},
      {"JIS X 0212", u"\u02D8"},
      {"look-alike", u"\u2225"},
      {"look-alike", u"\uFF0D"},
      {"unmapped", u"\u0080"},
      {"unmapped", u"\u00A5"},
      {"unmapped", u"\uFFFD"},
      {"unmapped", u"\U0001F600"},
      {"lone surrogate", std::u16string(1, u'\xD800')},
      {"lone surrogate", std::u16string(1, u'\xDC00')},
  };
  Failures f;
  UnitTable(samples, {u"a", u"あ", u"ｱ"}, {Enc::EucJp}, f);
  // Each sample again among runs of kanji and kana long enough to fill several blocks.
  UnitTable(samples, {u"漢字", u"ア"}, {Enc::EucJp}, f);
}

// Long random text of what EUC-JP holds, and now and then of what it does not, through the
// encoders.
TEST(CodecKernels, EucJpRandomLongEncodeMatchesIcu) {
  const std::vector<std::string>& codes = EucJpCodes();
  std::vector<char16_t> pairs, others;
  for (size_t u = 0x80; u < codes.size(); ++u) {
    if (codes[u].size() == 2 && codes[u][0] != '\x8E')
      pairs.push_back(static_cast<char16_t>(u));
    else if (!codes[u].empty())
      others.push_back(static_cast<char16_t>(u));
  }
  const char16_t faults[] = {u'\u0080', u'\u00A5', u'\uFFFD', u'\xD800', u'\xDFFF'};
  std::mt19937 random(20270102);
  Kernels k;
  Failures f;
  for (int round = 0; round < 600; ++round) {
    const size_t length = 1 + random() % 900;
    const unsigned faultOdds = round % 3 == 0 ? 0 : 300 + random() % 3000;
    std::u16string text;
    while (text.size() < length) {
      const unsigned pick = random() % 1000;
      if (faultOdds != 0 && random() % faultOdds == 0)
        text += faults[random() % std::size(faults)];
      else if (pick < 700)
        text += pairs[random() % pairs.size()];
      else if (pick < 960)
        text += static_cast<char16_t>(random() % 0x80);
      else
        text += others[random() % others.size()];
    }
    const std::string where = "random text " + std::to_string(round);
    const Encoded want = IcuEncode(Enc::EucJp, text);
    for (bool vector : {true, false}) {
      UseVectorPaths(vector);
      const std::string job =
          std::string("EUC-JP") + (vector ? " (vector)" : " (plain)") + " encode";
      SetCase(job, where);
      char* out = k.Bytes(text.size() * kMaxEucJpPerUnit);
      const ptrdiff_t got = EncodeEucJp(text, out);
      if (got != want.result)
        f.Add(job, where + ": returned " + std::to_string(got) + ", want " +
                       std::to_string(want.result));
      else if (got >= 0 && std::string(out, static_cast<size_t>(got)) != want.bytes)
        f.Add(job, where + ": " +
                       FirstDifference(std::string(out, static_cast<size_t>(got)), want.bytes));
    }
  }
}

}  // namespace
}  // namespace quindarel::codectest
