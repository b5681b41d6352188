/*
 * Checks the window as it stands before any work is done: twips conversion, positions, captions,
 * menus, start values, stacking and focus order. Apart from the conversion test, the tests get a
 * fresh, shown Form1 from the fixture and look its controls up by object name, so renaming a
 * control breaks them. Expected positions are pixels at 96 dpi, where 15 twips make one pixel. The
 * resize test compares against rectangles it took beforehand, which is why it must read them
 * before it changes the size.
 */
#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <map>
#include <string>

#include "ui/rule_line.h"
#include "ui/twips.h"
#include "window_fixture.h"

namespace quindarel {
namespace {

// A twip is 1/1440 inch, so pixels are twips * dpi / 1440. At 96 dpi, 7 twips give 0.47 and round
// to 0, while 8 give 0.53 and round to 1; 8040 give exactly 536.
TEST(TwipsTest, ConvertsThroughTheLogicalDpiRoundingToNearest) {
  struct Case {
    int twips;
    double dpi;
    int pixels;
  } cases[] = {
      {15, 96, 1},      {8040, 96, 536},   {4560, 96, 304}, {7, 96, 0},
      {8, 96, 1},       {15, 144, 2},  // 1.5 rounds up
      {8040, 144, 804}, {8040, 192, 1072}, {180, 120, 15},  {0, 192, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Twips::ToPixels(c.twips, c.dpi), c.pixels) << c.twips << " at " << c.dpi;
  }
  // The two resolutions differ on purpose, so that mixing up the axes shows. Horizontally 1200 and
  // 5175 are divided by 15, giving 80 and 345; vertically 120 and 300 are divided by 7.5, giving
  // 16 and 40.
  EXPECT_EQ(Twips(96, 192).Rect(1200, 120, 5175, 300), QRect(80, 16, 345, 40));
}

class LayoutTest : public WindowTest {};

TEST_F(LayoutTest, WindowStartsAtTheDesignSizeWhichIsAlsoItsLeast) {
  // The pixel numbers hold at this resolution alone, so the test stops here at another one.
  ASSERT_EQ(form->logicalDpiX(), 96);
  QWidget* client = form->centralWidget();
  EXPECT_EQ(client->size(), QSize(536, 304));
  // The design size of 536 by 304 belongs to the central widget, whereas the minimum is set on the
  // form around it; comparing the form with itself avoids assuming a menu bar height.
  EXPECT_EQ(form->minimumSize(), form->size());
  EXPECT_GT(form->maximumWidth(), form->width());
  EXPECT_EQ(form->windowTitle(), "Quindarel");
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  const QList<QSize> sizes = form->windowIcon().availableSizes();
  // Both sizes must be in the icon itself; a single image scaled on demand would list one size.
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  EXPECT_TRUE(sizes.contains(QSize(32, 32)));
}

TEST_F(LayoutTest, ControlsStandAtTheirDesignRectanglesAt96Dpi) {
  struct Case {
    const char* name;
    QRect rect;
  } cases[] = {
      {"Combo1", {80, 8, 345, 20}},    {"Command2", {440, 5, 81, 25}},
      {"List1", {8, 40, 321, 256}},    {"Text2", {8, 40, 321, 256}},
      {"Combo2", {392, 48, 129, 20}},  {"Combo3", {392, 80, 129, 20}},
      {"Combo4", {392, 112, 129, 20}}, {"Frame5", {336, 144, 193, 81}},
      {"Text3", {88, 48, 97, 18}},     {"Frame3", {336, 232, 193, 65}},
      {"Text1", {136, 40, 33, 18}},    {"UpDown1", {168, 40, 16, 17}},
  };
  // Geometry is relative to the parent, so controls inside a frame count from the frame's corner.
  // List1 and Text2 share one rectangle because the two previews lie on top of each other.
  for (const Case& c : cases) EXPECT_EQ(W(c.name)->geometry(), c.rect) << c.name;

  // Labels size themselves to their captions; option buttons may grow to fit theirs but keep
  // their left edge and vertical centre.
  struct Corner {
    const char* name;
    QPoint topLeft;
  } labels[] = {{"Label1", {8, 11}},    {"Label3", {360, 48}}, {"Label4", {360, 80}},
                {"Label5", {360, 112}}, {"Label6", {16, 48}},  {"Label2", {96, 40}}};
  for (const Corner& c : labels) {
    EXPECT_EQ(W(c.name)->pos(), c.topLeft) << c.name;
    // Label widths depend on the font, so the test asks for enough room for the caption and not
    // for a fixed number.
    EXPECT_GE(W(c.name)->width(), W(c.name)->sizeHint().width()) << c.name;
  }
  struct Centre {
    const char* name;
    int left;
    int centreY;
    int minWidth;
  } options[] = {{"Option14", 16, 30, 41},
                 {"Option15", 72, 30, 49},
                 {"Option1", 136, 30, 49},
                 {"Option10", 16, 22, 97},
                 {"Option11", 16, 46, 81}};
  for (const Centre& c : options) {
    const QRect g = W(c.name)->geometry();
    EXPECT_EQ(g.left(), c.left) << c.name;
    // The centre of a QRect is rounded to whole pixels: from top 22, a height of 17 gives 30 and a
    // height of 16 gives 29. One pixel of tolerance absorbs that.
    EXPECT_NEAR(g.center().y(), c.centreY, 1) << c.name;
    // The design width is the lower limit, and a caption that needs more in the current font
    // raises it.
    EXPECT_GE(g.width(), std::max(c.minWidth, W(c.name)->sizeHint().width())) << c.name;
  }
}

TEST_F(LayoutTest, CaptionsAndEtchedRules) {
  struct Case {
    const char* name;
    const char* caption;
  } cases[] = {{"Label1", "加工の対象："}, {"Label3", "空白："},       {"Label4", "文字："},
               {"Label5", "改行："},       {"Label6", "付加文字列："}, {"Label2", "文字数"}};
  for (const Case& c : cases) EXPECT_EQ(Get<QLabel>(c.name)->text(), c.caption) << c.name;
  EXPECT_EQ(Get<QPushButton>("Command2")->text(), "実行");
  EXPECT_EQ(Get<QGroupBox>("Frame5")->title(), "行頭・行末文字列付加：");
  EXPECT_EQ(Get<QGroupBox>("Frame3")->title(), "タブ：");
  const std::pair<const char*, const char*> options[] = {{"Option14", "なし"},
                                                         {"Option15", "行頭"},
                                                         {"Option1", "行末"},
                                                         {"Option10", "そのまま"},
                                                         {"Option11", "空白に変換"}};
  for (const auto& [name, caption] : options) EXPECT_EQ(Option(name)->text(), caption) << name;
  // Radio buttons exclude each other within one parent by default, so the two groups need separate
  // frames: choosing a tab option must not clear the line option.
  EXPECT_EQ(Option("Option14")->parentWidget(), W("Frame5"));
  EXPECT_EQ(Option("Option10")->parentWidget(), W("Frame3"));
  EXPECT_EQ(W("List1")->toolTip(), "Preview Window");
  EXPECT_EQ(W("Text2")->toolTip(), "Preview Window");

  // Position and colour are kept together, since an etched line is a dark row directly above a
  // light one; the right rows with swapped colours must fail.
  std::vector<std::pair<int, QPalette::ColorRole>> rules;
  for (const RuleLine* line : form->centralWidget()->findChildren<RuleLine*>()) {
    EXPECT_EQ(line->x(), 0);
    EXPECT_GE(line->width(), 536);
    rules.emplace_back(line->y(), line->role());
  }
  // findChildren gives the order of the object tree and not the order on screen, so the rules are
  // sorted from top to bottom before comparing.
  std::sort(rules.begin(), rules.end());
  const std::vector<std::pair<int, QPalette::ColorRole>> expected = {
      {0, QPalette::Dark}, {1, QPalette::Light}, {32, QPalette::Dark}, {33, QPalette::Light}};
  EXPECT_EQ(rules, expected);
}

TEST_F(LayoutTest, LargerWindowGivesTheRoomToThePreviewsAndKeepsTheChoicesRight) {
  const QRect list = W("List1")->geometry();
  const QRect combo1 = W("Combo1")->geometry();
  const char* right[] = {"Command2", "Label3", "Combo2", "Label4", "Combo3",
                         "Label5",   "Combo4", "Frame5", "Frame3"};
  std::map<std::string, QRect> before;
  // Taken before the resize, because the expected places are these rectangles moved by the added
  // width.
  for (const char* name : right) before[name] = W(name)->geometry();
  form->resize(form->width() + 200, form->height() + 100);
  // The layout follows from resize events, so they are handled before anything is measured.
  QCoreApplication::processEvents();
  EXPECT_EQ(form->centralWidget()->size(), QSize(736, 404));
  // Moving just the right and bottom edges makes the 321 by 256 list 521 by 356, with its top left
  // corner where it was.
  EXPECT_EQ(W("List1")->geometry(), list.adjusted(0, 0, 200, 100));
  EXPECT_EQ(W("Text2")->geometry(), list.adjusted(0, 0, 200, 100));
  // The source list gains width but no height.
  EXPECT_EQ(W("Combo1")->geometry(), combo1.adjusted(0, 0, 200, 0));
  for (const char* name : right) {
    // The right-hand controls move by the added 200 pixels and keep their size and their height in
    // the window.
    EXPECT_EQ(W(name)->geometry(), before[name].translated(200, 0)) << name;
  }
  // Smaller than the design it never gets.
  form->resize(300, 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->centralWidget()->size(), QSize(536, 304));
  // Back at the least size the list has its first rectangle again, so growing and shrinking leaves
  // no drift.
  EXPECT_EQ(W("List1")->geometry(), list);
}

TEST_F(LayoutTest, MenusWithAccessKeysSeparatorsAndShortcuts) {
  const QList<QAction*> menus = form->menuBar()->actions();
  // Must stop the test on a mismatch, because the loop below indexes four menus.
  ASSERT_EQ(menus.size(), 4);
  const char* titles[] = {"ﾌｧｲﾙ(&F)", "編集(&E)", "表示(&V)", "ﾍﾙﾌﾟ(&H)"};
  const QStringList items[] = {
      {"ファイルを開く", "実行", "-", "終了"},
      {"元に戻す", "-", "クリップボードの内容の更新", "クリップボードの内容の削除"},
      {"変換結果を表示", "空白を表示"},
      {"ヘルプ", "-", "バージョン情報"}};
  const QStringList names[] = {{"mnuOpen", "mnuExecute", "mnuSeparetor0", "mnuExit"},
                               {"mnuUndo", "mnuSeparator2", "mnuReload", "mnuClpDel"},
                               {"mnuShowResult", "mnuShowBlanks"},
                               {"mnuShowHelp", "mnuSeparator1", "mnuAbout"}};
  // What each item shows beside its caption; the others have none.
  const std::map<QString, QKeySequence> keys = {
      {"mnuOpen", QKeySequence("Ctrl+O")}, {"mnuExecute", QKeySequence("Ctrl+Return")},
      {"mnuExit", QKeySequence("Ctrl+Q")}, {"mnuUndo", QKeySequence("Ctrl+Z")},
      {"mnuReload", QKeySequence("F5")},   {"mnuShowHelp", QKeySequence("F1")}};
  for (int m = 0; m < 4; ++m) {
    EXPECT_EQ(menus[m]->text(), titles[m]);
    QStringList captions;
    QStringList objectNames;
    for (QAction* a : menus[m]->menu()->actions()) {
      // A separator has no caption, so a dash stands for it and its place among the items is
      // checked too.
      captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
      objectNames << a->objectName();
      const auto key = keys.find(a->objectName());
      // An action missing from the map must have an empty shortcut, so a key added without listing
      // it here fails as well.
      EXPECT_EQ(a->shortcut(), key == keys.end() ? QKeySequence() : key->second)
          << a->objectName().toStdString();
    }
    EXPECT_EQ(captions, items[m]);
    EXPECT_EQ(objectNames, names[m]);
  }
  // Both views are off at start, so the window opens as it always has.
  for (const char* name : {"mnuShowResult", "mnuShowBlanks"}) {
    const auto* a = form->findChild<QAction*>(name);
    EXPECT_TRUE(a->isCheckable());
    EXPECT_FALSE(a->isChecked());
  }
}

TEST_F(LayoutTest, StartUpState) {
  EXPECT_EQ(Items(Combo("Combo1")), QStringList({"ファイル", "クリップボード"}));
  // No source is chosen yet, which goes with the disabled Command2 below.
  EXPECT_EQ(Combo("Combo1")->currentIndex(), -1);
  EXPECT_EQ(Items(Combo("Combo2")),
            QStringList({"そのまま", "左余白の削除", "右余白の削除", "左右余白の削除", "全角→半角",
                         "半角→全角", "空白→タブ", "空白行の削除"}));
  EXPECT_EQ(Items(Combo("Combo3")),
            QStringList({"そのまま", "小文字→大文字", "大文字→小文字", "単語の先頭を大文字",
                         "半角→全角", "全角→半角", "かな→カナ", "カナ→かな", "HTMLタグの削除"}));
  EXPECT_EQ(Items(Combo("Combo4")), QStringList({"そのまま", "削除"}));
  for (const char* name : {"Combo1", "Combo2", "Combo3", "Combo4"}) {
    EXPECT_FALSE(Combo(name)->isEditable()) << name;
  }
  for (const char* name : {"Combo2", "Combo3", "Combo4"}) {
    EXPECT_EQ(Combo(name)->currentText(), "そのまま") << name;
  }

  struct Enabled {
    const char* name;
    bool enabled;
  } states[] = {{"Command2", false}, {"Label5", true}, {"Combo4", true},   {"Text3", false},
                {"Label2", false},   {"Text1", false}, {"UpDown1", false}, {"Combo1", true}};
  // Text3 and Text1 are off in line with the checked options below: Option14 adds no string and
  // Option10 leaves tabs as they are.
  for (const Enabled& s : states) EXPECT_EQ(W(s.name)->isEnabled(), s.enabled) << s.name;
  EXPECT_TRUE(Option("Option14")->isChecked());
  EXPECT_TRUE(Option("Option10")->isChecked());
  EXPECT_EQ(Get<QLineEdit>("Text3")->text(), "> ");
  EXPECT_EQ(Get<QLineEdit>("Text1")->text(), "1");
  EXPECT_TRUE(Get<QLineEdit>("Text1")->alignment().testFlag(Qt::AlignRight));

  // Both previews are shown and empty, the list above the text box; both take the focus.
  EXPECT_TRUE(W("List1")->isVisible());
  // isVisible stays true for a widget covered by a sibling, so both previews can pass although
  // they share one rectangle.
  EXPECT_TRUE(W("Text2")->isVisible());
  EXPECT_TRUE(PreviewLines().isEmpty());
  EXPECT_TRUE(Text2().isEmpty());
  const QObjectList siblings = form->centralWidget()->children();
  // Siblings are painted in child order, the later ones on top, so the higher index means List1
  // covers Text2.
  EXPECT_GT(siblings.indexOf(W("List1")), siblings.indexOf(W("Text2")));
  EXPECT_EQ(W("List1")->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(W("Text2")->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(Get<QListView>("List1")->selectionMode(), QAbstractItemView::NoSelection);
  EXPECT_TRUE(Get<QListView>("List1")->uniformItemSizes());

  // Execute is disabled, so the focus starts in the source list.
  EXPECT_EQ(form->focusWidget(), W("Combo1"));
}

TEST_F(LayoutTest, TabOrderGoesTopToBottomAndLeftToRightThroughThePreview) {
  const char* order[] = {"Combo1", "Command2", "List1",    "Text2",    "Combo2",
                         "Combo3", "Combo4",   "Option14", "Option15", "Option1",
                         "Text3",  "Option10", "Option11", "Text1"};
  // Walk the focus chain, skipping what is not one of these (a list's popup, for example).
  QStringList named(std::begin(order), std::end(order));
  QStringList walked;
  QWidget* w = W(order[0]);
  // The focus chain is a ring, so a missing control would keep the walk going for ever without the
  // limit of 200 steps. With the limit, the list just comes out short and the comparison fails.
  for (int steps = 0; steps < 200 && walked.size() < named.size(); ++steps) {
    if (named.contains(w->objectName())) walked << w->objectName();
    w = w->nextInFocusChain();
  }
  EXPECT_EQ(walked, named);
}

}  // namespace
}  // namespace quindarel
