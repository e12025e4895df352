#include "OrtavoControlPlugin.h"

#include <QIcon>

#include "OrtavoControl.h"
#include "modIcon.h"

namespace ortavo::qt {

QString OrtavoControlPlugin::name() const { return QStringLiteral("ortavo::qt::OrtavoControl"); }

QString OrtavoControlPlugin::group() const { return QStringLiteral("Ortavo"); }

QString OrtavoControlPlugin::toolTip() const {
  return QStringLiteral("Ortavo: converts WAV files to MP3 and MP3 files to WAV");
}

QString OrtavoControlPlugin::whatsThis() const {
  return QStringLiteral(
      "The Ortavo control: opens WAV and MP3 files, reads their properties and ID3 tags and "
      "converts them, reporting Progress, Done, Stoped and Error.");
}

QString OrtavoControlPlugin::includeFile() const { return QStringLiteral("ortavo/qt/OrtavoControl.h"); }

QIcon OrtavoControlPlugin::icon() const { return QIcon(OrtavoIcon(1.0)); }

QWidget* OrtavoControlPlugin::createWidget(QWidget* parent) { return new OrtavoControl(parent); }

QString OrtavoControlPlugin::domXml() const {
  return QStringLiteral(
      "<ui language=\"c++\">\n"
      " <widget class=\"ortavo::qt::OrtavoControl\" name=\"ortavoControl\">\n"
      "  <property name=\"toolTip\"><string>Ortavo</string></property>\n"
      " </widget>\n"
      "</ui>\n");
}

}  // namespace ortavo::qt
