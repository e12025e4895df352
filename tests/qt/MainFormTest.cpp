/*
 * Drives a shown MainForm the way a user does, with key presses, mouse clicks and answers to its
 * question boxes, then checks the status texts, the labels and the files written, using sox, lame,
 * ffprobe and mutagen as independent tools. ShownForm puts a form on screen with a source already
 * picked. Answer has to be created before the click or key that raises a question, because it
 * polls on a timer that only fires while the event loop runs, inside the box's own loop or inside
 * WaitForEnd. One test starts the ortavo-gui binary as a separate process under an offscreen
 * screen configuration.
 */
#include "MainForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "OrtavoControl.h"
#include "OrtavoVersion.h"
#include "PaletteContrast.h"
#include "TestSupport.h"

namespace ortavo::qt {
namespace {

using test::TempDir;

template <typename T>
T* Child(const QWidget& form, const char* name) {
  // A missing child is recorded with its name as a non-fatal failure and null is returned, so the
  // test keeps going and the report names the widget.
  T* child = form.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// status, sourceInfo, bitrateLabel and cover are QLabels, so their text is read here.
QString Text(const QWidget& form, const char* name) { return Child<QLabel>(form, name)->text(); }

std::string MakeWav(const TempDir& dir, const std::string& name, double seconds) {
  const std::string path = dir.File(name);
  // sox synthesises a 440 Hz sine at 44.1 kHz, 2 channels, 16 bit, of the given length; the path
  // is returned even when sox fails, and that failure is only recorded.
  EXPECT_EQ(test::Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                       std::to_string(seconds), "sine", "440"})
                .exitCode,
            0);
  return path;
}

// A form on screen with a source picked and the destination set.
struct ShownForm {
  explicit ShownForm(const std::string& source, const std::string& destination = {}) {
    // The window must be exposed before picking a source, so that the focus and visibility checks
    // in the tests see a real window.
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.PickSource(QString::fromStdString(source));
    // An empty destination keeps the one the form proposes from the source, e.g. song.wav gives
    // song.mp3 in the same directory.
    if (!destination.empty()) Child<QLineEdit>(form, "destination")->setText(QString::fromStdString(destination));
  }
  // Cancel is enabled only while a run is going, so its state stands for "running".
  bool Running() const { return Child<QPushButton>(form, "cancel")->isEnabled(); }
  // Waits until a run started by a key or click has ended.
  bool WaitForEnd() {
    // qWaitFor processes events while it polls, which lets a run driven by the event loop advance;
    // it returns false after 30 s, and returns at once when nothing was started.
    return QTest::qWaitFor([this] { return !Running(); }, 30000);
  }
  MainForm form;
};

// Clicks the given button of the next question box the form asks.
class Answer {
 public:
  explicit Answer(QMessageBox::StandardButton button) {
    // Every 10 ms it checks whether a QMessageBox is the active modal widget; the timer keeps
    // firing inside the box's own nested event loop.
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Nothing modal yet: keep polling. If no box ever comes, question() stays empty, which the
      // tests use to show no question was asked.
      if (box == nullptr) return;
      question_ = box->text();
      // Stopping before the click means one Answer answers exactly one box.
      timer_.stop();
      box->button(button)->click();
    });
    timer_.start();
  }
  const QString& question() const { return question_; }

 private:
  QTimer timer_;
  QString question_;
};

TEST(MainForm, EnterConvertsAndTheFocusReturnsToConvert) {
  TempDir dir;
  ShownForm shown(MakeWav(dir, "song.wav", 0.5));
  const QString destination = Child<QLineEdit>(shown.form, "destination")->text();
  EXPECT_EQ(destination, QString::fromStdString(dir.File("song.mp3")));

  // Return in the destination field reaches Convert, which starts the run.
  QTest::keyClick(Child<QLineEdit>(shown.form, "destination"), Qt::Key_Return);
  ASSERT_TRUE(shown.WaitForEnd());

  EXPECT_EQ(Text(shown.form, "status"), "Done: song.mp3 written.");
  EXPECT_EQ(test::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                       destination.toStdString()})
                .out,
            "mp3\n");
  // After the run the focus is back on Convert, so a second Enter converts again.
  EXPECT_EQ(shown.form.focusWidget(), Child<QPushButton>(shown.form, "convert"));
}

