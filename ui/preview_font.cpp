/*
 * Picks one installed family that can draw Latin, kana and kanji alike, and puts it into a copy of
 * the caller's font. The search runs once, on the first call, and its result is kept until the
 * program ends; later calls only swap the family, so size and weight stay those of base.
 */
#include "ui/preview_font.h"

#include <QFontDatabase>
#include <QRawFont>

namespace quindarel {

namespace {

// Half-width katakana, full-width kana and Latin in one family.
bool CoversJapanese(const QString& family) {
  if (!QFontDatabase::writingSystems(family).contains(QFontDatabase::Japanese)) return false;
  QFont font(family);
  // With merging on, glyphs from fallback families could stand in for ones this family lacks.
  font.setStyleStrategy(QFont::NoFontMerging);
  const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::Japanese);
  if (!raw.isValid()) return false;
  for (char16_t c : {u'A', u'>', u'\uFF71', u'\uFF9E', u'\u30A2', u'\u3042', u'\u6F22'}) {
    if (!raw.supportsCharacter(QChar(c))) return false;
  }
  return true;
}

}  // namespace

QFont PreviewFont(const QFont& base) {
  // A family installed while the program runs is not noticed.
  static const QString chosen = [] {
    // Families known to be drawn well at small sizes first, then any that covers Japanese.
    const QStringList preferred = {QStringLiteral("Noto Sans Mono CJK JP"),
                                   QStringLiteral("Noto Sans CJK JP"),
                                   QStringLiteral("IPAGothic"),
                                   QStringLiteral("IPAexGothic"),
                                   QStringLiteral("VL Gothic"),
                                   QStringLiteral("TakaoGothic"),
                                   QStringLiteral("MS Gothic")};
    const QStringList families = QFontDatabase::families(QFontDatabase::Japanese);
    for (const QString& family : preferred) {
      if (families.contains(family) && CoversJapanese(family)) return family;
    }
    // Fixed-pitch families get a full pass of their own, so a proportional one listed earlier
    // cannot win over them.
    for (const QString& family : families) {
      if (QFontDatabase::isFixedPitch(family) && CoversJapanese(family)) return family;
    }
    for (const QString& family : families) {
      if (CoversJapanese(family)) return family;
    }
    return QString();
  }();
  if (chosen.isEmpty()) return base;
  QFont font = base;
  font.setFamilies({chosen});
  return font;
}

}  // namespace quindarel
