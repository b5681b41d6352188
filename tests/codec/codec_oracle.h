#pragma once

// What the byte-level codecs must return, worked out by ICU calls only (never from the
// codecs' own tables), plus the buffers and texts the kernel tests and the codec fuzzer
// share. This is the one place that includes the codecs' header.

#include "codec/codec.h"
#include "codec/jis_set.h"

#include <iconv.h>
#include <signal.h>
#include <sys/mman.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quindarel::codectest {

using codec::Scan;

enum class Enc { Utf8, Cp932, Utf16Le, Utf16Be, EucJp };

inline const char* Name(Enc e) {
  switch (e) {
    case Enc::Utf8:
      return "UTF-8";
    case Enc::Cp932:
      return "Windows-31J";
    case Enc::Utf16Le:
      return "UTF-16LE";
    case Enc::Utf16Be:
      return "UTF-16BE";
    case Enc::EucJp:
      return "EUC-JP";
  }
  return "?";
}

inline const char* StatusName(Scan::Status s) {
  return s == Scan::Ok ? "Ok" : s == Scan::Truncated ? "Truncated" : "Invalid";
}

inline std::string Hex(std::string_view bytes, size_t max = 24) {
  std::string out;
  char buf[4];
  for (size_t k = 0; k < bytes.size() && k < max; ++k) {
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(bytes[k]));
    if (k > 0) out += ' ';
    out += buf;
  }
  if (bytes.size() > max) out += " …";
  return out;
}

inline std::string Hex(std::u16string_view units, size_t max = 16) {
  std::string out;
  char buf[8];
  for (size_t k = 0; k < units.size() && k < max; ++k) {
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(units[k]));
    if (k > 0) out += ' ';
    out += buf;
  }
  if (units.size() > max) out += " …";
  return out;
}

// Where two results part: "" when they are equal.
template <class S>
std::string FirstDifference(const S& got, const S& want) {
  if (got == want) return "";
  size_t k = 0;
  while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
  if (k == got.size() && k == want.size()) return "";
  size_t from = k < 4 ? 0 : k - 4;
  auto around = [&](const S& s) { return from < s.size() ? Hex(s.substr(from, 12)) : "(end)"; };
  return "length " + std::to_string(got.size()) + ", want " + std::to_string(want.size()) +
         "; first difference at " + std::to_string(k) + ": from " + std::to_string(from) +
         " got [" + around(got) + "], want [" + around(want) + "]";
}

// ---- ICU as the oracle ----------------------------------------------------------------------

