/*
 * Words byte counts and progress for display. ProgressFigures takes its percentage from
 * ProgressPerMille, and both limit done to 0 through total, so a count that overshoots reads as
 * 100%.
 */
#include "ui/size_text.h"

#include <algorithm>

namespace quindarel {

QString SizeText(qint64 bytes) {
  if (bytes < 1000) return QStringLiteral("%1 バイト").arg(bytes);
  const double b = static_cast<double>(bytes);
  // Rounded as shown: 999 950 bytes reads "1.0 MB", never "1000.0 KB".
  if (bytes < 999'950) return QStringLiteral("%1 KB").arg(b / 1e3, 0, 'f', 1);
  if (bytes < 999'950'000) return QStringLiteral("%1 MB").arg(b / 1e6, 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(b / 1e9, 0, 'f', 2);
}

int ProgressPerMille(qint64 done, qint64 total) {
  if (total <= 0) return 0;
  // Division rounds down: 999 of 1000 bytes gives 999, shown as 99%, so 100% appears only once
  // done reaches total.
  return static_cast<int>(std::clamp<qint64>(done, 0, total) * 1000 / total);
}

QString ProgressFigures(qint64 done, qint64 total) {
  if (total <= 0) return SizeText(std::max<qint64>(done, 0));
  done = std::clamp<qint64>(done, 0, total);
  return QStringLiteral("%1 / %2（%3%）")
      .arg(SizeText(done), SizeText(total))
      .arg(ProgressPerMille(done, total) / 10);
}

}  // namespace quindarel
