#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace ortavo::qt {

class OrtavoControl;

// The demo form: picks a source and a destination, shows the source's
// properties and tags, sets the output format and converts, following the
// run through the control's events.
class MainForm : public QWidget {
  Q_OBJECT

 public:
  explicit MainForm(QWidget* parent = nullptr);

  // As if the user had chosen the file as the source.
  void PickSource(const QString& path);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* BuildFiles();
  QWidget* BuildOutput();
  QWidget* BuildTags();
  QWidget* BuildRun();

  void BrowseSource();
  void BrowseDestination();
  void LoadSource(const QString& path);
  void TargetChanged();
  void StartConversion();
  void RunEnded(const QString& status);
  void SetRunning(bool running);
  void ShowStatus(const QString& text);

  OrtavoControl* control_;
  QLineEdit* source_;
  QLineEdit* destination_;
  QLabel* sourceInfo_;
  QComboBox* target_;
  QCheckBox* vbr_;
  QComboBox* bitrate_;
  QComboBox* maxBitrate_;
  QSpinBox* vbrQuality_;
  QComboBox* sampleRate_;
  QComboBox* bits_;
  QComboBox* channels_;
  QLineEdit* title_;
  QLineEdit* artist_;
  QLineEdit* album_;
  QLineEdit* year_;
  QLineEdit* track_;
  QLineEdit* genre_;
  QLineEdit* comment_;
  QProgressBar* progress_;
  QPushButton* convert_;
  QPushButton* cancel_;
  QLabel* status_;
  QList<QWidget*> lockedWhileRunning_;
  bool running_ = false;
};

}  // namespace ortavo::qt