// Convert stays the default button once the focus has gone elsewhere: Enter
// from a tag field converts, with what was typed there.
TEST(MainForm, EnterConvertsAfterTheFocusHasLeftConvert) {
  TempDir dir;
  ShownForm shown(MakeWav(dir, "song.wav", 0.5));
  auto* convert = Child<QPushButton>(shown.form, "convert");
  auto* title = Child<QLineEdit>(shown.form, "title");
  ASSERT_EQ(shown.form.focusWidget(), convert);

  // Alt+L is the title field's Alt key on this form, as the next assertion confirms.
  QTest::keyClick(&shown.form, Qt::Key_L, Qt::AltModifier);
  ASSERT_EQ(shown.form.focusWidget(), title);
  QTest::keyClicks(title, "Morning");
  // Only because Convert is still the default button does Return in the title field start a run.
  EXPECT_TRUE(convert->isDefault());
  QTest::keyClick(title, Qt::Key_Return);
  ASSERT_TRUE(shown.WaitForEnd());

  EXPECT_EQ(Text(shown.form, "status"), "Done: song.mp3 written.");
  EXPECT_EQ(test::Run({"ffprobe", "-v", "error", "-show_entries", "format_tags=title", "-of", "csv=p=0",
                       dir.File("song.mp3")})
                .out,
            "Morning\n");
}

// Enter in the Source field reads the typed path and nothing more: no run,
// and no question about the last run's file; while Convert is disabled by a
// run, Enter starts nothing either.
TEST(MainForm, EnterInTheSourceFieldOrDuringARunConvertsNothing) {
  TempDir dir;
  ShownForm shown(MakeWav(dir, "song.wav", 2.0));
  auto* control = shown.form.findChild<OrtavoControl*>();
  // runs counts Done events, enters the Enter presses sent during the run, and reacted the presses
  // that changed the status text.
  int runs = 0;
  int enters = 0;
  int reacted = 0;
  QObject::connect(control, &OrtavoControl::Done, &shown.form, [&] { ++runs; });
  // The Enter is sent from inside the Progress slot, while Convert is disabled; any change in the
  // status text would mean the key did something.
  QObject::connect(control, &OrtavoControl::Progress, &shown.form, [&] {
    const QString before = Text(shown.form, "status");
    QTest::keyClick(&shown.form, Qt::Key_Return);
    ++enters;
    if (Text(shown.form, "status") != before) ++reacted;
  });
  QTest::mouseClick(Child<QPushButton>(shown.form, "convert"), Qt::LeftButton);
  ASSERT_TRUE(shown.WaitForEnd());
  EXPECT_GT(enters, 0);
  EXPECT_EQ(reacted, 0);
  EXPECT_EQ(runs, 1);
  // Kept so the end of the test can show that no second run rewrote song.mp3.
  const std::vector<uint8_t> written = test::ReadFileBytes(dir.File("song.mp3"));

  test::WriteFileText(dir.File("fake.wav"), "not a sound file at all\n");
  const std::string other = MakeWav(dir, "other.wav", 0.2);
  auto* source = Child<QLineEdit>(shown.form, "source");
  // Any replace question would be answered No and its text recorded; the loop expects none.
  Answer answer(QMessageBox::No);
  QTest::keyClick(&shown.form, Qt::Key_S, Qt::AltModifier);
  ASSERT_EQ(shown.form.focusWidget(), source);
  struct Case {
    std::string path;
    const char* info;
  };
  // First a text file under a .wav name that cannot be read, then a real 0.2 s WAV.
  for (const Case& c : {Case{dir.File("fake.wav"), "Cannot read this file."},
                        Case{other, "44100 Hz, 16 bit, 2 channel(s)"}}) {
    SCOPED_TRACE(c.path);
    // Ctrl+A selects the old path so the typed one replaces it.
    QTest::keyClick(source, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(source, QString::fromStdString(c.path));
    QTest::keyClick(source, Qt::Key_Return);
    ASSERT_TRUE(shown.WaitForEnd());
    EXPECT_TRUE(Text(shown.form, "sourceInfo").startsWith(c.info)) << Text(shown.form, "sourceInfo").toStdString();
    EXPECT_TRUE(answer.question().isEmpty()) << answer.question().toStdString();
    EXPECT_EQ(runs, 1);
  }

  EXPECT_EQ(test::ReadFileBytes(dir.File("song.mp3")), written);
  // The proposed destination follows the newly read source, but no file is made for it.
  EXPECT_EQ(Child<QLineEdit>(shown.form, "destination")->text(), QString::fromStdString(dir.File("other.mp3")));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.File("other.mp3"))));
  EXPECT_EQ(Text(shown.form, "status"), "Ready.");
}

