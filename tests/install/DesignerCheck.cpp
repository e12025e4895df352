// designer_check PLUGIN FORM.ui SOURCE.wav DEST.mp3: what Qt Designer and a
// program that loads a form see of the installed designer plugin. Prints the
// plugin's class, group, icon size and tool tip and the widget's properties,
// each read from a fresh widget as Designer reads them, then loads the form
// through QUiLoader, runs the control in it WAV -> MP3 with no more than the
// two paths set and exits 0 when ConvertX succeeded.
#include <cstdio>

#include <QApplication>
#include <QFile>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QUiLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: designer_check PLUGIN FORM.ui SOURCE.wav DEST.mp3\n");
    return 2;
  }
  QPluginLoader plugin(QString::fromLocal8Bit(argv[1]));
  auto* widgetPlugin = qobject_cast<QDesignerCustomWidgetInterface*>(plugin.instance());
  if (widgetPlugin == nullptr) {
    std::fprintf(stderr, "not a designer widget plugin: %s\n", qPrintable(plugin.errorString()));
    return 1;
  }
  const QSize iconSize = widgetPlugin->icon().availableSizes().value(0);
  std::printf("class %s\ngroup %s\nicon %dx%d\ntooltip %s\ninclude %s\n", qPrintable(widgetPlugin->name()),
              qPrintable(widgetPlugin->group()), iconSize.width(), iconSize.height(),
              qPrintable(widgetPlugin->toolTip()), qPrintable(widgetPlugin->includeFile()));
  QWidget* sample = widgetPlugin->createWidget(nullptr);
  const QMetaObject* meta = sample->metaObject();
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty p = meta->property(i);
    p.read(sample);
    std::printf("property %s %s%s%s\n", p.name(), p.typeName(), p.isReadable() ? " read" : "",
                p.isWritable() ? " write" : "");
  }
  delete sample;

  QUiLoader loader;
  if (!loader.availableWidgets().contains(widgetPlugin->name())) {
    std::fprintf(stderr, "QUiLoader does not offer %s\n", qPrintable(widgetPlugin->name()));
    return 1;
  }
  QFile form(QString::fromLocal8Bit(argv[2]));
  if (!form.open(QFile::ReadOnly)) return 1;
  QWidget* window = loader.load(&form);
  if (window == nullptr) {
    std::fprintf(stderr, "QUiLoader: %s\n", qPrintable(loader.errorString()));
    return 1;
  }
  QWidget* control = window->findChild<QWidget*>(QStringLiteral("ortavoControl"));
  if (control == nullptr || control->metaObject()->className() != widgetPlugin->name()) {
    std::fprintf(stderr, "the form holds no ortavoControl\n");
    return 1;
  }
  std::printf("loaded %s title %s\n", control->metaObject()->className(),
              qPrintable(control->property("Tag_Title").toString()));
  control->setProperty("SourceFile", QString::fromLocal8Bit(argv[3]));
  control->setProperty("Destination", QString::fromLocal8Bit(argv[4]));
  qint32 result = -1;
  QMetaObject::invokeMethod(control, "ConvertX", Q_RETURN_ARG(qint32, result));
  std::printf("ConvertX %d\n", result);
  delete window;
  return result == 0 ? 0 : 1;
}
