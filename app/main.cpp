#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/qt_platform.h"
#include "ui/form1.h"

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char* argv[]) {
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
  quindarel::QtPlatform platform;
  quindarel::Form1 window(platform);
  window.show();
  return QApplication::exec();
}
