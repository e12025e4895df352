#pragma once

#include <memory>

#include <QString>
#include <QWidget>

class QTimer;

namespace ortavo::control {
class cOrtavo;
}

namespace ortavo::qt {

// The Ortavo control as a Qt widget: a fixed-size face that a host puts on a
// form, and the control's properties, methods and events reachable by name
// through the meta-object system.
//
// On a form. The widget initialises its control when it is created (no Init
// call is needed) and keeps every setting itself: each reads back as the value
// the control will use, starts at the control's own default, resets to it, and
// is applied again after any later Init, so that the values a form sets in
// setupUi are the ones in force. Reading any property never throws, which a
// form designer relies on: it reads them all when it loads the plugin. The
// Info_* values describe the open file and exist only at run time; they are
// invokable methods, not properties. Convert, Cancel and ShowAboutBox are
// slots, for a button to drive.
//
// Errors: failures the control raises rather than returns (an Info_* call or
// CloseFile without a current source, an out-of-range ConvertTo, a source that
// throws while opening) propagate to the direct caller as
// platform::OrtavoError, with no Error signal, just as cOrtavo reports them.
// The one entry the widget makes on its own, the Timer1 tick that runs a
// deferred conversion, has no caller to receive a failure: it turns one into
// the Error signal so that nothing unwinds into Qt's event loop. Hosts that
// connect a signal straight to a throwing member must catch in between.
class OrtavoControl : public QWidget {
  Q_OBJECT

  // The setters carry uic's names (setName); each Name(value) is the same
  // setter under the control's own name.
  Q_PROPERTY(QString SourceFile READ SourceFile WRITE setSourceFile RESET resetSourceFile)
  Q_PROPERTY(QString Destination READ Destination WRITE setDestination RESET resetDestination)
  Q_PROPERTY(eConvertTo ConvertTo READ ConvertTo WRITE setConvertTo RESET resetConvertTo)
  Q_PROPERTY(bool CopySourceTags READ CopySourceTags WRITE setCopySourceTags RESET resetCopySourceTags)

  Q_PROPERTY(QString Tag_Title READ Tag_Title WRITE setTag_Title RESET resetTag_Title)
  Q_PROPERTY(QString Tag_Album READ Tag_Album WRITE setTag_Album RESET resetTag_Album)
  Q_PROPERTY(QString Tag_Artist READ Tag_Artist WRITE setTag_Artist RESET resetTag_Artist)
  Q_PROPERTY(QString Tag_SongYear READ Tag_SongYear WRITE setTag_SongYear RESET resetTag_SongYear)
  Q_PROPERTY(QString Tag_Genre READ Tag_Genre WRITE setTag_Genre RESET resetTag_Genre)
  Q_PROPERTY(QString Tag_Comment READ Tag_Comment WRITE setTag_Comment RESET resetTag_Comment)
  Q_PROPERTY(QString Tag_TrackNumber READ Tag_TrackNumber WRITE setTag_TrackNumber RESET resetTag_TrackNumber)

  Q_PROPERTY(bool MP3_VBR READ MP3_VBR WRITE setMP3_VBR RESET resetMP3_VBR)
  Q_PROPERTY(int MP3_Bitrate READ MP3_Bitrate WRITE setMP3_Bitrate RESET resetMP3_Bitrate)
  Q_PROPERTY(int MP3_MaxVBR READ MP3_MaxVBR WRITE setMP3_MaxVBR RESET resetMP3_MaxVBR)
  Q_PROPERTY(int MP3_VBRQuality READ MP3_VBRQuality WRITE setMP3_VBRQuality RESET resetMP3_VBRQuality)
  Q_PROPERTY(int MP3_Threads READ MP3_Threads WRITE setMP3_Threads RESET resetMP3_Threads)
  Q_PROPERTY(int WAV_SampleRate READ WAV_SampleRate WRITE setWAV_SampleRate RESET resetWAV_SampleRate)
  Q_PROPERTY(int WAV_BitsPerSample READ WAV_BitsPerSample WRITE setWAV_BitsPerSample RESET resetWAV_BitsPerSample)
  Q_PROPERTY(int WAV_Cahnnels READ WAV_Cahnnels WRITE setWAV_Cahnnels RESET resetWAV_Cahnnels)

