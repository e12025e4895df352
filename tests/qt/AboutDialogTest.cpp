/*
 * Tests AboutDialog, built from a control::frmAbout. The checks cover its fixed size, and its
 * children's places given in twips and converted at the widget's logical DPI, with their texts,
 * fonts and colours. Only the OK button closes the dialog, and it opens centred on the screen. Its
 * two labels stay readable while the application palette switches between light and dark with the
 * dialog shown.
 */
#include "AboutDialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "PaletteContrast.h"

namespace ortavo::qt {
namespace {

// Twips to pixels at the dialog's DPI, worked out here independently.
QRect Twips(const QWidget& w, int left, int top, int width, int height) {
  // There are 1440 twips to an inch. At 96 DPI the factor is 1/15, so the 4680 by 1440 twip form
  // becomes 312 by 96 pixels.
  const double x = w.logicalDpiX() / 1440.0;
  const double y = w.logicalDpiY() / 1440.0;
  return QRect(qRound(left * x), qRound(top * y), qRound(width * x), qRound(height * y));
}

TEST(AboutDialog, FormIsLaidOutInTwipsWithItsTextsAndLook) {
  AboutDialog dialog{control::frmAbout{}};

  EXPECT_EQ(dialog.windowTitle(), "Ortavo");
  EXPECT_TRUE(dialog.isModal());
  EXPECT_EQ(dialog.size(), Twips(dialog, 0, 0, 4680, 1440).size());
  // Equal minimum and maximum sizes mean the user cannot resize the form.
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  const Qt::WindowFlags flags = dialog.windowFlags();
  // No minimize, maximize or close button, and no system menu, on the title bar.
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                        Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint));
  EXPECT_TRUE(dialog.autoFillBackground());
  EXPECT_EQ(dialog.palette().color(QPalette::Window), QColor(Qt::white));
  // Tahoma is expected where it is installed; elsewhere it is the system's general font.
  const QString family = QFontDatabase::hasFamily("Tahoma")
                             ? QString("Tahoma")
                             : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
  EXPECT_EQ(dialog.font().family(), family);
  EXPECT_DOUBLE_EQ(dialog.font().pointSizeF(), 8.25);

  auto* label = dialog.findChild<QLabel*>("Label1");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Ortavo - Convert WAV files to MP3, and MP3 to WAV files.");
  EXPECT_EQ(label->geometry(), Twips(dialog, 240, 240, 4275, 555));

  auto* link = dialog.findChild<QLabel*>("lblLink");
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(link->text().isEmpty());
  EXPECT_EQ(link->geometry(), Twips(dialog, 240, 960, 2895, 255));
  EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
  EXPECT_TRUE(link->font().underline());
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);

  auto* ok = dialog.findChild<QPushButton*>("cmdOK");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(ok->geometry(), Twips(dialog, 3240, 840, 1215, 375));
}

TEST(AboutDialog, OKClosesItAndTheLinkDoesNot) {
  AboutDialog dialog{control::frmAbout{}};
  dialog.show();
  // Clicking the link must leave the dialog open; what the link itself opens is not checked here.
  QTest::mouseClick(dialog.findChild<QLabel*>("lblLink"), Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible());
  QTest::mouseClick(dialog.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
  EXPECT_FALSE(dialog.isVisible());
  // OK accepts the dialog rather than just hiding it.
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(AboutDialog, IsCentredOnTheScreen) {
  AboutDialog dialog{control::frmAbout{}};
  dialog.show();
  // The shown window's pending events are handled first, so frameGeometry reflects where it was
  // placed.
  QApplication::processEvents();
  const QPoint screenCentre = dialog.screen()->availableGeometry().center();
  // A two-pixel allowance absorbs rounding when the screen or frame has odd dimensions.
  EXPECT_LE((dialog.frameGeometry().center() - screenCentre).manhattanLength(), 2);
}

TEST(AboutDialog, TextAndLinkKeepTheirContrastInALightAndADarkPalette) {
  // Opened under one palette and switched while open, as a desktop does.
  test::AppliedPalette applied(test::LightPalette());
  AboutDialog dialog{control::frmAbout{}};
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // Going back to light after dark checks that the switch works both ways, not only once.
  for (const auto& [name, palette] : {std::pair{"light", test::LightPalette()}, std::pair{"dark", test::DarkPalette()},
                                      std::pair{"light again", test::LightPalette()}}) {
    SCOPED_TRACE(name);
    QApplication::setPalette(palette);
    QApplication::processEvents();
    // The grab renders the dialog as it looks under the palette just applied.
    const QImage shot = dialog.grab().toImage();
    // The form's white page is the palette's page colour, dark in a dark palette.
    EXPECT_EQ(QColor(shot.pixel(1, 1)).name().toStdString(), palette.color(QPalette::Base).name().toStdString());
    for (const char* label : {"Label1", "lblLink"}) {
      // Each label's contrast is measured within its own rectangle of the grabbed image.
      const double contrast = test::TextContrast(shot, dialog.findChild<QLabel*>(label)->geometry());
      EXPECT_GE(contrast, 4.5) << label;
    }
  }
}

}  // namespace
}  // namespace ortavo::qt
