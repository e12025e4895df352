#include "OrtavoControl.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include "AboutDialog.h"
#include "Mp3TestSupport.h"
#include "TestSupport.h"
#include "ortavo/platform/OrtavoError.h"

namespace ortavo::qt {
namespace {

using test::TempDir;

// Every event the control raised, in order, as text: "P:42", "Done", "Stoped",
// "Error:1:File doen't exist".
struct EventLog {
  explicit EventLog(OrtavoControl& control) {
    QObject::connect(&control, &OrtavoControl::Progress,
                     [this](qint32 p) { events.push_back("P:" + std::to_string(p)); });
    QObject::connect(&control, &OrtavoControl::Done, [this] { events.push_back("Done"); });
    QObject::connect(&control, &OrtavoControl::Stoped, [this] { events.push_back("Stoped"); });
    QObject::connect(&control, &OrtavoControl::Error, [this](qint32 n, const QString& text) {
      events.push_back("Error:" + std::to_string(n) + ":" + text.toStdString());
    });
  }
  std::vector<int> Percents() const {
    std::vector<int> result;
    for (const auto& e : events) {
      if (e.rfind("P:", 0) == 0) result.push_back(std::stoi(e.substr(2)));
    }
    return result;
  }
  std::vector<std::string> events;
};

// A 16-bit stereo 44.1 kHz sine: long enough for many MP3 blocks.
std::string MakeSineWav(const TempDir& dir, double seconds) {
  const int frames = static_cast<int>(seconds * 44100);
  const std::vector<int16_t> samples = test::Sine(440.0, 44100, 2, frames);
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  const std::string path = dir.File("sine.wav");
  test::WritePcmWav(path, 44100, 2, 16, bytes);
  return path;
}

// A control set up for WAV -> MP3 through its properties, by name.
void PrepareMp3Run(OrtavoControl& control, const std::string& source, const std::string& destination) {
  ASSERT_TRUE(QMetaObject::invokeMethod(&control, "Init"));
  ASSERT_TRUE(control.setProperty("SourceFile", QString::fromStdString(source)));
  ASSERT_TRUE(control.setProperty("Destination", QString::fromStdString(destination)));
  ASSERT_TRUE(control.setProperty("ConvertTo", "CONVERT_TO_MP3"));
  ASSERT_TRUE(control.setProperty("Tag_Title", QStringLiteral("Sine")));
}

qint32 InvokeConvertX(OrtavoControl& control) {
  qint32 result = -1;
  EXPECT_TRUE(QMetaObject::invokeMethod(&control, "ConvertX", Q_RETURN_ARG(qint32, result)));
  return result;
}

// Every setting as a form designer's property sheet takes it: readable,
// writable, resettable, designable, in a type it edits, starting at the value
// the control will use.
TEST(OrtavoControl, EverySettingIsADesignablePropertyWithItsDefault) {
  struct Expected {
    const char* name;
    QVariant fresh;
  };
  const QVariant none = QString();
  const Expected table[] = {
      {"SourceFile", none},
      {"Destination", none},
      {"ConvertTo", QVariant::fromValue(OrtavoControl::CONVERT_TO_MP3)},
      {"CopySourceTags", false},
      {"Tag_Title", none},
      {"Tag_Album", none},
      {"Tag_Artist", none},
      {"Tag_SongYear", none},
      {"Tag_Genre", none},
      {"Tag_Comment", none},
      {"Tag_TrackNumber", none},
      {"MP3_VBR", false},
      {"MP3_Bitrate", 32},
      {"MP3_MaxVBR", 192},
      {"MP3_VBRQuality", 3},
      {"MP3_Threads", 1},
      {"WAV_SampleRate", 44100},
      {"WAV_BitsPerSample", 16},
      {"WAV_Cahnnels", 2},
  };
  const QMetaObject& meta = OrtavoControl::staticMetaObject;
  EXPECT_EQ(meta.propertyCount() - meta.propertyOffset(), static_cast<int>(std::size(table)));
  OrtavoControl control;
  for (const Expected& e : table) {
    SCOPED_TRACE(e.name);
    const int index = meta.indexOfProperty(e.name);
    ASSERT_GE(index, meta.propertyOffset());
    const QMetaProperty p = meta.property(index);
    EXPECT_TRUE(p.isReadable());
    EXPECT_TRUE(p.isWritable());
    EXPECT_TRUE(p.isResettable());
    EXPECT_TRUE(p.isDesignable());
    EXPECT_TRUE(p.isStored());
    EXPECT_EQ(p.metaType(), e.fresh.metaType());
    EXPECT_EQ(p.read(&control), e.fresh);
  }
  const QMetaEnum targets = QMetaEnum::fromType<OrtavoControl::eConvertTo>();
  EXPECT_EQ(targets.keyToValue("CONVERT_TO_WAV"), 1);
  EXPECT_EQ(targets.keyToValue("CONVERT_TO_MP3"), 2);
  EXPECT_EQ(targets.keyCount(), 2);
}

// A form designer reads every property of every plugin widget as it starts;
// one that throws ends the designer.
TEST(OrtavoControl, ReadingEveryPropertyOfAFreshWidgetNeverThrows) {
  OrtavoControl control;
  const QMetaObject* meta = control.metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty p = meta->property(i);
    SCOPED_TRACE(p.name());
    EXPECT_NO_THROW(p.read(&control));
  }
}

// What is set reads back as the value in force; reset returns the default.
TEST(OrtavoControl, SettingsReadBackAndResetToTheirDefaults) {
  struct Case {
    const char* name;
    QVariant set;
    QVariant readBack;
  };
  const Case table[] = {
      {"SourceFile", QString("in.wav"), QString("in.wav")},
      {"Destination", QString("out.mp3"), QString("out.mp3")},
      {"ConvertTo", QVariant::fromValue(OrtavoControl::CONVERT_TO_WAV),
       QVariant::fromValue(OrtavoControl::CONVERT_TO_WAV)},
      {"CopySourceTags", true, true},
      {"Tag_Title", QString("T"), QString("T")},
      {"MP3_VBR", true, true},
      {"MP3_Bitrate", 192, 192},
      {"MP3_MaxVBR", 320, 320},
      {"MP3_VBRQuality", 2, 2},
      {"MP3_Threads", 0, 1},  // the control counts fewer than 1 as 1
      {"WAV_SampleRate", 22050, 22050},
      {"WAV_SampleRate", 0, 44100},  // 0 is the default at run time
      {"WAV_BitsPerSample", 8, 8},
      {"WAV_BitsPerSample", 0, 16},
      {"WAV_Cahnnels", 1, 1},
      {"WAV_Cahnnels", 0, 2},
      {"WAV_Cahnnels", 70000, 32767},  // held in 16 bits
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    OrtavoControl control;
    const QVariant fresh = control.property(c.name);
    ASSERT_TRUE(control.setProperty(c.name, c.set));
    EXPECT_EQ(control.property(c.name), c.readBack);
    const QMetaProperty p = control.metaObject()->property(control.metaObject()->indexOfProperty(c.name));
    ASSERT_TRUE(p.reset(&control));
    EXPECT_EQ(control.property(c.name), fresh);
  }
}

// The widget initialises its control when it is made, and a later Init, which
// puts the control's MP3 defaults back, leaves what the host set in force.
TEST(OrtavoControl, ConvertsWithoutInitAndInitKeepsTheSettings) {
  TempDir dir;
  const std::string source = MakeSineWav(dir, 0.5);
  for (const bool callInit : {false, true}) {
    SCOPED_TRACE(callInit ? "Init called" : "no Init");
    OrtavoControl control;
    const std::string destination = dir.File(callInit ? "init.mp3" : "plain.mp3");
    control.setSourceFile(QString::fromStdString(source));
    control.setDestination(QString::fromStdString(destination));
    control.setMP3_Bitrate(192);
    if (callInit) control.Init();
    EXPECT_EQ(control.MP3_Bitrate(), 192);
    EXPECT_EQ(InvokeConvertX(control), 0);
    const test::CommandResult probe = test::Run({"ffprobe", "-v", "error", "-show_entries",
                                                 "stream=codec_name,bit_rate", "-of", "csv=p=0", destination});
    EXPECT_EQ(probe.out, "mp3,192000\n");
  }
}

TEST(OrtavoControl, SettingsNotifyTheirNamesAndTagsRoundTripByName) {
  OrtavoControl control;
  QStringList notified;
  QObject::connect(&control, &OrtavoControl::PropertyChanged,
                   [&](const QString& name) { notified << name; });
  const QStringList settings = {"MP3_VBR",        "MP3_Bitrate",       "MP3_MaxVBR",  "MP3_VBRQuality",
                                "WAV_SampleRate", "WAV_BitsPerSample", "WAV_Cahnnels", "MP3_Threads"};
  for (const QString& name : settings) {
    EXPECT_TRUE(control.setProperty(name.toUtf8().constData(), name == "MP3_VBR" ? QVariant(true) : QVariant(1)))
        << name.toStdString();
  }
  EXPECT_EQ(notified, settings);

  const QString text = QString::fromUtf8("Grüße – 東京");
  for (const char* tag : {"Tag_Title", "Tag_Album", "Tag_Artist", "Tag_SongYear", "Tag_Genre",
                          "Tag_Comment", "Tag_TrackNumber"}) {
    SCOPED_TRACE(tag);
    const QString value = text + QString::fromLatin1(tag);
    EXPECT_TRUE(control.setProperty(tag, value));
    EXPECT_EQ(control.property(tag).toString(), value);
  }
  // Tag setters are not settings: nothing more was notified.
  EXPECT_EQ(notified.size(), settings.size());
}

// Paths reach the file system as the bytes of their name; tag texts come
// back as Unicode.
TEST(OrtavoControl, GetAudioInfoByNameFillsInfoAndTagsForANonAsciiPath) {
  TempDir dir;
  const QString path = QString::fromStdString(dir.path()) + QString::fromUtf8("/Café – ünï.mp3");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(test::DataPath("id3/mutagen_v23_latin1.mp3")), path));
  OrtavoControl control;
  EventLog log(control);
  control.Init();

  qint32 result = -1;
  ASSERT_TRUE(QMetaObject::invokeMethod(&control, "GetAudioInfo", Q_RETURN_ARG(qint32, result),
                                        Q_ARG(QString, path)));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(control.Info_Samplerate(), 8000);
  EXPECT_EQ(control.Info_Channels(), 1);
  EXPECT_EQ(control.SourceFile(), path);
  EXPECT_EQ(control.property("Tag_Artist").toString(), QString::fromUtf8("Café Artist"));
  EXPECT_EQ(control.property("Tag_Album").toString(), QString::fromUtf8("Album Ñ"));
  EXPECT_EQ(control.property("Tag_SongYear").toString(), "1999");
  EXPECT_TRUE(QMetaObject::invokeMethod(&control, "CloseFile"));

  EXPECT_TRUE(QMetaObject::invokeMethod(&control, "OpenFile", Q_RETURN_ARG(qint32, result),
                                        Q_ARG(QString, path + "x")));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(log.events, std::vector<std::string>{"Error:1:File doen't exist"});
}

