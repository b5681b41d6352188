// Differential fuzz target for the byte-level codecs: the input goes through every check and
// decoder, as bytes (ISO-2022-JP from each start set), and through every encoder, as UTF-16LE
// units and as the text it decodes to; each result with the vector paths and without is
// compared with ICU's. The same function
// runs under libFuzzer and, through codec_fuzz_replay.cpp, over the corpus of inputs that once
// failed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/codec/codec_oracle.h"

using namespace quindarel::codectest;
using namespace quindarel::codec;

// Set by the replay program: report every mismatch and go on instead of stopping.
bool gFuzzKeepGoing = false;
int gFuzzMismatches = 0;

namespace {

void Mismatch(const std::string& job, bool vector, const std::string& what, size_t inputSize) {
  std::fprintf(stderr, "codec mismatch: %s (%s), input of %zu: %s\n", job.c_str(),
               vector ? "vector" : "plain", inputSize, what.c_str());
  ++gFuzzMismatches;
  if (!gFuzzKeepGoing) std::abort();
}

// Names the job for the report of a guard page fault.
void Doing(const std::string& job, bool vector) {
  static std::string name;
  name = job + (vector ? " (vector)" : " (plain)");
  CurrentCase() = {name.c_str(), "the fuzz input"};
}

std::string ScanText(Scan s) {
  return std::string(StatusName(s.status)) + " " + std::to_string(s.valid);
}

// Unpadded and padded inputs have regions of their own, so that placing one keeps the other.
GuardedRegion& InputRegion(bool padded) {
  static GuardedRegion plain(64 * 1024), withPadding(64 * 1024);
  return padded ? withPadding : plain;
}

GuardedRegion& OutputRegion() {
  static GuardedRegion r(256 * 1024);
  return r;
}

const char* Place(const std::string& bytes, size_t padding) {
  char* p = InputRegion(padding > 0).Tail(bytes.size() + padding);
  std::memcpy(p, bytes.data(), bytes.size());
  std::memset(p + bytes.size(), '\x80', padding);
  return p;
}

// Compares a decoder's result (-1 or the units) with the oracle's.
void CompareUnits(const std::string& job, bool vector, ptrdiff_t got, const char16_t* out,
                  const Decoded& want, size_t inputSize) {
  const bool ok = want.scan.status == Scan::Ok;
  const ptrdiff_t wantLength = ok ? static_cast<ptrdiff_t>(want.units.size()) : -1;
  if (got != wantLength) {
    Mismatch(
        job, vector,
        "returned " + std::to_string(got) + ", want " + std::to_string(wantLength) +
            (got > 0 && ok
                 ? "; " + FirstDifference(std::u16string(out, static_cast<size_t>(got)), want.units)
                 : ""),
        inputSize);
  } else if (ok) {
    std::string diff = FirstDifference(std::u16string(out, want.units.size()), want.units);
    if (!diff.empty()) Mismatch(job, vector, diff, inputSize);
  }
}

void CheckDecode(Enc e, const std::string& bytes) {
  const Decoded want = IcuDecode(e, bytes);
  const bool ok = want.scan.status == Scan::Ok;
  const size_t n = bytes.size();
  const bool be = e == Enc::Utf16Be;
  const std::string name = Name(e);
  // The widest kernels, the AVX2 ones and the plain references.
  for (const int path : {2, 1, 0}) {
    const bool vector = path != 0;
    UseVectorPaths(vector, path == 2);
    const char* in = Place(bytes, 0);
    Doing(name + " check", vector);
    Scan s = e == Enc::Utf8    ? ScanUtf8(in, n)
             : e == Enc::Cp932 ? ScanCp932(in, n)
             : e == Enc::EucJp ? ScanEucJp(in, n)
                               : ScanUtf16(in, n, be);
    if (s.status != want.scan.status || s.valid != want.scan.valid)
      Mismatch(name + " check", vector, "got " + ScanText(s) + ", want " + ScanText(want.scan), n);

    char16_t* out = OutputRegion().TailUnits(e == Enc::Utf16Le || be ? n / 2 : n);
    Doing(name + " decode", vector);
    ptrdiff_t got = e == Enc::Utf8    ? DecodeUtf8(in, n, out)
                    : e == Enc::Cp932 ? DecodeCp932(in, n, out)
                    : e == Enc::EucJp ? DecodeEucJp(in, n, out)
                                      : DecodeUtf16(in, n, be, out);
    CompareUnits(name + " decode", vector, got, out, want, n);
    if (e != Enc::Utf8 && e != Enc::Cp932) continue;

    const char* pin = Place(bytes, kDecodeReadPadding);
    char16_t* pout = OutputRegion().TailUnits(n + kDecodeWritePadding);
    Doing(name + " padded decode", vector);
    if (e == Enc::Cp932) {
      CompareUnits(name + " padded decode", vector, DecodeCp932Padded(pin, n, pout), pout, want, n);
      continue;
    }
    // Known-valid decoding: exact for valid bytes, never more than n units for others.
    Doing(name + " decode valid", vector);
    size_t made = DecodeValidUtf8(in, n, out);
    if (ok ? std::u16string(out, made) != want.units : made > n)
      Mismatch(name + " decode valid", vector,
               ok ? FirstDifference(std::u16string(out, made), want.units)
                  : std::to_string(made) + " units",
               n);
    Doing(name + " padded decode valid", vector);
    made = DecodeValidUtf8Padded(pin, n, pout);
    if (ok ? std::u16string(pout, made) != want.units : made > n)
      Mismatch(name + " padded decode valid", vector,
               ok ? FirstDifference(std::u16string(pout, made), want.units)
                  : std::to_string(made) + " units",
               n);
  }
}

void CheckEncode(const std::u16string& text) {
  for (Enc e : {Enc::Utf8, Enc::Cp932, Enc::Utf16Le, Enc::Utf16Be, Enc::EucJp}) {
    const Encoded want = IcuEncode(e, text);
    const size_t room = text.size() * (e == Enc::Utf8    ? kMaxUtf8PerUnit
                                       : e == Enc::Cp932 ? kMaxCp932PerUnit
                                       : e == Enc::EucJp ? kMaxEucJpPerUnit
                                                         : 2);
    const std::string job = std::string(Name(e)) + " encode";
    for (bool vector : {true, false}) {
      UseVectorPaths(vector);
      char* out = OutputRegion().Tail(room);
      Doing(job, vector);
      ptrdiff_t got = e == Enc::Utf8    ? EncodeUtf8(text, out)
                      : e == Enc::Cp932 ? EncodeCp932(text, out)
                      : e == Enc::EucJp ? EncodeEucJp(text, out)
                                        : EncodeUtf16(text, e == Enc::Utf16Be, out);
      if (got != want.result) {
        Mismatch(job, vector,
                 "returned " + std::to_string(got) + ", want " + std::to_string(want.result) +
                     " for units [" + Hex(text) + "]",
                 text.size());
      } else if (got >= 0) {
        std::string diff = FirstDifference(std::string(out, static_cast<size_t>(got)), want.bytes);
        if (!diff.empty()) Mismatch(job, vector, diff, text.size());
      }
      if (e == Enc::Utf8) {
        out = OutputRegion().Tail(room);
        std::string diff = FirstDifference(std::string(out, EncodeUtf8Replacing(text, out)),
                                           IcuEncodeUtf8Replacing(text));
        if (!diff.empty()) Mismatch(job + " replacing", vector, diff, text.size());
      }
    }
  }
}

const JisSet kJisSets[] = {JisSet::Ascii, JisSet::Roman, JisSet::Jis1978, JisSet::Jis1983,
                           JisSet::Katakana};

// ISO-2022-JP from every start set: the check and the decoder against the oracle, and the
// set each leaves.
void CheckIso2022JpDecode(const std::string& bytes) {
  const size_t n = bytes.size();
  for (JisSet start : kJisSets) {
    JisSet wantEnd = start;
    const Decoded want = IcuDecodeIso2022Jp(bytes, wantEnd);
    const std::string from = " from set " + std::to_string(static_cast<int>(start));
    const char* in = Place(bytes, 0);
    JisSet end = start;
    Doing("ISO-2022-JP check", false);
    const Scan s = ScanIso2022Jp(in, n, end);
    if (s.status != want.scan.status || s.valid != want.scan.valid || end != wantEnd)
      Mismatch("ISO-2022-JP check", false,
               "got " + ScanText(s) + " ending in " + std::to_string(static_cast<int>(end)) +
                   ", want " + ScanText(want.scan) + " ending in " +
                   std::to_string(static_cast<int>(wantEnd)) + from,
               n);
    char16_t* out = OutputRegion().TailUnits(n);
    end = start;
    Doing("ISO-2022-JP decode", false);
    CompareUnits("ISO-2022-JP decode" + from, false, DecodeIso2022Jp(in, n, end, out), out, want,
                 n);
    if (want.scan.status == Scan::Ok && end != wantEnd)
      Mismatch("ISO-2022-JP decode", false, "wrong end set" + from, n);
  }
}

// Whether the oracle reads some JIS X 0208 code as the unit.
bool InJis0208(char16_t u) {
  static const std::vector<bool> held = [] {
    std::vector<bool> h(0x10000, false);
    for (int row = 0x21; row <= 0x7E; ++row)
      for (int cell = 0x21; cell <= 0x7E; ++cell) {
        JisSet set = JisSet::Ascii;
        const Decoded d = IcuDecodeIso2022Jp(
            std::string("\x1b$B") + static_cast<char>(row) + static_cast<char>(cell), set);
        if (d.scan.status == Scan::Ok && d.units.size() == 1) h[d.units[0]] = true;
      }
    return h;
  }();
  return held[u];
}

// The encoder from every start set, with and without half-width katakana: what it writes
// reads back through the oracle as the text and ends in ASCII, or it names the first unit
// that no set holds.
void CheckIso2022JpEncode(const std::u16string& text) {
  for (bool halfKana : {false, true}) {
    ptrdiff_t firstBad = -1;
    for (size_t k = 0; k < text.size() && firstBad < 0; ++k) {
      const char16_t u = text[k];
      const bool held = u < 0x80                     ? u != 0x1B && u != 0x0E && u != 0x0F
                        : u == 0xA5 || u == 0x203E   ? true
                        : u >= 0xFF61 && u <= 0xFF9F ? halfKana
                                                     : InJis0208(u);
      if (!held) firstBad = static_cast<ptrdiff_t>(k);
    }
    for (JisSet start : kJisSets) {
      const std::string job = std::string("ISO-2022-JP encode") + (halfKana ? " with kana" : "") +
                              " from set " + std::to_string(static_cast<int>(start));
      char* out = OutputRegion().Tail(text.size() * kMaxIso2022JpPerUnit + kIso2022JpLineExtra);
      JisSet state = start;
      Doing(job, false);
      const ptrdiff_t got = EncodeIso2022Jp(text, state, halfKana, out);
      if (firstBad >= 0) {
        if (got != -(firstBad + 1) || state != start)
          Mismatch(job, false,
                   "returned " + std::to_string(got) + ", want " + std::to_string(-(firstBad + 1)),
                   text.size());
        continue;
      }
      if (got < 0) {
        Mismatch(job, false, "returned " + std::to_string(got) + " for [" + Hex(text) + "]",
                 text.size());
        continue;
      }
      JisSet end = start;
      const Decoded back = IcuDecodeIso2022Jp(std::string(out, static_cast<size_t>(got)), end);
      if (back.scan.status != Scan::Ok || back.units != text || end != JisSet::Ascii ||
          state != JisSet::Ascii)
        Mismatch(job, false,
                 "[" + Hex(std::string(out, static_cast<size_t>(got))) + "] reads back as " +
                     (back.scan.status == Scan::Ok ? FirstDifference(back.units, text)
                                                   : ScanText(back.scan)),
                 text.size());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (Enc e : {Enc::Utf8, Enc::Cp932, Enc::Utf16Le, Enc::Utf16Be, Enc::EucJp})
    CheckDecode(e, bytes);
  CheckIso2022JpDecode(bytes);

  std::u16string units;
  for (size_t k = 0; k + 1 < size; k += 2)
    units += static_cast<char16_t>(data[k] | data[k + 1] << 8);
  CheckEncode(units);
  CheckIso2022JpEncode(units);
  // Text that the encoders can mostly hold: what the bytes decode to.
  for (Enc e : {Enc::Utf8, Enc::Cp932, Enc::EucJp}) {
    Decoded d = IcuDecode(e, bytes);
    if (d.scan.status == Scan::Ok) {
      CheckEncode(d.units);
      CheckIso2022JpEncode(d.units);
    }
  }
  // And ISO-2022-JP bytes that decode, back through the encoders.
  JisSet set = JisSet::Ascii;
  if (Decoded d = IcuDecodeIso2022Jp(bytes, set); d.scan.status == Scan::Ok) {
    CheckEncode(d.units);
    CheckIso2022JpEncode(d.units);
  }
  UseVectorPaths(true);
  return 0;
}
