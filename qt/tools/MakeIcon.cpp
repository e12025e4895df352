// ortavo_make_icon FILE.png: writes the control's 48 x 48 icon, which the
// install gives ortavo-gui as its desktop icon.
#include <cstdio>

#include <QGuiApplication>
#include <QPixmap>

#include "modIcon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  return ortavo::qt::OrtavoIcon(1.0).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
