// ortavo-gui: a form hosting the Ortavo control.
//   ortavo-gui [SOURCE]                 the interactive form, SOURCE already picked
//   ortavo-gui --version                prints the version and the libraries' versions
//   ortavo-gui --screenshot FILE.png    renders the form to FILE.png and exits
//   ortavo-gui --about-screenshot FILE.png
//                                       renders the about box to FILE.png and exits
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QCommandLineParser>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionTitleBar>

#include "AboutDialog.h"
#include "MainForm.h"
#include "modIcon.h"
#include "modVersionText.h"

namespace {

using ortavo::qt::AboutDialog;
using ortavo::qt::MainForm;

bool HasOption(int argc, char** argv, const char* option) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], option) == 0) return true;
  }
  return false;
}

bool WantsScreenshot(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--screenshot", 12) == 0 || std::strncmp(argv[i], "--about-screenshot", 18) == 0) {
      return true;
    }
  }
  return false;
}

bool Save(const QImage& image, const QString& file) {
  if (image.save(file)) return true;
  std::fprintf(stderr, "ortavo-gui: cannot write %s\n", qPrintable(file));
  return false;
}

QImage Grab(QWidget& widget) {
  widget.show();
  QApplication::processEvents();
  return widget.grab().toImage();
}

// A window's frame belongs to the window manager and is missing from a grab:
// the style draws the caption above the client area so that the picture shows
// the box as a user sees it.
QImage WithCaption(QWidget& window, const QImage& client) {
  QStyleOptionTitleBar bar;
  bar.initFrom(&window);
  bar.text = window.windowTitle();
  bar.icon = window.windowIcon();
  bar.titleBarFlags = window.windowFlags();
  bar.titleBarState = Qt::WindowActive;
  bar.state |= QStyle::State_Active;
  bar.subControls = QStyle::SC_TitleBarLabel;
  const int height = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, &bar, &window);
  const qreal dpr = client.devicePixelRatio();
  const QSize logical = client.deviceIndependentSize().toSize();
  bar.rect = QRect(0, 0, logical.width(), height);

  QImage framed(QSize(logical.width(), logical.height() + height) * dpr, QImage::Format_ARGB32);
  framed.setDevicePixelRatio(dpr);
  framed.fill(window.palette().color(QPalette::Window));
  QPainter painter(&framed);
  window.style()->drawComplexControl(QStyle::CC_TitleBar, &bar, &painter, &window);
  painter.drawImage(QPoint(0, height), client);
  return framed;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt starts, so that it works without a display.
  if (HasOption(argc, argv, "--version") || HasOption(argc, argv, "-v")) {
    std::printf("%s\n", qPrintable(ortavo::qt::VersionText()));
    return 0;
  }
  // Screenshots need no display: without a platform chosen, render offscreen.
  if (WantsScreenshot(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("ortavo-gui");
  QApplication::setWindowIcon(QIcon(ortavo::qt::OrtavoIcon(2.0)));

  QCommandLineParser parser;
  parser.setApplicationDescription("Converts WAV files to MP3, and MP3 to WAV files.");
  parser.addHelpOption();
  const QCommandLineOption version({"v", "version"}, "Show the version and the libraries' versions.");
  parser.addOption(version);
  const QCommandLineOption screenshot("screenshot", "Render the form to FILE and exit.", "FILE");
  const QCommandLineOption aboutScreenshot("about-screenshot", "Render the about box to FILE and exit.",
                                           "FILE");
  parser.addOption(screenshot);
  parser.addOption(aboutScreenshot);
  parser.addPositionalArgument("source", "A WAV or MP3 file to start with.", "[SOURCE]");
  parser.process(app);

  if (parser.isSet(aboutScreenshot)) {
    AboutDialog about{ortavo::control::frmAbout{}};
    return Save(WithCaption(about, Grab(about)), parser.value(aboutScreenshot)) ? 0 : 1;
  }

  MainForm form;
  if (!parser.positionalArguments().isEmpty()) form.PickSource(parser.positionalArguments().first());
  if (parser.isSet(screenshot)) {
    return Save(Grab(form), parser.value(screenshot)) ? 0 : 1;
  }
  form.show();
  return QApplication::exec();
}
