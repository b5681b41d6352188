#include "textio/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/codec.h"
#include "codec/line_codec.h"
#include "codec/line_end.h"
#include "platform/file_system.h"
#include "platform/io_place.h"
#include "textio/encoding_cache.h"
#include "textio/encoding_guess.h"
#include "textio/plausibility.h"

namespace quindarel {
namespace {

constexpr size_t kBufferSize = size_t{1} << 20;
constexpr size_t kMinBufferSize = size_t{4} << 10;
// Detection reads in small pieces that stay in the core's cache between the copy out of
// the page cache and the scan: several times faster than a buffer that does not.
constexpr size_t kScanBufferSize = size_t{128} << 10;
// Blocks smaller than this are written as they lie, wherever that is.
constexpr size_t kStageMin = size_t{16} << 10;
// How much of a valid UTF-8 file's head is looked at for its sequences.
constexpr size_t kScanHeadForSure = size_t{8} << 10;

bool IsUtf16(TextEncoding e) { return e == TextEncoding::Utf16LE || e == TextEncoding::Utf16BE; }

}  // namespace

const char* EncodingLabel(TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8:
      return "UTF-8";
    case TextEncoding::Utf8Bom:
      return "UTF-8 with BOM";
    case TextEncoding::Utf16LE:
      return "UTF-16LE";
    case TextEncoding::Utf16BE:
      return "UTF-16BE";
    case TextEncoding::Windows31J:
      return "Windows-31J";
    case TextEncoding::EucJp:
      return "EUC-JP";
    case TextEncoding::Iso2022Jp:
      return "ISO-2022-JP";
  }
  return "?";
}

namespace {

const char* NameOf(TextEncoding e) { return EncodingLabel(e); }

// read() that retries after signals; throws on failure.
size_t ReadSome(int fd, char* p, size_t n, const std::filesystem::path& path) {
  for (;;) {
    ssize_t got = ::read(fd, p, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) ThrowFileError(errno, path, "cannot read");
  }
}

size_t PreadSome(int fd, char* p, size_t n, off_t at, const std::filesystem::path& path) {
  for (;;) {
    ssize_t got = ::pread(fd, p, n, at);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) ThrowFileError(errno, path, "cannot read");
  }
}

// Runs scan over the file from offset `from` to `to` (or its end), a buffer at a time,
// carrying a sequence cut by the buffer's end over into the next one. Stops early, failing,
// once stop is set.
template <typename ScanFn>
bool ScanRange(int fd, off_t from, off_t to, char* buf, size_t size,
               const std::filesystem::path& path, ScanFn scan,
               const std::atomic<bool>* stop = nullptr) {
  size_t carry = 0;
  char* data = buf;  // where the carried bytes start
  off_t at = from;
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    data = PlaceForRead(buf, data, carry, at);
    char* into = data + carry;
    size_t want = size - static_cast<size_t>(into - buf);
    if (to >= 0) want = std::min(want, static_cast<size_t>(to - at));
    size_t got = want == 0 ? 0 : PreadSome(fd, into, want, at, path);
    if (got == 0) return carry == 0;
    at += static_cast<off_t>(got);
    size_t total = carry + got;
    codec::Scan r = scan(data, total);
    if (r.status == codec::Scan::Invalid) return false;
    carry = total - r.valid;
    data += r.valid;
  }
}

// A big file is scanned in pieces side by side. Each piece but the first starts just after a
// line feed, where a character always starts in UTF-8 and Windows-31J (0x0A is never part of
// a longer sequence); a sequence broken across that point is still found, by the piece before.
// Not for UTF-16, where 0x0A can be either byte of any unit.
constexpr off_t kPieceMin = off_t{4} << 20;
constexpr int kMaxPieces = 16;

template <typename ScanFn>
bool ScanFile(int fd, off_t from, char* buf, size_t size, const std::filesystem::path& path,
              ScanFn scan) {
  struct stat st;
  int pieces = 1;
  if (::fstat(fd, &st) == 0 && st.st_size - from >= 2 * kPieceMin) {
    pieces = static_cast<int>(std::min<off_t>(kMaxPieces, (st.st_size - from) / kPieceMin));
    pieces = std::min(pieces, static_cast<int>(UsableCores()));
  }
  if (pieces < 2) return ScanRange(fd, from, -1, buf, size, path, scan);

  // Piece k covers [starts[k], starts[k + 1]); a piece that finds no line feed to start at
  // within a buffer joins the one before.
  std::vector<off_t> starts{from};
  const off_t step = (st.st_size - from) / pieces;
  for (int k = 1; k < pieces; ++k) {
    off_t nominal = from + step * k;
    if (nominal <= starts.back()) continue;
    size_t got = PreadSome(fd, buf, size, nominal, path);
    auto lf = static_cast<const char*>(std::memchr(buf, '\n', got));
    if (lf != nullptr) starts.push_back(nominal + (lf - buf) + 1);
  }
  starts.push_back(-1);

  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> errors(starts.size() - 1);
  std::vector<char> results(starts.size() - 1, 0);
  auto work = [&](size_t k, char* own) {
    try {
      results[k] = ScanRange(fd, starts[k], starts[k + 1], own, size, path, scan, &failed);
    } catch (...) {
      errors[k] = std::current_exception();
    }
    if (!results[k]) failed = true;
  };
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<char[]>> buffers;
  for (size_t k = 1; k + 1 < starts.size(); ++k) {
    buffers.emplace_back(new char[size]);
    try {
      threads.emplace_back(work, k, buffers.back().get());
    } catch (const std::system_error&) {
      work(k, buffers.back().get());  // no thread to be had: this one does it
    }
  }
  work(0, buf);
  for (std::thread& t : threads) t.join();
  // In file order, as a single pass would have met them.
  for (size_t k = 0; k < results.size(); ++k) {
    if (errors[k]) std::rethrow_exception(errors[k]);
    if (!results[k]) return false;
  }
  return true;
}

// Bytes that fail as UTF-8 but whose non-ASCII bytes are mostly well-formed UTF-8 are a
// UTF-8 file cut off or damaged, not the Windows-31J they also scan as: throws Undecodable
// with the line of the first bad byte.
void RefuseDamagedUtf8(int fd, const std::filesystem::path& path, char* buf, size_t size,
                       LineEnds lineEnds) {
  // The tally covers the file as big as it is now, and stops as soon as its verdict is
  // known, which for real Windows-31J text is a few hundred bytes in.
  constexpr size_t kStep = 256;
  struct stat st;
  const off_t fileSize = ::fstat(fd, &st) == 0 ? st.st_size : std::numeric_limits<off_t>::max();
  Utf8Tally tally;
  size_t carry = 0;
  char* data = buf;
  for (off_t at = 0; !TallySettled(tally, static_cast<std::uint64_t>(fileSize - at) + carry);) {
    data = PlaceForRead(buf, data, carry, at);
    char* into = data + carry;
    const size_t room = size - static_cast<size_t>(into - buf);
    const size_t want =
        static_cast<size_t>(std::min<off_t>(static_cast<off_t>(room), fileSize - at));
    const size_t got = want == 0 ? 0 : PreadSome(fd, into, want, at, path);
    at += static_cast<off_t>(got);
    const size_t total = carry + got;
    size_t used = 0;
    for (;;) {
      const size_t piece = std::min(kStep, total - used);
      const size_t took = TallyUtf8(data + used, piece, got == 0 && piece == total - used, tally);
      used += took;
      if (took == 0 || used == total) break;
      if (TallySettled(tally, static_cast<std::uint64_t>(fileSize - at) + (total - used))) break;
    }
    if (got == 0) break;
    carry = total - used;
    data += used;
  }
  if (!LooksLikeDamagedUtf8(tally)) return;
  // Lines end at a CR (alone or before LF), or at LF in a file without CR, as the reader
  // counts them.
  const char end = lineEnds == LineEnds::Lf ? '\n' : '\r';
  std::int64_t line = 1;
  ScanRange(fd, 0, -1, buf, size, path, [&line, end](const char* s, size_t n) {
    const codec::Scan r = codec::ScanUtf8(s, n);
    line += std::count(s, s + r.valid, end);
    return r;
  });
  throw PlatformError(
      PlatformError::Kind::Undecodable, path,
      "'" + path.string() + "' is UTF-8 with bad bytes in line " + std::to_string(line), line);
}