 public:
  // Wider than the control's 16-bit field, so that an out-of-range value
  // reaches the control and fails there with an overflow.
  enum eConvertTo : int { CONVERT_TO_WAV = 1, CONVERT_TO_MP3 = 2 };
  Q_ENUM(eConvertTo)

  // The control starts with no target (every run fails with error 4), which a
  // property sheet cannot show; on a form the widget starts at MP3.
  static constexpr eConvertTo kDefaultConvertTo = CONVERT_TO_MP3;

  // The face is 600 x 800 twips whatever size the host asks for.
  static constexpr int kWidthTwips = 600;
  static constexpr int kHeightTwips = 800;

  explicit OrtavoControl(QWidget* parent = nullptr);
  ~OrtavoControl() override;

  // Paths go to the control as the file system's bytes, texts as UTF-8.
  QString SourceFile() const { return settings_.SourceFile; }
  void setSourceFile(const QString& value);
  void SourceFile(const QString& value) { setSourceFile(value); }
  QString Destination() const { return settings_.Destination; }
  void setDestination(const QString& value);
  void Destination(const QString& value) { setDestination(value); }
  eConvertTo ConvertTo() const { return settings_.ConvertTo; }
  void setConvertTo(eConvertTo value);
  void ConvertTo(eConvertTo value) { setConvertTo(value); }
  bool CopySourceTags() const { return settings_.CopySourceTags; }
  void setCopySourceTags(bool value);
  void CopySourceTags(bool value) { setCopySourceTags(value); }

  QString Tag_Title() const;
  void setTag_Title(const QString& value);
  void Tag_Title(const QString& value) { setTag_Title(value); }
  QString Tag_Album() const;
  void setTag_Album(const QString& value);
  void Tag_Album(const QString& value) { setTag_Album(value); }
  QString Tag_Artist() const;
  void setTag_Artist(const QString& value);
  void Tag_Artist(const QString& value) { setTag_Artist(value); }
  QString Tag_SongYear() const;
  void setTag_SongYear(const QString& value);
  void Tag_SongYear(const QString& value) { setTag_SongYear(value); }
  QString Tag_Genre() const;
  void setTag_Genre(const QString& value);
  void Tag_Genre(const QString& value) { setTag_Genre(value); }
  QString Tag_Comment() const;
  void setTag_Comment(const QString& value);
  void Tag_Comment(const QString& value) { setTag_Comment(value); }
  QString Tag_TrackNumber() const;
  void setTag_TrackNumber(const QString& value);
  void Tag_TrackNumber(const QString& value) { setTag_TrackNumber(value); }

  // Read afresh from the open file; without one they raise error 91.
  Q_INVOKABLE qint32 Info_Bitrate() const;
  Q_INVOKABLE qint32 Info_BitsPerSample() const;
  Q_INVOKABLE qint16 Info_Channels() const;
  Q_INVOKABLE qint32 Info_Duration() const;
  Q_INVOKABLE qint32 Info_Samplerate() const;
  // What the last run passed over as damage (cOrtavo's values of the same
  // names); kept from the run, no open file needed.
  Q_INVOKABLE qint32 Info_SkippedBytes() const;
  Q_INVOKABLE qint32 Info_FirstSkipPosition() const;

  // 0 for an MP3 setting leaves the encoder's value from its previous run; 0
  // for a WAV setting is its default, and reads back as that.
  bool MP3_VBR() const { return settings_.MP3_VBR; }
  void setMP3_VBR(bool value);
  void MP3_VBR(bool value) { setMP3_VBR(value); }
  int MP3_Bitrate() const { return settings_.MP3_Bitrate; }
  void setMP3_Bitrate(int value);
  void MP3_Bitrate(int value) { setMP3_Bitrate(value); }
  int MP3_MaxVBR() const { return settings_.MP3_MaxVBR; }
  void setMP3_MaxVBR(int value);
  void MP3_MaxVBR(int value) { setMP3_MaxVBR(value); }
  int MP3_VBRQuality() const { return settings_.MP3_VBRQuality; }
  void setMP3_VBRQuality(int value);
  void MP3_VBRQuality(int value) { setMP3_VBRQuality(value); }
  int MP3_Threads() const;
  void setMP3_Threads(int value);
  void MP3_Threads(int value) { setMP3_Threads(value); }
  int WAV_SampleRate() const { return settings_.WAV_SampleRate; }
  void setWAV_SampleRate(int value);
  void WAV_SampleRate(int value) { setWAV_SampleRate(value); }
  // The control holds these two in 16 bits: larger values are clamped.
  int WAV_BitsPerSample() const { return settings_.WAV_BitsPerSample; }
  void setWAV_BitsPerSample(int value);
  void WAV_BitsPerSample(int value) { setWAV_BitsPerSample(value); }
  int WAV_Cahnnels() const { return settings_.WAV_Cahnnels; }
  void setWAV_Cahnnels(int value);
  void WAV_Cahnnels(int value) { setWAV_Cahnnels(value); }

