#include "codec/line_end.h"

#include <cstring>

namespace quindarel::codec {

LineEnd FindLineEnd(const char* p, std::size_t n, std::size_t from, UnitForm form) {
  const std::size_t w = UnitBytes(form);
  // The CR's 0x0D byte within its unit, and the other byte's offset (which must be 0).
  const std::size_t crAt = form == UnitForm::Utf16BE ? 1 : 0;
  const std::size_t units = n - n % w;  // bytes of whole units
  std::size_t k = from;
  while (k < units) {
    const auto hit = static_cast<const char*>(std::memchr(p + k + crAt, '\r', units - k - crAt));
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(hit - p);
    const std::size_t unit = at - crAt;
    if (unit % w != 0 || (w == 2 && p[unit + 1 - crAt] != 0)) {
      // A 0x0D byte that is half of another unit.
      k = unit + w - unit % w;
      continue;
    }
    if (unit + 2 * w > units) return {unit, w, false};  // an LF may follow
    const bool lf =
        w == 1 ? p[unit + 1] == '\n' : p[unit + 2 + crAt] == '\n' && p[unit + 3 - crAt] == 0;
    return {unit, lf ? 2 * w : w, true};
  }
  return {units, 0, false};
}

}  // namespace quindarel::codec
