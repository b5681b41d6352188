/*
 * Joins the credits with bare CRs, which CreditsImage splits at; the doubled CR after the version
 * makes the empty second line.
 */
#include "ui/credits_text.h"

namespace quindarel {

QString CreditsText(Version version) {
  const QChar cr(u'\r');
  return QStringLiteral("         Quindarel Ver%1.%2").arg(version.major).arg(version.minor) + cr +
         cr + QStringLiteral("        Copyright (C) 2026") + cr +
         QStringLiteral("           Quindarel Project") + cr +
         QStringLiteral("E-mail: info@example.org");
}

}  // namespace quindarel
