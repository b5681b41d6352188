#pragma once

// The vector kernels (x86-64 with AVX2, chosen at run time). Each works on whole blocks of
// its input only and says how far it got, always at a character boundary; the public codecs
// (codec.h) finish the rest with the plain references.

#include <cstddef>

namespace quindarel::codec::avx2 {

// True when this build has the kernels and the processor can run them.
bool Available();

struct Progress {
  std::size_t in;   // bytes (or units) consumed, up to a character boundary
  std::size_t out;  // units (or bytes) written for them
};

// Checks whole 32-byte blocks of UTF-8; ok false when they hold an error (the caller then
// finds where). Returns where the next character starts at or before the end of the blocks.
std::size_t ValidateUtf8(const char* s, std::size_t n, bool& ok);

// Decodes valid UTF-8 (other bytes give unspecified units, never more than n) in 32-byte
// blocks. s may be read up to `readable` bytes (>= n). With readable >= n + 64 the whole of
// n is decoded and up to 16 units may be written past the result; otherwise only whole
// blocks, never writing past n units.
Progress DecodeValidUtf8(const char* s, std::size_t n, std::size_t readable, char16_t* out);

// Windows-31J in 64-byte blocks: decodes (out not null) or only checks. With readable >= n +
// 64 the whole of n, writing up to 16 units past the result; otherwise whole blocks only,
// never writing past n units. bad: a byte that does not decode; cut: the bytes end with a
// lead byte (whole-input mode only).
struct Cp932Progress {
  std::size_t in;
  std::size_t out;
  bool bad;
  bool cut;
};
Cp932Progress DecodeCp932(const char* s, std::size_t n, std::size_t readable, char16_t* out);
// Only checks Windows-31J, faster than DecodeCp932 does: whole 64-byte blocks (each with the
// byte after it), the pairs of most leads tested by byte sets in the vector, those of a few
// rare leads looked up in a bit table. Returns where the next character
// starts at or before the end of the blocks; ok false when they hold a byte that does not
// decode (the caller then finds where).
std::size_t ValidateCp932(const char* s, std::size_t n, bool& ok);

// EUC-JP in 32-byte blocks of ASCII and JIS X 0208 pairs, each starting at a character:
// decodes (out not null) or only checks. With readable >= n + 64 the last, partial block too,
// writing up to 16 units past the result; otherwise whole blocks only, each with the byte
// after it (a last lead's trail), never writing past n units. Stops before the first block
// that holds anything else (SS2, SS3, bytes of no character, a pair cut by ASCII or by the
// end, an unassigned pair), which the plain code then takes; returns the bytes done, at a
// character boundary, and the units written for them.
struct EucJpProgress {
  std::size_t in;
  std::size_t out;
};
EucJpProgress DecodeEucJp(const char* s, std::size_t n, std::size_t readable, char16_t* out);
// The same for encoding, eight units at a time (sixteen at once when ASCII): ASCII and units
// with a JIS X 0208 code of the table. Stops before eight units that hold anything else; never
// writes past 2 bytes a unit of n. Returns the units used; out moves.
std::size_t EncodeEucJp(const char16_t* s, std::size_t n, char*& out);

// Encodes UTF-16 to UTF-8 while at least 16 units are left, stopping before eight units that
// hold a surrogate; never writes past 3 bytes a unit of n. Returns the units used; out moves.
std::size_t EncodeUtf8(const char16_t* s, std::size_t n, char*& out);
// The same to Windows-31J (2 bytes a unit at most); bad is set for a unit it cannot hold.
std::size_t EncodeCp932(const char16_t* s, std::size_t n, char*& out, bool& bad);

// The line ends of bytes in 32-byte blocks, each with the byte after it: count of the marks
// (CR when crlf, else LF); lone when a CR among them stands without its LF. Returns the bytes
// the blocks cover.
std::size_t CountLineMarks(const char* s, std::size_t n, bool crlf, std::size_t& count, bool& lone);

// Bytes from s (a unit boundary) in 32-byte blocks that hold no UTF-16 surrogate.
std::size_t SkipNonSurrogates(const char* s, std::size_t n, bool bigEndian);

}  // namespace quindarel::codec::avx2
