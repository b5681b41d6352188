#include "ui/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace quindarel {

bool InstallQtJapanese(QTranslator& translator) {
  // By name, not by QLocale::system(): the program is Japanese under any locale.
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator.load(QStringLiteral("qtbase_ja"), folder)) return false;
  return QCoreApplication::installTranslator(&translator);
}

}  // namespace quindarel
