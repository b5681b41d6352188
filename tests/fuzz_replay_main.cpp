// Feeds every file of the given folders (or the given files) to the fuzz target it is linked
// with, built with the normal compiler: the inputs that once failed stay tested without
// libFuzzer. The target counts its mismatches in gFuzzMismatches and, with gFuzzKeepGoing,
// reports each one instead of stopping; a read or write past a guard page names its input.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/codec/codec_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern bool gFuzzKeepGoing;
extern int gFuzzMismatches;

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  gFuzzKeepGoing = true;
  quindarel::codectest::InstallGuardFaultReport();
  std::vector<fs::path> files;
  for (int k = 1; k < argc; ++k) {
    fs::path p = argv[k];
    if (fs::is_directory(p)) {
      for (const auto& entry : fs::directory_iterator(p))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "%s: no inputs\n", argv[0]);
    return 2;
  }
  int failed = 0;
  for (const fs::path& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "%s: cannot read\n", f.c_str());
      ++failed;
      continue;
    }
    const int before = gFuzzMismatches;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const bool ok = gFuzzMismatches == before;
    std::printf("%s: %s\n", f.filename().c_str(), ok ? "ok" : "MISMATCH");
    failed += !ok;
  }
  std::printf("%zu inputs, %d with mismatches\n", files.size(), failed);
  return failed == 0 ? 0 : 1;
}
