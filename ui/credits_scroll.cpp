/*
 * Lowers the top by 10 units a step and converts it: at 96 dpi, 150 units are 10 pixels.
 */
#include "ui/credits_scroll.h"

#include <cmath>

namespace quindarel {

void CreditsScroll::Step() {
  if (-blockHeight_ > top_) {
    top_ = innerHeight_;
  } else {
    top_ -= kStep;
  }
}

int CreditsScroll::TopPixels(double dpi) const {
  return static_cast<int>(std::lround(static_cast<double>(top_) * dpi / 1440.0));
}

}  // namespace quindarel
