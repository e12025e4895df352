#pragma once

#include <cmath>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

// The control and its about box are laid out in twips (1/1440 inch), as the
// form designer that drew them measured; these turn twips into pixels at a
// widget's logical DPI, so that both keep their physical size on any screen.
namespace ortavo::qt {

inline constexpr int kTwipsPerInch = 1440;

inline int TwipsToPixels(int twips, int logicalDpi) {
  return static_cast<int>(std::nearbyint(static_cast<double>(twips) * logicalDpi / kTwipsPerInch));
}

inline QSize TwipsToPixels(const QWidget& widget, int widthTwips, int heightTwips) {
  return {TwipsToPixels(widthTwips, widget.logicalDpiX()),
          TwipsToPixels(heightTwips, widget.logicalDpiY())};
}

inline QRect TwipsToPixels(const QWidget& widget, int left, int top, int width, int height) {
  return {QPoint(TwipsToPixels(left, widget.logicalDpiX()), TwipsToPixels(top, widget.logicalDpiY())),
          TwipsToPixels(widget, width, height)};
}

}  // namespace ortavo::qt