inline UConverter* Converter(Enc e) {
  struct Set {
    UConverter* c[5] = {};
    ~Set() {
      for (UConverter* x : c) ucnv_close(x);
    }
  };
  static thread_local Set set;
  static const char* const kNames[5] = {"UTF-8", "windows-31j", "UTF-16LE", "UTF-16BE", "EUC-JP"};
  int k = static_cast<int>(e);
  if (set.c[k] == nullptr) {
    UErrorCode err = U_ZERO_ERROR;
    set.c[k] = ucnv_open(kNames[k], &err);
    if (U_FAILURE(err)) throw std::runtime_error(std::string("no ICU converter ") + kNames[k]);
    ucnv_setToUCallBack(set.c[k], UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(set.c[k], UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  }
  return set.c[k];
}

// glibc's iconv reading of one EUC-JP sequence: its unit, or 0 when it does not read it whole.
inline char16_t IconvEucJpUnit(std::string_view seq) {
  static thread_local iconv_t cd = [] {
    iconv_t c = iconv_open("UTF-16LE", "EUC-JP");
    if (c == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no EUC-JP");
    return c;
  }();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char in[8], out[16];
  if (seq.size() > sizeof in) return 0;
  std::memcpy(in, seq.data(), seq.size());
  char* ip = in;
  char* op = out;
  size_t inLeft = seq.size(), outLeft = sizeof out;
  if (iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<size_t>(-1) || inLeft != 0 ||
      op - out != 2)
    return 0;
  return static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                               static_cast<unsigned char>(out[1]) << 8);
}

// How far the bytes decode and, when all of them do, to what.
struct Decoded {
  Scan scan;
  std::u16string units;  // the whole text when scan.status is Ok
};

// ICU's converter on the whole line, stopping at the first error and keeping a cut sequence at
// the end pending. For Windows-31J two rules of the program's own sit on top of ICU's
// windows-31j table: a byte below 0x80 is always itself (the table swaps 0x1A, 0x1C and 0x7F),
// and a pair the table gives U+FFFD for does not decode.
inline Decoded IcuDecode(Enc e, std::string_view bytes) {
  UConverter* cnv = Converter(e);
  ucnv_resetToUnicode(cnv);
  std::u16string out(bytes.size() + 2, u'\0');
  std::vector<int32_t> offsets(out.size());
  UChar* target = reinterpret_cast<UChar*>(out.data());
  UChar* const targetStart = target;
  const char* source = bytes.data();
  UErrorCode err = U_ZERO_ERROR;
  ucnv_toUnicode(cnv, &target, targetStart + out.size(), &source, bytes.data() + bytes.size(),
                 offsets.data(), false, &err);
  const size_t consumed = static_cast<size_t>(source - bytes.data());
  Decoded d{{Scan::Ok, bytes.size()}, {}};
  if (U_FAILURE(err)) {
    char invalid[32];
    int8_t invalidLength = sizeof invalid;
    UErrorCode e2 = U_ZERO_ERROR;
    ucnv_getInvalidChars(cnv, invalid, &invalidLength, &e2);
    d.scan = {Scan::Invalid, consumed - static_cast<size_t>(invalidLength)};
  } else {
    UErrorCode e2 = U_ZERO_ERROR;
    int32_t pending = ucnv_toUCountPending(cnv, &e2);
    if (pending > 0) d.scan = {Scan::Truncated, bytes.size() - static_cast<size_t>(pending)};
  }
  out.resize(static_cast<size_t>(target - targetStart));
  if (e == Enc::Cp932) {
    for (size_t k = 0; k < out.size(); ++k) {
      auto first = static_cast<unsigned char>(bytes[static_cast<size_t>(offsets[k])]);
      if (first < 0x80) {
        out[k] = first;
      } else if (out[k] == 0xFFFD || out[k] == 0) {
        d.scan = {Scan::Invalid, static_cast<size_t>(offsets[k])};
        break;
      }
    }
  }
  if (e == Enc::EucJp) {
    const size_t end = d.scan.status == Scan::Ok ? bytes.size() : d.scan.valid;
    for (size_t k = 0; k < out.size(); ++k) {
      const auto at = static_cast<size_t>(offsets[k]);
      if (static_cast<unsigned char>(bytes[at]) < 0x80) continue;
      const size_t next = k + 1 < out.size() ? static_cast<size_t>(offsets[k + 1]) : end;
      const char16_t glibc = IconvEucJpUnit(bytes.substr(at, next - at));
      // Both read 0x80-0x8D and 0x90-0x9F as C1 controls; like Python's euc_jp the program
      // does not, so that Windows-31J lead bytes never pass for EUC-JP text.
      if (glibc == 0 || next - at == 1) {
        d.scan = {Scan::Invalid, at};
        break;
      }
      out[k] = glibc;
    }
  }
  if (d.scan.status == Scan::Ok) d.units = std::move(out);
  return d;
}

// ISO-2022-JP as the program frames it, with ICU reading the characters: each run of graphic
// bytes in one set goes alone, after its set's escape, through ICU's ISO-2022-JP converter
// (version 3, which knows ESC ( I), and a JIS X 0208 character is then held to iconv's EUC-JP
// as in IcuDecode. The framing is written here because ICU's is not the program's: ICU goes
// back to ASCII at CR and LF, refuses controls and space inside a JIS X 0208 run and an
// escape that repeats the set. `set` is where the bytes start and is left where the valid
// ones end.
inline Decoded IcuDecodeIso2022Jp(std::string_view bytes, codec::JisSet& set) {
  static const std::string_view kEscapes[] = {"\x1b(B", "\x1b(J", "\x1b$@", "\x1b$B", "\x1b(I"};
  static thread_local UConverter* cnv = [] {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open("ISO_2022,locale=ja,version=3", &err);
    if (U_FAILURE(err)) throw std::runtime_error("no ICU converter ISO-2022-JP version 3");
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    return c;
  }();
  Decoded d{{Scan::Ok, bytes.size()}, {}};
  std::u16string out;
  size_t i = 0;
  auto stop = [&](Scan::Status status, size_t at) { d.scan = {status, at}; };
  while (i < bytes.size() && d.scan.status == Scan::Ok) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1B) {
      const std::string_view e = bytes.substr(i, 3);
      bool cut = false, found = false;
      for (size_t k = 0; k < 5; ++k) {
        if (e == kEscapes[k]) {
          set = static_cast<codec::JisSet>(k);
          found = true;
        }
        cut |= e.size() < 3 && kEscapes[k].substr(0, e.size()) == e;
      }
      if (!found) stop(cut ? Scan::Truncated : Scan::Invalid, i);
      i += 3;
      continue;
    }
    if (c == 0x0E || c == 0x0F || c >= 0x80) {
      stop(Scan::Invalid, i);
      continue;
    }
    if (c <= 0x20 || c == 0x7F) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    size_t j = i;
    while (j < bytes.size() && bytes[j] >= 0x21 && bytes[j] <= 0x7E) ++j;
    const bool pairs = set == codec::JisSet::Jis1978 || set == codec::JisSet::Jis1983;
    const size_t whole = pairs ? (j - i) & ~size_t{1} : j - i;
    std::string in(kEscapes[static_cast<int>(set)]);
    in += bytes.substr(i, whole);
    std::u16string units(in.size(), u'\0');
    std::vector<int32_t> offsets(units.size());
    UChar* target = reinterpret_cast<UChar*>(units.data());
    const char* source = in.data();
    UErrorCode err = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv);
    ucnv_toUnicode(cnv, &target, target + units.size(), &source, in.data() + in.size(),
                   offsets.data(), true, &err);
    units.resize(static_cast<size_t>(target - reinterpret_cast<UChar*>(units.data())));
    size_t bad = whole;  // where in the run the characters stop
    if (U_FAILURE(err)) {
      char invalid[32];
      int8_t invalidLength = sizeof invalid;
      UErrorCode e2 = U_ZERO_ERROR;
      ucnv_getInvalidChars(cnv, invalid, &invalidLength, &e2);
      bad = static_cast<size_t>(source - in.data()) - static_cast<size_t>(invalidLength) - 3;
    }
    for (size_t k = 0; k < units.size() && pairs; ++k) {
      const size_t at = static_cast<size_t>(offsets[k]) - 3;
      const char euc[2] = {static_cast<char>(bytes[i + at] | 0x80),
                           static_cast<char>(bytes[i + at + 1] | 0x80)};
      units[k] = IconvEucJpUnit({euc, 2});
      if (units[k] == 0) {
        units.resize(k);
        bad = at;
      }
    }
    out += units;
    if (bad < whole)
      stop(Scan::Invalid, i + bad);
    else if (whole < j - i)
      stop(j == bytes.size() ? Scan::Truncated : Scan::Invalid, i + whole);
    i = j;
  }
  if (d.scan.status == Scan::Ok) d.units = std::move(out);
  return d;
}