TEST(OrtavoControl, RaisedFailuresReachTheDirectCallerWithoutAnErrorEvent) {
  OrtavoControl control;
  EventLog log(control);
  const auto number = [](auto&& call) {
    try {
      call();
    } catch (const platform::OrtavoError& e) {
      return e.Number();
    }
    return 0;
  };
  EXPECT_EQ(number([&] { control.Info_Duration(); }), platform::kErrObjectNotSet);
  EXPECT_EQ(number([&] { control.Info_Channels(); }), platform::kErrObjectNotSet);
  EXPECT_EQ(number([&] { control.CloseFile(); }), platform::kErrObjectNotSet);
  EXPECT_EQ(number([&] { control.ConvertTo(static_cast<OrtavoControl::eConvertTo>(40000)); }),
            platform::kErrOverflow);
  // By name too: the meta-object call hands the failure on unchanged.
  EXPECT_EQ(number([&] {
              qint32 bitrate = 0;
              QMetaObject::invokeMethod(&control, "Info_Bitrate", Q_RETURN_ARG(qint32, bitrate));
            }),
            platform::kErrObjectNotSet);
  EXPECT_EQ(number([&] { QMetaObject::invokeMethod(&control, "CloseFile"); }), platform::kErrObjectNotSet);
  EXPECT_TRUE(log.events.empty());
}

