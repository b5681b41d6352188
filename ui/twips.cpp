/*
 * Rounds to the nearest pixel: 100 at 96 dpi gives 7.
 */
#include "ui/twips.h"

#include <cmath>

namespace quindarel {

int Twips::ToPixels(int twips, double dpi) {
  return static_cast<int>(std::lround(twips * dpi / 1440.0));
}

}  // namespace quindarel
