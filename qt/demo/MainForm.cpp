#include "MainForm.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "OrtavoControl.h"
#include "modContrast.h"
#include "modIcon.h"
#include "modVersionText.h"
#include "ortavo/control/cOrtavo.h"
#include "ortavo/id3/ID3Frames.h"
#include "ortavo/platform/OrtavoError.h"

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

// The path itself when nothing is there, else "name (2).ext", "name (3).ext"
// and so on: a proposed destination never names a file that exists.
QString FreePath(const QString& path) {
  if (!QFileInfo::exists(path)) return path;
  const QFileInfo info(path);
  for (int n = 2;; ++n) {
    const QString candidate =
        info.dir().filePath(QString("%1 (%2).%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
    if (!QFileInfo::exists(candidate)) return candidate;
  }
}

// QScrollArea asks for no more than 24 lines of text whatever it holds; this
// one asks for all of its content, and the window's size is bounded by the
// screen instead.
class FittingScrollArea : public QScrollArea {
 public:
  QSize sizeHint() const override {
    const int frame = 2 * frameWidth();
    return widget() ? widget()->sizeHint() + QSize(frame, frame) : QScrollArea::sizeHint();
  }
};

// A path field whose Enter ends with reading the path: left unhandled, the
// key would reach the dialog and convert at once, before the user has seen
// what was read or set the destination and tags.
class PathField : public QLineEdit {
 protected:
  void keyPressEvent(QKeyEvent* event) override {
    QLineEdit::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) event->accept();
  }
};

// The side of the square the cover is shown in, in logical pixels: about the
// height of four lines of the tags beside it.
constexpr int kCoverSide = 120;

// The first front cover among the carried frames that Qt can decode; null
// when there is none.
QPixmap FrontCover(const control::cOrtavo& control) {
  const std::shared_ptr<const id3::ID3FrameList> frames = control.Tag_Frames();
  if (!frames) return {};
  for (const id3::ID3Frame& frame : *frames) {
    const id3::FrameView view = id3::ViewFrame(frame);
    if (!view.picture || view.pictureType != id3::kPictureFrontCover) continue;
    QPixmap pixmap;
    // Qt reads the format from the bytes; the frame's MIME type may be wrong.
    const uchar* bytes = frame.body.data() + view.dataOffset;
    if (pixmap.loadFromData(bytes, static_cast<uint>(view.dataSize))) return pixmap;
  }
  return {};
}

// A label whose Alt shortcut moves the focus to its field.
QLabel* Buddy(const QString& text, QWidget* field) {
  auto* label = new QLabel(text);
  label->setBuddy(field);
  return label;
}

}  // namespace

MainForm::MainForm(QWidget* parent) : QDialog(parent, Qt::Window), control_(new OrtavoControl) {
  setWindowTitle("Ortavo");
  setWindowIcon(QIcon(OrtavoIcon(2.0)));
  setSizeGripEnabled(true);

  // Everything but the run bar scrolls, so that Convert stays on a small or
  // scaled screen.
  auto* content = new QWidget;
  auto* contentLayout = new QVBoxLayout(content);
  auto* middle = new QHBoxLayout;
  middle->addWidget(BuildOutput(), 0);
  middle->addWidget(BuildTags(), 1);
  middle->addWidget(BuildCover(), 0, Qt::AlignTop);
  contentLayout->addWidget(BuildHeading());
  contentLayout->addWidget(BuildFiles());
  contentLayout->addLayout(middle);
  contentLayout->addStretch(1);
  auto* scroll = new FittingScrollArea;
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll, 1);
  layout->addWidget(BuildRun());
  // Only a button already inside the dialog becomes its main default, the
  // one it falls back to whenever the focus leaves a push button; set
  // earlier, Convert would lose its default the first time it lost focus.
  convert_->setDefault(true);

  // The percentage follows the source's play position, which an MP3 source
  // puts two seconds behind: near the start it is negative.
  connect(control_, &OrtavoControl::Progress, this, [this](qint32 lPercent) {
    const int shown = qBound(0, static_cast<int>(lPercent), 100);
    progress_->setValue(shown);
    ShowStatus(QString("Converting... %1%").arg(shown));
  });
  connect(control_, &OrtavoControl::Done, this, [this] { RunEnded(Outcome::Done); });
  connect(control_, &OrtavoControl::Stoped, this, [this] { RunEnded(Outcome::Stopped); });
  connect(control_, &OrtavoControl::Error, this, &MainForm::ControlError);

  TargetChanged();
  VBRChanged();
  SetRunning(false);
  ShowStatus("Ready.");
  convert_->setFocus();
}

