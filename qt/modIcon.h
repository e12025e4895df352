#pragma once

#include <QPixmap>

namespace ortavo::qt {

// The control's icon is 48 x 48 logical pixels.
inline constexpr int kIconSize = 48;

// Our icon, drawn at the given device pixel ratio: a sound wave above an
// arrow on a blue tile, for "this converts audio".
QPixmap OrtavoIcon(qreal devicePixelRatio = 1.0);

}  // namespace ortavo::qt
