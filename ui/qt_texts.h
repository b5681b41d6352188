#pragma once

#include <QTranslator>

namespace quindarel {

// Loads Qt's own Japanese texts (qtbase_ja.qm from Qt's translations folder) into translator
// and installs it on the application, whatever the locale: the buttons of message boxes, the
// file dialog and the context menus then read as the rest of the program. Returns false, with
// nothing installed, when the file is missing or unreadable; Qt's texts then stay English.
// The translator must outlive its use: main() keeps it until the event loop ends.
bool InstallQtJapanese(QTranslator& translator);

}  // namespace quindarel