TEST(OrtavoControl, ConvertReturnsAtOnceThenReportsProgressAndDone) {
  TempDir dir;
  OrtavoControl control;
  EventLog log(control);
  const std::string destination = dir.File("sine.mp3");
  PrepareMp3Run(control, MakeSineWav(dir, 1.0), destination);

  QSignalSpy done(&control, &OrtavoControl::Done);
  ASSERT_TRUE(QMetaObject::invokeMethod(&control, "Convert"));
  EXPECT_TRUE(log.events.empty());  // the run waits for Timer1
  ASSERT_TRUE(done.wait(30000));

  ASSERT_FALSE(log.events.empty());
  EXPECT_EQ(log.events.back(), "Done");
  const std::vector<int> percents = log.Percents();
  EXPECT_EQ(percents.size() + 1, log.events.size());  // nothing but Progress before Done
  ASSERT_GE(percents.size(), 5u);
  for (size_t i = 0; i < percents.size(); ++i) {
    EXPECT_GE(percents[i], 0);
    EXPECT_LE(percents[i], 100);
    if (i > 0) {
      EXPECT_GE(percents[i], percents[i - 1]);
    }
  }
  const std::vector<uint8_t> mp3 = test::ReadFileBytes(destination);
  ASSERT_GT(mp3.size(), 4000u);
  EXPECT_EQ(std::string(mp3.begin(), mp3.begin() + 3), "ID3");
  // An independent decoder hears the second, as much as of what the lame
  // command makes of it at the control's default 32 kbit/s: a 16 kHz stream
  // too small for LAME's header, so the encoder delay and padding stay in.
  const std::string lame = dir.File("lame.mp3");
  ASSERT_EQ(test::Run({"lame", "--quiet", "-b", "32", dir.File("sine.wav"), lame}).exitCode, 0);
  const test::mp3::Decoded ours = test::mp3::DecodeWithMpg123(destination);
  EXPECT_EQ(ours.errors, "");
  EXPECT_GE(ours.samples.size(), 16000u * 2);
  EXPECT_EQ(ours.samples.size(), test::mp3::DecodeWithMpg123(lame).samples.size());
}

