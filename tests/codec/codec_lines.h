#pragma once

// Lines for the codec kernel tables: one character of a class at a given offset in a line of
// fill characters, at the lengths and offsets where the kernels' blocks meet.

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace quindarel::codectest {

// The widest kernel block (the Windows-31J one); every offset up to twice it and two more is
// tried in every line long enough.
constexpr size_t kWidestBlock = 64;
constexpr size_t kLeadOffsets = 2 * kWidestBlock + 3;

// fill characters and ASCII (for the part a whole fill character does not fit) up to offset,
// then sample, then the same again up to length. Empty when the sample does not fit.
template <class S>
S BuildLine(const S& fill, const S& sample, size_t offset, size_t length,
            typename S::value_type ascii) {
  if (offset + sample.size() > length) return S();
  S line;
  line.reserve(length);
  auto fillTo = [&](size_t to) {
    while (line.size() + fill.size() <= to) line += fill;
    while (line.size() < to) line += ascii;
  };
  fillTo(offset);
  line += sample;
  fillTo(length);
  return line;
}

// Line lengths: all of the short ones and those next to each block size up to 300, a sample of
// the others, one of the three around each of 512 and 1024 and, for every third sample, one
// around 4096 (salt picks which, so that different samples get different ones).
inline std::vector<size_t> Lengths(size_t salt) {
  std::vector<size_t> out;
  for (size_t n = 1; n <= 300; ++n) {
    size_t toBlock = std::min(n % 32, 32 - n % 32);
    if (n <= 20 || toBlock <= 1 || n % 64 <= 2 || n % 64 >= 62 || (n * 7 + salt) % 23 == 0 ||
        n == 300)
      out.push_back(n);
  }
  for (size_t n : {512, 1024}) out.push_back(n - 1 + salt % 3);
  if (salt % 3 == 0) out.push_back(4095 + salt / 3 % 3);
  return out;
}

// The ASCII fill (first) and one of the others, picked by salt.
template <class S>
std::vector<S> FillsFor(const std::vector<S>& fills, size_t salt) {
  if (fills.size() < 2) return fills;
  return {fills[0], fills[1 + salt % (fills.size() - 1)]};
}

// Offsets for a line: every one of the first kLeadOffsets, every one in the last 70 (where the
// last block and the padded copies work), two either side of every 16-byte group up to 300,
// and beyond that both sides of every edge between 64-byte blocks.
inline std::vector<size_t> Offsets(size_t length) {
  std::set<size_t> s;
  for (size_t o = 0; o < length && o < kLeadOffsets; ++o) s.insert(o);
  for (size_t o = length > 70 ? length - 70 : 0; o < length; ++o) s.insert(o);
  for (size_t b = 16; b < 300 && b < length + 2; b += 16)
    for (size_t o = b - 2; o <= b + 2 && o < length; ++o) s.insert(o);
  for (size_t b = 320; b < length; b += kWidestBlock) s.insert({b - 1, b});
  return {s.begin(), s.end()};
}

}  // namespace quindarel::codectest
