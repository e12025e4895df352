#include <QDir>
#include <QLibraryInfo>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QProcess>
#include <QSet>
#include <QXmlStreamReader>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ortavo::qt
