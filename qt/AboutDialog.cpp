#include "AboutDialog.h"

#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "modContrast.h"
#include "modTwips.h"

namespace ortavo::qt {

namespace {

QFont FormFont(const control::frmAbout& form) {
  const QString family = QString::fromStdString(form.FontName);
  QFont font = QFontDatabase::hasFamily(family) ? QFont(family)
                                                : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(form.FontSize);
  return font;
}

template <typename W>
W* Place(QWidget& parent, const control::AboutItem& item, const char* name) {
  auto* widget = new W(QString::fromStdString(item.Caption), &parent);
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(TwipsToPixels(parent, item.Left, item.Top, item.Width, item.Height));
  return widget;
}

}  // namespace

AboutDialog::AboutDialog(const control::frmAbout& form, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setWindowTitle(QString::fromStdString(form.Caption));
  setModal(true);
  setFont(FormFont(form));
  // The form's size is its inside: the controls' places are measured from there.
  setFixedSize(TwipsToPixels(*this, form.Width, form.Height));

  setAutoFillBackground(true);

  auto* label = Place<QLabel>(*this, form.Label1, "Label1");
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* link = Place<QLabel>(*this, form.lblLink, "lblLink");
  QFont underlined = link->font();
  underlined.setUnderline(true);
  link->setFont(underlined);
  link->setCursor(Qt::PointingHandCursor);

  auto* ok = Place<QPushButton>(*this, form.cmdOK, "cmdOK");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  FollowPalette();
}

// The form's white page is the palette's Base, with Text on it, so that a
// dark palette gets a dark box with light text rather than light text on
// white. The link takes the palette's Link, which a dark palette often leaves
// at a blue too dark to read there. Only these roles are set, on a palette that
// sets nothing else, so that the rest still follows the application's.
void AboutDialog::FollowPalette() {
  const QPalette now = palette();
  const QColor page = now.color(QPalette::Base);
  // Setting the palette raises another PaletteChange: this ends the round.
  if (now.color(QPalette::Window) != page || now.color(QPalette::WindowText) != now.color(QPalette::Text)) {
    QPalette own;
    own.setColor(QPalette::Window, page);
    own.setColor(QPalette::WindowText, now.color(QPalette::Text));
    setPalette(own);
  }
  if (auto* link = findChild<QLabel*>("lblLink")) {
    QPalette own;
    own.setColor(QPalette::WindowText, ReadableOn(now.color(QPalette::Link), page));
    link->setPalette(own);
  }
}

void AboutDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) FollowPalette();
}

void AboutDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred on the screen, not on the form that opened it.
  if (const QScreen* s = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(s->availableGeometry().center());
    move(frame.topLeft());
  }
}

}  // namespace ortavo::qt
