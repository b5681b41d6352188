/*
 * Cuts the filter at each bar, takes the parts two at a time as description and patterns, and
 * joins each pair into one entry. For example, "Text|*.txt; *.md|All" gives "Text (*.txt *.md)"
 * and "All (*)".
 */
#include "platform/dialog_filter.h"

namespace quindarel {
namespace {

// Empty parts are kept, so n separators always give n + 1 parts and the pairing by position stays
// in step. The views point into text, which must outlive them.
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t sep) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = text.find(sep, start);
    parts.push_back(text.substr(start, bar == text.npos ? text.npos : bar - start));
    if (bar == text.npos) return parts;
    start = bar + 1;
  }
}

std::u16string Trimmed(std::u16string_view s) {
  size_t b = s.find_first_not_of(u' ');
  if (b == s.npos) return {};
  size_t e = s.find_last_not_of(u' ');
  return std::u16string(s.substr(b, e - b + 1));
}

}  // namespace

std::vector<std::u16string> DialogNameFilters(std::u16string_view filter) {
  std::vector<std::u16string> out;
  if (filter.empty()) return out;
  std::vector<std::u16string_view> parts = Split(filter, u'|');
  for (size_t i = 0; i < parts.size(); i += 2) {
    std::u16string patterns;
    if (i + 1 < parts.size()) {
      for (std::u16string_view p : Split(parts[i + 1], u';')) {
        std::u16string pattern = Trimmed(p);
        if (pattern.empty()) continue;
        if (pattern == u"*.*") pattern.erase(1);  // keep the "*"
        if (!patterns.empty()) patterns += u' ';
        patterns += pattern;
      }
    }
    // Also reached when the pattern part holds nothing but blanks and semicolons.
    if (patterns.empty()) patterns.push_back(u'*');
    std::u16string entry(parts[i]);
    entry += u" (";
    entry += patterns;
    entry += u')';
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace quindarel
