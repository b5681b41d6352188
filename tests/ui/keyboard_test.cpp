// The keyboard in the main window: the previews take the focus and scroll, the source list
// changes only when it is chosen from, and the menu's keys do what the buttons do.
#include <QAbstractItemView>
#include <QKeyEvent>
#include <QScrollBar>

#include "window_fixture.h"

namespace quindarel {
namespace {

class KeyboardTest : public WindowTest {
 protected:
  static void Press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &release);
  }
};

TEST_F(KeyboardTest, TheKeysScrollThePreviewThatHasTheFocusAndNeverChangeTheSource) {
  std::string many;
  for (int i = 0; i < 500; ++i) many += "line " + std::to_string(i) + "\r\n";
  const auto path = platform.MakeFile("many.txt", many);
  Open(path);
  auto* list = Get<QAbstractScrollArea>("List1");
  list->setFocus();
  QScrollBar* bar = list->verticalScrollBar();
  const int page = bar->pageStep();
  const int last = bar->maximum();
  ASSERT_GT(page, 1);
  ASSERT_GT(last, 3 * page);
  const struct {
    int key;
    Qt::KeyboardModifiers mods;
    int top;
  } steps[] = {
      {Qt::Key_Down, Qt::NoModifier, 1},
      {Qt::Key_PageDown, Qt::NoModifier, 1 + page},
      {Qt::Key_Up, Qt::NoModifier, page},
      {Qt::Key_End, Qt::NoModifier, last},
      {Qt::Key_PageUp, Qt::NoModifier, last - page},
      {Qt::Key_Home, Qt::NoModifier, 0},
      {Qt::Key_End, Qt::ControlModifier, last},
      {Qt::Key_Down, Qt::NoModifier, last},
      {Qt::Key_Home, Qt::ControlModifier, 0},
  };
  for (const auto& s : steps) {
    Press(list, s.key, s.mods);
    EXPECT_EQ(bar->value(), s.top) << s.key;
    EXPECT_EQ(Combo("Combo1")->currentText(), Q(path)) << s.key;
  }
  EXPECT_EQ(PreviewLines().size(), 500);
  EXPECT_TRUE(list->isVisible());

  std::u16string text;
  for (int i = 0; i < 500; ++i) text += u"clip\r\n";
  platform.clipboard = text;
  ChooseClipboard();
  const QString shown = Text2();
  auto* text2 = Get<QAbstractScrollArea>("Text2");
  text2->setFocus();
  QScrollBar* bar2 = text2->verticalScrollBar();
  Press(text2, Qt::Key_PageDown);
  EXPECT_GT(bar2->value(), 0);
  Press(text2, Qt::Key_End);
  EXPECT_EQ(bar2->value(), bar2->maximum());
  Press(text2, Qt::Key_Home);
  EXPECT_EQ(bar2->value(), 0);
  Press(text2, Qt::Key_Down);
  EXPECT_EQ(bar2->value(), 1);
  Press(text2, Qt::Key_Up);
  EXPECT_EQ(bar2->value(), 0);
  Press(text2, Qt::Key_Down, Qt::ControlModifier);
  Press(text2, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(Combo("Combo1")->currentText(), "クリップボード");
  EXPECT_EQ(Text2(), shown);  // looked at, never typed in
}

TEST_F(KeyboardTest, TheSourceChangesWhenTheListIsChosenFromAndEnterOpensIt) {
  platform.clipboard = u"from the clipboard";
  const auto path = platform.MakeFile("memo.txt", "from the file\r\n");
  Open(path);
  QComboBox* combo1 = Combo("Combo1");
  combo1->setFocus();
  // Enter opens the list and chooses nothing; Escape closes it again.
  Press(combo1, Qt::Key_Return);
  EXPECT_TRUE(combo1->view()->isVisible());
  combo1->hidePopup();
  EXPECT_EQ(combo1->currentText(), Q(path));
  EXPECT_TRUE(W("List1")->isVisible());
  // A key while the list has the focus is a choice: the clipboard is shown.
  Press(combo1, Qt::Key_Down);
  WaitIdle(*form);
  EXPECT_EQ(combo1->currentText(), "クリップボード");
  EXPECT_EQ(Text2(), "from the clipboard");
  EXPECT_EQ(form->windowTitle(), "クリップボード - Quindarel");
}

TEST_F(KeyboardTest, ChoosingTheClipboardAgainShowsWhatItHoldsNow) {
  platform.clipboard = u"first";
  ChooseClipboard();
  EXPECT_EQ(Text2(), "first");
  platform.clipboard = u"second";
  ChooseClipboard();
  EXPECT_EQ(Text2(), "second");
  platform.clipboard.reset();
  ChooseClipboard();
  EXPECT_EQ(Text2(), "クリップボードにデータなし");
  EXPECT_FALSE(W("Command2")->isEnabled());
}

TEST_F(KeyboardTest, ExecuteFromTheMenuOnlyWhenTheButtonCouldBePressed) {
  Trigger("mnuExecute");  // nothing chosen: nothing to run, nothing said
  EXPECT_TRUE(platform.messages.empty());
  platform.clipboard = u"ひらがな";
  ChooseClipboard();
  Choose("Combo3", "かな→カナ");
  Trigger("mnuExecute");
  EXPECT_EQ(platform.clipboard, u"ヒラガナ");
  // A brief sign in the title, no box to click away.
  EXPECT_EQ(form->windowTitle(), "変換しました - クリップボード - Quindarel");
  EXPECT_TRUE(platform.messages.empty());
}

}  // namespace
}  // namespace quindarel