// An encoder's result: the bytes, or -(index + 1) of the first unit the encoding cannot hold.
struct Encoded {
  ptrdiff_t result;
  std::string bytes;
};

// The Windows-31J code of each unit the program claims: a unit below 0x80 is its own byte;
// otherwise ICU's choice when it decodes back to the unit, else the first byte sequence (a
// single byte before the pairs, pairs in order) that decodes to it. 0 where there is none.
inline const std::vector<uint16_t>& Cp932Codes() {
  static const std::vector<uint16_t> codes = [] {
    std::vector<uint16_t> c(0x10000, 0);
    auto decodesTo = [](std::string_view bytes, char16_t& u) {
      Decoded d = IcuDecode(Enc::Cp932, bytes);
      if (d.scan.status != Scan::Ok || d.units.size() != 1) return false;
      u = d.units[0];
      return true;
    };
    std::vector<uint16_t> first(0x10000, 0);
    for (int b = 0x80; b < 0x100; ++b) {
      char in[1] = {static_cast<char>(b)};
      char16_t u;
      if (decodesTo({in, 1}, u) && first[u] == 0) first[u] = static_cast<uint16_t>(b);
    }
    for (int lead = 0x80; lead < 0x100; ++lead) {
      char one[1] = {static_cast<char>(lead)};
      if (IcuDecode(Enc::Cp932, {one, 1}).scan.status != Scan::Truncated) continue;
      for (int trail = 0; trail < 0x100; ++trail) {
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char16_t u;
        if (decodesTo({in, 2}, u) && first[u] == 0)
          first[u] = static_cast<uint16_t>(lead << 8 | trail);
      }
    }
    UConverter* cnv = Converter(Enc::Cp932);
    for (int u = 0; u < 0x10000; ++u) {
      if (u < 0x80) {
        c[u] = static_cast<uint16_t>(u);
        continue;
      }
      if (U16_IS_SURROGATE(u)) continue;
      UChar in[1] = {static_cast<UChar>(u)};
      char out[8];
      UErrorCode err = U_ZERO_ERROR;
      ucnv_resetFromUnicode(cnv);
      int32_t n = ucnv_fromUChars(cnv, out, sizeof out, in, 1, &err);
      char16_t back;
      if (U_SUCCESS(err) && (n == 1 || n == 2) && decodesTo({out, static_cast<size_t>(n)}, back) &&
          back == u) {
        c[u] = n == 1 ? static_cast<uint16_t>(static_cast<unsigned char>(out[0]))
                      : static_cast<uint16_t>(static_cast<unsigned char>(out[0]) << 8 |
                                              static_cast<unsigned char>(out[1]));
      } else {
        c[u] = first[u];
      }
    }
    return c;
  }();
  return codes;
}

