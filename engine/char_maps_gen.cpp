// char_maps_gen OUT: writes the C++ source of the character conversions' tables, worked out
// from ICU and the kana rules, to OUT. The build runs it, so that the program starts with the
// tables in place instead of making them (and asking ICU for every unit) at first use.

#include <cstdio>
#include <vector>

#include "engine/char_maps_icu.h"

namespace {

using namespace quindarel::detail;
using icumaps::Map;

// A UnitMap's pages: each entry's first unit as its difference from the unit itself, equal
// pages stored once.
struct Paged {
  std::vector<std::vector<std::uint32_t>> pages;
  // Page numbers, one for each high byte; PagedMapOut checks that they fit the std::uint8_t that
  // PagedMap keeps them in.
  unsigned index[256];
};

// Prepares what UnitMap::Entry reads back: the 65536 absolute entries are cut into 256 blocks by
// high byte, and each block gets the number of a page with its contents.
Paged Pack(const icumaps::Flat& flat) {
  Paged p;
  for (unsigned hi = 0; hi < 256; ++hi) {
    std::vector<std::uint32_t> page(256);
    for (unsigned lo = 0; lo < 256; ++lo) {
      const unsigned c = hi << 8 | lo;
      const std::uint32_t e = flat[c];
      // Only the low half is made relative, modulo 0x10000; the high half, a second unit or
      // kSpecial, stays as it is. For Upper, U+0061 has e = 0x41, so 0x41 - 0x61 is stored as
      // 0xFFE0, and Entry gets 0x41 back by adding 0x61 and masking off the carry.
      page[lo] = (e & 0xFFFF0000u) | ((e - c) & 0xFFFFu);
    }
    std::size_t k = 0;
    while (k < p.pages.size() && p.pages[k] != page) ++k;
    // When no page matched, k equals the old size, which is the new page's number after the push.
    if (k == p.pages.size()) p.pages.push_back(page);
    p.index[hi] = static_cast<unsigned>(k);
  }
  return p;
}

template <typename T>
void Values(std::FILE* f, const T* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::fputs(i % 16 == 0 ? "\n    " : " ", f);
    std::fprintf(f, "0x%X,", static_cast<unsigned>(v[i]));
  }
}

const char* NameOf(Map m) {
  switch (m) {
    case Map::Upper:
      return "Upper";
    case Map::Lower:
      return "Lower";
    case Map::Title:
      return "Title";
    case Map::Wide:
      return "Wide";
    case Map::Narrow:
      return "Narrow";
    case Map::Katakana:
      return "Katakana";
    case Map::Hiragana:
      return "Hiragana";
  }
  return "";
}

bool PagedMapOut(std::FILE* f, Map m) {
  const Paged p = Pack(icumaps::Build(m));
  if (p.pages.size() > 256) {
    std::fprintf(stderr, "char_maps_gen: the %s map has more than 256 pages\n", NameOf(m));
    return false;
  }
  std::fprintf(f, "const std::uint32_t k%sPages[][256] = {\n", NameOf(m));
  for (const auto& page : p.pages) {
    std::fputs("  {", f);
    Values(f, page.data(), page.size());
    std::fputs("\n  },\n", f);
  }
  // The pages stay private to the generated file, but the map must be visible to char_tables.cpp,
  // so the unnamed namespace is closed before it and opened again for the next map's pages.
  std::fprintf(f, "};\n\n}  // namespace\n\nconst PagedMap k%s = {k%sPages, {", NameOf(m),
               NameOf(m));
  Values(f, p.index, 256);
  std::fputs("\n}};\n\nnamespace {\n\n", f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: char_maps_gen OUT.cpp\n", stderr);
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs(
      "// Written by char_maps_gen from ICU and the kana rules at build time; not edited.\n"
      "#include \"engine/char_tables.h\"\n\n"
      "namespace quindarel::detail::generated {\n\nnamespace {\n\n",
      f);
  for (const Map m : icumaps::kMaps) {
    if (m != Map::Narrow && !PagedMapOut(f, m)) {
      // Closed and deleted so that the build can't take a half-written source for a finished one.
      std::fclose(f);
      std::remove(argv[1]);
      return 1;
    }
  }
  // Closes the unnamed namespace that the last PagedMapOut left open. Narrow is written in
  // absolute form, as FlatUnitMap::Entry adds nothing to what it loads.
  std::fputs("}  // namespace\n\nconst std::uint32_t kNarrow[65536] = {", f);
  const icumaps::Flat narrow = icumaps::Build(Map::Narrow);
  Values(f, narrow.data(), narrow.size());
  std::fputs("\n};\n\nconst ProperClassMap kProperClasses = {{", f);
  const std::vector<std::uint8_t> classes = icumaps::BmpClasses();
  Values(f, classes.data(), classes.size());
  std::fputs("\n}};\n\nconst SupplementaryCase kSupplementaryCases[] = {\n", f);
  const auto cases = icumaps::SupplementaryCases();
  // CaseOf searches by halves, so the rows must keep the ascending code point order they come in.
  for (const auto& c : cases) {
    std::fprintf(f, "    {0x%X, 0x%X, 0x%X, 0x%X},\n", static_cast<unsigned>(c.cp),
                 static_cast<unsigned>(c.upper), static_cast<unsigned>(c.lower),
                 static_cast<unsigned>(c.title));
  }
  std::fprintf(f, "};\nconst std::size_t kSupplementaryCaseCount = %zu;\n\n", cases.size());
  std::fputs("const ClassRun kSupplementaryClassRuns[] = {\n", f);
  const auto runs = icumaps::SupplementaryClassRuns();
  for (const auto& r : runs) {
    std::fprintf(f, "    {0x%X, ProperClass(%d)},\n", static_cast<unsigned>(r.from),
                 static_cast<int>(r.cls));
  }
  std::fprintf(f, "};\nconst std::size_t kSupplementaryClassRunCount = %zu;\n\n", runs.size());
  std::fputs("const WidthRun kWidthRuns[] = {\n", f);
  const auto widths = icumaps::WidthRuns();
  for (const auto& r : widths) {
    std::fprintf(f, "    {0x%X, %d},\n", static_cast<unsigned>(r.from),
                 static_cast<int>(r.columns));
  }
  std::fprintf(f, "};\nconst std::size_t kWidthRunCount = %zu;\n\n", widths.size());
  std::fputs("}  // namespace quindarel::detail::generated\n", f);
  // Buffered output may be written only here, so a full disk can first show up in this result.
  if (std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
