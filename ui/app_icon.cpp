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
  icon.addFile(QStringLiteral(":/icons/quindarel-16.png"), QSize(16, 16));
  icon.addFile(QStringLiteral(":/icons/quindarel-32.png"), QSize(32, 32));
  return icon;
}

}  // namespace quindarel
