#pragma once

#include <QDialog>

#include "ortavo/control/frmAbout.h"

namespace ortavo::qt {

// The about box: frmAbout drawn with Qt at its size and places in twips. Its
// children carry the form's names (Label1, lblLink, cmdOK) as object names.
class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(const control::frmAbout& form, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FollowPalette();
};

}  // namespace ortavo::qt