// The encoding the BOM the file starts with names, if it starts with one.
std::optional<TextEncoding> MarkedEncoding(int fd, const std::filesystem::path& path) {
  // A read may return fewer bytes than asked for, even of a BOM.
  char head[3] = {0, 0, 0};
  size_t got = 0;
  for (size_t more = 1; got < 3 && more > 0; got += more)
    more = PreadSome(fd, head + got, 3 - got, static_cast<off_t>(got), path);
  const std::string_view start(head, got);
  for (TextEncoding marked :
       {TextEncoding::Utf8Bom, TextEncoding::Utf16LE, TextEncoding::Utf16BE}) {
    const std::string_view bom = BomOf(marked);
    if (start.substr(0, bom.size()) == bom) return marked;
  }
  return std::nullopt;
}

// The head of a file that tells its encoding among those its bytes read in.
constexpr size_t kGuessHead = size_t{64} << 10;
// A head holding this many multi-byte UTF-8 sequences, all well-formed, is UTF-8: other
// Japanese text is never that long a run of well-formed sequences.
constexpr size_t kSureUtf8Sequences = 24;

bool HoldsHighBytes(const char* s, size_t n) {
  size_t i = 0;
  for (std::uint64_t w[4]; i + sizeof w <= n; i += sizeof w) {
    std::memcpy(w, s + i, sizeof w);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080u) != 0) return true;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) return true;
  }
  return false;
}

// Whether valid UTF-8 holds at least `want` multi-byte sequences. Valid UTF-8 has no 0xC0 or
// 0xC1, so its leads are the bytes whose two top bits are set: counted 16 lanes at a time (a
// lane's count goes up by one a lead), the lanes summed every 128 bytes, where the count
// stops once it is reached.
bool HoldsUtf8Sequences(const char* s, size_t n, size_t want) {
  using Lanes = signed char __attribute__((vector_size(16)));
  using Bytes = unsigned char __attribute__((vector_size(16)));  // wraps where Lanes would not
  constexpr size_t kRound = 128;  // a lane counts at most 8 in a round
  const auto lanesSum = [](Lanes acc) {
    std::uint64_t half[2];
    std::memcpy(half, &acc, sizeof half);
    return static_cast<size_t>((half[0] + half[1]) * 0x0101010101010101u >> 56);
  };
  size_t count = 0;
  size_t i = 0;
  while (i + kRound <= n) {
    Lanes acc{};
    for (const size_t end = i + kRound; i < end; i += sizeof(Bytes)) {
      Bytes v;
      std::memcpy(&v, s + i, sizeof v);
      acc -= reinterpret_cast<Lanes>(v & (v + v)) < 0;  // -1 where the two top bits are set
    }
    count += lanesSum(acc);
    if (count >= want) return true;
  }
  for (; i < n; ++i) count += static_cast<unsigned char>(s[i]) >= 0xC0 ? 1 : 0;
  return count >= want;
}

// The check of bytes in an encoding; ISO-2022-JP's goes on from the set the bytes before it
// left, in `set`.
codec::Scan ScanIn(TextEncoding encoding, const char* s, size_t n, codec::JisSet& set) {
  switch (encoding) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
      break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
      return codec::ScanUtf16(s, n, encoding == TextEncoding::Utf16BE);
    case TextEncoding::Windows31J:
      return codec::ScanCp932(s, n);
    case TextEncoding::EucJp:
      return codec::ScanEucJp(s, n);
    case TextEncoding::Iso2022Jp:
      return codec::ScanIso2022Jp(s, n, set);
  }
  return codec::ScanUtf8(s, n);
}

// What the ISO-2022 escapes of a seven-bit file say of it.
enum class Iso2022Verdict { None, Iso2022Jp, Unreadable, OtherKind };

Iso2022Verdict ScanIso2022(int fd, const std::filesystem::path& path, char* buf, size_t size) {
  codec::JisSet set = codec::JisSet::Ascii;
  bool designated = false;
  bool eightBit = false;  // the scan stopped at a byte of eight bits: not ISO-2022 at all
  const bool ok = ScanRange(fd, 0, -1, buf, size, path, [&](const char* s, size_t n) {
    const codec::Scan r = codec::ScanIso2022Jp(s, n, set);
    if (!designated && codec::Iso2022JpLeavesAscii(s, r.valid)) designated = true;
    if (r.status == codec::Scan::Invalid && static_cast<unsigned char>(s[r.valid]) >= 0x80) {
      eightBit = true;
    }
    return r;
  });
  if (ok) return designated ? Iso2022Verdict::Iso2022Jp : Iso2022Verdict::None;
  if (eightBit) return Iso2022Verdict::None;
  // Seven-bit bytes with an escape or shift not read here: ISO-2022 of another kind, or
  // ISO-2022-JP that does not read as it; never plain ASCII.
  bool other = false;
  ScanRange(fd, 0, -1, buf, size, path, [&](const char* s, size_t n) {
    if (!other && codec::Iso2022JpOtherEscape(s, n)) other = true;
    // An escape cut by the buffer's end is looked at again whole.
    size_t keep = n;
    for (size_t k = n > 3 ? n - 3 : 0; k < n; ++k) {
      if (s[k] == '\x1B') {
        keep = k;
        break;
      }
    }
    return codec::Scan{keep == n ? codec::Scan::Ok : codec::Scan::Truncated, keep};
  });
  return other        ? Iso2022Verdict::OtherKind
         : designated ? Iso2022Verdict::Unreadable
                      : Iso2022Verdict::None;
}

// The head that tells the readings apart, no bigger than the file, with the padding the line
// decoders read past it.
struct Head {
  std::string storage;
  std::string_view bytes;
};

Head ReadHead(int fd, const std::filesystem::path& path) {
  struct stat st;
  const size_t want = ::fstat(fd, &st) == 0 && st.st_size >= 0
                          ? std::min(kGuessHead, static_cast<size_t>(st.st_size))
                          : kGuessHead;
  Head head{std::string(want + codec::kLineBlockPadding, '\0'), {}};
  head.bytes =
      std::string_view(head.storage.data(), PreadSome(fd, head.storage.data(), want, 0, path));
  return head;
}

// The decoding of the head of the file in a candidate encoding (one without shifts), as far as
// it decodes whole.
Plausibility HeadPlausibility(TextEncoding encoding, const Head& head) {
  codec::JisSet set = codec::JisSet::Ascii;
  const codec::Scan r = ScanIn(encoding, head.bytes.data(), head.bytes.size(), set);
  std::u16string text;
  const std::optional<std::u16string_view> decoded =
      codec::DecodeLine(encoding, head.bytes.substr(0, r.valid), true, text);
  Plausibility p;
  if (decoded) AddPlausibility(*decoded, p);
  return p;
}

