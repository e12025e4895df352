/*
 * Builds the version text line by line: program version, the git description when the build set
 * one, each converter library's name and version, then the Qt found at run time.
 */
#include "modVersionText.h"

#include <QtGlobal>

#include "OrtavoVersion.h"
#include "convert/LibraryVersions.h"

namespace ortavo::qt {

QString VersionText() {
  QString text = QStringLiteral("ortavo-gui " ORTAVO_VERSION);
  const QString describe = QStringLiteral(ORTAVO_GIT_DESCRIBE);
  if (!describe.isEmpty()) text += QStringLiteral(" (git %1)").arg(describe);
  for (const convert::LibraryVersion& library : convert::LibraryVersions()) {
    text += QStringLiteral("\n%1 %2").arg(QString::fromStdString(library.name),
                                           QString::fromStdString(library.version));
  }
  text += QStringLiteral("\nQt %1").arg(QString::fromLatin1(qVersion()));
  return text;
}

}  // namespace ortavo::qt
