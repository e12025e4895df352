/*
 * Wraps a cOrtavo conversion control in a fixed-size Qt widget. The constructor builds a Host that
 * carries the control's calls for event pumping, Timer1 state, property notices and the about box
 * into Qt, turns the control's events into signals, then initialises the control and hands it the
 * widget's kept settings. Most setters write both to the control and to settings_, so reads come
 * from that copy and survive a later Init, which ApplySettings follows. Runs started by ConvertX
 * or by a Timer1 tick sit inside a RunScope, so a tick delivered while a run pumps events waits
 * until that run ends. errorCount_, raised by the Error callback, tells OpenFile and GetAudioInfo
 * whether a call failed.
 */
#include "OrtavoControl.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>

#include "AboutDialog.h"
#include "control/SettingDefaults.h"
#include "modIcon.h"
#include "modTwips.h"
#include "ortavo/control/IControlHost.h"
#include "ortavo/control/cOrtavo.h"
#include "ortavo/platform/OrtavoError.h"

namespace ortavo::qt {

namespace {

// Gives the name as the bytes QFile itself uses for file names, not as the QString's UTF-8.
std::string PathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

using control::SettingDefaults;
using platform::kErrInternal;

// Saturates rather than wraps: 40000 becomes 32767 and -70000 becomes -32768, so the control gets
// the nearest value it can hold.
int16_t Clamp16(int value) {
  return static_cast<int16_t>(std::clamp<int>(value, std::numeric_limits<int16_t>::min(),
                                               std::numeric_limits<int16_t>::max()));
}

}  // namespace

// What the control needs from its host, with Qt: the event loop for the
// pending-events call, a QTimer for Timer1, signals for notifications and a
// modal dialog for the about box.
class OrtavoControl::Host : public control::IControlHost {
 public:
  // Owned by host_, so it lives as long as the widget it points at.
  explicit Host(OrtavoControl& widget) : widget_(widget) {}

  // Pumps every pending event, Timer1 timeouts included, which is why Timer1Tick has to check
  // running_.
  void DoEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }

  // Only starts or stops the timer; its interval was set once in the constructor from
  // Timer1Interval.
  void Timer1Changed(bool enabled) override {
    if (enabled) {
      widget_.timer1_->start();
    } else {
      widget_.timer1_->stop();
    }
  }

  // Muted while ApplySettings runs, so handing kept values back after Init is not reported as a
  // host change.
  void PropertyChanged(const std::string& name) override {
    if (widget_.applying_) return;
    emit widget_.PropertyChanged(QString::fromStdString(name));
  }

  // exec runs its own event loop until cmdOK accepts, so this returns only once the box is closed.
  void ShowModal(const control::frmAbout& form) override {
    AboutDialog dialog(form, &widget_);
    dialog.exec();
  }

 private:
  OrtavoControl& widget_;
};

