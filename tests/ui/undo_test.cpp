// 元に戻す in the 編集 menu: enabled for a file that this session has converted, while it is
// the source; it undoes the run (or the undo) with the engine's rule and reloads the preview.

#include <QAction>

#include "window_fixture.h"

namespace quindarel {
namespace {

// Undo is tested through the menu action and the real run, with file bytes compared on disk, so
// each test needs a conversion by Execute before there is anything to undo.
class UndoTest : public WindowTest {
 protected:
  QAction* Undo() const { return Get<QAction>("mnuUndo"); }
  void Upper() {
    // Setting the index does not emit activated, which Choose adds for the source list; the
    // conversion is picked up from the combo box itself. A caption that is not in the list would
    // give -1 and clear the choice.
    Combo("Combo3")->setCurrentIndex(Combo("Combo3")->findText(QStringLiteral("小文字→大文字")));
  }
};

TEST_F(UndoTest, UndoesTheRunAndTheUndoAndReloadsThePreview) {
  const auto path = platform.MakeFile("memo.txt", "ab\r\ncd\r\n");
  const auto backup = platform.Root() / "memo.bak";
  EXPECT_FALSE(Undo()->isEnabled()) << "nothing to undo at start";
  Open(path);
  EXPECT_FALSE(Undo()->isEnabled()) << "no run on it yet";
  Upper();
  Execute();
  ASSERT_EQ(PreviewLines(), QStringList({"AB", "CD"}));
  ASSERT_TRUE(Undo()->isEnabled());

  // Checked before the undo, so that the title test at the end proves a change.
  EXPECT_TRUE(form->windowTitle().startsWith("変換しました"));
  // Undo swaps the two files: memo.txt gets "ab" back and memo.bak takes "AB". Nothing is lost,
  // which is why the same command can reverse itself below.
  Trigger("mnuUndo");
  EXPECT_EQ(FakePlatform::ReadBytes(path), "ab\r\ncd\r\n");
  EXPECT_EQ(FakePlatform::ReadBytes(backup), "AB\r\nCD\r\n");
  EXPECT_EQ(LastMessage(), u"ファイル[" + path.u16string() +
                               u"]を変換前の内容に戻しました。\r置き換えた内容はバックアップ[" +
                               backup.u16string() + u"]にあります。");
  EXPECT_EQ(PreviewLines(), QStringList({"ab", "cd"}));
  // The path stands once in the source list, so reloading after the undo adds no second entry.
  EXPECT_EQ(Items(Combo("Combo1")), QStringList({Q(path), "クリップボード"}));
  EXPECT_TRUE(Undo()->isEnabled()) << "the undo can be undone";

  Trigger("mnuUndo");
  EXPECT_EQ(FakePlatform::ReadBytes(path), "AB\r\nCD\r\n");
  EXPECT_EQ(PreviewLines(), QStringList({"AB", "CD"}));
  EXPECT_TRUE(form->windowTitle().startsWith("memo.txt")) << "no longer 変換しました";
}

TEST_F(UndoTest, EnabledOnlyWhileTheConvertedFileIsShown) {
  const auto one = platform.MakeFile("one.txt", "a\r\n");
  const auto two = platform.MakeFile("two.txt", "b\r\n");
  Open(one);
  Upper();
  Execute();
  EXPECT_TRUE(Undo()->isEnabled());
  platform.clipboard = u"c";
  ChooseClipboard();
  EXPECT_FALSE(Undo()->isEnabled());
  Open(two);
  EXPECT_FALSE(Undo()->isEnabled()) << "this session did not convert it";
  // Returning to the first file enables Undo again without another run: the record of the
  // conversion outlives a change of source.
  Open(one);
  EXPECT_TRUE(Undo()->isEnabled());
}

TEST_F(UndoTest, AFileEditedSinceIsRefusedAndLeftAlone) {
  const auto path = platform.MakeFile("memo.txt", "ab\r\n");
  Open(path);
  Upper();
  Execute();
  // The first line is still what the run wrote; the added line alone must be enough for the
  // refusal.
  platform.MakeFile("memo.txt", "AB\r\nedited\r\n");
  // Counted just before the undo, so exactly one new box is required whatever was shown earlier.
  const std::size_t shown = platform.messages.size();
  Trigger("mnuUndo");
  EXPECT_EQ(FakePlatform::ReadBytes(path), "AB\r\nedited\r\n");
  EXPECT_EQ(FakePlatform::ReadBytes(platform.Root() / "memo.bak"), "ab\r\n");
  ASSERT_EQ(platform.messages.size(), shown + 1);
  EXPECT_EQ(platform.messages.back().buttons, Buttons::Ok);
  EXPECT_EQ(LastMessage(), u"ファイル[" + path.u16string() +
                               u"]は、前回の変換の後で変更されています。\r"
                               u"元に戻すとその変更が失われるため、処理を中断しました。");
  // The disk now holds two lines, so a reload would have shown "edited" as well.
  EXPECT_EQ(PreviewLines(), QStringList({"AB"})) << "a refused undo leaves the window alone";
}

}  // namespace
}  // namespace quindarel
