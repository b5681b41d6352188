#pragma once

#include <QRect>
#include <QSize>

namespace quindarel {

// The window is designed in 1/1440 inch; this turns those units into pixels at a screen's
// logical resolution (15 units are one pixel at 96 dpi), so it keeps its proportions on
// high-density screens.
class Twips {
 public:
  Twips(double dpiX, double dpiY) : dpiX_(dpiX), dpiY_(dpiY) {}

  static int ToPixels(int twips, double dpi);

  int X(int twips) const { return ToPixels(twips, dpiX_); }
  int Y(int twips) const { return ToPixels(twips, dpiY_); }
  QSize Size(int width, int height) const { return {X(width), Y(height)}; }
  QRect Rect(int left, int top, int width, int height) const {
    return {X(left), Y(top), X(width), Y(height)};
  }

 private:
  double dpiX_;
  double dpiY_;
};

}  // namespace quindarel