// Marks a conversion under way for its whole length, exceptions included, and
// lets a Timer1 tick that had to wait fire once the outermost run is over.
class OrtavoControl::RunScope {
 public:
  // outer_ is true only if no run was under way, so a nested scope leaves running_ set and only
  // the outermost scope clears it.
  explicit RunScope(OrtavoControl& widget) : widget_(widget), outer_(!widget.running_) {
    widget_.running_ = true;
  }
  // Runs during exception unwinding too, so a throwing conversion cannot leave running_ stuck at
  // true.
  ~RunScope() {
    if (!outer_) return;
    widget_.running_ = false;
    // A tick that came during the run returned without starting its single-shot timer again; this
    // starts it if Timer1 is still enabled.
    widget_.RearmTimer1();
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  OrtavoControl& widget_;
  bool outer_;
};

// The QTimer is parented to the widget, and host_ exists before the body builds control_, which is
// given its pointer.
OrtavoControl::OrtavoControl(QWidget* parent)
    : QWidget(parent), timer1_(new QTimer(this)), host_(std::make_unique<Host>(*this)) {
  control_ = std::make_unique<control::cOrtavo>(host_.get());
  // Fires once per start; it runs again only when Timer1Changed or RearmTimer1 starts it.
  timer1_->setSingleShot(true);
  timer1_->setInterval(control_->Timer1Interval());
  connect(timer1_, &QTimer::timeout, this, &OrtavoControl::Timer1Tick);

  // The control passes its values by reference; the signals carry copies.
  control_->OnProgress([this](int32_t& lPercent) { emit Progress(lPercent); });
  control_->OnDone([this] { emit Done(); });
  control_->OnStoped([this] { emit Stoped(); });
  control_->OnError([this](int32_t& lErrNum, std::string& sErrDescription) {
    // Counted whether or not anyone is connected, so OpenFile and GetAudioInfo can compare counts.
    ++errorCount_;
    emit Error(lErrNum, QString::fromStdString(sErrDescription));
  });

  // Read from the newly built control before Init, as the value resetMP3_Threads goes back to.
  defaultThreads_ = control_->MP3_Threads();
  // Init first puts the control's defaults in place; ApplySettings then overwrites them with
  // settings_, which already holds DefaultSettings.
  control_->Init();
  ApplySettings();

  setAutoFillBackground(true);
  setToolTip(QStringLiteral("Ortavo"));
  KeepTwipsSize();
}

OrtavoControl::~OrtavoControl() = default;

// The MP3 and WAV fields have no in-class initialisers; this fills them, and settings_ is
// initialised from it.
OrtavoControl::Settings OrtavoControl::DefaultSettings() {
  Settings defaults;
  defaults.MP3_VBR = SettingDefaults::MP3_VBR;
  defaults.MP3_Bitrate = SettingDefaults::MP3_Bitrate;
  defaults.MP3_MaxVBR = SettingDefaults::MP3_MaxVBR;
  defaults.MP3_VBRQuality = SettingDefaults::MP3_VBRQuality;
  defaults.WAV_SampleRate = SettingDefaults::WAV_SampleRate;
  defaults.WAV_BitsPerSample = SettingDefaults::WAV_BitsPerSample;
  defaults.WAV_Cahnnels = SettingDefaults::WAV_Cahnnels;
  return defaults;
}

void OrtavoControl::ApplySettings() {
  // Makes Host::PropertyChanged stay silent for the whole hand-over.
  applying_ = true;
  control_->SourceFile(PathBytes(settings_.SourceFile));
  control_->Destination(PathBytes(settings_.Destination));
  control_->ConvertTo(static_cast<int32_t>(settings_.ConvertTo));
  control_->CopySourceTags(settings_.CopySourceTags);
  control_->MP3_VBR(settings_.MP3_VBR);
  control_->MP3_Bitrate(settings_.MP3_Bitrate);
  control_->MP3_MaxVBR(settings_.MP3_MaxVBR);
  control_->MP3_VBRQuality(settings_.MP3_VBRQuality);
  control_->WAV_SampleRate(settings_.WAV_SampleRate);
  // settings_ holds these as int; the control takes 16 bits, so they are narrowed the same way the
  // setters narrow them.
  control_->WAV_BitsPerSample(Clamp16(settings_.WAV_BitsPerSample));
  control_->WAV_Cahnnels(Clamp16(settings_.WAV_Cahnnels));
  applying_ = false;
}

void OrtavoControl::setSourceFile(const QString& value) {
  // The control is told first, so if it throws, the kept value stays as it was.
  control_->SourceFile(PathBytes(value));
  settings_.SourceFile = value;
}
void OrtavoControl::setDestination(const QString& value) {
  control_->Destination(PathBytes(value));
  settings_.Destination = value;
}
// The control refuses a value outside 16 bits first; only then is it kept.
void OrtavoControl::setConvertTo(eConvertTo value) {
  control_->ConvertTo(static_cast<int32_t>(value));
  settings_.ConvertTo = value;
}
void OrtavoControl::setCopySourceTags(bool value) {
  control_->CopySourceTags(value);
  settings_.CopySourceTags = value;
}

// Tags are not kept in settings_: each goes straight to and from the control, as UTF-8 via
// std::string.
QString OrtavoControl::Tag_Title() const { return QString::fromStdString(control_->Tag_Title()); }
void OrtavoControl::setTag_Title(const QString& value) { control_->Tag_Title(value.toStdString()); }
QString OrtavoControl::Tag_Album() const { return QString::fromStdString(control_->Tag_Album()); }
void OrtavoControl::setTag_Album(const QString& value) { control_->Tag_Album(value.toStdString()); }
QString OrtavoControl::Tag_Artist() const { return QString::fromStdString(control_->Tag_Artist()); }
void OrtavoControl::setTag_Artist(const QString& value) { control_->Tag_Artist(value.toStdString()); }
QString OrtavoControl::Tag_SongYear() const { return QString::fromStdString(control_->Tag_SongYear()); }
void OrtavoControl::setTag_SongYear(const QString& value) { control_->Tag_SongYear(value.toStdString()); }
QString OrtavoControl::Tag_Genre() const { return QString::fromStdString(control_->Tag_Genre()); }
void OrtavoControl::setTag_Genre(const QString& value) { control_->Tag_Genre(value.toStdString()); }
QString OrtavoControl::Tag_Comment() const { return QString::fromStdString(control_->Tag_Comment()); }
void OrtavoControl::setTag_Comment(const QString& value) { control_->Tag_Comment(value.toStdString()); }
QString OrtavoControl::Tag_TrackNumber() const {
  return QString::fromStdString(control_->Tag_TrackNumber());
}
void OrtavoControl::setTag_TrackNumber(const QString& value) {
  control_->Tag_TrackNumber(value.toStdString());
}

// Straight pass-throughs; nothing is cached in the widget.
qint32 OrtavoControl::Info_Bitrate() const { return control_->Info_Bitrate(); }
qint32 OrtavoControl::Info_BitsPerSample() const { return control_->Info_BitsPerSample(); }
qint16 OrtavoControl::Info_Channels() const { return control_->Info_Channels(); }
qint32 OrtavoControl::Info_Duration() const { return control_->Info_Duration(); }
qint32 OrtavoControl::Info_Samplerate() const { return control_->Info_Samplerate(); }
qint32 OrtavoControl::Info_SkippedBytes() const { return control_->Info_SkippedBytes(); }
qint32 OrtavoControl::Info_FirstSkipPosition() const { return control_->Info_FirstSkipPosition(); }

void OrtavoControl::setMP3_VBR(bool value) {
  // MP3 values are kept exactly as given, 0 included.
  settings_.MP3_VBR = value;
  control_->MP3_VBR(value);
}
void OrtavoControl::setMP3_Bitrate(int value) {
  settings_.MP3_Bitrate = value;
  control_->MP3_Bitrate(value);
}
void OrtavoControl::setMP3_MaxVBR(int value) {
  settings_.MP3_MaxVBR = value;
  control_->MP3_MaxVBR(value);
}
void OrtavoControl::setMP3_VBRQuality(int value) {
  settings_.MP3_VBRQuality = value;
  control_->MP3_VBRQuality(value);
}
// The control keeps this one through Init and reports it itself.
int OrtavoControl::MP3_Threads() const { return control_->MP3_Threads(); }
void OrtavoControl::setMP3_Threads(int value) { control_->MP3_Threads(value); }
void OrtavoControl::setWAV_SampleRate(int value) {
  // 0 is passed on to the control as it is, but the kept value becomes
  // SettingDefaults::WAV_SampleRate, so reading back after setting 0 shows the default.
  settings_.WAV_SampleRate = value == 0 ? SettingDefaults::WAV_SampleRate : value;
  control_->WAV_SampleRate(value);
}
void OrtavoControl::setWAV_BitsPerSample(int value) {
  // Clamped before both uses: 70000 is kept and sent as 32767, while 0 is sent as 0 and kept as
  // the default.
  const int16_t stored = Clamp16(value);
  settings_.WAV_BitsPerSample = stored == 0 ? SettingDefaults::WAV_BitsPerSample : stored;
  control_->WAV_BitsPerSample(stored);
}
void OrtavoControl::setWAV_Cahnnels(int value) {
  const int16_t stored = Clamp16(value);
  settings_.WAV_Cahnnels = stored == 0 ? SettingDefaults::WAV_Cahnnels : stored;
  control_->WAV_Cahnnels(stored);
}

// Resets go through the setters, so they are kept and sent to the control like any value a host
// sets.
void OrtavoControl::resetMP3_VBR() { setMP3_VBR(SettingDefaults::MP3_VBR); }
void OrtavoControl::resetMP3_Bitrate() { setMP3_Bitrate(SettingDefaults::MP3_Bitrate); }
void OrtavoControl::resetMP3_MaxVBR() { setMP3_MaxVBR(SettingDefaults::MP3_MaxVBR); }
void OrtavoControl::resetMP3_VBRQuality() { setMP3_VBRQuality(SettingDefaults::MP3_VBRQuality); }
void OrtavoControl::resetWAV_SampleRate() { setWAV_SampleRate(SettingDefaults::WAV_SampleRate); }
void OrtavoControl::resetWAV_BitsPerSample() { setWAV_BitsPerSample(SettingDefaults::WAV_BitsPerSample); }
void OrtavoControl::resetWAV_Cahnnels() { setWAV_Cahnnels(SettingDefaults::WAV_Cahnnels); }

// The control's Init puts its MP3 defaults back; what the host set, on a form
// or in code, stays in force.
void OrtavoControl::Init() {
  // Same order as the constructor, so settings set before this call are in force after it.
  control_->Init();
  ApplySettings();
}
qint32 OrtavoControl::DeInit() { return control_->DeInit(); }

// A successful OpenFile also sets SourceFile; every failure raises Error.
qint32 OrtavoControl::OpenFile(const QString& strFile) {
  // The return value is not used to judge success: if no Error event arrived during the call
  // (count 3 before, still 3 after), the path is kept as SourceFile.
  const quint64 errorsBefore = errorCount_;
  const qint32 result = control_->OpenFile(PathBytes(strFile));
  if (errorCount_ == errorsBefore) settings_.SourceFile = strFile;
  return result;
}

// GetAudioInfo leaves CopySourceTags off in the control, whatever it was.
qint32 OrtavoControl::GetAudioInfo(const QString& strFile) {
  const quint64 errorsBefore = errorCount_;
  const qint32 result = control_->GetAudioInfo(PathBytes(strFile));
  // Cleared whatever the outcome, to match the control.
  settings_.CopySourceTags = false;
  if (errorCount_ == errorsBefore) settings_.SourceFile = strFile;
  return result;
}
void OrtavoControl::CloseFile() { control_->CloseFile(); }
// Not wrapped in a RunScope: the run itself happens later in Timer1Tick, which has its own.
void OrtavoControl::Convert() { control_->Convert(); }

qint32 OrtavoControl::ConvertX() {
  // The whole synchronous run is marked, so Timer1 ticks that DoEvents delivers meanwhile wait.
  RunScope scope(*this);
  return control_->ConvertX();
}

void OrtavoControl::Cancel() { control_->Cancel(); }
void OrtavoControl::ShowAboutBox() { control_->ShowAboutBox(); }

// The run yields to the event loop once per block, and Timer1 keeps ticking
// there: a tick that ran a second conversion inside the first would share the
// one source and encoder with it and ruin both outputs. Such a tick waits
// until the running conversion has ended.
void OrtavoControl::Timer1Tick() {
  // The run under way rearms the timer when its outermost RunScope ends.
  if (running_) return;
  RunScope scope(*this);
  // Nothing on the stack above this call could catch a throw, so failures become the Error signal.
  try {
    control_->Timer1_Timer();
  } catch (const platform::OrtavoError& e) {
    emit Error(e.Number(), QString::fromStdString(e.Description()));
  } catch (const std::exception& e) {
    emit Error(kErrInternal, QString::fromUtf8(e.what()));
  }
}

void OrtavoControl::RearmTimer1() {
  // isActive is checked so a timer already counting down is not restarted, which would push its
  // timeout back.
  if (control_->Timer1Enabled() && !timer1_->isActive()) timer1_->start();
}

// Converted against this widget's screen, so the pixel size follows its DPI.
QSize OrtavoControl::sizeHint() const { return TwipsToPixels(*this, kWidthTwips, kHeightTwips); }

void OrtavoControl::KeepTwipsSize() {
  const QSize fixed = sizeHint();
  // Both checks make repeated calls do nothing, since this runs from the constructor, resizeEvent
  // and screen changes.
  if (minimumSize() != fixed || maximumSize() != fixed) setFixedSize(fixed);
  if (size() != fixed) resize(fixed);
}

void OrtavoControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Any size a host or layout gives is set back to the twips size at once.
  KeepTwipsSize();
}

bool OrtavoControl::event(QEvent* event) {
  // Moving to a screen with another DPI changes what 600 x 800 twips are.
  if (event->type() == QEvent::ScreenChangeInternal) KeepTwipsSize();
  return QWidget::event(event);
}

// The icon is 48 x 48, but at 96 DPI the face is only 40 pixels wide: it is
// drawn centred and shrunk to fit rather than cut off.
void OrtavoControl::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Fetched at the device pixel ratio so the icon stays sharp on high-DPI screens.
  const QPixmap icon = OrtavoIcon(devicePixelRatioF());
  QSize fit(kIconSize, kIconSize);
  // Only shrinks, never enlarges: at 40 x 53 pixels a 48-pixel square becomes 40 x 40, the shorter
  // side.
  if (fit.width() > width() || fit.height() > height()) fit.scale(size(), Qt::KeepAspectRatio);
  QRect target(QPoint(0, 0), fit);
  // Centred in the widget, so any leftover space is split on both sides.
  target.moveCenter(rect().center());
  painter.drawPixmap(target, icon);
}

}  // namespace ortavo::qt