// The encoding a file without BOM is in, of those its bytes all read in: how much each
// reading of the head looks like Japanese text decides; nothing when it tells none apart.
// eucJp learns how the EUC-JP reading scored, when it is among them.
std::optional<TextEncoding> PickReading(int fd, const std::filesystem::path& path,
                                        std::span<const TextEncoding> readings,
                                        std::optional<Plausibility>& eucJp) {
  if (readings.size() == 1) return readings[0];
  const Head head = ReadHead(fd, path);
  // Valid UTF-8 is strong evidence in itself; the more so the more sequences it holds.
  std::vector<Candidate> candidates;
  for (size_t k = 0; k < readings.size(); ++k) {
    const Plausibility p = HeadPlausibility(readings[k], head);
    if (readings[k] == TextEncoding::EucJp) eucJp = p;
    candidates.push_back(
        {static_cast<int>(k), p, readings[k] == TextEncoding::Utf8 ? Utf8Prior(p) : 0.0});
  }
  if (const std::optional<int> chosen = ChooseCandidate(candidates)) {
    return readings[static_cast<size_t>(*chosen)];
  }
  return std::nullopt;
}

// Whether the head read as EUC-JP has kana (of either width) in at least one non-ASCII
// character of three, as Japanese text has; scored by PickReading, or here when it was alone.
bool KanaRichInEucJp(int fd, const std::filesystem::path& path,
                     const std::optional<Plausibility>& scored) {
  Plausibility p;
  if (scored) {
    p = *scored;
  } else {
    p = HeadPlausibility(TextEncoding::EucJp, ReadHead(fd, path));
  }
  const auto count = [&p](std::size_t slot) { return std::uint64_t{p.counts[slot]}; };
  const std::uint64_t kana = count(static_cast<std::size_t>(CharClass::kHiragana)) +
                             count(static_cast<std::size_t>(CharClass::kKatakana)) +
                             count(static_cast<std::size_t>(CharClass::kHalfWidthKana)) +
                             count(kLoneHalfWidthSlot) + count(kAmongAsciiHalfWidthSlot);
  return p.chars > 0 && kana * 3 >= p.chars;
}

// PickReading's choice; bytes that tell nothing apart are refused with the readings named.
TextEncoding ChooseReading(const std::filesystem::path& path,
                           std::span<const TextEncoding> readings,
                           std::optional<TextEncoding> picked) {
  if (picked) return *picked;
  std::string names;
  for (const TextEncoding e : readings) names += std::string(names.empty() ? "" : ", ") + NameOf(e);
  throw PlatformError(path, "'" + path.string() + "' reads as " + names + " alike",
                      std::vector<TextEncoding>(readings.begin(), readings.end()));
}

// Of the readings a file without BOM holds (one at least), the one it is in. Bytes that fail
// as UTF-8 (utf8Valid false) but are mostly well-formed UTF-8 are damaged UTF-8 rather than
// the legacy text they also read as: Undecodable with the line of the first bad byte. Bytes
// that tell the readings apart no better throw with the readings named.
TextEncoding ChooseHeldReading(int fd, const std::filesystem::path& path, char* buf, size_t size,
                               std::span<const TextEncoding> readings, bool utf8Valid,
                               LineEnds lineEnds) {
  std::optional<Plausibility> eucJp;
  const std::optional<TextEncoding> picked = PickReading(fd, path, readings, eucJp);
  // EUC-JP kana pair up as UTF-8 in places (the second byte of one and the lead of the
  // next), so that a line of them can tally as damaged UTF-8. Damaged UTF-8 Japanese never
  // scans as EUC-JP (the second byte of a UTF-8 kana is 0x81-0x83); damaged UTF-8 of
  // accented Latin letters often does, but reads as kanji with next to no kana.
  if (!utf8Valid && !(picked == TextEncoding::EucJp && KanaRichInEucJp(fd, path, eucJp))) {
    RefuseDamagedUtf8(fd, path, buf, size, lineEnds);
  }
  return ChooseReading(path, readings, picked);
}

TextFormat ScanOpenFile(int fd, const std::filesystem::path& path, char* buf, size_t size) {
  const std::optional<TextEncoding> marked = MarkedEncoding(fd, path);
  TextEncoding found;
  bool ok;
  // While the bytes are in the cache for the check anyway, whether any CR is among them, and
  // any ESC (ISO-2022-JP is seven-bit text with escapes). Once a check has gone over every
  // byte, the CR is known and the next checks do not look for it.
  std::atomic<bool> sawCr{false};
  std::atomic<bool> sawEsc{false};
  bool crKnown = false;
  auto withCr = [&sawCr, &crKnown](codec::UnitForm form, auto scan) {
    return [&sawCr, known = crKnown, form, scan](const char* s, size_t n) {
      if (!known && !sawCr.load(std::memory_order_relaxed) && codec::HoldsCr(s, n, form)) {
        sawCr = true;
      }
      return scan(s, n);
    };
  };
  const auto bytes = codec::UnitForm::Byte;
  if (marked == TextEncoding::Utf8Bom) {
    found = TextEncoding::Utf8Bom;
    ok = ScanFile(fd, 3, buf, size, path, withCr(bytes, codec::ScanUtf8));
  } else if (marked) {
    found = *marked;
    const bool big = found == TextEncoding::Utf16BE;
    ok = ScanRange(fd, 2, -1, buf, size, path,
                   withCr(codec::UnitFormOf(found),
                          [big](const char* s, size_t n) { return codec::ScanUtf16(s, n, big); }));
  } else {
    found = TextEncoding::Utf8;
    // The head is read again for its sequences when the bytes are valid UTF-8; a file that fits
    // in it is looked at there for bytes of eight bits and for ESC, rather than by the check.
    struct stat st;
    const bool inHead = ::fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(kScanHeadForSure);
    std::atomic<bool> sawHigh{false};
    const auto highOrEsc = [&sawEsc, &sawHigh](const char* s, size_t n) {
      // Escapes matter only in seven-bit bytes.
      if (!sawHigh.load(std::memory_order_relaxed)) {
        if (HoldsHighBytes(s, n)) {
          sawHigh = true;
        } else if (!sawEsc.load(std::memory_order_relaxed) && std::memchr(s, 0x1B, n)) {
          sawEsc = true;
        }
      }
    };
    ok = inHead ? ScanFile(fd, 0, buf, size, path, withCr(bytes, codec::ScanUtf8))
                : ScanFile(fd, 0, buf, size, path,
                           withCr(bytes, [&highOrEsc](const char* s, size_t n) {
                             highOrEsc(s, n);
                             return codec::ScanUtf8(s, n);
                           }));
    crKnown = ok;
    char head[kScanHeadForSure];
    size_t got = 0;
    bool sure = false;  // valid UTF-8 with enough sequences in its head
    if (ok) {
      got = PreadSome(fd, head, sizeof head, 0, path);
      sure = HoldsUtf8Sequences(head, got, kSureUtf8Sequences);
      if (inHead && !sure) {
        if (got < sizeof head) {
          highOrEsc(head, got);
        } else {  // grown since: all of it
          ScanRange(fd, 0, -1, buf, size, path, [&highOrEsc](const char* s, size_t n) {
            highOrEsc(s, n);
            return codec::Scan{codec::Scan::Ok, n};
          });
        }
      }
    }
    // At most the three readings, without the heap.
    std::array<TextEncoding, 3> held{};
    size_t count = 0;
    const auto readings = [&held, &count] {
      return std::span<const TextEncoding>(held.data(), count);
    };
    if (ok && !sure && !sawHigh) {
      // Seven-bit bytes: ASCII, unless ISO-2022-JP's escapes say otherwise.
      switch (sawEsc ? ScanIso2022(fd, path, buf, size) : Iso2022Verdict::None) {
        case Iso2022Verdict::Iso2022Jp:
          return {TextEncoding::Iso2022Jp, sawCr ? LineEnds::CrLf : LineEnds::Lf};
        case Iso2022Verdict::OtherKind:
          throw PlatformError(PlatformError::Kind::Undecodable, path,
                              "'" + path.string() + "' is ISO-2022 of a kind not read here")
              .OtherIso2022();
        case Iso2022Verdict::Unreadable:
          throw PlatformError(
              PlatformError::Kind::Undecodable, path,
              "'" + path.string() + "' has ISO-2022-JP escapes but is not ISO-2022-JP");
        case Iso2022Verdict::None:
          break;
      }
      return {TextEncoding::Utf8, sawCr ? LineEnds::CrLf : LineEnds::Lf};
    }
    if (sure) return {TextEncoding::Utf8, sawCr ? LineEnds::CrLf : LineEnds::Lf};
    if (ok) held[count++] = TextEncoding::Utf8;
    // The legacy encodings: bytes that fail as one of them early cost little. The UTF-8 scan
    // may have stopped early, before a CR: a reading that holds goes over every byte.
    if (ScanFile(fd, 0, buf, size, path, withCr(bytes, codec::ScanCp932))) {
      held[count++] = TextEncoding::Windows31J;
      crKnown = true;
    }
    if (ScanFile(fd, 0, buf, size, path, withCr(bytes, codec::ScanEucJp))) {
      held[count++] = TextEncoding::EucJp;
    }
    if (count > 0) {
      found = ChooseHeldReading(fd, path, buf, size, readings(), ok,
                                sawCr ? LineEnds::CrLf : LineEnds::Lf);
    }
    ok = count > 0;
  }
  if (!ok) {
    throw PlatformError(PlatformError::Kind::Undecodable, path,
                        "'" + path.string() + "' is not text in a supported encoding");
  }
  return {found, sawCr ? LineEnds::CrLf : LineEnds::Lf};
}