QWidget* MainForm::BuildHeading() {
  auto* panel = new QWidget;
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  auto* heading = new QLabel("<b>Ortavo</b><br>Convert WAV files to MP3, and MP3 to WAV files.");
  auto* about = new QPushButton("&About...");
  about->setObjectName("about");
  about->setAutoDefault(false);
  connect(about, &QPushButton::clicked, this, &MainForm::ShowAbout);
  row->addWidget(control_, 0, Qt::AlignTop);
  row->addWidget(heading, 1);
  row->addWidget(about, 0, Qt::AlignTop);
  return panel;
}

QWidget* MainForm::BuildFiles() {
  auto* box = new QGroupBox("Files");
  auto* grid = new QGridLayout(box);
  source_ = new PathField;
  source_->setObjectName("source");
  source_->setPlaceholderText("WAV or MP3 file to convert");
  destination_ = new QLineEdit;
  destination_->setObjectName("destination");
  destination_->setPlaceholderText("File to write");
  auto* browseSource = new QPushButton("B&rowse...");
  auto* browseDestination = new QPushButton("Bro&wse...");
  browseSource->setAutoDefault(false);
  browseDestination->setAutoDefault(false);
  sourceInfo_ = new QLabel("No source chosen.");
  sourceInfo_->setObjectName("sourceInfo");
  sourceInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  grid->addWidget(Buddy("&Source:", source_), 0, 0);
  grid->addWidget(source_, 0, 1);
  grid->addWidget(browseSource, 0, 2);
  grid->addWidget(sourceInfo_, 1, 1, 1, 2);
  grid->addWidget(Buddy("&Destination:", destination_), 2, 0);
  grid->addWidget(destination_, 2, 1);
  grid->addWidget(browseDestination, 2, 2);

  connect(browseSource, &QPushButton::clicked, this, &MainForm::BrowseSource);
  connect(browseDestination, &QPushButton::clicked, this, &MainForm::BrowseDestination);
  connect(source_, &QLineEdit::editingFinished, this, [this] {
    if (source_->isModified() && !source_->text().isEmpty()) LoadSource(source_->text());
    source_->setModified(false);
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
  target_->setObjectName("target");
  target_->addItem("WAV", static_cast<int>(OrtavoControl::CONVERT_TO_WAV));
  target_->addItem("MP3", static_cast<int>(OrtavoControl::CONVERT_TO_MP3));
  target_->setCurrentIndex(kTargetMP3);
  targetForm->addRow(Buddy("Con&vert to:", target_), target_);
  connect(target_, &QComboBox::currentIndexChanged, this, &MainForm::TargetChanged);

  const QList<int> rates = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  mp3Box_ = new QGroupBox("MP3 settings");
  mp3Box_->setObjectName("mp3Settings");
  auto* mp3Form = new QFormLayout(mp3Box_);
  vbr_ = new QCheckBox("Variable &bit rate");
  vbr_->setObjectName("vbr");
  bitrate_ = NumberChoice(rates, 128, "kbit/s");
  maxBitrate_ = NumberChoice(rates, 192, "kbit/s");
  vbrQuality_ = new QSpinBox;
  vbrQuality_->setRange(0, 9);
  vbrQuality_->setValue(3);
  vbrQuality_->setToolTip("0 is the best quality, 9 the smallest file");
  bitrateLabel_ = Buddy("Bi&t rate:", bitrate_);
  bitrateLabel_->setObjectName("bitrateLabel");
  mp3Form->addRow(vbr_);
  mp3Form->addRow(bitrateLabel_, bitrate_);
  mp3Form->addRow(Buddy("Ma&x bit rate:", maxBitrate_), maxBitrate_);
  mp3Form->addRow(Buddy("VBR &quality:", vbrQuality_), vbrQuality_);
  connect(vbr_, &QCheckBox::toggled, this, &MainForm::VBRChanged);

  wavBox_ = new QGroupBox("WAV settings");
  wavBox_->setObjectName("wavSettings");
  auto* wavForm = new QFormLayout(wavBox_);
  sampleRate_ = NumberChoice({8000, 11025, 16000, 22050, 32000, 44100, 48000}, 44100, "Hz");
  bits_ = NumberChoice({8, 16}, 16, "bit");
  channels_ = new QComboBox;
  channels_->addItem("1 (mono)", 1);
  channels_->addItem("2 (stereo)", 2);
  channels_->setCurrentIndex(1);
  wavForm->addRow(Buddy("Sample rat&e:", sampleRate_), sampleRate_);
  wavForm->addRow(Buddy("Bits &per sample:", bits_), bits_);
  wavForm->addRow(Buddy("C&hannels:", channels_), channels_);

  layout->addWidget(targetBox);
  layout->addWidget(mp3Box_);
  layout->addWidget(wavBox_);
  layout->addStretch(1);
  lockedWhileRunning_ << targetBox << mp3Box_ << wavBox_;
  return column;
}

QWidget* MainForm::BuildTags() {
  tagsBox_ = new QGroupBox("Tags");
  tagsBox_->setObjectName("tags");
  auto* form = new QFormLayout(tagsBox_);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  title_ = new QLineEdit;
  title_->setObjectName("title");
  artist_ = new QLineEdit;
  artist_->setObjectName("artist");
  album_ = new QLineEdit;
  year_ = new QLineEdit;
  track_ = new QLineEdit;
  genre_ = new QLineEdit;
  comment_ = new QLineEdit;
  form->addRow(Buddy("Tit&le:", title_), title_);
  form->addRow(Buddy("Art&ist:", artist_), artist_);
  form->addRow(Buddy("Alb&um:", album_), album_);
  form->addRow(Buddy("&Year:", year_), year_);
  form->addRow(Buddy("Trac&k:", track_), track_);
  form->addRow(Buddy("&Genre:", genre_), genre_);
  form->addRow(Buddy("Co&mment:", comment_), comment_);
  auto* note = new QLabel("Read from an MP3 source; written into the MP3 or WAV made.");
  note->setWordWrap(true);
  note->setEnabled(false);
  form->addRow(note);
  lockedWhileRunning_ << tagsBox_;
  return tagsBox_;
}

// Outside the tags' box, which is disabled for a WAV target: a disabled
// label would grey the picture out. Its room is kept while it is hidden, so
// that the form neither jumps nor squeezes the tags' fields from one file to
// the next: the window is sized once, before a cover may show.
QWidget* MainForm::BuildCover() {
  cover_ = new QLabel;
  cover_->setObjectName("cover");
  cover_->setFixedSize(kCoverSide, kCoverSide);
  cover_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  QSizePolicy policy = cover_->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  cover_->setSizePolicy(policy);
  cover_->setToolTip("The source's front cover");
  cover_->setAccessibleName("Front cover");
  cover_->hide();
  return cover_;
}

QWidget* MainForm::BuildRun() {
  auto* panel = new QWidget;
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);
  progress_ = new QProgressBar;
  progress_->setRange(0, 100);
  progress_->setValue(0);
  convert_ = new QPushButton("&Convert");
  convert_->setObjectName("convert");
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("cancel");
  cancel_->setAutoDefault(false);
  cancel_->setToolTip("Stops the run (Esc); the file keeps what was written");
  status_ = new QLabel;
  status_->setObjectName("status");
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setFrameShadow(QFrame::Sunken);
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);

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
  // The file dialog asks before an existing file is chosen.
  const QString path = QFileDialog::getSaveFileName(
      this, "Destination file", destination_->text(),
      mp3 ? "MP3 files (*.mp3);;All files (*)" : "WAV files (*.wav);;All files (*)");
  if (!path.isEmpty()) destination_->setText(path);
}