TEST(MainForm, EscStopsTheRunAndSaysTheShorterFileWasKept) {
  TempDir dir;
  ShownForm shown(MakeWav(dir, "long.wav", 4.0));
  auto* control = shown.form.findChild<OrtavoControl*>();
  // Esc is sent from every Progress slot, so the run is stopped within its first blocks.
  QObject::connect(control, &OrtavoControl::Progress, &shown.form,
                   [&] { QTest::keyClick(&shown.form, Qt::Key_Escape); });

  QTest::mouseClick(Child<QPushButton>(shown.form, "convert"), Qt::LeftButton);
  ASSERT_TRUE(shown.WaitForEnd());

  EXPECT_TRUE(Text(shown.form, "status").startsWith("Stopped. The shorter file was kept: long.mp3"))
      << Text(shown.form, "status").toStdString();
  EXPECT_TRUE(shown.form.isVisible());
  const std::string seconds = test::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                         "csv=p=0", dir.File("long.mp3")})
                                  .out;
  // The source lasts 4 s; a kept file under 3 s shows the run was cut short rather than finished.
  EXPECT_LT(std::stod(seconds), 3.0);
}

// song.mp3 made from song.wav: the proposed destination is not the original,
// and an existing destination is replaced only when the user says so.
TEST(MainForm, NeverProposesAnExistingFileAndAsksBeforeReplacingOne) {
  TempDir dir;
  const std::string wav = MakeWav(dir, "song.wav", 0.5);
  // lame makes song.mp3 from song.wav, so both names exist; picking the MP3 proposes a WAV, and
  // song.wav is taken, giving "song (2).wav".
  ASSERT_EQ(test::Run({"lame", "--quiet", wav, dir.File("song.mp3")}).exitCode, 0);
  const std::vector<uint8_t> original = test::ReadFileBytes(wav);
  ShownForm shown(dir.File("song.mp3"));
  EXPECT_EQ(Child<QLineEdit>(shown.form, "destination")->text(), QString::fromStdString(dir.File("song (2).wav")));

  // Pointing the destination at the existing song.wav forces the replace question.
  Child<QLineEdit>(shown.form, "destination")->setText(QString::fromStdString(wav));
  struct Case {
    QMessageBox::StandardButton answer;
    bool replaced;
  };
  // No comes first, so song.wav still holds its original bytes when the Yes case checks that they
  // changed.
  for (const Case c : {Case{QMessageBox::No, false}, Case{QMessageBox::Yes, true}}) {
    SCOPED_TRACE(c.replaced ? "Yes" : "No");
    Answer answer(c.answer);
    QTest::mouseClick(Child<QPushButton>(shown.form, "convert"), Qt::LeftButton);
    ASSERT_TRUE(shown.WaitForEnd());
    EXPECT_EQ(answer.question(), "song.wav exists. Replace it?");
    // The file's bytes differ from the original exactly when the answer was Yes.
    EXPECT_EQ(test::ReadFileBytes(wav) != original, c.replaced);
    EXPECT_EQ(Text(shown.form, "status"),
              c.replaced ? "Done: song.wav written." : "Not converted: song.wav is left as it was.");
  }
}

