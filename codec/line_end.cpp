#include "codec/line_end.h"

#include <cstring>

#include "codec/plain.h"

namespace quindarel::codec {

LineEnd FindUnitLineEnd(const char* p, std::size_t n, std::size_t from, UnitForm form,
                        LineEnds ends) {
  const std::size_t w = UnitBytes(form);
  const char mark = ends == LineEnds::Lf ? '\n' : '\r';
  // The mark's byte within its unit (the unit's other byte must be 0).
  const std::size_t markAt = form == UnitForm::Utf16BE ? 1 : 0;
  const std::size_t units = n - n % w;  // bytes of whole units
  std::size_t k = from;
  while (k < units) {
    const auto hit =
        static_cast<const char*>(std::memchr(p + k + markAt, mark, units - k - markAt));
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(hit - p);
    const std::size_t unit = at - markAt;
    if (unit % w != 0 || (w == 2 && p[unit + 1 - markAt] != 0)) {
      // The mark's byte as half of another unit.
      k = unit + w - unit % w;
      continue;
    }
    if (ends == LineEnds::Lf) return {unit, w, true};
    if (unit + 2 * w > units) return {unit, w, false};  // an LF may follow
    const bool lf =
        w == 1 ? p[unit + 1] == '\n' : p[unit + 2 + markAt] == '\n' && p[unit + 3 - markAt] == 0;
    return {unit, lf ? 2 * w : w, true};
  }
  return {units, 0, false};
}

namespace plain {

std::optional<std::size_t> CountBlockLines(const char* p, std::size_t n, LineEnds ends) {
  const bool crlf = ends == LineEnds::CrLf;
  const char mark = crlf ? '\r' : '\n';
  std::size_t count = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (p[k] != mark) continue;
    if (crlf && (k + 1 == n || p[k + 1] != '\n')) return std::nullopt;
    ++count;
  }
  return count;
}

}  // namespace plain
}  // namespace quindarel::codec