// Lines end at a CR (alone or before LF), or at LF in a file without CR, as the reader counts
// them: the line that byte `at` lies in.
std::int64_t LineOfByte(int fd, const std::filesystem::path& path, char* buf, size_t size, off_t at,
                        LineEnds lineEnds) {
  const char end = lineEnds == LineEnds::Lf ? '\n' : '\r';
  std::int64_t line = 1;
  ScanRange(fd, 0, at, buf, size, path, [&](const char* s, size_t n) {
    line += std::count(s, s + n, end);
    return codec::Scan{codec::Scan::Ok, n};
  });
  return line;
}

// The file read as the encoding the user names: a BOM of its own is skipped, and bytes that
// are not text in it are refused with their line.
TextFormat ScanOpenFileAs(int fd, const std::filesystem::path& path, char* buf, size_t size,
                          TextEncoding encoding) {
  const std::string_view bom = BomOf(encoding);
  const off_t from = static_cast<off_t>(bom.size());
  if (!bom.empty() && MarkedEncoding(fd, path) != encoding) {
    throw PlatformError(
        PlatformError::Kind::Undecodable, path,
        "'" + path.string() + "' does not start with the BOM of " + NameOf(encoding));
  }
  std::atomic<bool> sawCr{false};
  const codec::UnitForm form = codec::UnitFormOf(encoding);
  codec::JisSet set = codec::JisSet::Ascii;
  off_t at = from;
  const bool ok = ScanRange(fd, from, -1, buf, size, path, [&](const char* s, size_t n) {
    if (!sawCr.load(std::memory_order_relaxed) && codec::HoldsCr(s, n, form)) sawCr = true;
    const codec::Scan r = ScanIn(encoding, s, n, set);
    at += static_cast<off_t>(r.valid);
    return r;
  });
  const LineEnds ends = sawCr ? LineEnds::CrLf : LineEnds::Lf;
  if (!ok) {
    // Where the bad bytes lie tells the line in the byte encodings.
    const std::int64_t line =
        form == codec::UnitForm::Byte ? LineOfByte(fd, path, buf, size, at, ends) : 0;
    throw PlatformError(PlatformError::Kind::Undecodable, path,
                        "'" + path.string() + "' is not " + NameOf(encoding) + " text in line " +
                            std::to_string(line),
                        line);
  }
  return {encoding, ends};
}

// What ScanOpenFile says of the file were its bytes past the head all valid in the encoding
// found, with a CR among them only where the head has one (else the lines end at LF): the
// head's answer where it alone decides, because a single reading of it holds (valid UTF-8
// sure of itself, or one legacy encoding while UTF-8 fails); nothing where it does not. The
// head is cut just after a line feed, where a character starts in every encoding guessed.
std::optional<TextFormat> GuessOpenFile(int fd, const std::filesystem::path& path, char* buf,
                                        size_t size, off_t head) {
  char tail[4096];
  const off_t from = std::max<off_t>(0, head - static_cast<off_t>(sizeof tail));
  const size_t got = PreadSome(fd, tail, static_cast<size_t>(head - from), from, path);
  const auto* lf = static_cast<const char*>(::memrchr(tail, '\n', got));
  if (lf == nullptr) return std::nullopt;
  const off_t end = from + (lf - tail) + 1;
  bool cr = false;
  auto scan = [&cr, fd, &path, buf, size, end](off_t at, auto check) {
    return ScanRange(fd, at, end, buf, size, path, [&cr, check](const char* s, size_t n) {
      if (!cr && codec::HoldsCr(s, n, codec::UnitForm::Byte)) cr = true;
      return check(s, n);
    });
  };
  const auto format = [&cr](TextEncoding e) {
    return TextFormat{e, cr ? LineEnds::CrLf : LineEnds::Lf};
  };
  const std::optional<TextEncoding> marked = MarkedEncoding(fd, path);
  if (marked == TextEncoding::Utf8Bom) {
    if (!scan(3, codec::ScanUtf8)) return std::nullopt;
    return format(TextEncoding::Utf8Bom);
  }
  if (marked) return std::nullopt;
  if (scan(0, codec::ScanUtf8)) {
    char first[kScanHeadForSure];
    const size_t n = PreadSome(fd, first, sizeof first, 0, path);
    if (!HoldsUtf8Sequences(first, n, kSureUtf8Sequences)) return std::nullopt;
    return format(TextEncoding::Utf8);
  }
  // UTF-8 fails in the head, so in the whole file too: the legacy reading that holds alone.
  const bool cp932 = scan(0, codec::ScanCp932);
  const bool eucJp = scan(0, codec::ScanEucJp);
  if (cp932 == eucJp) return std::nullopt;
  const std::array<TextEncoding, 1> held{cp932 ? TextEncoding::Windows31J : TextEncoding::EucJp};
  try {
    return format(
        ChooseHeldReading(fd, path, buf, size, held, false, cr ? LineEnds::CrLf : LineEnds::Lf));
  } catch (const PlatformError&) {
    return std::nullopt;  // damaged UTF-8, which the whole file's scan refuses with its line
  }
}

