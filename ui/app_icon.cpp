#include "ui/app_icon.h"

#include <QtGlobal>

// The resources live in a static library, so they must be registered explicitly or the linker
// drops them.
static void InitQuindarelResources() { Q_INIT_RESOURCE(quindarel); }

namespace quindarel {

QIcon AppIcon() {
  static const bool registered = (InitQuindarelResources(), true);
  (void)registered;
  QIcon icon;
  for (const int size : {16, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/quindarel-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace quindarel