// Tags and details belong to one file: a new source, or one that cannot be
// read, shows nothing of the previous one.
TEST(MainForm, ANewSourceClearsTheLastOnesTagsAndDetails) {
  TempDir dir;
  // This data file carries tags, so the title field starts filled and its clearing can be seen.
  ShownForm shown(test::DataPath("mp3/id3v2_and_id3v1.mp3"));
  ASSERT_FALSE(Child<QLineEdit>(shown.form, "title")->text().isEmpty());

  test::WriteFileText(dir.File("fake.wav"), "not a sound file at all\n");
  shown.form.PickSource(QString::fromStdString(dir.File("fake.wav")));
  EXPECT_EQ(Text(shown.form, "sourceInfo"), "Cannot read this file.");
  EXPECT_TRUE(Text(shown.form, "status").startsWith("Error 1: Could not open file"))
      << Text(shown.form, "status").toStdString();
  EXPECT_TRUE(Child<QLineEdit>(shown.form, "title")->text().isEmpty());
  EXPECT_TRUE(Child<QLineEdit>(shown.form, "artist")->text().isEmpty());

  shown.form.PickSource(QString::fromStdString(test::DataPath("mp3/id3v2_and_id3v1.mp3")));
  ASSERT_FALSE(Child<QLineEdit>(shown.form, "title")->text().isEmpty());
  shown.form.PickSource(QString::fromStdString(MakeWav(dir, "plain.wav", 0.2)));
  EXPECT_TRUE(Text(shown.form, "sourceInfo").startsWith("44100 Hz, 16 bit, 2 channel(s)"));
  EXPECT_TRUE(Child<QLineEdit>(shown.form, "title")->text().isEmpty());
  EXPECT_EQ(Text(shown.form, "status"), "Ready.");
}

