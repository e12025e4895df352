#pragma once

#include <QColor>

// Text colours that stay readable on whatever palette the desktop applies.
namespace ortavo::qt {

// WCAG 2's minimum contrast for body text (level AA).
inline constexpr double kReadableContrast = 4.5;

// The WCAG 2 contrast ratio of two colours: 1 for equal luminance, 21 for
// black on white.
double ContrastRatio(const QColor& a, const QColor& b);

// wanted, with its hue kept, lightened or darkened only as far as it takes to
// reach kReadableContrast on background.
QColor ReadableOn(const QColor& wanted, const QColor& background);

}  // namespace ortavo::qt