  // Creates the control's writers and sources again; the widget's settings
  // stay in force.
  Q_INVOKABLE void Init();
  Q_INVOKABLE qint32 DeInit();
  Q_INVOKABLE qint32 OpenFile(const QString& strFile);
  Q_INVOKABLE qint32 GetAudioInfo(const QString& strFile);
  Q_INVOKABLE void CloseFile();
  Q_INVOKABLE qint32 ConvertX();

  // The control itself, for hosts that need more than its public surface.
  control::cOrtavo& Control() { return *control_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 public slots:
  // Starts a run on the next Timer1 tick and returns at once.
  void Convert();
  // Stops a run after its current block; the output keeps what was written.
  void Cancel();
  void ShowAboutBox();

 signals:
  // The control's events, emitted synchronously inside the call that raises them.
  void Progress(qint32 lPercent);
  void Done();
  void Stoped();
  void Error(qint32 lErrNum, const QString& sErrDescription);
  // An MP3_* or WAV_* setting was set; carries the property's name.
  void PropertyChanged(const QString& name);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  class Host;
  class RunScope;

  // What the widget keeps of the settings that the control cannot report.
  struct Settings {
    QString SourceFile;
    QString Destination;
    eConvertTo ConvertTo = kDefaultConvertTo;
    bool CopySourceTags = false;
    bool MP3_VBR;
    int MP3_Bitrate;
    int MP3_MaxVBR;
    int MP3_VBRQuality;
    int WAV_SampleRate;
    int WAV_BitsPerSample;
    int WAV_Cahnnels;
  };
  static Settings DefaultSettings();

  void resetSourceFile() { setSourceFile({}); }
  void resetDestination() { setDestination({}); }
  void resetConvertTo() { setConvertTo(kDefaultConvertTo); }
  void resetCopySourceTags() { setCopySourceTags(false); }
  void resetTag_Title() { setTag_Title({}); }
  void resetTag_Album() { setTag_Album({}); }
  void resetTag_Artist() { setTag_Artist({}); }
  void resetTag_SongYear() { setTag_SongYear({}); }
  void resetTag_Genre() { setTag_Genre({}); }
  void resetTag_Comment() { setTag_Comment({}); }
  void resetTag_TrackNumber() { setTag_TrackNumber({}); }
  void resetMP3_VBR();
  void resetMP3_Bitrate();
  void resetMP3_MaxVBR();
  void resetMP3_VBRQuality();
  void resetMP3_Threads() { setMP3_Threads(defaultThreads_); }
  void resetWAV_SampleRate();
  void resetWAV_BitsPerSample();
  void resetWAV_Cahnnels();

  // Hands every kept setting to the control, after its Init has put its own
  // defaults in place.
  void ApplySettings();
  void KeepTwipsSize();
  void Timer1Tick();
  void RearmTimer1();

  QTimer* timer1_;
  std::unique_ptr<Host> host_;
  // Declared after host_: the control may still reach its host while it ends.
  std::unique_ptr<control::cOrtavo> control_;
  // A conversion is under way; a Timer1 tick then waits for it to end.
  bool running_ = false;
  Settings settings_ = DefaultSettings();
  int defaultThreads_ = 1;
  // Settings being handed over again are no changes: nothing is notified.
  bool applying_ = false;
  // Error events raised so far, to tell whether a call that raises one failed.
  quint64 errorCount_ = 0;
};

}  // namespace ortavo::qt
