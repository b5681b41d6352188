#pragma once

#include <QFont>

namespace quindarel {

// The font the previews draw in: the size of base, in one family that has Latin letters, kana
// (half-width kana included) and kanji alike, a fixed-pitch one where there is one. Otherwise
// a row holding half-width kana would take those from another family with other metrics.
// base itself when no installed family covers Japanese.
QFont PreviewFont(const QFont& base);

}  // namespace quindarel
