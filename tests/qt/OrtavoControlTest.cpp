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

#include "../lame_enc/Mp3TestSupport.h"
#include "AboutDialog.h"
#include "TestSupport.h"
#include "platform/OrtavoError.h"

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

TEST(OrtavoControl, EveryPropertyIsReachableByNameWithItsTypeAndAccess) {
  struct Expected {
    const char* name;
    QMetaType type;
    bool readable;
  };
  const QMetaType text = QMetaType::fromType<QString>();
  const QMetaType i32 = QMetaType::fromType<qint32>();
  const QMetaType i16 = QMetaType::fromType<qint16>();
  const QMetaType flag = QMetaType::fromType<bool>();
  const Expected table[] = {
      {"SourceFile", text, false},          {"Destination", text, false},
      {"ConvertTo", QMetaType::fromType<OrtavoControl::eConvertTo>(), false},
      {"CopySourceTags", flag, false},      {"Tag_Title", text, true},
      {"Tag_Album", text, true},            {"Tag_Artist", text, true},
      {"Tag_SongYear", text, true},         {"Tag_Genre", text, true},
      {"Tag_Comment", text, true},          {"Tag_TrackNumber", text, true},
      {"Info_Bitrate", i32, true},          {"Info_BitsPerSample", i32, true},
      {"Info_Channels", i16, true},         {"Info_Duration", i32, true},
      {"Info_Samplerate", i32, true},       {"MP3_VBR", flag, false},
      {"MP3_Bitrate", i32, false},          {"MP3_MaxVBR", i32, false},
      {"MP3_VBRQuality", i32, false},       {"WAV_SampleRate", i32, false},
      {"WAV_BitsPerSample", i16, false},    {"WAV_Cahnnels", i16, false},
      {"MP3_Threads", i32, true},
  };
  const QMetaObject& meta = OrtavoControl::staticMetaObject;
  EXPECT_EQ(meta.propertyCount() - meta.propertyOffset(), static_cast<int>(std::size(table)));
  for (const Expected& e : table) {
    SCOPED_TRACE(e.name);
    const int index = meta.indexOfProperty(e.name);
    ASSERT_GE(index, meta.propertyOffset());
    const QMetaProperty p = meta.property(index);
    EXPECT_EQ(p.metaType(), e.type);
    EXPECT_EQ(p.isReadable(), e.readable);
    const bool writable = std::strncmp(e.name, "Info_", 5) != 0;
    EXPECT_EQ(p.isWritable(), writable);
  }
  const QMetaEnum targets = QMetaEnum::fromType<OrtavoControl::eConvertTo>();
  EXPECT_EQ(targets.keyToValue("CONVERT_TO_WAV"), 1);
  EXPECT_EQ(targets.keyToValue("CONVERT_TO_MP3"), 2);
}

TEST(OrtavoControl, EveryMethodAndEventIsReachableByName) {
  struct Expected {
    const char* signature;
    QMetaMethod::MethodType kind;
    QMetaType result;
  };
  const QMetaType none = QMetaType::fromType<void>();
  const QMetaType i32 = QMetaType::fromType<qint32>();
  const Expected table[] = {
      {"Init()", QMetaMethod::Method, none},
      {"DeInit()", QMetaMethod::Method, i32},
      {"OpenFile(QString)", QMetaMethod::Method, i32},
      {"GetAudioInfo(QString)", QMetaMethod::Method, i32},
      {"CloseFile()", QMetaMethod::Method, none},
      {"Convert()", QMetaMethod::Method, none},
      {"ConvertX()", QMetaMethod::Method, i32},
      {"Cancel()", QMetaMethod::Method, none},
      {"ShowAboutBox()", QMetaMethod::Method, none},
      {"Progress(int)", QMetaMethod::Signal, none},
      {"Done()", QMetaMethod::Signal, none},
      {"Stoped()", QMetaMethod::Signal, none},
      {"Error(int,QString)", QMetaMethod::Signal, none},
      {"PropertyChanged(QString)", QMetaMethod::Signal, none},
  };
  const QMetaObject& meta = OrtavoControl::staticMetaObject;
  for (const Expected& e : table) {
    SCOPED_TRACE(e.signature);
    const int index = meta.indexOfMethod(e.signature);
    ASSERT_GE(index, meta.methodOffset());
    EXPECT_EQ(meta.method(index).methodType(), e.kind);
    EXPECT_EQ(meta.method(index).returnMetaType(), e.result);
  }

  OrtavoControl control;
  EXPECT_TRUE(QMetaObject::invokeMethod(&control, "Init"));
  qint32 result = -1;
  EXPECT_TRUE(QMetaObject::invokeMethod(&control, "DeInit", Q_RETURN_ARG(qint32, result)));
  EXPECT_EQ(result, 0);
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
  EXPECT_EQ(control.property("Info_Samplerate").toInt(), 8000);
  EXPECT_EQ(control.property("Info_Channels").toInt(), 1);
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
  EXPECT_EQ(number([&] { control.property("Info_Bitrate"); }), platform::kErrObjectNotSet);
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