// The EUC-JP bytes of each unit the program claims: the one sequence the oracle decodes to it,
// or for five characters of Windows-31J the code of their look-alike. Empty where none.
inline const std::vector<std::string>& EucJpCodes() {
  static const std::vector<std::string> codes = [] {
    std::vector<std::string> c(0x10000);
    auto claim = [&](std::string seq) {
      Decoded d = IcuDecode(Enc::EucJp, seq);
      if (d.scan.status == Scan::Ok && d.units.size() == 1) c[d.units[0]] = seq;
    };
    for (int b = 0; b < 0x100; ++b) claim(std::string(1, static_cast<char>(b)));
    for (int a = 0x80; a < 0x100; ++a)
      for (int b = 0x80; b < 0x100; ++b) {
        claim({static_cast<char>(a), static_cast<char>(b)});
        claim({'\x8F', static_cast<char>(a), static_cast<char>(b)});
      }
    c[0x2225] = "\xA1\xC2";
    c[0xFF0D] = "\xA1\xDD";
    c[0xFFE0] = "\xA1\xF1";
    c[0xFFE1] = "\xA1\xF2";
    c[0xFFE2] = "\xA2\xCC";
    return c;
  }();
  return codes;
}

inline Encoded IcuEncode(Enc e, std::u16string_view text) {
  if (e == Enc::EucJp) {
    const auto& codes = EucJpCodes();
    Encoded r{0, {}};
    for (size_t k = 0; k < text.size(); ++k) {
      const std::string& code = codes[text[k]];
      if (code.empty()) return {-static_cast<ptrdiff_t>(k + 1), {}};
      r.bytes += code;
    }
    r.result = static_cast<ptrdiff_t>(r.bytes.size());
    return r;
  }
  if (e == Enc::Cp932) {
    const auto& codes = Cp932Codes();
    Encoded r{0, {}};
    for (size_t k = 0; k < text.size(); ++k) {
      uint16_t code = codes[text[k]];
      if (code == 0 && text[k] != 0) return {-static_cast<ptrdiff_t>(k + 1), {}};
      if (code >= 0x100) r.bytes += static_cast<char>(code >> 8);
      r.bytes += static_cast<char>(code & 0xFF);
    }
    r.result = static_cast<ptrdiff_t>(r.bytes.size());
    return r;
  }
  if (e == Enc::Utf8) {
    // The first unpaired surrogate, as ICU's iteration finds it.
    for (size_t k = 0; k < text.size();) {
      size_t at = k;
      UChar32 c;
      U16_NEXT(text.data(), k, text.size(), c);
      if (U_IS_SURROGATE(c)) return {-static_cast<ptrdiff_t>(at + 1), {}};
    }
    std::string out(text.size() * 3 + 1, '\0');
    int32_t length = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length,
                reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                &err);
    if (U_FAILURE(err)) throw std::runtime_error("u_strToUTF8 failed");
    out.resize(static_cast<size_t>(length));
    return {static_cast<ptrdiff_t>(out.size()), out};
  }
  UConverter* cnv = Converter(e);
  ucnv_resetFromUnicode(cnv);
  std::string out(text.size() * 2 + 4, '\0');
  char* target = out.data();
  const UChar* source = reinterpret_cast<const UChar*>(text.data());
  UErrorCode err = U_ZERO_ERROR;
  ucnv_fromUnicode(cnv, &target, out.data() + out.size(), &source, source + text.size(), nullptr,
                   true, &err);
  if (U_FAILURE(err)) {
    UChar invalid[8];
    int8_t invalidLength = 8;
    UErrorCode e2 = U_ZERO_ERROR;
    ucnv_getInvalidUChars(cnv, invalid, &invalidLength, &e2);
    size_t consumed = static_cast<size_t>(source - reinterpret_cast<const UChar*>(text.data()));
    return {-static_cast<ptrdiff_t>(consumed - static_cast<size_t>(invalidLength) + 1), {}};
  }
  out.resize(static_cast<size_t>(target - out.data()));
  return {static_cast<ptrdiff_t>(out.size()), out};
}

