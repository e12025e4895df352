#include "AboutDialog.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include "modTwips.h"

namespace ortavo::qt {

namespace {

// The form's colours are 0x00BBGGRR.
QColor FromBgr(unsigned bgr) {
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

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

  QPalette background = palette();
  background.setColor(QPalette::Window, FromBgr(form.BackColor));
  setPalette(background);
  setAutoFillBackground(true);

  auto* label = Place<QLabel>(*this, form.Label1, "Label1");
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* link = Place<QLabel>(*this, form.lblLink, "lblLink");
  QFont underlined = link->font();
  underlined.setUnderline(true);
  link->setFont(underlined);
  QPalette blue = link->palette();
  blue.setColor(QPalette::WindowText, Qt::blue);
  link->setPalette(blue);
  link->setCursor(Qt::PointingHandCursor);

  auto* ok = Place<QPushButton>(*this, form.cmdOK, "cmdOK");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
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