// Whatever the last source showed goes before a new one is read, so that
// nothing of it is taken for the new file's.
void MainForm::ClearSourceDetails() {
  sourceInfo_->clear();
  cover_->clear();
  cover_->hide();
  for (QLineEdit* tag : {title_, artist_, album_, year_, track_, genre_, comment_}) tag->clear();
  for (const char* tag : {"Tag_Title", "Tag_Artist", "Tag_Album", "Tag_SongYear", "Tag_TrackNumber",
                          "Tag_Genre", "Tag_Comment"}) {
    control_->setProperty(tag, QString());
  }
}

// GetAudioInfo opens the file and copies its tags, and reports a file it
// cannot open only through the Error event; the form reads what it needs
// and closes the file again, so nothing stays open between runs.
void MainForm::LoadSource(const QString& path) {
  ClearSourceDetails();
  errors_.clear();
  loading_ = true;
  try {
    control_->GetAudioInfo(path);
    if (errors_.isEmpty()) {
      sourceInfo_->setText(QString("%1 Hz, %2 bit, %3 channel(s), %4 kbit/s, %5")
                               .arg(control_->Info_Samplerate())
                               .arg(control_->Info_BitsPerSample())
                               .arg(control_->Info_Channels())
                               .arg(control_->Info_Bitrate() / 1000)
                               .arg(DurationText(control_->Info_Duration())));
      control_->CloseFile();
    }
  } catch (const platform::OrtavoError& e) {
    errors_ << QString::fromStdString(e.Description());
  }
  loading_ = false;
  if (!errors_.isEmpty()) {
    sourceInfo_->setText("Cannot read this file.");
    ShowStatus(errors_.join("; "), true);
    return;
  }
  title_->setText(control_->Tag_Title());
  artist_->setText(control_->Tag_Artist());
  album_->setText(control_->Tag_Album());
  year_->setText(control_->Tag_SongYear());
  track_->setText(control_->Tag_TrackNumber());
  genre_->setText(control_->Tag_Genre());
  comment_->setText(control_->Tag_Comment());
  ShowCover();

  // From an MP3 source the natural target is WAV, and the other way round.
  const bool isMP3 = path.endsWith(".mp3", Qt::CaseInsensitive);
  target_->setCurrentIndex(isMP3 ? kTargetWAV : kTargetMP3);
  destination_->setText(FreePath(WithSuffix(path, isMP3 ? "wav" : "mp3")));
  ShowStatus("Ready.");
}