// The source's front cover shows beside its tags, drawn from the picture's
// own bytes as mutagen reads them; a source without one hides it, and a
// file that fails to open leaves none of the last one's behind.
TEST(MainForm, ShowsTheSourcesFrontCoverBesideItsTags) {
  TempDir dir;
  const std::string source = test::DataPath("tags/v24_every_frame.mp3");
  // mutagen reads the ID3v2 tag without ID3v1, picks the APIC frames of picture type 3 (front
  // cover) and writes the first one's raw bytes to front.jpg, a reference made independently of
  // the form.
  ASSERT_EQ(test::Run({test::kPython, "-c",
                       "import sys, mutagen.id3 as m\n"
                       "p = [p for p in m.ID3(sys.argv[1], load_v1=False).getall('APIC') if p.type == 3]\n"
                       "open(sys.argv[2], 'wb').write(p[0].data)\n",
                       source, dir.File("front.jpg")})
                .exitCode,
            0);
  ShownForm shown(source);
  auto* cover = Child<QLabel>(shown.form, "cover");
  ASSERT_TRUE(cover->isVisible());
  // The reference is scaled to fit 120 x 120 with its aspect ratio kept and smooth filtering, then
  // both images are made RGB32 so that only the pixels are compared.
  const QImage expected = QImage(QString::fromStdString(dir.File("front.jpg")))
                              .scaled(120, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(expected.isNull());
  EXPECT_EQ(cover->pixmap().toImage().convertToFormat(QImage::Format_RGB32), expected);
  // The tags box's rectangle in form coordinates; the cover's top-left corner must lie to its
  // right and within its height.
  const QRect tags(Child<QGroupBox>(shown.form, "tags")->mapTo(&shown.form, QPoint()),
                   Child<QGroupBox>(shown.form, "tags")->size());
  const QPoint at = cover->mapTo(&shown.form, QPoint());
  EXPECT_GT(at.x(), tags.right());
  EXPECT_GE(at.y(), tags.top());
  EXPECT_LT(at.y(), tags.bottom());

  shown.form.PickSource(QString::fromStdString(MakeWav(dir, "plain.wav", 0.2)));
  EXPECT_FALSE(cover->isVisible());
  shown.form.PickSource(QString::fromStdString(source));
  ASSERT_TRUE(cover->isVisible());
  test::WriteFileText(dir.File("fake.mp3"), "not a sound file at all\n");
  // A file that fails to open hides the cover that was showing.
  shown.form.PickSource(QString::fromStdString(dir.File("fake.mp3")));
  EXPECT_FALSE(cover->isVisible());
}

TEST(MainForm, AFailedRunShowsTheErrorWithItsCause) {
  TempDir dir;
  // The destination's directory does not exist, so the run fails.
  ShownForm shown(MakeWav(dir, "song.wav", 0.2), dir.File("missing/song.mp3"));
  QTest::keyClick(Child<QLineEdit>(shown.form, "destination"), Qt::Key_Return);
  ASSERT_TRUE(shown.WaitForEnd());
  const QString status = Text(shown.form, "status");
  // The regular expression requires a non-empty cause in parentheses after the error text.
  EXPECT_TRUE(status.contains(QRegularExpression("^Error 6: Can't init formats conversion \\(.+\\)$")))
      << status.toStdString();
  EXPECT_TRUE(Child<QLabel>(shown.form, "status")->font().bold());
}

TEST(MainForm, SettingsThatTheTargetIgnoresAreDisabled) {
  TempDir dir;
  ShownForm shown(MakeWav(dir, "song.wav", 0.2));
  auto* target = Child<QComboBox>(shown.form, "target");
  struct Case {
    const char* target;
    bool mp3;
  };
  for (const Case c : {Case{"WAV", false}, Case{"MP3", true}}) {
    SCOPED_TRACE(c.target);
    // The target is chosen by the item's visible text.
    target->setCurrentText(c.target);
    EXPECT_EQ(Child<QGroupBox>(shown.form, "mp3Settings")->isEnabled(), c.mp3);
    // Tags go into either.
    EXPECT_TRUE(Child<QGroupBox>(shown.form, "tags")->isEnabled());
    EXPECT_EQ(Child<QGroupBox>(shown.form, "wavSettings")->isEnabled(), !c.mp3);
  }
  auto* vbr = Child<QCheckBox>(shown.form, "vbr");
  vbr->setChecked(true);
  // With VBR on, the bit rate set is the minimum of the variable rate, and the label says so; its
  // Alt key stays T either way.
  EXPECT_EQ(Text(shown.form, "bitrateLabel"), "Min bi&t rate:");
  vbr->setChecked(false);
  EXPECT_EQ(Text(shown.form, "bitrateLabel"), "Bi&t rate:");
}

// Every label and button has an Alt key, and no two share one.
TEST(MainForm, AltKeysAreUnique) {
  MainForm form;
  QStringList texts;
  for (const QLabel* label : form.findChildren<QLabel*>()) {
    // Labels count only when they have a buddy, since only those take the focus to a field by Alt
    // key.
    if (label->buddy() != nullptr) texts << label->text();
  }
  for (const QAbstractButton* button : form.findChildren<QAbstractButton*>()) texts << button->text();
  QSet<QChar> keys;
  for (const QString& text : texts) {
    SCOPED_TRACE(text.toStdString());
    // Cancel has no & in its text; Esc is its key.
    if (text == "Cancel") continue;  // Esc
    const qsizetype amp = text.indexOf('&');
    ASSERT_GE(amp, 0);
    // The character after & is lower-cased, so "&A" and "&a" count as the same key.
    const QChar key = text.at(amp + 1).toLower();
    EXPECT_FALSE(keys.contains(key)) << "taken: " << QString(key).toStdString();
    keys << key;
  }
  // A floor on the count, so the test cannot pass on a form that found almost no texts.
  EXPECT_GE(keys.size(), 20);
}

// ortavo-gui as a user starts it: on a 1280 x 800 screen at scale 2 the
// whole window, Convert included, fits; --version names the libraries.
TEST(MainForm, FitsAScaledLaptopScreenAndReportsItsVersion) {
  TempDir dir;
  const QString config = QString::fromStdString(dir.File("screen.json"));
  // One 1280 x 800 screen at 96 dpi with a device pixel ratio of 1; QT_SCALE_FACTOR 2 then doubles
  // every widget's size on it.
  test::WriteFileText(config.toStdString(),
                      R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1280, "height": 800,)"
                      R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  const QString gui = QString::fromStdString(test::BinPath("ortavo-gui"));
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The offscreen platform needs no display and takes the screen layout from the file.
  env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
  env.insert("QT_SCALE_FACTOR", "2");
  process.setProcessEnvironment(env);
  const QString png = QString::fromStdString(dir.File("form.png"));
  // The screenshot is written to form.png with a tagged MP3 picked as the source, and the process
  // must end with exit code 0 within 60 s.
  process.start(gui, {"--screenshot", png, QString::fromStdString(test::DataPath("mp3/id3v2_and_id3v1.mp3"))});
  ASSERT_TRUE(process.waitForFinished(60000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  const QImage image(png);
  // The image is in device pixels, so it is compared with the screen's 1280 x 800.
  EXPECT_LE(image.height(), 800);
  EXPECT_LE(image.width(), 1280);
  EXPECT_GT(image.height(), 400);  // the scale was applied

  process.start(gui, {"--version"});
  ASSERT_TRUE(process.waitForFinished(60000));
  const QString version = QString::fromLocal8Bit(process.readAllStandardOutput());
  // The version macro is a string literal joined to "ortavo-gui " at compile time; the first line
  // must carry it, and a later line must start with libmp3lame.
  EXPECT_TRUE(version.startsWith("ortavo-gui " ORTAVO_VERSION)) << version.toStdString();
  EXPECT_TRUE(version.contains("\nlibmp3lame ")) << version.toStdString();
}

TEST(MainForm, AnErrorKeepsItsContrastInALightAndADarkPalette) {
  // The error is shown under one palette, which then changes, as a desktop's does.
  test::AppliedPalette applied(test::LightPalette());
  MainForm form;
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // Convert with no source picked fails, and the failure shows as bold status text.
  QTest::mouseClick(Child<QPushButton>(form, "convert"), Qt::LeftButton);
  auto* status = Child<QLabel>(form, "status");
  ASSERT_TRUE(status->font().bold());
  // Light again shows the contrast comes back after a switch away from dark, not only on the first
  // palette.
  for (const auto& [name, palette] : {std::pair{"light", test::LightPalette()}, std::pair{"dark", test::DarkPalette()},
                                      std::pair{"light again", test::LightPalette()}}) {
    SCOPED_TRACE(name);
    // The palette is changed application-wide after the label was drawn, and processEvents lets
    // the label repaint before it is grabbed.
    QApplication::setPalette(palette);
    QApplication::processEvents();
    const QImage shot = status->grab().toImage();
    // Inside the label's sunken frame.
    const double contrast = test::TextContrast(shot, shot.rect().adjusted(3, 3, -3, -3));
    // 4.5 to 1 is the minimum contrast WCAG gives for normal-size text.
    EXPECT_GE(contrast, 4.5);
  }
}

}  // namespace
}  // namespace ortavo::qt
