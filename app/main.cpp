#include <QApplication>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "platform/qt_platform.h"
#include "ui/form1.h"
#include "ui/qt_texts.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char* argv[]) {
  // --help, --version and a mistyped option are answered on the terminal, with or without a
  // display.
  const quindarel::CommandLine command = quindarel::ParseCommandLine(argc, argv);
  if (command.action != quindarel::CommandLine::Action::Run) {
    std::fputs(command.output.c_str(), command.exitCode == 0 ? stdout : stderr);
    return command.exitCode;
  }
#if defined(__linux__)
  // Without a display Qt aborts with a message about platform plugins; say plainly instead.
  if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("QT_QPA_PLATFORM")) {
    std::fputs(
        "quindarel: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
        "quindarel: ディスプレイが見つかりません（DISPLAY も WAYLAND_DISPLAY "
        "も設定されていません）。\n",
        stderr);
    return 1;
  }
#endif
  QApplication app(argc, argv);
  QTranslator qtJapanese;
  quindarel::InstallQtJapanese(qtJapanese);
  quindarel::QtPlatform platform;
  quindarel::Form1 window(platform);
  window.show();
  if (command.file) {
    // Once the window is up, so that a message about the file stands over it.
    QTimer::singleShot(0, &window, [&window, &command] { window.OpenFile(*command.file); });
  }
  return QApplication::exec();
}