// Drawn at the screen's own resolution, so that it stays sharp at a scale
// of 2 as at 1.
void MainForm::ShowCover() {
  QPixmap cover = FrontCover(control_->Control());
  if (cover.isNull()) return;
  const qreal ratio = devicePixelRatioF();
  const int side = qRound(kCoverSide * ratio);
  cover = cover.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  cover.setDevicePixelRatio(ratio);
  cover_->setPixmap(cover);
  cover_->show();
}

// Settings that the target does not use are switched off rather than
// silently ignored; the destination follows the target's suffix.
void MainForm::TargetChanged() {
  const bool mp3 = target_->currentIndex() == kTargetMP3;
  mp3Box_->setEnabled(mp3 && !running_);
  wavBox_->setEnabled(!mp3 && !running_);
  // Both targets carry tags: ID3 in an MP3, an INFO list and an id3 chunk
  // in a WAV.
  tagsBox_->setEnabled(!running_);
  const QString dest = destination_->text();
  const QString suffix = mp3 ? "mp3" : "wav";
  const QString other = mp3 ? "wav" : "mp3";
  if (QFileInfo(dest).suffix().compare(other, Qt::CaseInsensitive) == 0) {
    destination_->setText(FreePath(WithSuffix(dest, suffix)));
  }
}

// With a variable rate the encoder takes the bit rate as its floor.
void MainForm::VBRChanged() {
  const bool vbr = vbr_->isChecked();
  bitrateLabel_->setText(vbr ? "Min bi&t rate:" : "Bi&t rate:");
  maxBitrate_->setEnabled(vbr);
  vbrQuality_->setEnabled(vbr);
}

