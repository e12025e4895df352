#include "MainForm.h"

#include <algorithm>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "OrtavoControl.h"
#include "modIcon.h"
#include "platform/OrtavoError.h"

namespace ortavo::qt {

namespace {

constexpr int kTargetWAV = 0;
constexpr int kTargetMP3 = 1;

QComboBox* NumberChoice(const QList<int>& values, int current, const QString& unit) {
  auto* box = new QComboBox;
  for (int value : values) box->addItem(unit.isEmpty() ? QString::number(value)
                                                       : QString("%1 %2").arg(value).arg(unit),
                                        value);
  box->setCurrentIndex(box->findData(current));
  return box;
}

int Chosen(const QComboBox* box) { return box->currentData().toInt(); }

QString DurationText(qint32 ms) {
  const qint32 seconds = ms / 1000;
  return QString("%1:%2.%3")
      .arg(seconds / 60)
      .arg(seconds % 60, 2, 10, QChar('0'))
      .arg(ms % 1000 / 100);
}

QString WithSuffix(const QString& path, const QString& suffix) {
  const QFileInfo info(path);
  return info.dir().filePath(info.completeBaseName() + "." + suffix);
}

}  // namespace

MainForm::MainForm(QWidget* parent) : QWidget(parent), control_(new OrtavoControl) {
  setWindowTitle("Ortavo");
  setWindowIcon(QIcon(OrtavoIcon(2.0)));
  setMinimumWidth(640);

  auto* heading = new QLabel("<b>Ortavo</b><br>Convert WAV files to MP3, and MP3 to WAV files.");
  auto* about = new QPushButton("About...");
  connect(about, &QPushButton::clicked, control_, &OrtavoControl::ShowAboutBox);
  auto* top = new QHBoxLayout;
  top->addWidget(control_, 0, Qt::AlignTop);
  top->addWidget(heading, 1);
  top->addWidget(about, 0, Qt::AlignTop);

  auto* middle = new QHBoxLayout;
  middle->addWidget(BuildOutput(), 0);
  middle->addWidget(BuildTags(), 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(BuildFiles());
  layout->addLayout(middle);
  layout->addWidget(BuildRun());

  // The percentage follows the source's play position, which an MP3 source
  // puts two seconds behind: near the start it is negative.
  connect(control_, &OrtavoControl::Progress, this, [this](qint32 lPercent) {
    const int shown = qBound(0, static_cast<int>(lPercent), 100);
    progress_->setValue(shown);
    ShowStatus(QString("Converting... %1%").arg(shown));
  });
  connect(control_, &OrtavoControl::Done, this, [this] { RunEnded("Done."); });
  connect(control_, &OrtavoControl::Stoped, this, [this] { RunEnded("Stopped."); });
  connect(control_, &OrtavoControl::Error, this, [this](qint32 lErrNum, const QString& text) {
    const QString message = QString("Error %1: %2").arg(lErrNum).arg(text);
    if (running_) {
      RunEnded(message);
    } else {
      ShowStatus(message);
    }
  });

  control_->Init();
  TargetChanged();
  SetRunning(false);
  ShowStatus("Ready.");
}

QWidget* MainForm::BuildFiles() {
  auto* box = new QGroupBox("Files");
  auto* grid = new QGridLayout(box);
  source_ = new QLineEdit;
  source_->setPlaceholderText("WAV or MP3 file to convert");
  destination_ = new QLineEdit;
  destination_->setPlaceholderText("File to write");
  auto* browseSource = new QPushButton("Browse...");
  auto* browseDestination = new QPushButton("Browse...");
  sourceInfo_ = new QLabel("No source chosen.");
  sourceInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  grid->addWidget(new QLabel("Source:"), 0, 0);
  grid->addWidget(source_, 0, 1);
  grid->addWidget(browseSource, 0, 2);
  grid->addWidget(sourceInfo_, 1, 1, 1, 2);
  grid->addWidget(new QLabel("Destination:"), 2, 0);
  grid->addWidget(destination_, 2, 1);
  grid->addWidget(browseDestination, 2, 2);

  connect(browseSource, &QPushButton::clicked, this, &MainForm::BrowseSource);
  connect(browseDestination, &QPushButton::clicked, this, &MainForm::BrowseDestination);
  connect(source_, &QLineEdit::editingFinished, this, [this] {
    if (!source_->text().isEmpty()) LoadSource(source_->text());
  });
  lockedWhileRunning_ << source_ << destination_ << browseSource << browseDestination;
  return box;
}

QWidget* MainForm::BuildOutput() {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* targetBox = new QGroupBox("Target");
  auto* targetForm = new QFormLayout(targetBox);
  target_ = new QComboBox;
  target_->addItem("WAV", static_cast<int>(OrtavoControl::CONVERT_TO_WAV));
  target_->addItem("MP3", static_cast<int>(OrtavoControl::CONVERT_TO_MP3));
  target_->setCurrentIndex(kTargetMP3);
  targetForm->addRow("Convert to:", target_);
  connect(target_, &QComboBox::currentIndexChanged, this, &MainForm::TargetChanged);

  const QList<int> rates = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  auto* mp3Box = new QGroupBox("MP3 settings");
  auto* mp3Form = new QFormLayout(mp3Box);
  vbr_ = new QCheckBox("Variable bit rate");
  bitrate_ = NumberChoice(rates, 128, "kbit/s");
  maxBitrate_ = NumberChoice(rates, 192, "kbit/s");
  vbrQuality_ = new QSpinBox;
  vbrQuality_->setRange(0, 9);
  vbrQuality_->setValue(3);
  vbrQuality_->setToolTip("0 is the best quality, 9 the smallest file");
  mp3Form->addRow(vbr_);
  mp3Form->addRow("Bit rate:", bitrate_);
  mp3Form->addRow("Max bit rate:", maxBitrate_);
  mp3Form->addRow("VBR quality:", vbrQuality_);
  auto vbrChanged = [this] {
    maxBitrate_->setEnabled(vbr_->isChecked());
    vbrQuality_->setEnabled(vbr_->isChecked());
  };
  connect(vbr_, &QCheckBox::toggled, this, vbrChanged);
  vbrChanged();

  auto* wavBox = new QGroupBox("WAV settings");
  auto* wavForm = new QFormLayout(wavBox);
  sampleRate_ = NumberChoice({8000, 11025, 16000, 22050, 32000, 44100, 48000}, 44100, "Hz");
  bits_ = NumberChoice({8, 16}, 16, "bit");
  channels_ = new QComboBox;
  channels_->addItem("1 (mono)", 1);
  channels_->addItem("2 (stereo)", 2);
  channels_->setCurrentIndex(1);
  wavForm->addRow("Sample rate:", sampleRate_);
  wavForm->addRow("Bits per sample:", bits_);
  wavForm->addRow("Channels:", channels_);

  layout->addWidget(targetBox);
  layout->addWidget(mp3Box);
  layout->addWidget(wavBox);
  layout->addStretch(1);
  lockedWhileRunning_ << targetBox << mp3Box << wavBox;
  return column;
}

QWidget* MainForm::BuildTags() {
  auto* box = new QGroupBox("Tags");
  auto* form = new QFormLayout(box);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  title_ = new QLineEdit;
  artist_ = new QLineEdit;
  album_ = new QLineEdit;
  year_ = new QLineEdit;
  track_ = new QLineEdit;
  genre_ = new QLineEdit;
  comment_ = new QLineEdit;
  form->addRow("Title:", title_);
  form->addRow("Artist:", artist_);
  form->addRow("Album:", album_);
  form->addRow("Year:", year_);
  form->addRow("Track:", track_);
  form->addRow("Genre:", genre_);
  form->addRow("Comment:", comment_);
  auto* note = new QLabel("Read from an MP3 source; written into MP3 output.");
  note->setWordWrap(true);
  note->setEnabled(false);
  form->addRow(note);
  lockedWhileRunning_ << box;
  return box;
}

QWidget* MainForm::BuildRun() {
  auto* panel = new QWidget;
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);
  progress_ = new QProgressBar;
  progress_->setRange(0, 100);
  progress_->setValue(0);
  convert_ = new QPushButton("Convert");
  convert_->setDefault(true);
  cancel_ = new QPushButton("Cancel");
  status_ = new QLabel;
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setFrameShadow(QFrame::Sunken);

  grid->addWidget(progress_, 0, 0);
  grid->addWidget(convert_, 0, 1);
  grid->addWidget(cancel_, 0, 2);
  grid->addWidget(status_, 1, 0, 1, 3);
  grid->setColumnStretch(0, 1);

  connect(convert_, &QPushButton::clicked, this, &MainForm::StartConversion);
  connect(cancel_, &QPushButton::clicked, control_, &OrtavoControl::Cancel);
  return panel;
}

void MainForm::BrowseSource() {
  const QString path = QFileDialog::getOpenFileName(this, "Source file", source_->text(),
                                                    "Audio files (*.wav *.mp3);;All files (*)");
  if (path.isEmpty()) return;
  PickSource(path);
}

void MainForm::PickSource(const QString& path) {
  source_->setText(path);
  LoadSource(path);
}

void MainForm::BrowseDestination() {
  const bool mp3 = target_->currentIndex() == kTargetMP3;
  const QString path = QFileDialog::getSaveFileName(
      this, "Destination file", destination_->text(),
      mp3 ? "MP3 files (*.mp3);;All files (*)" : "WAV files (*.wav);;All files (*)");
  if (!path.isEmpty()) destination_->setText(path);
}

// GetAudioInfo opens the file and copies its tags; the form reads what it
// needs and closes the file again, so nothing stays open between runs.
void MainForm::LoadSource(const QString& path) {
  try {
    control_->GetAudioInfo(path);
    sourceInfo_->setText(QString("%1 Hz, %2 bit, %3 channel(s), %4 kbit/s, %5")
                             .arg(control_->Info_Samplerate())
                             .arg(control_->Info_BitsPerSample())
                             .arg(control_->Info_Channels())
                             .arg(control_->Info_Bitrate() / 1000)
                             .arg(DurationText(control_->Info_Duration())));
    control_->CloseFile();
  } catch (const platform::OrtavoError& e) {
    sourceInfo_->setText(QString("Cannot read this file (%1).").arg(QString::fromStdString(e.Description())));
    return;
  }
  title_->setText(control_->Tag_Title());
  artist_->setText(control_->Tag_Artist());
  album_->setText(control_->Tag_Album());
  year_->setText(control_->Tag_SongYear());
  track_->setText(control_->Tag_TrackNumber());
  genre_->setText(control_->Tag_Genre());
  comment_->setText(control_->Tag_Comment());

  // From an MP3 source the natural target is WAV, and the other way round.
  const bool isMP3 = path.endsWith(".mp3", Qt::CaseInsensitive);
  target_->setCurrentIndex(isMP3 ? kTargetWAV : kTargetMP3);
  destination_->setText(WithSuffix(path, isMP3 ? "wav" : "mp3"));
}

void MainForm::TargetChanged() {
  const QString dest = destination_->text();
  const QString suffix = target_->currentIndex() == kTargetMP3 ? "mp3" : "wav";
  const QString other = suffix == "mp3" ? "wav" : "mp3";
  if (QFileInfo(dest).suffix().compare(other, Qt::CaseInsensitive) == 0) {
    destination_->setText(WithSuffix(dest, suffix));
  }
}

void MainForm::StartConversion() {
  if (source_->text().isEmpty() || destination_->text().isEmpty()) {
    ShowStatus("Choose a source and a destination first.");
    return;
  }
  OrtavoControl& c = *control_;
  c.SourceFile(source_->text());
  c.Destination(destination_->text());
  c.ConvertTo(static_cast<OrtavoControl::eConvertTo>(target_->currentData().toInt()));
  // The tags in the form are what gets written, edited or not.
  c.CopySourceTags(false);
  c.Tag_Title(title_->text());
  c.Tag_Artist(artist_->text());
  c.Tag_Album(album_->text());
  c.Tag_SongYear(year_->text());
  c.Tag_TrackNumber(track_->text());
  c.Tag_Genre(genre_->text());
  c.Tag_Comment(comment_->text());
  c.MP3_VBR(vbr_->isChecked());
  c.MP3_Bitrate(Chosen(bitrate_));
  c.MP3_MaxVBR(Chosen(maxBitrate_));
  c.MP3_VBRQuality(vbrQuality_->value());
  c.WAV_SampleRate(Chosen(sampleRate_));
  c.WAV_BitsPerSample(static_cast<qint16>(Chosen(bits_)));
  c.WAV_Cahnnels(static_cast<qint16>(Chosen(channels_)));

  progress_->setValue(0);
  SetRunning(true);
  ShowStatus("Starting...");
  c.Convert();
}

void MainForm::RunEnded(const QString& status) {
  if (status == "Done.") progress_->setValue(100);
  SetRunning(false);
  // Damage passed over is worth a word beside the outcome, as a player would say.
  const qint32 skipped = status == "Done." || status == "Stopped." ? control_->Info_SkippedBytes() : 0;
  if (skipped > 0) {
    const qint32 at = std::max<qint32>(control_->Info_FirstSkipPosition(), 0) / 100;
    ShowStatus(QString("%1 %2 damaged bytes skipped (first at %3:%4.%5).")
                   .arg(status)
                   .arg(QLocale(QLocale::English).toString(skipped))
                   .arg(at / 600)
                   .arg(at / 10 % 60, 2, 10, QChar('0'))
                   .arg(at % 10));
    return;
  }
  ShowStatus(status);
}

void MainForm::SetRunning(bool running) {
  running_ = running;
  for (QWidget* w : lockedWhileRunning_) w->setEnabled(!running);
  convert_->setEnabled(!running);
  cancel_->setEnabled(running);
}

void MainForm::ShowStatus(const QString& text) { status_->setText(text); }

// The run goes on inside the event loop; closing the form asks it to stop
// after the current block rather than leaving a half-written file behind.
void MainForm::closeEvent(QCloseEvent* event) {
  if (running_) control_->Cancel();
  event->accept();
}

}  // namespace ortavo::qt
