#pragma once

#include <QString>

namespace ortavo::qt {

// "ortavo-gui 1.2.0 (git v1.2.0-3-gabc)", then one line per audio library and
// one for Qt: what --version prints and the about box shows.
QString VersionText();

}  // namespace ortavo::qt
