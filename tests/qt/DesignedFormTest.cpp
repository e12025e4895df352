// Forms that hold the control, as Qt Designer saves them: compiled with uic
// and loaded at run time through QUiLoader with the built Designer plugin.
// The program around a form only names the source and the destination and
// clicks the form's button, which the form connects to the Convert slot: the
// form's own settings must be the ones in the output.
#include <memory>
#include <string>

#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QUiLoader>
#include <gtest/gtest.h>

#include "OrtavoControl.h"
#include "TestSupport.h"
#include "ui_DefaultForm.h"
#include "ui_Mp3SettingsForm.h"
#include "ui_WavSettingsForm.h"

namespace ortavo::qt {
namespace {

using test::TempDir;

template <typename Ui>
std::unique_ptr<QWidget> WithUic() {
  auto form = std::make_unique<QWidget>();
  Ui ui;
  ui.setupUi(form.get());
  return form;
}

std::unique_ptr<QWidget> WithUiLoader(const std::string& file) {
  QUiLoader loader;
  loader.addPluginPath(QString::fromUtf8(ORTAVO_PLUGIN_DIR) + "/designer");
  QFile ui(QString::fromUtf8(ORTAVO_FORMS_DIR) + "/" + QString::fromStdString(file));
  EXPECT_TRUE(ui.open(QFile::ReadOnly));
  std::unique_ptr<QWidget> form(loader.load(&ui));
  EXPECT_NE(form, nullptr) << loader.errorString().toStdString();
  return form;
}

// Names the files, clicks the form's button and waits for the run to end.
void RunForm(QWidget& form, const std::string& source, const std::string& destination) {
  auto* control = form.findChild<OrtavoControl*>("ortavoControl");
  auto* button = form.findChild<QPushButton*>("convertButton");
  ASSERT_NE(control, nullptr);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(control->setProperty("SourceFile", QString::fromStdString(source)));
  ASSERT_TRUE(control->setProperty("Destination", QString::fromStdString(destination)));
  QSignalSpy done(control, &OrtavoControl::Done);
  QSignalSpy error(control, &OrtavoControl::Error);
  button->click();
  ASSERT_TRUE(done.wait(30000)) << (error.isEmpty() ? "" : error.first().at(1).toString().toStdString());
  EXPECT_TRUE(error.isEmpty());
}

std::string Probe(const std::string& file, const std::string& entries) {
  const test::CommandResult r =
      test::Run({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "csv=p=0:nk=1", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// LAME marks the first frame of a variable-rate file "Xing" and of a
// constant-rate one "Info".
bool HasXingHeader(const std::string& file) {
  const std::vector<uint8_t> bytes = test::ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.end()).find("Xing") != std::string::npos;
}

struct FormCase {
  const char* form;
  std::unique_ptr<QWidget> (*uic)();
  const char* destination;
  const char* stream;  // codec_name,sample_rate,channels as ffprobe reads them
  int bitRate;         // ffprobe's stream bit_rate for MP3 output (the floor with VBR); 0 for WAV
  bool vbr;
  const char* title;
};

const FormCase kForms[] = {
    // Bit rate 192 with VBR on is the floor of a variable rate at quality 2.
    {"Mp3SettingsForm.ui", WithUic<Ui::Mp3SettingsForm>, "out.mp3", "mp3,44100,2", 192000, true, "Designed"},
    // WAV output carries the texts a host sets, in its INFO list.
    {"WavSettingsForm.ui", WithUic<Ui::WavSettingsForm>, "out.wav", "pcm_u8,22050,1", 0, false, "Designed"},
    // The control's defaults: 32 kbit/s MP3, which LAME writes at 16 kHz.
    {"DefaultForm.ui", WithUic<Ui::DefaultForm>, "out.mp3", "mp3,16000,2", 32000, false, ""},
};

class DesignedForm : public ::testing::TestWithParam<bool> {};

TEST_P(DesignedForm, ConvertsWithTheFormsSettingsAlone) {
  const bool useLoader = GetParam();
  if (useLoader && std::string(ORTAVO_PLUGIN_DIR).empty()) GTEST_SKIP() << "no Designer plugin built";
  TempDir dir;
  const std::string source = dir.File("in.wav");
  ASSERT_EQ(test::Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source, "synth", "0.5", "sine", "440"})
                .exitCode,
            0);
  for (const FormCase& c : kForms) {
    SCOPED_TRACE(c.form);
    std::unique_ptr<QWidget> form = useLoader ? WithUiLoader(c.form) : c.uic();
    ASSERT_NE(form, nullptr);
    const std::string destination = dir.File(std::string(c.form) + "." + c.destination);
    RunForm(*form, source, destination);
    EXPECT_EQ(Probe(destination, "stream=codec_name,sample_rate,channels"), c.stream);
    if (c.bitRate != 0) {
      const int bitRate = std::stoi(Probe(destination, "stream=bit_rate"));
      if (c.vbr) {
        // ffprobe averages over the file, encoder delay and padding included.
        EXPECT_GE(bitRate, c.bitRate / 100 * 95);
      } else {
        EXPECT_EQ(bitRate, c.bitRate);
      }
      EXPECT_EQ(HasXingHeader(destination), c.vbr);
    }
    EXPECT_EQ(Probe(destination, "format_tags=title"), c.title);
  }
}

INSTANTIATE_TEST_SUITE_P(UicAndUiLoader, DesignedForm, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "QUiLoader" : "Uic"; });

}  // namespace
}  // namespace ortavo::qt
