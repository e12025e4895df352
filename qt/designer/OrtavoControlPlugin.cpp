/*
 * Describes OrtavoControl to Qt Designer: fixed texts for its name, group, tooltip and header, an
 * icon drawn at ratio 1, a factory for new instances and a form fragment. domXml builds that
 * fragment from kPropertyHelp, one tooltip element per entry and a single-line, untranslated
 * string specification for each entry marked as text, so Designer shows help and plain line edits
 * for those properties.
 */
#include "OrtavoControlPlugin.h"

#include <QIcon>

#include "OrtavoControl.h"
#include "modIcon.h"

namespace ortavo::qt {

// This must be the fully qualified class, since domXml reuses it for both the widget's class
// attribute and the customwidget class.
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

// Include path written into code generated from forms that hold the control.
QString OrtavoControlPlugin::includeFile() const { return QStringLiteral("ortavo/qt/OrtavoControl.h"); }

QIcon OrtavoControlPlugin::icon() const { return QIcon(OrtavoIcon(1.0)); }

// The widget is parented to parent, which deletes it along with itself when parent is non-null.
QWidget* OrtavoControlPlugin::createWidget(QWidget* parent) { return new OrtavoControl(parent); }

namespace {

// One line each, shown by Designer's property editor. The texts are paths and
// tag values, data rather than words of the user interface: none is marked
// for translation.
struct PropertyHelp {
  const char* name;
  const char* toolTip;
  // Marks the string properties that get a single-line, untranslated specification; enum, bool and
  // number properties leave it false.
  bool text;
};

constexpr PropertyHelp kPropertyHelp[] = {
    {"SourceFile", "Path of the WAV or MP3 file to convert", true},
    {"Destination", "Path of the file to write; an existing file is replaced", true},
    {"ConvertTo", "Format of the file to write", false},
    {"CopySourceTags", "When a file is opened, its MP3 tags replace the Tag_* texts", false},
    {"Tag_Title", "Title written into MP3 output", true},
    {"Tag_Album", "Album written into MP3 output", true},
    {"Tag_Artist", "Artist written into MP3 output", true},
    {"Tag_SongYear", "Year written into MP3 output", true},
    {"Tag_Genre", "Genre written into MP3 output", true},
    {"Tag_Comment", "Comment written into MP3 output", true},
    {"Tag_TrackNumber", "Track number written into MP3 output", true},
    {"MP3_VBR", "MP3 output at a variable bit rate", false},
    {"MP3_Bitrate", "MP3 bit rate in kbit/s; with MP3_VBR the minimum; 0 keeps the last run's", false},
    {"MP3_MaxVBR", "Highest bit rate in kbit/s with MP3_VBR; 0 keeps the last run's", false},
    {"MP3_VBRQuality", "Quality with MP3_VBR, 0 best to 9 smallest; 0 keeps the last run's", false},
    {"MP3_Threads", "Threads that encode one MP3 file; 1 gives the same bytes as one stream", false},
    {"WAV_SampleRate", "Sample rate of WAV output in Hz", false},
    {"WAV_BitsPerSample", "Bits per sample of WAV output: 8, 16, 24 or 32", false},
    {"WAV_Cahnnels", "Channels of WAV output: 1 mono, 2 stereo", false},
};

}  // namespace

QString OrtavoControlPlugin::domXml() const {
  QString specifications;
  for (const PropertyHelp& help : kPropertyHelp) {
    // Tooltip texts are HTML-escaped because they sit inside XML; names are plain identifiers and
    // go in as they are.
    specifications += QStringLiteral("    <tooltip name=\"%1\">%2</tooltip>\n")
                          .arg(QLatin1String(help.name), QString::fromUtf8(help.toolTip).toHtmlEscaped());
  }
  // A second pass puts every tooltip element before every string specification; for example,
  // SourceFile gets both, ConvertTo only a tooltip.
  for (const PropertyHelp& help : kPropertyHelp) {
    if (!help.text) continue;
    specifications +=
        QStringLiteral("    <stringpropertyspecification name=\"%1\" notr=\"true\" type=\"singleline\"/>\n")
            .arg(QLatin1String(help.name));
  }
  // %1 fills both class slots with name(); %2 is the specification lines built above, already
  // indented to sit inside propertyspecifications.
  return QStringLiteral(
             "<ui language=\"c++\">\n"
             " <widget class=\"%1\" name=\"ortavoControl\">\n"
             "  <property name=\"toolTip\"><string>Ortavo</string></property>\n"
             " </widget>\n"
             " <customwidgets>\n"
             "  <customwidget>\n"
             "   <class>%1</class>\n"
             "   <propertyspecifications>\n"
             "%2"
             "   </propertyspecifications>\n"
             "  </customwidget>\n"
             " </customwidgets>\n"
             "</ui>\n")
      .arg(name(), specifications);
}

}  // namespace ortavo::qt