TEST(OrtavoControl, CancelFromAProgressSlotEndsTheRunWithStoped) {
  TempDir dir;
  OrtavoControl control;
  EventLog log(control);
  PrepareMp3Run(control, MakeSineWav(dir, 2.0), dir.File("cut.mp3"));
  QObject::connect(&control, &OrtavoControl::Progress, &control, &OrtavoControl::Cancel);

  EXPECT_EQ(InvokeConvertX(control), 0);

  // Cancel from the first Progress is seen once the next block is written,
  // before that block's Progress.
  ASSERT_EQ(log.events.size(), 2u);
  EXPECT_EQ(log.events[0].substr(0, 2), "P:");
  EXPECT_EQ(log.events[1], "Stoped");
  // The stopped run still finished its file: ID3v2 at the start, ID3v1 at the end.
  const std::vector<uint8_t> mp3 = test::ReadFileBytes(dir.File("cut.mp3"));
  ASSERT_GT(mp3.size(), 128u + 10u);
  EXPECT_EQ(std::string(mp3.begin(), mp3.begin() + 3), "ID3");
  EXPECT_EQ(std::string(mp3.end() - 128, mp3.end() - 125), "TAG");
}

// The run yields to the event loop between blocks, where Timer1 can tick: a
// Convert started from a Progress slot must run after the current run, not
// inside it.
TEST(OrtavoControl, ConvertDuringARunStartsAfterItEnds) {
  TempDir dir;
  OrtavoControl control;
  EventLog log(control);
  PrepareMp3Run(control, MakeSineWav(dir, 1.0), dir.File("twice.mp3"));
  bool again = true;
  QObject::connect(&control, &OrtavoControl::Progress, [&] {
    if (!std::exchange(again, false)) return;
    control.Convert();
    // Timer1 is due by the run's next yield.
    QThread::msleep(5);
  });
  QSignalSpy done(&control, &OrtavoControl::Done);

  EXPECT_EQ(InvokeConvertX(control), 0);
  ASSERT_EQ(done.count(), 1);
  const size_t firstRun = log.events.size();
  ASSERT_TRUE(done.wait(30000));

  // Two whole runs, one after the other, alike block for block.
  ASSERT_EQ(log.events.size(), 2 * firstRun);
  EXPECT_EQ(std::vector<std::string>(log.events.begin(), log.events.begin() + firstRun),
            std::vector<std::string>(log.events.begin() + firstRun, log.events.end()));
}

TEST(OrtavoControl, ShowAboutBoxReturnsOnlyAfterOKIsClicked) {
  OrtavoControl control;
  bool clicked = false;
  QString caption;
  int attempts = 0;
  QTimer closer;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<AboutDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      // Give up rather than hang: whatever is modal goes.
      if (++attempts > 250 && QApplication::activeModalWidget()) QApplication::activeModalWidget()->close();
      return;
    }
    caption = dialog->windowTitle();
    auto* ok = dialog->findChild<QPushButton*>("cmdOK");
    ASSERT_NE(ok, nullptr);
    clicked = true;
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  closer.start();

  ASSERT_TRUE(QMetaObject::invokeMethod(&control, "ShowAboutBox"));

  EXPECT_TRUE(clicked);
  EXPECT_EQ(caption, "Ortavo");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(OrtavoControl, KeepsSixHundredByEightHundredTwipsWhenResized) {
  QWidget form;
  auto* layout = new QHBoxLayout(&form);
  auto* control = new OrtavoControl;
  layout->addWidget(control);
  form.resize(900, 700);
  form.show();
  QApplication::processEvents();

  const QSize twips(qRound(600.0 * control->logicalDpiX() / 1440),
                    qRound(800.0 * control->logicalDpiY() / 1440));
  EXPECT_EQ(control->size(), twips);
  for (const QSize asked : {QSize(10, 10), QSize(400, 300), QSize(41, 900)}) {
    control->resize(asked);
    QApplication::processEvents();
    EXPECT_EQ(control->size(), twips) << asked.width() << "x" << asked.height();
  }
  control->setGeometry(0, 0, 500, 500);
  EXPECT_EQ(control->size(), twips);
}

}  // namespace
}  // namespace ortavo::qt
