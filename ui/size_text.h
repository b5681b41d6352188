#pragma once

#include <QString>

namespace quindarel {

// "1.5 MB": a size as the progress dialog shows it, in units of 1000 (KB, MB, GB), the way
// disks and file managers count them.
QString SizeText(qint64 bytes);

// What a progress dialog adds below its text: "54.0 MB / 285.4 MB（19%）", or only the
// bytes done while the total is unknown (0). The per mille is the bar's, from the same
// figures, so the bar and the text never disagree.
QString ProgressFigures(qint64 done, qint64 total);
int ProgressPerMille(qint64 done, qint64 total);

}  // namespace quindarel
