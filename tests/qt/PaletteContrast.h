#pragma once

#include <algorithm>
#include <cmath>
#include <map>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRect>

// Checks that text stays readable whatever palette the desktop applies: the
// palettes the tests apply and the WCAG 2 contrast they measure drawn pixels
// with, worked out here independently of the code under test.
namespace ortavo::test {

inline double Luminance(const QColor& c) {
  const auto linear = [](int channel) {
    const double s = channel / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

inline double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A desktop's light palette, and a dark one (Breeze Dark's greys) whose link
// colour is left at Qt's blue, as a hand-made dark palette often leaves it.
inline QPalette LightPalette() {
  QPalette p(QColor(0xef, 0xef, 0xef));
  p.setColor(QPalette::Link, QColor(0x00, 0x00, 0xff));
  return p;
}

inline QPalette DarkPalette() {
  QPalette p(QColor(0x31, 0x36, 0x3b));
  p.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3b));
  p.setColor(QPalette::WindowText, QColor(0xef, 0xf0, 0xf1));
  p.setColor(QPalette::Base, QColor(0x23, 0x26, 0x29));
  p.setColor(QPalette::Text, QColor(0xef, 0xf0, 0xf1));
  p.setColor(QPalette::Link, QColor(0x00, 0x00, 0xff));
  return p;
}

// Sets the application's palette for one scope and puts the old one back.
class AppliedPalette {
 public:
  explicit AppliedPalette(const QPalette& palette) : saved_(QApplication::palette()) {
    QApplication::setPalette(palette);
  }
  ~AppliedPalette() { QApplication::setPalette(saved_); }
  AppliedPalette(const AppliedPalette&) = delete;
  AppliedPalette& operator=(const AppliedPalette&) = delete;

 private:
  QPalette saved_;
};

// The contrast of drawn text in an area of a grabbed image: the background is
// the area's commonest colour, the text its pixel farthest from it, since
// smoothed glyph edges only come between the two.
inline double TextContrast(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  const QColor background(
      std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
  double best = 1.0;
  for (const auto& [rgb, n] : counts) best = std::max(best, Contrast(QColor(rgb), background));
  return best;
}

}  // namespace ortavo::test
