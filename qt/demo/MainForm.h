#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace ortavo::qt {

class OrtavoControl;

// The demo form: picks a source and a destination, shows the source's
// properties, tags and front cover, sets the output format and converts, following the
// run through the control's events. A dialog for its keys: Enter converts
// (the default button), Esc stops a run.
class MainForm : public QDialog {
  Q_OBJECT

 public:
  explicit MainForm(QWidget* parent = nullptr);

  // As if the user had chosen the file as the source.
  void PickSource(const QString& path);

  // Esc: stops a run; with none running it leaves the form open.
  void reject() override;

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // How the last run ended, for the status line.
  enum class Outcome { Done, Stopped, Failed };

  QWidget* BuildHeading();
  QWidget* BuildFiles();
  QWidget* BuildOutput();
  QWidget* BuildTags();
  QWidget* BuildCover();
  QWidget* BuildRun();

  void BrowseSource();
  void BrowseDestination();
  void LoadSource(const QString& path);
  void ClearSourceDetails();
  void ShowCover();
  void TargetChanged();
  void VBRChanged();
  void StartConversion();
  bool MayWriteDestination(const QString& destination);
  void ControlError(qint32 lErrNum, const QString& sErrDescription);
  void RunEnded(Outcome outcome);
  void SetRunning(bool running);
  // The one place that words the status line after a run.
  QString StatusText(Outcome outcome) const;
  void ShowStatus(const QString& text, bool failure = false);
  void ColourStatus();
  void ShowAbout();

  OrtavoControl* control_;
  QLineEdit* source_;
  QLineEdit* destination_;
  QLabel* sourceInfo_;
  QComboBox* target_;
  QGroupBox* mp3Box_;
  QGroupBox* wavBox_;
  QGroupBox* tagsBox_;
  QCheckBox* vbr_;
  QLabel* bitrateLabel_;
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
  // The source's front cover, hidden when it has none.
  QLabel* cover_;
  QProgressBar* progress_;
  QPushButton* convert_;
  QPushButton* cancel_;
  QLabel* status_;
  QList<QWidget*> lockedWhileRunning_;
  bool running_ = false;
  // The status line shows an error, in its colour.
  bool failed_ = false;
  bool loading_ = false;
  bool sized_ = false;
  // The Error events of the current load or run, worded with their causes.
  QStringList errors_;
  // The file the current run writes.
  QString writing_;
};

}  // namespace ortavo::qt