// UTF-8 with every unpaired surrogate as U+FFFD.
inline std::string IcuEncodeUtf8Replacing(std::u16string_view text) {
  std::string out(text.size() * 3 + 1, '\0');
  int32_t length = 0, substitutions = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                     0xFFFD, &substitutions, &err);
  if (U_FAILURE(err)) throw std::runtime_error("u_strToUTF8WithSub failed");
  out.resize(static_cast<size_t>(length));
  return out;
}

inline std::string Utf16Bytes(std::u16string_view units, bool bigEndian) {
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  }
  return out;
}

// ---- Buffers that end at an unreadable page ----------------------------------------------------

// A region whose end touches a page without access, so that a codec reading or writing one
// byte past what it may use crashes at once instead of going unseen.
class GuardedRegion {
 public:
  explicit GuardedRegion(size_t bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = (bytes + page_ - 1) / page_ * page_;
    void* p =
        mmap(nullptr, size_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<char*>(p);
    mprotect(base_ + size_, page_, PROT_NONE);
  }
  ~GuardedRegion() { munmap(base_, size_ + page_); }
  GuardedRegion(const GuardedRegion&) = delete;
  GuardedRegion& operator=(const GuardedRegion&) = delete;

  // n bytes whose last one is the last before the guard page.
  char* Tail(size_t n) {
    if (n > size_) throw std::length_error("guarded region too small");
    return base_ + size_ - n;
  }
  char16_t* TailUnits(size_t n) { return reinterpret_cast<char16_t*>(Tail(2 * n)); }

 private:
  char* base_ = nullptr;
  size_t size_ = 0;
  size_t page_ = 0;
};

// What the test was doing, printed should a guard page stop it: the job and the line (both
// owned by the caller while the job runs).
struct CaseText {
  const char* job = "";
  const char* where = "";
};

inline CaseText& CurrentCase() {
  static CaseText text;
  return text;
}

inline void OnGuardFault(int sig) {
  const char* intro = "\nA codec touched a guard page (read or write past what it may use): ";
  for (const char* part : {intro, CurrentCase().job, ": ", CurrentCase().where, "\n"}) {
    ssize_t ignored = write(2, part, std::strlen(part));
    (void)ignored;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

inline void InstallGuardFaultReport() {
  signal(SIGSEGV, OnGuardFault);
  signal(SIGBUS, OnGuardFault);
}

}  // namespace quindarel::codectest
