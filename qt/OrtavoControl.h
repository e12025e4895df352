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
// Errors: failures the control raises rather than returns (an Info_* getter or
// CloseFile without a current source, an out-of-range ConvertTo, a source that
// throws while opening) propagate to the direct caller as
// platform::OrtavoError, with no Error signal, just as cOrtavo reports them.
// The one entry the widget makes on its own, the Timer1 tick that runs a
// deferred conversion, has no caller to receive a failure: it turns one into
// the Error signal so that nothing unwinds into Qt's event loop. Hosts that
// connect a signal straight to a throwing member must catch in between.
class OrtavoControl : public QWidget {
  Q_OBJECT

  // Write-only properties have a WRITE accessor and no READ one, which moc
  // accepts: QMetaProperty reports them writable and not readable.
  Q_PROPERTY(QString SourceFile WRITE SourceFile)
  Q_PROPERTY(QString Destination WRITE Destination)
  Q_PROPERTY(eConvertTo ConvertTo WRITE ConvertTo)
  Q_PROPERTY(bool CopySourceTags WRITE CopySourceTags)

  Q_PROPERTY(QString Tag_Title READ Tag_Title WRITE Tag_Title)
  Q_PROPERTY(QString Tag_Album READ Tag_Album WRITE Tag_Album)
  Q_PROPERTY(QString Tag_Artist READ Tag_Artist WRITE Tag_Artist)
  Q_PROPERTY(QString Tag_SongYear READ Tag_SongYear WRITE Tag_SongYear)
  Q_PROPERTY(QString Tag_Genre READ Tag_Genre WRITE Tag_Genre)
  Q_PROPERTY(QString Tag_Comment READ Tag_Comment WRITE Tag_Comment)
  Q_PROPERTY(QString Tag_TrackNumber READ Tag_TrackNumber WRITE Tag_TrackNumber)

  // Read from the open file, and raising error 91 without one: a form
  // designer, which reads every designable property, must leave them alone.
  Q_PROPERTY(qint32 Info_Bitrate READ Info_Bitrate DESIGNABLE false)
  Q_PROPERTY(qint32 Info_BitsPerSample READ Info_BitsPerSample DESIGNABLE false)
  Q_PROPERTY(qint16 Info_Channels READ Info_Channels DESIGNABLE false)
  Q_PROPERTY(qint32 Info_Duration READ Info_Duration DESIGNABLE false)
  Q_PROPERTY(qint32 Info_Samplerate READ Info_Samplerate DESIGNABLE false)

  Q_PROPERTY(bool MP3_VBR WRITE MP3_VBR)
  Q_PROPERTY(qint32 MP3_Bitrate WRITE MP3_Bitrate)
  Q_PROPERTY(qint32 MP3_MaxVBR WRITE MP3_MaxVBR)
  Q_PROPERTY(qint32 MP3_VBRQuality WRITE MP3_VBRQuality)
  Q_PROPERTY(qint32 MP3_Threads READ MP3_Threads WRITE MP3_Threads)
  Q_PROPERTY(qint32 WAV_SampleRate WRITE WAV_SampleRate)
  Q_PROPERTY(qint16 WAV_BitsPerSample WRITE WAV_BitsPerSample)
  Q_PROPERTY(qint16 WAV_Cahnnels WRITE WAV_Cahnnels)

 public:
  // Wider than the control's 16-bit field, so that an out-of-range value
  // reaches the control and fails there with an overflow.
  enum eConvertTo : int { CONVERT_TO_WAV = 1, CONVERT_TO_MP3 = 2 };
  Q_ENUM(eConvertTo)

  // The face is 600 x 800 twips whatever size the host asks for.
  static constexpr int kWidthTwips = 600;
  static constexpr int kHeightTwips = 800;

  explicit OrtavoControl(QWidget* parent = nullptr);
  ~OrtavoControl() override;

  // Paths go to the control as the file system's bytes, texts as UTF-8.
  void SourceFile(const QString& value);
  void Destination(const QString& value);
  void ConvertTo(eConvertTo value);
  void CopySourceTags(bool value);

  QString Tag_Title() const;
  void Tag_Title(const QString& value);
  QString Tag_Album() const;
  void Tag_Album(const QString& value);
  QString Tag_Artist() const;
  void Tag_Artist(const QString& value);
  QString Tag_SongYear() const;
  void Tag_SongYear(const QString& value);
  QString Tag_Genre() const;
  void Tag_Genre(const QString& value);
  QString Tag_Comment() const;
  void Tag_Comment(const QString& value);
  QString Tag_TrackNumber() const;
  void Tag_TrackNumber(const QString& value);

  qint32 Info_Bitrate() const;
  qint32 Info_BitsPerSample() const;
  qint16 Info_Channels() const;
  qint32 Info_Duration() const;
  qint32 Info_Samplerate() const;
  // What the last run passed over as damage (cOrtavo's values of the same
  // names); kept from the run, no open file needed.
  qint32 Info_SkippedBytes() const;
  qint32 Info_FirstSkipPosition() const;

  void MP3_VBR(bool value);
  void MP3_Bitrate(qint32 value);
  void MP3_MaxVBR(qint32 value);
  void MP3_VBRQuality(qint32 value);
  qint32 MP3_Threads() const;
  void MP3_Threads(qint32 value);
  void WAV_SampleRate(qint32 value);
  void WAV_BitsPerSample(qint16 value);
  void WAV_Cahnnels(qint16 value);

  Q_INVOKABLE void Init();
  Q_INVOKABLE qint32 DeInit();
  Q_INVOKABLE qint32 OpenFile(const QString& strFile);
  Q_INVOKABLE qint32 GetAudioInfo(const QString& strFile);
  Q_INVOKABLE void CloseFile();
  Q_INVOKABLE void Convert();
  Q_INVOKABLE qint32 ConvertX();
  Q_INVOKABLE void Cancel();
  Q_INVOKABLE void ShowAboutBox();

  // The control itself, for hosts that need more than its public surface.
  control::cOrtavo& Control() { return *control_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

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

  void KeepTwipsSize();
  void Timer1Tick();
  void RearmTimer1();

  QTimer* timer1_;
  std::unique_ptr<Host> host_;
  // Declared after host_: the control may still reach its host while it ends.
  std::unique_ptr<control::cOrtavo> control_;
  // A conversion is under way; a Timer1 tick then waits for it to end.
  bool running_ = false;
};

}  // namespace ortavo::qt
