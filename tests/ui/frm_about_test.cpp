/*
 * Checks the about box from the inside out: first the credits text, then the arithmetic of the
 * scroll position, then the real dialog with its controls. Positions are kept in units of 1/1440
 * inch and move ten units per step; pixels are worked out from them, 15 units each at 96 dpi. The
 * dialog tests call Tick() themselves instead of waiting for time to pass, so each position can be
 * worked out exactly. Mouse and key events are sent straight to a widget, and the effect is read
 * from the dialog's scrolling state, visibility or result.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringList>
#include <memory>

#include "platform/fake_platform.h"
#include "ui/credits_scroll.h"
#include "ui/credits_text.h"
#include "ui/frm_about.h"

namespace quindarel {
namespace {

TEST(CreditsText, FiveLinesJoinedByCrWithTheVersionInPlainDecimal) {
  struct Case {
    Version version;
    const char* firstLine;
  };
  // Both numbers are written as whole decimals: minor 0 is still shown, and 40 is neither
  // shortened to 4 nor padded.
  for (const Case& c :
       {Case{{1, 3}, "         Quindarel Ver1.3"}, Case{{1, 0}, "         Quindarel Ver1.0"},
        Case{{12, 40}, "         Quindarel Ver12.40"}}) {
    const QString text = CreditsText(c.version);
    // A line feed would survive the split at CR below and end up inside a line.
    EXPECT_FALSE(text.contains(QChar(u'\n')));
    const QStringList lines = text.split(QChar(u'\r'));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QString::fromLatin1(c.firstLine));
    EXPECT_TRUE(lines[1].isEmpty());
    // Leading spaces per line, then the line's own text.
    const int indent[] = {9, 0, 8, 11, 0};
    // The indent must be exact: the leading part is all spaces and the character after it is not
    // one. The size check comes first so that this character exists.
    for (int i : {2, 3, 4}) {
      const QString& line = lines[i];
      ASSERT_GT(line.size(), indent[i]) << i;
      EXPECT_EQ(line.left(indent[i]), QString(indent[i], u' ')) << i;
      EXPECT_NE(line[indent[i]], QChar(u' ')) << i;
    }
    EXPECT_TRUE(lines[2].contains(QStringLiteral("2026")));
    EXPECT_TRUE(lines[4].contains(QStringLiteral("@example.org")));
  }
}

TEST(CreditsScroll, WrapsOnlyAfterTheWholeBlockHasPassedTheTopEdge) {
  CreditsScroll scroll(1875, 1215);
  EXPECT_EQ(scroll.Top(), 1875);
  int ticks = 0;
  while (scroll.Top() > -1215) {
    scroll.Step();
    ++ticks;
  }
  // From 1875 down to -1215 is 3090 units, which is 309 steps of ten.
  EXPECT_EQ(ticks, 309);
  EXPECT_EQ(scroll.Top(), -1215);
  scroll.Step();  // equal is not past: one more step
  EXPECT_EQ(scroll.Top(), -1225);
  // The position is tested before it is moved: -1225 is past -1215, so this step goes back to the
  // start instead of on to -1235. It lands on 1875 itself, and the next step moves on from there.
  scroll.Step();
  EXPECT_EQ(scroll.Top(), 1875);
  scroll.Step();
  EXPECT_EQ(scroll.Top(), 1865);
}

TEST(CreditsScroll, MovesOneInchPerHundredFortyFourTicksAtEveryResolution) {
  for (double dpi : {96.0, 120.0, 144.0, 192.0}) {
    // The start is high enough that 144 steps of ten, 1440 units in all, end at 1560, far from the
    // wrap. At 96 dpi that is pixel 200 down to pixel 104, a difference of 96.
    CreditsScroll scroll(3000, 1215);
    const int before = scroll.TopPixels(dpi);
    for (int i = 0; i < 144; ++i) scroll.Step();
    EXPECT_EQ(before - scroll.TopPixels(dpi), static_cast<int>(dpi)) << dpi;
  }
}

// Builds a new dialog for each test and looks up its controls by object name. The pointers belong
// to the dialog and are valid only as long as it is.
class AboutBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    box = std::make_unique<frmAbout>(platform);
    picture1 = Get<QFrame>("Picture1");
    picture2 = Get<QLabel>("Picture2");
    picIcon = Get<QLabel>("picIcon");
    cmdOK = Get<QPushButton>("cmdOK");
  }

  template <class W>
  W* Get(const char* name) const {
    W* w = box->findChild<W*>(QString::fromLatin1(name));
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded here and null is returned.
    if (w == nullptr) ADD_FAILURE() << "no control " << name;
    return w;
  }

  // Sends a press and a release directly to the target, whatever may lie on top of it; what covers
  // what is checked with childAt instead. releaseAt is in the target's own coordinates, and a
  // negative x means that the button is released where it was pressed.
  static void Click(QWidget* target, Qt::MouseButton button = Qt::LeftButton,
                    QPoint releaseAt = {-1, -1}) {
    const QPointF at = QPointF(target->rect().center());
    const QPointF up = releaseAt.x() < 0 ? at : QPointF(releaseAt);
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), button, button,
                      Qt::NoModifier);
    // The button is named as the cause of the event, but the set of buttons still held is empty by
    // the time of a release.
    QMouseEvent release(QEvent::MouseButtonRelease, up, target->mapToGlobal(up), button,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
  }

  void Key(int key) {
    // Goes to the dialog itself and not to a control with the focus, so it is the dialog's own key
    // handling that is tested.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(box.get(), &press);
  }

  // Declared before the dialog built on it, so it is destroyed after it.
  FakePlatform platform;
  std::unique_ptr<frmAbout> box;
  QFrame* picture1 = nullptr;
  QLabel* picture2 = nullptr;
  QLabel* picIcon = nullptr;
  QPushButton* cmdOK = nullptr;
};

// The offscreen screen has 96 dpi: 15 units are one pixel.
TEST_F(AboutBoxTest, WindowAndControlsAtTheirDesignPlaces) {
  EXPECT_EQ(box->windowTitle(), QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
  EXPECT_TRUE(box->isModal());
  const Qt::WindowFlags flags = box->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  for (Qt::WindowType absent : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint}) {
    EXPECT_FALSE(flags.testFlag(absent)) << absent;
  }
  EXPECT_EQ(box->size(), QSize(281, 129));
  // Equal limits mean that the window cannot be resized.
  EXPECT_EQ(box->minimumSize(), box->maximumSize());
  EXPECT_FALSE(box->windowIcon().isNull());

  EXPECT_EQ(picture1->geometry(), QRect(0, 0, 281, 129));
  EXPECT_EQ(picture1->frameShadow(), QFrame::Sunken);
  EXPECT_EQ(picture1->palette().color(QPalette::Window), QColor(0, 0, 0));

  EXPECT_EQ(cmdOK->text(), QStringLiteral("OK"));
  EXPECT_EQ(cmdOK->geometry(), QRect(96, 96, 92, 23));
  EXPECT_TRUE(cmdOK->isDefault());
  EXPECT_EQ(cmdOK->palette().color(QPalette::Button), QColor(192, 192, 255));
  // Nothing of the panel covers the button.
  EXPECT_EQ(box->childAt(cmdOK->geometry().center()), cmdOK);

  EXPECT_EQ(picIcon->size(), QSize(32, 32));
  EXPECT_EQ(picture2->width(), 241);
  EXPECT_GE(picture2->height(), 81);
  EXPECT_EQ(picture2->palette().color(QPalette::Window), QColor(0, 0, 0));
}

TEST_F(AboutBoxTest, CreditsStartCentredJustBelowThePanel) {
  QWidget* inner = picture2->parentWidget();
  // Inside the panel's border and clipped above OK, so the credits never pass under it.
  const QRect inside = picture1->contentsRect();
  EXPECT_EQ(inner->geometry().topLeft(), inside.topLeft());
  EXPECT_EQ(inner->width(), inside.width());
  // Maps the lowest row of the clipping area into the dialog's coordinates, where the button's top
  // edge can be compared with it.
  EXPECT_LT(inner->mapTo(box.get(), QPoint(0, inner->height() - 1)).y(), cmdOK->y());
  // The height in units is the pixel height times 15, and the block starts at exactly that height,
  // so its first row is just out of sight.
  EXPECT_EQ(box->InnerHeightUnits(), static_cast<float>(inner->height() * 15));
  EXPECT_EQ(box->BlockTopUnits(), box->InnerHeightUnits());
  EXPECT_EQ(picture2->y(), inner->height());
  // An odd difference in width cannot be halved in whole pixels, hence the tolerance of half a
  // pixel.
  EXPECT_NEAR(picture2->x(), (inner->width() - picture2->width()) / 2.0, 0.5);
  // The icon rides at the block's left edge; its top stays at its own place until the first
  // tick.
  EXPECT_EQ(picIcon->x(), picture2->x());
  EXPECT_EQ(picIcon->y(), 16);
  EXPECT_TRUE(box->Scrolling());
}

TEST_F(AboutBoxTest, CreditsPictureHoldsEveryLineInGreen) {
  const QImage image = picture2->pixmap().toImage();
  ASSERT_FALSE(image.isNull());
  const QFontMetrics metrics(picture2->font());
  EXPECT_TRUE(picture2->font().bold());
  EXPECT_EQ(picture2->font().pointSize(), 12);
  // Looks for the pure text colour. Smoothed edges of letters are darker, but one fully covered
  // pixel in the row is enough.
  const auto greenInRow = [&](int y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixelColor(x, y) == QColor(0, 255, 0)) return true;
    }
    return false;
  };
  // Font metrics are in logical pixels and the image is in device pixels, so rows have to be
  // scaled before they are looked up.
  const int scale = static_cast<int>(image.devicePixelRatio());
  // Just above the baseline of the first, third, fourth and fifth line: letters stand there.
  for (int line : {0, 2, 3, 4}) {
    const int y = (line * metrics.height() + metrics.ascent() - 1) * scale;
    ASSERT_LT(y, image.height()) << "line " << line << " cut off";
    EXPECT_TRUE(greenInRow(y)) << "line " << line;
  }
  EXPECT_FALSE(greenInRow(metrics.height() + metrics.ascent() - 1)) << "line 2 is empty";
  EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), QColor(0, 0, 0));
}

TEST_F(AboutBoxTest, TicksMoveTheBlockUpWithTheIconUntilItHasFullyPassed) {
  const int startY = picture2->y();
  box->Tick();
  EXPECT_EQ(box->BlockTopUnits(), box->InnerHeightUnits() - 10);
  EXPECT_EQ(picIcon->y(), picture2->y());
  // With the tick above this makes three, or 30 units, which is two whole pixels. A single tick is
  // less than a pixel.
  for (int i = 0; i < 2; ++i) box->Tick();
  EXPECT_EQ(picture2->y(), startY - 2);  // 30 units

  float last = box->BlockTopUnits();
  // Each tick moves the block up, so the loop ends at the first one that puts it lower than
  // before, which is the wrap. last then holds the highest position it reached.
  while (box->BlockTopUnits() <= last) {
    last = box->BlockTopUnits();
    box->Tick();
    ASSERT_EQ(picIcon->y(), picture2->y());
  }
  // It came back below the bottom edge only once its whole height was above the top edge.
  EXPECT_LT(last, -box->BlockHeightUnits());
  EXPECT_EQ(box->BlockTopUnits(), box->InnerHeightUnits());
  EXPECT_EQ(picture2->y(), startY);
}

TEST_F(AboutBoxTest, ClicksOnThePanelOrTheBlockPauseAndResumeButNotOnTheIcon) {
  box->show();
  QWidget* inner = picture2->parentWidget();
  // The icon lies above the block, so a click on it reaches the icon.
  for (int i = 0; i < 2000 && !inner->rect().contains(picIcon->geometry()); ++i) box->Tick();
  EXPECT_EQ(inner->childAt(picIcon->geometry().center()), picIcon);

  // The first three clicks alternate: paused by the panel, resumed by the block, paused by the
  // area between them. The others start from the paused state, so one that counted by mistake
  // would show up as scrolling again.
  Click(picture1);
  EXPECT_FALSE(box->Scrolling());
  Click(picture2);
  EXPECT_TRUE(box->Scrolling());
  Click(inner);
  EXPECT_FALSE(box->Scrolling());
  Click(picIcon);
  EXPECT_FALSE(box->Scrolling());
  Click(picture2, Qt::RightButton);
  EXPECT_FALSE(box->Scrolling());
  // Pressed on the block, released outside it: no click.
  Click(picture2, Qt::LeftButton, picture2->rect().bottomRight() + QPoint(50, 50));
  EXPECT_FALSE(box->Scrolling());
}

TEST_F(AboutBoxTest, EnterAndEscapeCloseTheBoxEvenWhilePaused) {
  box->show();
  Click(picture1);
  ASSERT_FALSE(box->Scrolling());
  // Return acts through the default button, so the result is the same as for a click on OK.
  Key(Qt::Key_Return);
  EXPECT_FALSE(box->isVisible());
  EXPECT_EQ(box->result(), QDialog::Accepted);

  frmAbout again(platform);
  again.show();
  // Built by hand because the Key helper sends only to the fixture's dialog, which is closed by
  // now.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&again, &escape);
  EXPECT_FALSE(again.isVisible());

  frmAbout third(platform);
  third.show();
  third.findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
  EXPECT_FALSE(third.isVisible());
  EXPECT_EQ(third.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace quindarel
