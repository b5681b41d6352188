// guess_driver: the choice between candidate decodings, for bench/measure_detection.py. Reads
// from stdin, per sample, a line "N" and then N candidates, each a line "ID PRIOR UNITS"
// followed by UNITS UTF-16LE code units (the candidate's decoding; ID 0 UTF-8, 1 Windows-31J,
// 2 EUC-JP, 3 ISO-2022-JP, whose priors the detection's are added to PRIOR); writes per
// sample a line:
// the chosen id or -1 (refused), then for each candidate "ID SCORE CHARS COUNT,COUNT,..." (the
// per-class counts), tab-separated.

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "textio/plausibility.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  std::vector<quindarel::Candidate> candidates;
  std::u16string text;
  std::string bytes;
  while (std::getline(std::cin, line)) {
    int n = std::stoi(line);
    candidates.clear();
    for (int i = 0; i < n; ++i) {
      int id = 0;
      double prior = 0;
      std::size_t units = 0;
      if (!(std::cin >> id >> prior >> units) || std::cin.get() != '\n') {
        std::fputs("guess_driver: bad input\n", stderr);
        return 2;
      }
      bytes.resize(units * 2);
      std::cin.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      text.resize(units);
      for (std::size_t u = 0; u < units; ++u)
        text[u] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * u]) |
                                        static_cast<unsigned char>(bytes[2 * u + 1]) << 8);
      quindarel::Candidate c{id, {}, prior};
      // In pieces, as the detection reads a file.
      for (std::size_t at = 0; at < text.size(); at += 1000)
        quindarel::AddPlausibility(std::u16string_view(text).substr(at, 1000), c.plausibility);
      if (id == 0) c.prior += quindarel::Utf8Prior(c.plausibility);
      if (id == 3) c.prior += quindarel::kIso2022JpPrior;
      candidates.push_back(c);
    }
    std::getline(std::cin, line);  // the end of the last candidate's line
    auto chosen = quindarel::ChooseCandidate(candidates);
    std::string out = std::to_string(chosen ? *chosen : -1);
    for (const auto& c : candidates) {
      char head[80];
      std::snprintf(head, sizeof head, "\t%d %.3f %llu ", c.id, c.plausibility.logScore,
                    static_cast<unsigned long long>(c.plausibility.chars));
      out += head;
      for (std::size_t k = 0; k < c.plausibility.counts.size(); ++k) {
        if (k > 0) out += ',';
        out += std::to_string(c.plausibility.counts[k]);
      }
    }
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}
