/*
 * Paints the control's icon in code: a rounded blue gradient tile, a white sine wave and a yellow
 * arrow, drawn in a 48 by 48 logical grid onto a transparent pixmap scaled by the device pixel
 * ratio.
 */
#include "modIcon.h"

#include <cmath>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace ortavo::qt {

QPixmap OrtavoIcon(qreal devicePixelRatio) {
  // Rounded up so the pixmap covers the grid at fractional ratios: 1.1 gives ceil(52.8) = 53
  // pixels.
  const int side = static_cast<int>(std::ceil(kIconSize * devicePixelRatio));
  QPixmap pixmap(side, side);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);

  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);

  // Coordinates below are in the 48 x 48 logical grid.
  QLinearGradient tile(0, 0, 0, kIconSize);
  tile.setColorAt(0.0, QColor(0x3a, 0x8d, 0xf0));
  tile.setColorAt(1.0, QColor(0x0d, 0x47, 0xa1));
  p.setPen(QPen(QColor(0x0a, 0x36, 0x7a), 1.0));
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(1.5, 1.5, kIconSize - 3, kIconSize - 3), 8, 8);

  // One and a half periods of a sine: the audio.
  QPainterPath wave;
  constexpr double kLeft = 8, kRight = 40, kMid = 19, kAmplitude = 8;
  constexpr double kPi = 3.14159265358979323846;
  wave.moveTo(kLeft, kMid);
  // Half-unit steps from 8 to 40 map x onto 0 to 3π, so at x = 40 the wave is back at kMid.
  for (double x = kLeft; x <= kRight; x += 0.5) {
    wave.lineTo(x, kMid - kAmplitude * std::sin((x - kLeft) / (kRight - kLeft) * 3 * kPi));
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(Qt::white, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(wave);

  // The arrow: from one format to the other.
  p.setPen(QPen(QColor(0xff, 0xc1, 0x07), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(11, 36), QPointF(35, 36));
  const QPointF head[] = {QPointF(29, 30.5), QPointF(36, 36), QPointF(29, 41.5)};
  p.drawPolyline(head, 3);
  return pixmap;
}

}  // namespace ortavo::qt
