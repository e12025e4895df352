#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QProcess>
#include <QSet>
#include <QXmlStreamReader>
#include <QUiLoader>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <gtest/gtest.h>

#if ORTAVO_DESIGNER_COMPONENTS
#include <QtDesigner/QDesignerComponents>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowCursorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerIntegration>
#endif

#include "OrtavoControl.h"
#include "TestSupport.h"

namespace ortavo::qt {
namespace {

using test::TempDir;

QString PluginDir() { return QString::fromUtf8(ORTAVO_PLUGIN_DIR); }

QString PluginFile() { return PluginDir() + "/designer/libortavo-designer.so"; }

// The property names that the plugin's widget description gives a tool tip
// and those it marks as untranslated text.
struct Specifications {
  QSet<QString> toolTips;
  QSet<QString> untranslated;
};

Specifications ReadSpecifications(const QString& domXml) {
  Specifications result;
  QXmlStreamReader xml(domXml);
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == QLatin1String("tooltip")) {
      const QString name = xml.attributes().value("name").toString();
      if (!xml.readElementText().trimmed().isEmpty()) result.toolTips << name;
    } else if (xml.name() == QLatin1String("stringpropertyspecification") &&
               xml.attributes().value("notr") == QLatin1String("true")) {
      result.untranslated << xml.attributes().value("name").toString();
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return result;
}

TEST(OrtavoControlPlugin, DescribesEveryPropertyWithAToolTip) {
  if (PluginDir().isEmpty()) GTEST_SKIP() << "built without Qt Designer's development files";
  QPluginLoader loader(PluginFile());
  auto* plugin = qobject_cast<QDesignerCustomWidgetInterface*>(loader.instance());
  ASSERT_NE(plugin, nullptr) << loader.errorString().toStdString();

  const Specifications specs = ReadSpecifications(plugin->domXml());
  QSet<QString> properties;
  QSet<QString> texts;
  const QMetaObject& meta = OrtavoControl::staticMetaObject;
  for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
    properties << meta.property(i).name();
    if (meta.property(i).metaType() == QMetaType::fromType<QString>()) texts << meta.property(i).name();
  }
  EXPECT_EQ(specs.toolTips, properties);
  EXPECT_EQ(specs.untranslated, texts);
}

// Qt Designer reads every property of every plugin widget as it starts; a
// read that throws ends it with std::terminate. It runs here with the built
// plugin on its plugin path and must still be up after some seconds.
TEST(OrtavoControlPlugin, QtDesignerStartsWithThePluginAndStaysUp) {
  if (PluginDir().isEmpty()) GTEST_SKIP() << "built without Qt Designer's development files";
  const QString designer = QLibraryInfo::path(QLibraryInfo::BinariesPath) + "/designer";
  ASSERT_TRUE(QFile::exists(designer)) << designer.toStdString();
  TempDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("QT_PLUGIN_PATH", PluginDir());
  env.insert("HOME", QString::fromStdString(home.path()));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(home.File("config")));
  // Designer says which plugins it could not load, and why.
  env.insert("QT_DEBUG_PLUGINS", "1");
  const QString runtimes = QString::fromUtf8(ORTAVO_SANITIZER_RUNTIMES);
  if (!runtimes.isEmpty()) {
    env.insert("LD_PRELOAD", runtimes);
    // Designer's own allocations are not ours to judge.
    env.insert("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
  }
  QProcess process;
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(designer, {});
  ASSERT_TRUE(process.waitForStarted(10000));

  const bool ended = process.waitForFinished(5000);
  const QString output = QString::fromLocal8Bit(process.readAll());
  EXPECT_FALSE(ended) << "Designer ended with " << process.exitCode() << ":\n" << output.toStdString();
  if (!ended) {
    process.kill();
    process.waitForFinished(5000);
  }
  // The plugin was loaded, not passed over.
  const QString all = output + QString::fromLocal8Bit(process.readAll());
  EXPECT_TRUE(all.contains("libortavo-designer.so")) << all.toStdString();
  EXPECT_FALSE(all.contains("Cannot load library")) << all.toStdString();
  EXPECT_FALSE(all.contains("terminate called")) << all.toStdString();
}

#if ORTAVO_DESIGNER_COMPONENTS
// Settings edited in Designer's own form editor, saved by its own code and
// loaded again: each edit survives with its value, the enum by its name, and
// the settings left alone are not written at all.
TEST(OrtavoControlPlugin, SettingsEditedInDesignerAreSavedAndLoadBack) {
  QCoreApplication::addLibraryPath(PluginDir());
  std::unique_ptr<QDesignerFormEditorInterface> core(QDesignerComponents::createFormEditor(nullptr));
  QDesignerComponents::initializePlugins(core.get());
  // The form window asks the integration what it may do; without one it fails.
  new QDesignerIntegration(core.get(), core.get());
  QFile empty(QString::fromUtf8(ORTAVO_FORMS_DIR) + "/DefaultForm.ui");
  ASSERT_TRUE(empty.open(QFile::ReadOnly));
  std::unique_ptr<QDesignerFormWindowInterface> window(core->formWindowManager()->createFormWindow(nullptr));
  ASSERT_TRUE(window->setContents(&empty));
  core->formWindowManager()->setActiveFormWindow(window.get());
  auto* placed = window->findChild<OrtavoControl*>("ortavoControl");
  ASSERT_NE(placed, nullptr);
  window->clearSelection();
  window->selectWidget(placed, true);

  struct Edit {
    const char* name;
    QVariant value;
    const char* saved;  // what Designer writes inside the property
  };
  const Edit edits[] = {
      {"MP3_Bitrate", 192, "<number>192</number>"},
      {"MP3_VBR", true, "<bool>true</bool>"},
      {"MP3_VBRQuality", 2, "<number>2</number>"},
      {"WAV_SampleRate", 22050, "<number>22050</number>"},
      {"WAV_BitsPerSample", 8, "<number>8</number>"},
      {"WAV_Cahnnels", 1, "<number>1</number>"},
      {"ConvertTo", static_cast<int>(OrtavoControl::CONVERT_TO_WAV),
       "<enum>ortavo::qt::OrtavoControl::CONVERT_TO_WAV</enum>"},
      {"Tag_Title", QString("Designed"), "Designed</string>"},
  };
  for (const Edit& e : edits) window->cursor()->setProperty(e.name, e.value);
  const QString saved = window->contents();
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    const QString open = QString("<property name=\"%1\">").arg(e.name);
    const qsizetype start = saved.indexOf(open);
    ASSERT_GE(start, 0) << saved.toStdString();
    const qsizetype end = saved.indexOf("</property>", start);
    EXPECT_TRUE(saved.mid(start + open.size(), end - start - open.size()).contains(e.saved));
  }
  for (const char* untouched : {"MP3_MaxVBR", "MP3_Threads", "SourceFile", "CopySourceTags"}) {
    EXPECT_FALSE(saved.contains(QString("\"%1\"").arg(untouched))) << untouched;
  }

  TempDir dir;
  const QString file = QString::fromStdString(dir.File("saved.ui"));
  test::WriteFileText(file.toStdString(), saved.toStdString());
  QUiLoader loader;
  loader.addPluginPath(PluginDir() + "/designer");
  QFile ui(file);
  ASSERT_TRUE(ui.open(QFile::ReadOnly));
  std::unique_ptr<QWidget> form(loader.load(&ui));
  ASSERT_NE(form, nullptr) << loader.errorString().toStdString();
  auto* loaded = form->findChild<OrtavoControl*>("ortavoControl");
  ASSERT_NE(loaded, nullptr);
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    QVariant value = loaded->property(e.name);
    if (value.metaType() == QMetaType::fromType<OrtavoControl::eConvertTo>()) value = value.toInt();
    EXPECT_EQ(value, e.value);
  }
  EXPECT_EQ(loaded->MP3_MaxVBR(), 192);
}
#endif

}  // namespace
}  // namespace ortavo::qt