// An existing destination is replaced only when the user says so, and never
// when it is the source itself.
bool MainForm::MayWriteDestination(const QString& destination) {
  const QFileInfo target(destination);
  if (!target.exists()) return true;
  if (target.canonicalFilePath() == QFileInfo(source_->text()).canonicalFilePath()) {
    ShowStatus("The destination is the source file: choose another destination.", true);
    return false;
  }
  const auto answer = QMessageBox::question(
      this, "Replace file", QString("%1 exists. Replace it?").arg(target.fileName()),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  if (answer == QMessageBox::Yes) return true;
  ShowStatus(QString("Not converted: %1 is left as it was.").arg(target.fileName()));
  return false;
}

void MainForm::StartConversion() {
  if (running_) return;
  if (source_->text().isEmpty() || destination_->text().isEmpty()) {
    ShowStatus("Choose a source and a destination first.", true);
    return;
  }
  if (!MayWriteDestination(destination_->text())) return;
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
  c.WAV_BitsPerSample(Chosen(bits_));
  c.WAV_Cahnnels(Chosen(channels_));

  errors_.clear();
  writing_ = destination_->text();
  progress_->setValue(0);
  SetRunning(true);
  ShowStatus("Starting...");
  c.Convert();
}

// A failing run raises one or two Error events and then neither Done nor
// Stoped, all before the control returns to the event loop: the run is
// taken as ended once that loop is reached.
void MainForm::ControlError(qint32 lErrNum, const QString& sErrDescription) {
  QString text = QString("Error %1: %2").arg(lErrNum).arg(sErrDescription);
  const QString cause = QString::fromStdString(control_->Control().ErrorCause());
  if (!cause.isEmpty()) text += QString(" (%1)").arg(cause);
  errors_ << text;
  if (running_ && errors_.size() == 1) {
    QTimer::singleShot(0, this, [this] { RunEnded(Outcome::Failed); });
  } else if (!running_ && !loading_) {
    ShowStatus(text, true);
  }
}

void MainForm::RunEnded(Outcome outcome) {
  if (!running_) return;
  if (outcome == Outcome::Done) progress_->setValue(100);
  if (outcome == Outcome::Failed) progress_->setValue(0);
  SetRunning(false);
  ShowStatus(StatusText(outcome), outcome == Outcome::Failed);
  // The controls locked during the run have their enabled state back; the
  // focus returns to Convert rather than to whatever stayed enabled.
  convert_->setFocus();
}

QString MainForm::StatusText(Outcome outcome) const {
  const QString file = QFileInfo(writing_).fileName();
  // Damage passed over is worth a word beside the outcome, as a player would say.
  QString damage;
  if (const qint32 skipped = outcome == Outcome::Failed ? 0 : control_->Info_SkippedBytes(); skipped > 0) {
    const qint32 at = std::max<qint32>(control_->Info_FirstSkipPosition(), 0) / 100;
    damage = QString(" %1 damaged bytes skipped (first at %2:%3.%4).")
                 .arg(QLocale(QLocale::English).toString(skipped))
                 .arg(at / 600)
                 .arg(at / 10 % 60, 2, 10, QChar('0'))
                 .arg(at % 10);
  }
  switch (outcome) {
    case Outcome::Done:
      return QString("Done: %1 written.").arg(file) + damage;
    case Outcome::Stopped:
      return QString("Stopped. The shorter file was kept: %1 holds the audio up to the stop.").arg(file) +
             damage;
    case Outcome::Failed:
      break;
  }
  return errors_.join("; ");
}

void MainForm::SetRunning(bool running) {
  running_ = running;
  for (QWidget* w : lockedWhileRunning_) w->setEnabled(!running);
  if (!running) {
    TargetChanged();
    VBRChanged();
  }
  convert_->setEnabled(!running);
  cancel_->setEnabled(running);
}

void MainForm::ShowStatus(const QString& text, bool failure) {
  status_->setText(text);
  failed_ = failure;
  ColourStatus();
  QFont font = status_->font();
  font.setBold(failure);
  status_->setFont(font);
}

// An error is red, but only as dark or as light as keeps it readable on the
// palette's window colour: a fixed dark red is unreadable on a dark palette.
void MainForm::ColourStatus() {
  static const QColor kErrorRed(0xB0, 0x00, 0x20);
  // A palette that sets no other role, so that the rest follows the form's.
  QPalette own;
  if (failed_) own.setColor(QPalette::WindowText, ReadableOn(kErrorRed, palette().color(QPalette::Window)));
  status_->setPalette(own);
}

void MainForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) ColourStatus();
}

void MainForm::ShowAbout() {
  QMessageBox::about(this, "About Ortavo",
                     QString("<b>Ortavo</b><p>Convert WAV files to MP3, and MP3 to WAV files.</p><pre>%1</pre>")
                         .arg(VersionText().toHtmlEscaped()));
}

void MainForm::reject() {
  if (running_) control_->Cancel();
}

// First shown at the size of its content, but never past the screen (less
// room for the window's frame), whatever the scale: Qt's own first size is
// two thirds of the screen, which hides content on a large one.
void MainForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (std::exchange(sized_, true)) return;
  static constexpr int kFrameAllowance = 48;
  if (const QScreen* s = screen()) {
    const QSize room = s->availableGeometry().size() - QSize(kFrameAllowance / 2, kFrameAllowance);
    resize(sizeHint().boundedTo(room).expandedTo(minimumSizeHint()));
  }
}

// The run goes on inside the event loop; closing the form asks it to stop
// after the current block rather than leaving a half-written file behind.
void MainForm::closeEvent(QCloseEvent* event) {
  if (running_) control_->Cancel();
  event->accept();
}

}  // namespace ortavo::qt