// Whether the file starts as a file of that format does: with its BOM, or with none.
bool HeadAgrees(int fd, const std::filesystem::path& path, TextFormat format) {
  const std::optional<TextEncoding> marked = MarkedEncoding(fd, path);
  return BomOf(format.encoding).empty() ? !marked : marked == format.encoding;
}

// Detection once per file content: an unchanged file (or a fresh copy of one, see
// CopyWholeFile) is not scanned again. Reading still checks every byte; what it does not read
// (the BOM it skips) is checked here.
TextFormat DetectOpenFile(int fd, const std::filesystem::path& path, char* buf, size_t size) {
  struct timespec before {};
  const bool stamped = ::clock_gettime(CLOCK_REALTIME_COARSE, &before) == 0;
  struct stat st;
  bool known = ::fstat(fd, &st) == 0;
  if (known) {
    if (auto cached = CachedFormat(st); cached && HeadAgrees(fd, path, *cached)) return *cached;
  }
  TextFormat found = ScanOpenFile(fd, path, buf, size);
  if (known && stamped) RememberScan(st, found, before);
  return found;
}

// Only a regular file is read: opening does not wait for a writer when something else (a
// FIFO) has been planted under the name.
int OpenForReading(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) ThrowFileError(errno, path, "cannot open");
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    if (err == 0 || S_ISDIR(st.st_mode)) err = EISDIR;
    ::close(fd);
    ThrowFileError(err, path, "cannot open");
  }
  return fd;
}

std::string Utf8Of(char16_t u) {
  std::string out(4, '\0');
  ptrdiff_t n = codec::EncodeUtf8(std::u16string_view(&u, 1), out.data());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

std::string_view LineEndBytes(TextEncoding encoding, LineEnds lineEnds) {
  // Each in storage of at least four bytes, which the writer copies whole.
  const bool lf = lineEnds == LineEnds::Lf;
  switch (encoding) {
    case TextEncoding::Utf16LE:
      return lf ? std::string_view("\n\0\0", 2) : std::string_view("\r\0\n\0", 4);
    case TextEncoding::Utf16BE:
      return lf ? std::string_view("\0\n\0", 2) : std::string_view("\0\r\0\n", 4);
    default:
      return lf ? std::string_view("\n\0\0", 1) : std::string_view("\r\n\0", 2);
  }
}

std::string_view BomOf(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8Bom:
      return "\xEF\xBB\xBF";
    case TextEncoding::Utf16LE:
      return "\xFF\xFE";
    case TextEncoding::Utf16BE:
      return "\xFE\xFF";
    default:
      return {};
  }
}

namespace {

// A buffer for scanning the open file: no bigger than the file needs, so that a small file's
// comes from the heap rather than being mapped and unmapped for it, or from the stack when it
// is smaller still.
struct ScanBuffer {
  explicit ScanBuffer(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size >= 0) {
      size = std::clamp<size_t>(static_cast<size_t>(st.st_size) + kIoAlign, kMinBufferSize,
                                kScanBufferSize);
    }
    if (size > sizeof local) heap.reset(new char[size]);
  }
  char* bytes() { return heap ? heap.get() : local; }
  size_t size = kScanBufferSize;
  std::unique_ptr<char[]> heap;
  char local[kMinBufferSize * 2];
};

