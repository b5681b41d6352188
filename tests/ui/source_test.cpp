/*
 * Drives the window through the ways a source is chosen (the source list, the menu, a drop, a path
 * given at start) and checks what each leaves in the previews, the source list, the execute button
 * and the line-break choice. A test first sets up the fake platform's clipboard, dialog result or
 * answers, then acts on the window, because the platform is asked during the action. A load goes
 * on after the action that starts it, so results are read once the window is idle, or while a gate
 * holds the load. Tests with several cases that change the window build a new platform and window
 * for each, so no case sees what another left.
 */
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>
#include <fstream>

#include "window_fixture.h"

namespace quindarel {
namespace {

const QString kClipboard = QStringLiteral("クリップボード");

class SourceTest : public WindowTest {
 protected:
  bool Enabled(const char* name) const { return W(name)->isEnabled(); }
  // The label and its list must always be enabled or disabled together, so both are checked
  // against one value.
  void ExpectLineBreakChoice(bool enabled) const {
    EXPECT_EQ(Enabled("Label5"), enabled);
    EXPECT_EQ(Enabled("Combo4"), enabled);
  }
};

TEST_F(SourceTest, ClipboardWithTextIsShownAndEnablesExecute) {
  platform.clipboard = u"一行目\r\n二行目";
  ChooseClipboard();
  // The text box gives its line breaks back as LF, whatever the clipboard had.
  EXPECT_EQ(Text2(), "一行目\n二行目");
  EXPECT_TRUE(W("Text2")->isVisible());
  EXPECT_FALSE(W("List1")->isVisible());
  EXPECT_TRUE(Enabled("Command2"));
  ExpectLineBreakChoice(true);
}

TEST_F(SourceTest, EmptyClipboardShowsThePlaceholderAndKeepsTheLineBreakChoice) {
  // The line-break choice is enabled in a new window, so it has to be disabled first for the check
  // below to show that an empty clipboard doesn't enable it.
  Open(platform.MakeFile("a.txt", "x\r\n"));  // disables the line-break choice
  ASSERT_TRUE(Enabled("Command2"));
  platform.clipboard.reset();
  ChooseClipboard();
  EXPECT_EQ(Text2(), "クリップボードにデータなし");
  EXPECT_FALSE(Enabled("Command2"));
  ExpectLineBreakChoice(false);
  EXPECT_EQ(platform.clipboard, std::nullopt);  // the placeholder never reaches it
}

TEST_F(SourceTest, ChoosingTheClipboardAgainRefreshesThePreviewAndExecute) {
  platform.clipboard = u"first";
  ChooseClipboard();
  // The clipboard entry is already the current one here, so a handler that listens only for a
  // changed index would miss the second choice.
  platform.clipboard = u"second";
  ChooseClipboard();
  EXPECT_EQ(Text2(), "second");
  platform.clipboard.reset();
  ChooseClipboard();
  EXPECT_FALSE(Enabled("Command2"));
}

TEST_F(SourceTest, OpeningAFileFromTheSourceList) {
  // CR LF, a lone CR and the end of the file each end a line, which makes three rows.
  const auto path = platform.MakeFile("memo.txt", "one\r\ntwo\rthree");
  platform.dialogResult = path;
  Choose("Combo1", "ファイル");

  ASSERT_EQ(platform.dialogCalls.size(), 1u);
  EXPECT_EQ(platform.dialogCalls[0].filter,
            u"すべてのファイル(*.*)|*.*|テキスト ファイル(*.txt)|*.txt|CSV ファイル(*.csv)|*.csv");
  // Filters count from 1, so 2 is the text file entry and not the one for all files.
  EXPECT_EQ(platform.dialogCalls[0].filterIndex, 2);
  EXPECT_EQ(platform.dialogCalls[0].fileName, u"");
  // The path takes the place of the "ファイル" entry, so the list keeps two entries.
  EXPECT_EQ(Items(Combo("Combo1")), QStringList({Q(path), kClipboard}));
  EXPECT_EQ(Combo("Combo1")->currentIndex(), 0);
  EXPECT_EQ(PreviewLines(), QStringList({"one", "two", "three"}));
  EXPECT_TRUE(W("List1")->isVisible());
  EXPECT_FALSE(W("Text2")->isVisible());
  EXPECT_TRUE(Enabled("Command2"));
  ExpectLineBreakChoice(false);
  EXPECT_EQ(form->windowTitle(), "memo.txt（UTF-8, CR LF）- Quindarel");
  // The load must leave no text file open once it is done.
  EXPECT_EQ(platform.OpenTextFiles(), 0);
}

TEST_F(SourceTest, CancelledDialogChangesNothingButTheLineBreakChoice) {
  platform.clipboard = u"text";
  ChooseClipboard();
  platform.dialogResult.reset();
  Choose("Combo1", "ファイル");
  EXPECT_EQ(Combo("Combo1")->currentText(), "ファイル");
  EXPECT_EQ(Text2(), "text");
  EXPECT_TRUE(W("Text2")->isVisible());
  EXPECT_TRUE(Enabled("Command2"));
  // Choosing "ファイル" in the list disables the line-break choice even though no file follows, and
  // the cancel doesn't bring it back. The source on show is still the clipboard.
  ExpectLineBreakChoice(false);

  // From the menu a cancel leaves even the line-break choice alone.
  ChooseClipboard();
  // dialogResult is still empty, so this dialog is cancelled too. The clipboard was chosen again
  // just before, which enabled the line-break choice, so a change made by the menu would show.
  Trigger("mnuOpen");
  EXPECT_EQ(Items(Combo("Combo1")), QStringList({"ファイル", kClipboard}));
  ExpectLineBreakChoice(true);
}

TEST_F(SourceTest, SecondOpenReplacesThePath) {
  Open(platform.MakeFile("a.txt", "a\r\n"));
  const auto second = platform.MakeFile("b.csv", "b1,b2\r\nb3\r\n");
  Open(second);
  // The new path replaces the old one; paths don't pile up in the list.
  EXPECT_EQ(Items(Combo("Combo1")), QStringList({Q(second), kClipboard}));
  EXPECT_EQ(PreviewLines(), QStringList({"b1,b2", "b3"}));
}

TEST_F(SourceTest, EmptyFileGivesAnEmptyListAndStillEnablesExecute) {
  Open(platform.MakeFile("empty.txt", ""));
  EXPECT_TRUE(PreviewLines().isEmpty());
  // A file without lines can still be executed, unlike a clipboard without text.
  EXPECT_TRUE(Enabled("Command2"));
}

TEST_F(SourceTest, EncodingsAreDecodedForThePreview) {
  // The byte order mark tells the encoding and must not turn up in the first row.
  Open(platform.MakeFile("utf8.txt", "\xEF\xBB\xBF日本語\r\nabc"));
  EXPECT_EQ(PreviewLines(), QStringList({"日本語", "abc"}));
  // UTF-16 with a surrogate pair and a lone LF kept inside its line.
  Open(platform.MakeFile("utf16.txt", std::string("\xFF\xFE"
                                                  "a\0\n\0b\0\r\0\n\0=\xD8\x00\xDE",
                                                  16)));
  // The length 16 is passed because the bytes contain zeros, at which a plain C string would end.
  // The literal is split after \xFE since the hex escape would otherwise take in the "a". The file
  // has a CR, so the lone LF stays in its line, and the last four bytes are the surrogates D83D
  // DE00, the character U+1F600.
  EXPECT_EQ(PreviewLines(), QStringList({"a\nb", QString::fromUtf8("\xF0\x9F\x98\x80")}));
  // 0x93 can't begin a UTF-8 character, so these bytes are read as Windows-31J.
  Open(platform.MakeFile("sjis.txt", "\x93\xfa\x96\x7b\r\n"));
  EXPECT_EQ(PreviewLines(), QStringList({"日本"}));
}

TEST_F(SourceTest, PathEntryOfADeletedFileChangesNothing) {
  const auto path = platform.MakeFile("gone.txt", "kept\r\n");
  Open(path);
  std::filesystem::remove(path);
  // Choosing the entry that names the current file is silent when the file is gone: no message,
  // and the old rows stay. A path from the dialog, in the next test, is reported instead.
  Choose("Combo1", Q(path));
  EXPECT_EQ(PreviewLines(), QStringList({"kept"}));
  EXPECT_TRUE(Enabled("Command2"));
  EXPECT_TRUE(platform.messages.empty());
}

TEST_F(SourceTest, FileThatVanishedAfterTheDialogIsReportedAndChangesNothing) {
  platform.dialogResult = platform.Root() / "never-there.txt";
  Trigger("mnuOpen");
  EXPECT_EQ(LastMessage(),
            u"指定されたファイル[" + platform.dialogResult->u16string() + u"]が見つかりません。");
  // The path is put into the list only for a file that exists, so "ファイル" is still there.
  EXPECT_EQ(Items(Combo("Combo1")), QStringList({"ファイル", kClipboard}));
}

TEST_F(SourceTest, UnreadableFileIsReportedAndLeavesNothingHalfDone) {
  struct Case {
    const char* what;
    std::string bytes;
    // Runs once the top of the file is shown.
    std::function<void(const std::filesystem::path&)> meanwhile;
    std::u16string reason;
  } cases[] = {
      {"undecodable", "ok\r\nx\xFF\r\n", nullptr, u"文字コードを判別できないファイルです。"},
      {"cut short while loading", "1\r\n2\r\n3\r\n",
       [](const std::filesystem::path& path) { std::filesystem::resize_file(path, 2); },
       u"読み込み中にファイルが変更されました。"},
      {"written to while loading", "1\r\n2\r\n3\r\n",
       [](const std::filesystem::path& path) {
         std::ofstream(path, std::ios::binary | std::ios::app) << "4\r\n";
       },
       u"読み込み中にファイルが変更されました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbePlatform p;
    Form1 window(p);
    // A good file is loaded first. Without it the empty list and disabled button checked below
    // would be no more than the state of a new window.
    const auto good = p.MakeFile("good.txt", "g\r\n");
    const auto bad = p.MakeFile("bad.txt", c.bytes);
    p.dialogResult = good;
    window.findChild<QAction*>("mnuOpen")->trigger();
    WaitIdle(window);
    bool once = false;
    // Set only after the good file has loaded, so the hook acts on the bad one alone.
    window.SetLoadWatch([&] {
      // The hook may run more than once in a load, but the file is to be changed once. The first
      // case has no change to make, hence the test for an empty function.
      if (c.meanwhile && !once) c.meanwhile(bad);
      once = true;
    });
    p.dialogResult = bad;
    window.findChild<QAction*>("mnuOpen")->trigger();
    WaitIdle(window);

    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].text,
              u"ファイル[" + bad.u16string() + u"]を読み込めませんでした。\r" + c.reason);
    EXPECT_EQ(p.messages[0].buttons, Buttons::Ok);
    // The rows of the good file are gone as well: the failed file has taken its place, so nothing
    // old may look like its content.
    EXPECT_EQ(window.findChild<QListView*>("List1")->model()->rowCount(), 0);
    EXPECT_FALSE(window.findChild<QWidget*>("Command2")->isEnabled());
    EXPECT_EQ(window.windowTitle(), "bad.txt - Quindarel");  // nothing known of its format
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

TEST_F(SourceTest, BusyCaptionAndPointerOnlyWhileLoading) {
  // The gate holds the load until Open() is called, so the busy state can be checked without
  // depending on timing. Nothing before that call may wait for the window to be idle, since the
  // load can't finish until then.
  const auto gate = Gate::Make();
  form->SetLoadWatch(Gate::Hook(gate));
  platform.dialogResult = platform.MakeFile("two.txt", "1\r\n2\r\n");
  form->findChild<QAction*>("mnuOpen")->trigger();
  ASSERT_TRUE(gate->WaitReached());
  EXPECT_EQ(form->windowTitle(), "Quindarel - ファイル読み込み中...");
  // The window goes on working meanwhile: the pointer says so.
  EXPECT_EQ(form->cursor().shape(), Qt::BusyCursor);
  gate->Open();
  WaitIdle(*form);
  EXPECT_EQ(form->windowTitle(), "two.txt（UTF-8, CR LF）- Quindarel");
  EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(PreviewLines(), QStringList({"1", "2"}));
}

TEST_F(SourceTest, RefreshMakesTheClipboardTheSource) {
  Open(platform.MakeFile("a.txt", "a\r\n"));
  // A file is the source at this point, so the command has to switch the list, the preview and the
  // line-break choice as well as read the text.
  platform.clipboard = u"now";
  Trigger("mnuReload");
  EXPECT_EQ(Combo("Combo1")->currentText(), kClipboard);
  EXPECT_TRUE(W("Text2")->isVisible());
  EXPECT_FALSE(W("List1")->isVisible());
  EXPECT_EQ(Text2(), "now");
  ExpectLineBreakChoice(true);
}

TEST_F(SourceTest, DeleteAskedFirst) {
  for (Answer answer : {Answer::Yes, Answer::No}) {
    SCOPED_TRACE(static_cast<int>(answer));
    ProbePlatform p;
    Form1 window(p);
    p.clipboard = u"keep?";
    // Set before the trigger because the question is asked while the action runs.
    p.answers = {answer};
    window.findChild<QAction*>("mnuClpDel")->trigger();
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].text, u"クリップボードの内容を削除します。\rよろしいですか？");
    EXPECT_EQ(p.messages[0].buttons, Buttons::YesNo);
    auto* combo = window.findChild<QComboBox*>("Combo1");
    auto* text2 = window.findChild<QPlainTextEdit*>("Text2");
    if (answer == Answer::Yes) {
      // A deleted clipboard may hold nothing or an empty text; both count.
      EXPECT_EQ(p.clipboard.value_or(u""), u"");
      EXPECT_EQ(combo->currentText(), kClipboard);
      EXPECT_EQ(text2->toPlainText(), "クリップボードにデータなし");
      EXPECT_FALSE(window.findChild<QWidget*>("Command2")->isEnabled());
    } else {
      EXPECT_EQ(p.clipboard, u"keep?");
      // Nothing was chosen in this window before, and answering no must not make the clipboard the
      // source.
      EXPECT_EQ(combo->currentIndex(), -1);
      EXPECT_TRUE(text2->toPlainText().isEmpty());
    }
  }
}

TEST_F(SourceTest, DroppingOneLocalFileOpensIt) {
  const auto path = platform.MakeFile("dropped.txt", "d\r\n");
  auto mime = [](const QList<QUrl>& urls) {
    auto* m = new QMimeData;
    m->setUrls(urls);
    // The events below only borrow the data, so the caller has to keep this pointer until they
    // have been handled.
    return std::unique_ptr<QMimeData>(m);
  };
  const QUrl file = QUrl::fromLocalFile(Q(path));
  struct Case {
    const char* what;
    QList<QUrl> urls;
    bool accepted;
  } cases[] = {
      {"one file", {file}, true},
      {"two files", {file, file}, false},
      {"a folder", {QUrl::fromLocalFile(Q(platform.Root()))}, false},
      {"not local", {QUrl("https://example.com/a.txt")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto data = mime(c.urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    // Entering only asks whether a drop would be taken; no file is opened until the drop event
    // further down.
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_EQ(enter.isAccepted(), c.accepted);
  }

  const auto data = mime({file});
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.get(), &drop);
  WaitIdle(*form);
  EXPECT_EQ(Items(Combo("Combo1")), QStringList({Q(path), kClipboard}));
  EXPECT_EQ(PreviewLines(), QStringList({"d"}));
}

TEST_F(SourceTest, FileGivenAtStartOpensAsTheFileMenuOpensIt) {
  struct Case {
    const char* what;
    std::function<std::filesystem::path(ProbePlatform&)> make;
    bool opened;
    std::u16string message;
  } cases[] = {
      {"a file", [](ProbePlatform& p) { return p.MakeFile("start.txt", "1\r\n2\r\n"); }, true, u""},
      {"no such file", [](ProbePlatform& p) { return p.Root() / "missing.txt"; }, false,
       u"]が見つかりません。"},
      {"unreadable", [](ProbePlatform& p) { return p.MakeFile("bad.txt", "x\xFF\r\n"); }, false,
       u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbePlatform p;
    Form1 window(p);  // as main() makes it: nothing chosen yet
    window.show();
    const auto path = c.make(p);
    // Called on a window whose source list has nothing chosen, so opening must not depend on an
    // earlier choice.
    window.OpenFile(path);
    WaitIdle(window);

    const auto* combo1 = window.findChild<QComboBox*>("Combo1");
    const bool execute = window.findChild<QWidget*>("Command2")->isEnabled();
    const bool lineBreak = window.findChild<QWidget*>("Combo4")->isEnabled();
    if (c.opened) {
      EXPECT_EQ(Items(combo1), QStringList({Q(path), kClipboard}));
      EXPECT_EQ(window.findChild<QListView*>("List1")->model()->rowCount(), 2);
      EXPECT_TRUE(p.messages.empty());
      EXPECT_TRUE(execute);
      EXPECT_FALSE(lineBreak);
    } else {
      ASSERT_EQ(p.messages.size(), 1u);
      EXPECT_FALSE(execute);
      // An empty message marks the unreadable file, whose text is checked only at its start. The
      // missing file's message is checked whole.
      if (!c.message.empty()) {
        // Named in full: "指定されたファイル[<path>]が見つかりません。"
        EXPECT_EQ(p.messages[0].text, u"指定されたファイル[" + path.u16string() + c.message);
        // A missing file is refused before anything changes, so the list and the line-break choice
        // are as in a new window.
        EXPECT_EQ(Items(combo1), QStringList({"ファイル", kClipboard}));
        EXPECT_TRUE(lineBreak);
      } else {
        EXPECT_EQ(
            p.messages[0].text.find(u"ファイル[" + path.u16string() + u"]を読み込めませんでした。"),
            0u);
      }
    }
  }
}

TEST_F(SourceTest, WheelOverTheClosedSourceListChoosesNothing) {
  QWidget* combo = W("Combo1");
  const QPointF at(5, 5);
  // One notch towards the user. A plain combo box would step from no entry to the first, "ファイル",
  // and that choice would open the dialog.
  QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(combo, &wheel);
  EXPECT_EQ(Combo("Combo1")->currentIndex(), -1);
  EXPECT_TRUE(platform.dialogCalls.empty());
}

TEST_F(SourceTest, PreviewsScrollUnderTheWheelSelectNothingAndKeepTheSource) {
  std::string many;
  // Far more lines than the list can show at once, so there is something to scroll.
  for (int i = 0; i < 500; ++i) many += "line " + std::to_string(i) + "\r\n";
  Open(platform.MakeFile("many.txt", many));
  QApplication::setActiveWindow(form.get());
  // With the focus on the source list, a wheel turn that went there instead of to the preview
  // would change the source.
  W("Combo1")->setFocus();
  auto* list = Get<QListView>("List1");
  QWidget* viewport = list->viewport();
  const QPointF inside(20, 20);
  QMouseEvent press(QEvent::MouseButtonPress, inside, viewport->mapToGlobal(inside), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // Sent to the viewport, which is where a scroll area gets its mouse and wheel events. The press
  // would select a row in an ordinary list.
  QApplication::sendEvent(viewport, &press);
  QWheelEvent wheel(inside, viewport->mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &wheel);
  EXPECT_GT(list->verticalScrollBar()->value(), 0);
  EXPECT_EQ(Combo("Combo1")->currentIndex(), 0);
  // A list without a selection model is as good as one with nothing selected.
  EXPECT_TRUE(list->selectionModel() == nullptr || !list->selectionModel()->hasSelection());

  std::u16string text;
  for (int i = 0; i < 500; ++i) text += u"clip\r\n";
  platform.clipboard = text;
  ChooseClipboard();
  auto* text2 = Get<QPlainTextEdit>("Text2");
  QWheelEvent wheel2(inside, text2->viewport()->mapToGlobal(inside), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(text2->viewport(), &wheel2);
  EXPECT_GT(text2->verticalScrollBar()->value(), 0);
  // The scroll must leave the source alone for the text preview too, here with the clipboard as
  // the current entry.
  EXPECT_EQ(Combo("Combo1")->currentText(), kClipboard);
}

}  // namespace
}  // namespace quindarel
