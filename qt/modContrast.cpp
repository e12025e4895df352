#include "modContrast.h"

#include <algorithm>
#include <cmath>

namespace ortavo::qt {

namespace {

// WCAG 2 relative luminance, of sRGB channels made linear.
double Luminance(const QColor& c) {
  const auto linear = [](double s) { return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& wanted, const QColor& background) {
  if (ContrastRatio(wanted, background) >= kReadableContrast) return wanted;
  // White or black reaches at least sqrt(21) = 4.58 on any background, so the
  // search toward the farther of the two always ends readable. Luminance grows
  // with HSL lightness at a fixed hue and saturation, so the least change is
  // found by halving.
  const bool lighten = ContrastRatio(Qt::white, background) >= ContrastRatio(Qt::black, background);
  const QColor hsl = wanted.toHsl();
  // Measured as drawn, in 8-bit channels: QColor's finer ones round on the
  // way to the screen, and can round below the threshold.
  const auto at = [&](double lightness) {
    return QColor(QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), static_cast<float>(lightness)).rgb());
  };
  double unreadable = hsl.lightnessF();
  double readable = lighten ? 1.0 : 0.0;
  for (int step = 0; step < 16; ++step) {
    const double middle = (unreadable + readable) / 2;
    (ContrastRatio(at(middle), background) >= kReadableContrast ? readable : unreadable) = middle;
  }
  return at(readable);
}

}  // namespace ortavo::qt