template <typename Detect>
TextFormat DetectPath(const std::filesystem::path& path, Detect detect) {
  int fd = OpenForReading(path);
  try {
    ScanBuffer buf(fd);
    TextFormat e = detect(fd, path, buf.bytes(), buf.size);
    ::close(fd);
    return e;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace

std::optional<TextFormat> ScanOpenFileFormat(int fd, const std::filesystem::path& path) {
  try {
    ScanBuffer buf(fd);
    return ScanOpenFile(fd, path, buf.bytes(), buf.size);
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

TextFormat DetectOpenFileFormat(int fd, const std::filesystem::path& path) {
  ScanBuffer buf(fd);
  return DetectOpenFile(fd, path, buf.bytes(), buf.size);
}

TextFormat DetectFileFormat(const std::filesystem::path& path) {
  return DetectPath(path, DetectOpenFile);
}

std::optional<TextFormat> GuessFileFormat(const std::filesystem::path& path, std::size_t from) {
  constexpr off_t kGuessHeadBytes = off_t{1} << 20;
  int fd = OpenForReading(path);
  try {
    std::optional<TextFormat> found;
    struct stat st;
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= from) {
      if (auto cached = CachedFormat(st); cached && HeadAgrees(fd, path, *cached)) {
        found = cached;  // not a guess, but as good as the scan it remembers
      } else {
        ScanBuffer buf(fd);
        found =
            GuessOpenFile(fd, path, buf.bytes(), buf.size, std::min(st.st_size, kGuessHeadBytes));
      }
    }
    ::close(fd);
    return found;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

TextFormat ScanFileFormat(const std::filesystem::path& path) {
  return DetectPath(path, ScanOpenFile);
}

TextFormat ScanOpenFileFormatAs(int fd, const std::filesystem::path& path, TextEncoding encoding) {
  ScanBuffer buf(fd);
  return ScanOpenFileAs(fd, path, buf.bytes(), buf.size, encoding);
}

LineEndKind LineEndKindOf(const std::filesystem::path& path, TextEncoding encoding) {
  const int fd = OpenForReading(path);
  const codec::UnitForm form = codec::UnitFormOf(encoding);
  const size_t unit = codec::UnitBytes(form);
  std::int64_t crlf = 0, cr = 0, lf = 0;
  bool afterCr = false;
  std::string buf(size_t{1} << 16, '\0');
  size_t carry = 0;
  off_t at = 0;
  try {
    for (;;) {
      const size_t got = PreadSome(fd, buf.data() + carry, buf.size() - carry, at, path);
      if (got == 0) break;
      at += static_cast<off_t>(got);
      const size_t n = carry + got;
      size_t i = 0;
      for (; i + unit <= n; i += unit) {
        const char* p = buf.data() + i;
        if (codec::IsUnit(p, form, '\n')) {
          ++(afterCr ? crlf : lf);
          afterCr = false;
          continue;
        }
        if (afterCr) ++cr;
        afterCr = codec::IsUnit(p, form, '\r');
      }
      carry = n - i;
      if (carry > 0) std::memmove(buf.data(), buf.data() + i, carry);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  if (afterCr) ++cr;
  if ((crlf > 0) + (cr > 0) + (lf > 0) > 1) return LineEndKind::Mixed;
  return crlf > 0 ? LineEndKind::CrLf
         : cr > 0 ? LineEndKind::Cr
         : lf > 0 ? LineEndKind::Lf
                  : LineEndKind::None;
}

DifferingLine FirstDifferingLine(const std::filesystem::path& path,
                                 std::span<const TextEncoding> encodings) {
  constexpr size_t kLook = size_t{1} << 20;
  const int fd = OpenForReading(path);
  std::string head(kLook, '\0');
  size_t got = 0;
  try {
    for (size_t more = 1; got < head.size() && more > 0; got += more)
      more = PreadSome(fd, head.data() + got, head.size() - got, static_cast<off_t>(got), path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  head.resize(got);
  DifferingLine found;
  std::string line;
  std::u16string scratch;
  std::int64_t number = 0;
  for (size_t at = 0; at < head.size();) {
    // CR and LF are bytes of their own in every encoding read here.
    size_t end = head.find_first_of("\r\n", at);
    if (end == head.npos) end = head.size();
    ++number;
    line.assign(head, at, end - at);
    line.append(codec::kLineBlockPadding, '\0');
    const std::string_view bytes(line.data(), end - at);
    std::vector<std::optional<std::u16string>> readings;
    bool differ = false;
    for (const TextEncoding e : encodings) {
      const auto text = codec::DecodeLine(e, bytes, false, scratch);
      readings.push_back(text ? std::optional<std::u16string>(*text) : std::nullopt);
      if (readings.size() > 1 && readings.back() != readings.front()) differ = true;
    }
    if (differ) {
      found.line = number;
      found.readings = std::move(readings);
      return found;
    }
    at = end + 1;
    if (end < head.size() && head[end] == '\r' && at < head.size() && head[at] == '\n') ++at;
  }
  return found;
}

TextFormat ScanFileFormatAs(const std::filesystem::path& path, TextEncoding encoding) {
  return DetectPath(path,
                    [encoding](int fd, const std::filesystem::path& p, char* buf, size_t size) {
                      return ScanOpenFileAs(fd, p, buf, size, encoding);
                    });
}

// ---- Reader -------------------------------------------------------------------------------

TextFileReader::TextFileReader() = default;

TextFileReader::~TextFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

void TextFileReader::Open(const std::filesystem::path& path, std::optional<TextFormat> known) {
  if (fd_ >= 0) Close();
  int fd = OpenForReading(path);
  struct stat opened;
  const off_t bytes = ::fstat(fd, &opened) == 0 ? opened.st_size : off_t{0};
  // No bigger than the file needs: a small file does not pay for clearing a big buffer.
  const size_t wanted = std::clamp<size_t>(static_cast<size_t>(std::max<off_t>(bytes, 0)) + 1,
                                           kMinBufferSize, kBufferSize);
  if (!buf_ || capacity_ < wanted) {
    capacity_ = wanted;
    // Room for placing reads (io_place.h), and past the end for the decoder's whole-block
    // reads.
    buf_.reset(new char[capacity_ + kIoAlign + codec::kLineBlockPadding]());
  }
  try {
    const TextFormat format = known ? *known : DetectOpenFile(fd, path, buf_.get(), capacity_);
    encoding_ = format.encoding;
    lineEnds_ = format.lineEnds;
    off_t skip = static_cast<off_t>(BomOf(encoding_).size());
    if (::lseek(fd, skip, SEEK_SET) != skip) ThrowFileError(errno, path, "cannot read");
    filePos_ = skip;
  } catch (...) {
    ::close(fd);
    throw;
  }
  struct stat st;
  size_ = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  fd_ = fd;
  path_ = path;
  pos_ = end_ = checked_ = 0;
  atEof_ = badBytes_ = refuseCr_ = false;
  last_ = {};
  jis_.Reset();
}

bool TextFileReader::Fill() {
  // The unread bytes move to the front, where the next read lands at full speed.
  const size_t rest = end_ - pos_;
  const size_t ahead = checked_ > pos_ ? checked_ - pos_ : 0;
  const char* unread = buf_.get() + pos_;
  if (rest >= capacity_) {
    // A line longer than the buffer: grow with it (placed reads may have left more in it
    // than its capacity).
    const size_t grown = std::max(capacity_ * 2, rest + 1);
    std::unique_ptr<char[]> bigger(new char[grown + kIoAlign + codec::kLineBlockPadding]());
    pos_ = static_cast<size_t>(PlaceForRead(bigger.get(), unread, rest, filePos_) - bigger.get());
    buf_ = std::move(bigger);
    capacity_ = grown;
  } else {
    pos_ = static_cast<size_t>(PlaceForRead(buf_.get(), unread, rest, filePos_) - buf_.get());
  }
  end_ = pos_ + rest;
  checked_ = pos_ + ahead;
  size_t got = ReadSome(fd_, buf_.get() + end_, capacity_ + kIoAlign - end_, path_);
  if (got == 0) {
    atEof_ = true;
    return false;
  }
  if (refuseCr_ && std::memchr(buf_.get() + end_, '\r', got) != nullptr) {
    CrRefused();
  }
  filePos_ += static_cast<off_t>(got);
  end_ += got;
  return true;
}

void TextFileReader::RefuseCr() {
  refuseCr_ = true;
  if (std::memchr(buf_.get() + pos_, '\r', end_ - pos_) != nullptr) CrRefused();
}

void TextFileReader::CrRefused() const {
  throw PlatformError(PlatformError::Kind::Undecodable, path_,
                      "'" + path_.string() + "' holds a CR, its lines taken to end at LF");
}

void TextFileReader::FindLineEnd(size_t& length, size_t& endLength) {
  const codec::UnitForm form = codec::UnitFormOf(encoding_);
  size_t from = 0;  // bytes after pos_ known to hold no CR
  for (;;) {
    const codec::LineEnd e =
        codec::FindLineEnd(buf_.get() + pos_, end_ - pos_, from, form, lineEnds_);
    if (e.final) {
      length = e.length;
      endLength = e.endLength;
      return;
    }
    // Whether an LF follows a last CR, or where the line ends at all, is in bytes not read yet.
    if (atEof_ || !Fill()) {
      length = e.endLength > 0 ? e.length : end_ - pos_;
      endLength = e.endLength;
      return;
    }
    from = e.length;
  }
}

bool TextFileReader::Eof() {
  if (fd_ < 0) throw PlatformError(PlatformError::Kind::Io, path_, "file is not open");
  if (pos_ < end_) return false;
  if (atEof_) return true;
  return !Fill();
}

void TextFileReader::ReadLine(std::u16string& line) {
  if (Eof()) {
    throw PlatformError(PlatformError::Kind::Io, path_,
                        "read past the end of '" + path_.string() + "'");
  }
  size_t length = 0, endLength = 0;
  FindLineEnd(length, endLength);
  const char* bytes = buf_.get() + pos_;
  bool decoded;
  if (encoding_ == TextEncoding::Utf8 || encoding_ == TextEncoding::Utf8Bom) {
    if (!badBytes_ && checked_ < pos_ + length) {
      // A block read may have left checked_ behind pos_; a line always starts a character.
      const size_t from = std::max(checked_, pos_);
      codec::Scan r = codec::ScanUtf8(buf_.get() + from, end_ - from);
      checked_ = from + r.valid;
      badBytes_ = r.status == codec::Scan::Invalid;
    }
    decoded = pos_ + length <= checked_;
    if (decoded) {
      line.resize(length + codec::kDecodeWritePadding);
      line.resize(codec::DecodeValidUtf8Padded(bytes, length, line.data()));
    }
  } else {
    std::string_view whole(bytes, length);
    if (encoding_ == TextEncoding::Iso2022Jp) whole = jis_.Take(whole);
    // The buffer has room for the decoders' reads past the line.
    const auto text = codec::DecodeLine(encoding_, whole, false, line);
    decoded = text.has_value();
    if (decoded) line.resize(text->size());
    last_ = whole;
  }
  if (!decoded) {
    line.clear();
    last_ = {};
    throw PlatformError(
        PlatformError::Kind::Undecodable, path_,
        "'" + path_.string() + "' holds bytes that are not " + NameOf(encoding_) + " text");
  }
  if (encoding_ != TextEncoding::Iso2022Jp) last_ = std::string_view(bytes, length);
  pos_ += length + endLength;
}

std::string_view TextFileReader::ReadLineBlock(size_t maxBytes) {
  if (fd_ < 0) throw PlatformError(PlatformError::Kind::Io, path_, "file is not open");
  if (IsUtf16(encoding_) || encoding_ == TextEncoding::Iso2022Jp) {
    throw PlatformError(PlatformError::Kind::Io, path_, "no line blocks in this encoding");
  }
  last_ = {};
  // No bigger than the file needs: a small file does not pay for touching a big buffer.
  maxBytes = std::min(maxBytes, static_cast<size_t>(std::max<off_t>(size_, 0)) + 1);
  // The unread rest moves to the other buffer, which the block before is no longer using.
  const size_t rest = end_ - pos_;
  if (spareCapacity_ < std::max(maxBytes, rest)) {
    spareCapacity_ = std::max(maxBytes, rest);
    spare_.reset(new char[spareCapacity_ + kIoAlign + codec::kLineBlockPadding]());
  }
  const size_t start = static_cast<size_t>(
      PlaceForRead(spare_.get(), buf_.get() + pos_, rest, filePos_) - spare_.get());
  std::swap(buf_, spare_);
  std::swap(capacity_, spareCapacity_);
  pos_ = start;
  end_ = start + rest;
  checked_ = start;  // what ReadLine had checked lies behind
  badBytes_ = false;
  while (end_ - pos_ < maxBytes && !atEof_ && Fill()) {
  }
  for (;;) {
    const char* base = buf_.get() + pos_;
    const size_t avail = end_ - pos_;
    if (atEof_) {
      pos_ = end_;
      return {base, avail};
    }
    // The block ends after its last line end; after a CR only once its next byte is known,
    // so that a CR LF stays whole.
    if (lineEnds_ == LineEnds::Lf) {
      if (auto lf = static_cast<const char*>(::memrchr(base, '\n', avail))) {
        const size_t cut = static_cast<size_t>(lf - base) + 1;
        pos_ += cut;
        return {base, cut};
      }
    } else if (avail > 1) {
      if (auto cr = static_cast<const char*>(::memrchr(base, '\r', avail - 1))) {
        const size_t k = static_cast<size_t>(cr - base);
        const size_t cut = k + 1 + (base[k + 1] == '\n' ? 1 : 0);
        pos_ += cut;
        return {base, cut};
      }
    }
    Fill();  // a line longer than the buffer: it grows
  }
}

void TextFileReader::Close() {
  if (fd_ < 0) return;
  int rc = ::close(fd_);
  fd_ = -1;
  pos_ = end_ = 0;
  last_ = {};
  if (rc != 0) ThrowFileError(errno, path_, "cannot close");
}

// ---- Writer -------------------------------------------------------------------------------

TextFileWriter::TextFileWriter() = default;

TextFileWriter::~TextFileWriter() {
  if (fd_ >= 0) {
    try {
      if (failure_ == 0 && used_ > head_) Flush();
    } catch (const PlatformError&) {
    }
    try {
      CheckOurs();  // a file someone else changed keeps its tail
    } catch (const PlatformError&) {
    }
    CutOldTail();
    ::close(fd_);
  }
}

void TextFileWriter::LearnOurs() {
  struct stat st;
  if (guard_ && ::fstat(fd_, &st) == 0) ours_ = FileStateOfStat(st);
}

void TextFileWriter::CheckOurs() {
  if (!guard_) return;
  struct stat st;
  if (!changed_ && ::fstat(fd_, &st) == 0 && FileStateOfStat(st) == ours_) return;
  changed_ = true;
  cutAtEnd_ = false;
  throw PlatformError(PlatformError::Kind::Changed, path_,
                      "'" + path_.string() + "' was changed by someone else");
}

size_t TextFileWriter::CountLineEnds(const char* p, size_t n) const {
  const bool utf16 = IsUtf16(encoding_);
  const std::string_view end = LineEndBytes(encoding_, lineEnds_);
  size_t count = 0;
  const std::string_view all(p, n);
  for (size_t at = all.find(end); at != all.npos; at = all.find(end, at + 1)) {
    if (utf16 && at % 2 != 0) continue;
    ++count;
  }
  return count;
}

void TextFileWriter::WriteCounted(const char* p, size_t n, size_t lines, bool fromBuffer) {
  CheckOurs();
  // A block the kernel would copy slowly (io_place.h) goes through the buffer, empty then,
  // placed to copy fast: copying it there costs less than the slow copy.
  const bool stage = !fromBuffer && n >= kStageMin && !IoFast(p, filePos_);
  size_t done = 0;
  while (done < n) {
    const char* from = p + done;
    size_t want = n - done;
    if (stage) {
      char* to = buf_.get() + IoSkew(buf_.get(), filePos_);
      want = std::min(want, capacity_);
      std::memcpy(to, from, want);
      from = to;
    }
    ssize_t w = ::write(fd_, from, want);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      failure_ = w < 0 ? errno : ENOSPC;
      digestWhole_ = false;
      // The lines before the failure are in the file; the first one that is not comes next.
      reached_ += static_cast<int64_t>(CountLineEnds(p, done));
      LearnOurs();
      ThrowFileError(failure_, path_, "cannot write");
    }
    // Hashed while the bytes are still in the cache, as they went out.
    if (!digestAhead_) digest_.Add(from, static_cast<size_t>(w));
    done += static_cast<size_t>(w);
    filePos_ += static_cast<off_t>(w);
  }
  reached_ += static_cast<int64_t>(lines);
  LearnOurs();
  StartWriteBack();
}

// The disk is asked to take the text as it is written rather than all of it at the sync that
// ends the file, so that the sync waits only for the last bytes written (memory file systems
// have nothing to write back and return at once).
void TextFileWriter::StartWriteBack() {
  constexpr off_t kWriteBackStep = off_t{8} << 20;
  if (filePos_ - flushedTo_ < kWriteBackStep) return;
  ::sync_file_range(fd_, flushedTo_, filePos_ - flushedTo_, SYNC_FILE_RANGE_WRITE);
  flushedTo_ = filePos_;
}

// Old bytes past what was written must never stay: the file ends where the writing did.
bool TextFileWriter::CutOldTail() {
  if (!cutAtEnd_) return true;
  cutAtEnd_ = false;
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  return at >= 0 && ::ftruncate(fd_, at) == 0;
}

void TextFileWriter::OpenRewrite(const std::filesystem::path& path, TextEncoding encoding,
                                 LineEnds lineEnds, const FileState& copied) {
  if (fd_ >= 0) Close();
  // Never created here: a file that is gone is not the one copied.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) ThrowFileError(errno, path, "cannot open");
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    ThrowFileError(err, path, "cannot open");
  }
  if (!S_ISREG(st.st_mode) || !(FileStateOfStat(st) == copied)) {
    ::close(fd);
    throw PlatformError(PlatformError::Kind::Changed, path,
                        "'" + path.string() + "' is no longer the file that was copied");
  }
  Start(fd, st, path, encoding, lineEnds);
  guard_ = true;
  ours_ = FileStateOfStat(st);
}

void TextFileWriter::Open(const std::filesystem::path& path, TextEncoding encoding,
                          LineEnds lineEnds) {
  if (fd_ >= 0) Close();
  // A regular file with content is written over from its start and cut at the end rather
  // than emptied first: the kernel then reuses its pages and blocks instead of freeing them
  // and finding new ones, which costs about as much as writing the data.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) ThrowFileError(errno, path, "cannot create");
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    ThrowFileError(err, path, "cannot create");
  }
  Start(fd, st, path, encoding, lineEnds);
}

void TextFileWriter::Adopt(int fd, const std::filesystem::path& path, TextEncoding encoding,
                           LineEnds lineEnds, std::int64_t sizeHint) {
  if (fd_ >= 0) Close();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    ThrowFileError(err, path, "cannot write");
  }
  // Sized like a rewrite of a file of that size; blocks reserved ahead are cut where the
  // writing ends.
  const bool reserved = st.st_size > 0;
  st.st_size = static_cast<off_t>(sizeHint);
  Start(fd, st, path, encoding, lineEnds);
  cutAtEnd_ = reserved;
}

void TextFileWriter::Start(int fd, const struct stat& st, const std::filesystem::path& path,
                           TextEncoding encoding, LineEnds lineEnds) {
  cutAtEnd_ = S_ISREG(st.st_mode) && st.st_size > 0;
  reached_ = 0;
  bufferedLines_ = 0;
  guard_ = false;
  changed_ = false;
  // A file written over is about as big again: a small one does not pay for mapping (and
  // unmapping) a big buffer. A file of unknown size gets the whole buffer.
  const size_t wanted = cutAtEnd_ ? std::clamp<size_t>(static_cast<size_t>(st.st_size) * 2,
                                                       kMinBufferSize, kBufferSize)
                                  : kBufferSize;
  if (!buf_ || capacity_ < wanted) {
    capacity_ = wanted;
    buf_.reset(new char[capacity_ + kIoAlign]);
  }
  filePos_ = 0;
  flushedTo_ = 0;
  head_ = IoSkew(buf_.get(), filePos_);
  fd_ = fd;
  path_ = path;
  encoding_ = encoding;
  lineEnds_ = lineEnds;
  lineEnd_ = LineEndBytes(encoding, lineEnds);
  lines_.Reset(encoding);
  failure_ = 0;
  digest_.Reset();
  digestWhole_ = true;
  digestAhead_ = false;
  std::string_view bom = BomOf(encoding);
  if (!bom.empty()) std::memcpy(buf_.get() + head_, bom.data(), bom.size());
  used_ = head_ + bom.size();
}

void TextFileWriter::Flush() {
  if (used_ == head_) return;
  const size_t n = used_ - head_;
  const size_t lines = bufferedLines_;
  used_ = head_;
  bufferedLines_ = 0;
  WriteCounted(buf_.get() + head_, n, lines, true);
  // The next bytes buffered go where they are written out at full speed.
  head_ = used_ = IoSkew(buf_.get(), filePos_);
}

char* TextFileWriter::Reserve(size_t n) {
  if (fd_ < 0) throw PlatformError(PlatformError::Kind::Io, path_, "file is not open");
  if (changed_) CheckOurs();
  if (failure_ != 0) ThrowFileError(failure_, path_, "cannot write");
  if (capacity_ + kIoAlign - used_ < n) {
    Flush();
    if (capacity_ + kIoAlign - used_ < n) {
      capacity_ = std::max(n, capacity_ * 2);
      buf_.reset(new char[capacity_ + kIoAlign]);
      head_ = used_ = IoSkew(buf_.get(), filePos_);
    }
  }
  return buf_.get() + used_;
}

void TextFileWriter::AppendLineEnd() {
  // At most four bytes, copied as a fixed four (Reserve left room for them).
  std::memcpy(buf_.get() + used_, lineEnd_.data(), 4);
  used_ += lineEnd_.size();
}

void TextFileWriter::WriteLine(std::u16string_view text) {
  char* out = Reserve(codec::MaxLineBytes(encoding_, text.size()) + 4);
  if (digestAhead_) digestWhole_ = false;  // bytes nobody digested
  const ptrdiff_t n = lines_.Encode(text, out);
  if (n < 0) {
    size_t at = static_cast<size_t>(-n - 1);
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(text[at]));
    throw PlatformError(PlatformError::Kind::Unencodable, path_,
                        "'" + Utf8Of(text[at]) + "' (" + code + ") cannot be written in " +
                            NameOf(encoding_) + " to '" + path_.string() + "'");
  }
  used_ += static_cast<size_t>(n);
  AppendLineEnd();
  ++bufferedLines_;
}

void TextFileWriter::WriteRawLine(std::string_view bytes, std::size_t lead) {
  char* out = Reserve(bytes.size() + 8);
  if (digestAhead_) digestWhole_ = false;  // bytes nobody digested
  used_ += lines_.Copy(bytes, lead, out);
  AppendLineEnd();
  ++bufferedLines_;
}

void TextFileWriter::WriteBlock(std::string_view bytes, size_t lines) {
  Reserve(0);  // checks the state
  Flush();
  WriteCounted(bytes.data(), bytes.size(), lines, false);
}

void TextFileWriter::WriteLineBlock(std::string_view bytes, size_t lines, size_t& written) {
  const int64_t before = reached_;
  try {
    WriteBlock(bytes, lines);
  } catch (...) {
    // Lines of this block only: what came before it has all reached the file.
    written = static_cast<size_t>(std::max<int64_t>(0, reached_ - before));
    written = std::min(written, lines);
    throw;
  }
  written = lines;
}

FileState TextFileWriter::Sync() {
  Reserve(0);
  Flush();
  CheckOurs();
  if (!CutOldTail() || ::fdatasync(fd_) != 0) {
    failure_ = errno;
    ThrowFileError(failure_, path_, "cannot write");
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) ThrowFileError(errno, path_, "cannot write");
  ours_ = FileStateOfStat(st);
  return ours_;
}

std::int64_t TextFileWriter::NextBlockOffset() const {
  return static_cast<std::int64_t>(filePos_) + static_cast<std::int64_t>(used_ - head_);
}

void TextFileWriter::DigestAhead(std::string_view bytes) {
  if (!digestAhead_) {
    // What is buffered (a byte order mark) goes out before the first block.
    digest_.Add(buf_.get() + head_, used_ - head_);
    digestAhead_ = true;
  }
  digest_.Add(bytes.data(), bytes.size());
}

std::optional<std::uint64_t> TextFileWriter::Digest() const {
  if (!digestWhole_) return std::nullopt;
  return digest_.Value();
}

void TextFileWriter::Close() {
  if (fd_ < 0) return;
  int err = failure_;
  bool changed = false;
  try {
    if (err == 0 && used_ > head_) Flush();
  } catch (const PlatformError& e) {
    changed = e.kind() == PlatformError::Kind::Changed;
    err = failure_ != 0 ? failure_ : EIO;
  }
  try {
    CheckOurs();  // a file someone else changed keeps its tail
  } catch (const PlatformError&) {
    changed = true;
  }
  if (!CutOldTail() && err == 0) err = errno;
  used_ = head_;
  if (::close(fd_) != 0 && err == 0) err = errno;
  fd_ = -1;
  failure_ = 0;
  if (changed) {
    throw PlatformError(PlatformError::Kind::Changed, path_,
                        "'" + path_.string() + "' was changed by someone else");
  }
  if (err != 0) ThrowFileError(err, path_, "cannot write");
}

}  // namespace quindarel
