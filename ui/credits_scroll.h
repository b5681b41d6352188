#pragma once

namespace quindarel {

// Where the credits block stands, as the top of the block in 1/1440 inch inside the panel.
// Kept in single precision and in those units, not in pixels, so the block moves the same
// distance per tick at every screen resolution.
class CreditsScroll {
 public:
  static constexpr float kStep = 10.0f;

  // The block starts just below the visible part of the panel.
  CreditsScroll(float innerHeight, float blockHeight)
      : top_(innerHeight), innerHeight_(innerHeight), blockHeight_(blockHeight) {}

  // One tick: up by one step, or back below the bottom edge once the whole block, its full
  // height, has passed above the top edge. The test is strict, so a block whose top equals
  // minus its height still moves once more.
  void Step();

  float Top() const { return top_; }
  // The top at the nearest pixel of a screen with the given dots per inch.
  int TopPixels(double dpi) const;

 private:
  float top_;
  float innerHeight_;
  float blockHeight_;
};

}  // namespace quindarel
