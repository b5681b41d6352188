// The window's long work on its worker thread: progress, cancel, closing while busy, and the
// questions of a run answered on the window's thread.
#include <QKeyEvent>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QScrollBar>
#include <cctype>
#include <thread>

#include "window_fixture.h"

namespace quindarel {
namespace {

// Records on which thread each message box was asked.
class ThreadProbe : public ProbePlatform {
 public:
  // Filled in the same order as the platform's messages, one entry for each box.
  std::vector<std::thread::id> messageThreads;
  std::function<void()> onMessage;  // runs as each box is shown
  Answer MessageBox(std::u16string_view prompt, Buttons buttons,
                    std::u16string_view title) override {
    messageThreads.push_back(std::this_thread::get_id());
    // Called before the base class answers, so the callback sees the window as it is while the
    // question stands.
    if (onMessage) onMessage();
    return ProbePlatform::MessageBox(prompt, buttons, title);
  }
};

// Unlike WindowTest, Open here returns without waiting for the work to end, which lets a test act
// in the middle of it. The usual order is to install a gate, start the work, wait until the gate
// is reached, act, open the gate and wait until idle.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<Form1>(platform);
    // With no delay the progress dialog comes up even for tiny files, so tests that need it don't
    // depend on slow work.
    form->SetProgressDelay(0);
    form->show();
    QCoreApplication::processEvents();
  }
  template <class W>
  W* Get(const char* name) const {
    // Gives null for a missing control without reporting a failure.
    return form->findChild<W*>(QString::fromLatin1(name));
  }
  // Null when there is no dialog, so callers that can't be sure of one test the pointer before
  // asking whether it is visible.
  QProgressDialog* Progress() const { return form->findChild<QProgressDialog*>(); }
  bool WindowEnabled() const {
    // A run locks the controls and the menus together; either one left enabled would let a second
    // command in.
    return form->centralWidget()->isEnabled() && form->menuBar()->isEnabled();
  }
  void Open(const std::filesystem::path& path) {
    platform.dialogResult = path;
    Get<QAction>("mnuOpen")->trigger();
  }
  int Rows() const { return Get<QListView>("List1")->model()->rowCount(); }
  // Cancels through the progress dialog, as the user does.
  void PressCancel() {
    // The dialog is shown by the window's events, so they have to be handled before its button can
    // be looked up.
    ASSERT_TRUE(WaitUntil([&] { return Progress() != nullptr && Progress()->isVisible(); }));
    auto* cancel = Progress()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
  }
  // Opens path and starts a run on it (the second character choice) that stops at its
  // second read until the returned gate opens.
  std::shared_ptr<Gate> RunHeldAtItsSecondRead(const std::filesystem::path& path) {
    // The load has to be over first, since it reads the file as well and would otherwise use up
    // the counted calls.
    Open(path);
    EXPECT_TRUE(WaitIdle(*form));
    Get<QComboBox>("Combo3")->setCurrentIndex(1);
    auto gate = Gate::Make();
    // Calls are counted over the life of the platform, so the ones already made are added. After 5
    // earlier reads, for example, the hook sits on call 7, the second read of the run.
    platform.Before(FakePlatform::Op::Read, platform.Calls(FakePlatform::Op::Read) + 2,
                    Gate::Hook(gate));
    Get<QPushButton>("Command2")->click();
    return gate;
  }

  // Declared before the form, so it is destroyed after it: the form's worker still calls the
  // platform until the form is gone.
  ThreadProbe platform;
  std::unique_ptr<Form1> form;
};

TEST_F(WorkerTest, CancelledRunLeavesTheFileAsItWasAndTheBackupInPlace) {
  // The UTF-16 text contains zero bytes, so its length is given: 2 for the byte order mark and 4
  // lines of 6 make 26. Without it the string would end at the first zero. The mark is a literal
  // of its own because the following "a" would otherwise be read as part of the hex escape.
  const struct {
    const char* what;
    std::string before;
  } cases[] = {
      {"UTF-8, in blocks", "ab\r\ncd\r\nef\r\ngh\r\n"},
      {"UTF-16, line by line", std::string("\xFF\xFE"
                                           "a\0\r\0\n\0b\0\r\0\n\0c\0\r\0\n\0d\0\r\0\n\0",
                                           26)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = platform.MakeFile("in.txt", c.before);
    const auto backup = platform.Root() / "in.bak";
    // Both passes use the same names, and a backup left by the first would make the second run ask
    // before replacing it.
    std::filesystem::remove(backup);
    Open(path);
    ASSERT_TRUE(WaitIdle(*form));
    Get<QComboBox>("Combo3")->setCurrentIndex(1);
    platform.messages.clear();

    const auto gate = Gate::Make();
    // The third read from now on falls within the run, after it has begun to work on the file and
    // before it is through.
    platform.Before(FakePlatform::Op::Read, platform.Calls(FakePlatform::Op::Read) + 3,
                    Gate::Hook(gate));
    Get<QPushButton>("Command2")->click();
    // Until this returns the worker may not have got to the file, and the busy state would be
    // tested too early.
    ASSERT_TRUE(gate->WaitReached());
    EXPECT_TRUE(form->Busy());
    EXPECT_FALSE(WindowEnabled());
    EXPECT_EQ(form->windowTitle(), "Quindarel - ファイル変換中...");
    // The dialog names the file and counts its bytes.
    ASSERT_TRUE(WaitUntil([&] {
      return Progress() != nullptr && Progress()->isVisible() &&
             Progress()->labelText().contains(QStringLiteral(" / %1 バイト").arg(c.before.size()));
    }));
    EXPECT_TRUE(Progress()->labelText().contains(QString::fromStdU16String(path.u16string())));
    // Cancel comes before the gate opens; the other way round the run could finish first.
    PressCancel();
    gate->Open();
    ASSERT_TRUE(WaitIdle(*form));

    EXPECT_EQ(FakePlatform::ReadBytes(path), c.before);
    // The backup is kept after a cancel, with the same bytes as the restored file.
    EXPECT_EQ(FakePlatform::ReadBytes(backup), c.before);
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages[0].text,
              u"処理を取り消しました。\rファイルは元のままです。元の内容はバックアップ[" +
                  backup.u16string() + u"]にもあります。");
    // Like any stopped run: the choices stay, the window is back, the dialog gone.
    EXPECT_EQ(Get<QComboBox>("Combo3")->currentIndex(), 1);
    EXPECT_TRUE(WindowEnabled());
    EXPECT_TRUE(Get<QWidget>("Command2")->isEnabled());
    // Back to naming the file, its format as the load found it.
    EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral("in.txt（")));
    EXPECT_TRUE(form->windowTitle().endsWith(QStringLiteral("）- Quindarel")));
    // A file left open by the cancelled run would show here.
    EXPECT_EQ(platform.OpenTextFiles(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(Progress(), nullptr);
  }
}

TEST_F(WorkerTest, NoProgressDialogStaysBehindAQuestionAnsweredNoOrTheMessageAfterIt) {
  const auto path = platform.MakeFile("memo.txt", "abc\r\n");
  // An existing backup is what makes the run ask its question.
  platform.MakeFile("memo.bak", "older");
  Open(path);
  ASSERT_TRUE(WaitIdle(*form));
  // Held before the question, until its progress dialog has shown.
  const auto gate = Gate::Make();
  // Without this hold the question could come before the dialog had ever been up, and the test
  // would prove nothing.
  platform.Before(FakePlatform::Op::Hold, platform.Calls(FakePlatform::Op::Hold) + 1,
                  Gate::Hook(gate));
  std::vector<bool> dialogUp;
  platform.onMessage = [&] {
    // Noted at the moment each box opens; looking after the run would miss a dialog that was
    // visible behind the question.
    dialogUp.push_back(Progress() != nullptr && Progress()->isVisible());
  };
  // One answer for the question; the second box just reports that the run was stopped.
  platform.answers = {Answer::No};
  Get<QComboBox>("Combo3")->setCurrentIndex(1);
  Get<QPushButton>("Command2")->click();
  ASSERT_TRUE(gate->WaitReached());
  ASSERT_TRUE(WaitUntil([&] { return Progress() != nullptr && Progress()->isVisible(); }));
  gate->Open();
  ASSERT_TRUE(WaitIdle(*form));
  ASSERT_EQ(platform.messages.size(), 2u);
  EXPECT_EQ(platform.messages[1].text, u"処理を中断しました。");
  // One entry for the question and one for the message after it.
  EXPECT_EQ(dialogUp, (std::vector<bool>{false, false}));
  QCoreApplication::processEvents();
  EXPECT_EQ(Progress(), nullptr);
  EXPECT_FALSE(form->windowTitle().startsWith(QStringLiteral("変換しました")));
}

TEST_F(WorkerTest, AFinishedRunSaysSoInTheTitleWithoutABox) {
  // A lone line feed, so the title has to report LF as found in the file and the run has to keep
  // it.
  const auto path = platform.MakeFile("memo.txt", "abc\n");
  Open(path);
  ASSERT_TRUE(WaitIdle(*form));
  Get<QComboBox>("Combo3")->setCurrentIndex(1);
  Get<QPushButton>("Command2")->click();
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(FakePlatform::ReadBytes(path), "ABC\n");
  // Success is told by the title alone, so there is nothing for the user to dismiss.
  EXPECT_TRUE(platform.messages.empty());
  EXPECT_EQ(form->windowTitle(), "変換しました - memo.txt（UTF-8, LF）- Quindarel");
}

TEST_F(WorkerTest, ACancelThatCameAfterTheLastWriteSaysTheRunIsWhole) {
  const auto path = platform.MakeFile("memo.txt", "abc\n");
  Open(path);
  ASSERT_TRUE(WaitIdle(*form));
  // Held where the run only forgets its record: the file is whole by then.
  const auto gate = Gate::Make();
  platform.Before(FakePlatform::Op::Unrecord, platform.Calls(FakePlatform::Op::Unrecord) + 1,
                  Gate::Hook(gate));
  Get<QComboBox>("Combo3")->setCurrentIndex(1);
  Get<QPushButton>("Command2")->click();
  ASSERT_TRUE(gate->WaitReached());
  // The cancel is accepted although nothing is left to stop, so the message has to say that the
  // file was converted.
  PressCancel();
  gate->Open();
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(FakePlatform::ReadBytes(path), "ABC\n");
  ASSERT_EQ(platform.messages.size(), 1u);
  EXPECT_EQ(platform.messages[0].text,
            u"ファイル[" + path.u16string() + u"]の変換は取り消す前に終わりました。");
}

TEST_F(WorkerTest, CancelledPreviewLoadLeavesTheListEmptyAndExecuteDisabled) {
  // Long enough for the list to show its top while most of the lines are still to come.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
  const auto path = platform.MakeFile("big.txt", text);
  enum class Way { Button, Escape, CloseBox };
  // The trace prints the enum's number: 1 for Escape, 2 for CloseBox and 0 for Button.
  for (const Way way : {Way::Escape, Way::CloseBox, Way::Button}) {
    SCOPED_TRACE(static_cast<int>(way));
    // Once the top of the file is shown, while the rest would still load.
    const auto gate = Gate::Make();
    // Each pass needs a new gate, because one that has been opened stays open and would not hold
    // the next load.
    form->SetLoadWatch(Gate::Hook(gate));
    Open(path);
    ASSERT_TRUE(gate->WaitReached());
    // A load leaves the window usable, unlike a run, which locks it.
    EXPECT_TRUE(WindowEnabled());
    EXPECT_TRUE(WaitUntil([&] { return Rows() > 0; }));
    if (way == Way::Button) {
      PressCancel();
    } else {
      ASSERT_TRUE(WaitUntil([&] { return Progress() != nullptr && Progress()->isVisible(); }));
      if (way == Way::Escape) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // Sent straight to the dialog and handled before the call returns, so it doesn't depend on
        // which window has the focus.
        QApplication::sendEvent(Progress(), &escape);
      } else {
        Progress()->close();
      }
    }
    // Up until the work has stopped, so that what it says then stands on it.
    EXPECT_TRUE(Progress()->isVisible());
    gate->Open();
    ASSERT_TRUE(WaitIdle(*form));
    // The rows already shown are taken away again; a partial file must not pass for the whole one.
    EXPECT_EQ(Rows(), 0);
    EXPECT_FALSE(Get<QWidget>("Command2")->isEnabled());
    EXPECT_TRUE(WindowEnabled());
    // Every Cancel ends with its word, naming the file.
    ASSERT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.messages[0].text,
              u"ファイル[" + path.u16string() + u"]の読み込みを取り消しました。");
    // The next pass again expects exactly one message.
    platform.messages.clear();
  }
}

TEST_F(WorkerTest, WhileAFileLoadsTheListScrollsAndExecuteWaitsForTheWholeFile) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "ab " + std::to_string(i) + "\r\n";
  const auto path = platform.MakeFile("in.txt", text);
  // A minute is longer than WaitUntil's limit of 30 seconds, so the delay can't run out while the
  // test waits.
  form->SetProgressDelay(60000);  // only Execute brings the dialog up
  const auto gate = Gate::Make();
  form->SetLoadWatch(Gate::Hook(gate));
  Open(path);
  ASSERT_TRUE(gate->WaitReached());
  // More than 100 rows leave enough below row 50 for it to be scrolled to the top.
  ASSERT_TRUE(WaitUntil([&] { return Rows() > 100; }));
  auto* list = Get<QListView>("List1");
  // The view lays the rows it has been told of out in its own time.
  ASSERT_TRUE(WaitUntil([&] { return list->verticalScrollBar()->maximum() >= 50; }));
  list->verticalScrollBar()->setValue(50);
  // The list scrolls by whole items, so the value 50 puts row 50 at the top, and a point one pixel
  // down lies in it.
  EXPECT_EQ(list->indexAt(QPoint(5, 1)).row(), 50);
  EXPECT_TRUE(WindowEnabled());
  EXPECT_FALSE(Get<QWidget>("Command2")->isEnabled()) << "not before the whole file is checked";
  EXPECT_EQ(Progress()->isVisible(), false);

  // A click that still reaches Execute waits for the load, its progress in view.
  Get<QComboBox>("Combo3")->setCurrentIndex(1);
  // click() does nothing on a disabled button, so the signal is emitted directly to stand for a
  // click that was already on its way.
  emit Get<QPushButton>("Command2")->clicked();
  // No events are handled in between, so the dialog must be shown by the click itself.
  EXPECT_TRUE(Progress()->isVisible());
  // The load is still held, so the waiting run must not have touched the file.
  EXPECT_EQ(FakePlatform::ReadBytes(path), text);
  gate->Open();
  ASSERT_TRUE(WaitIdle(*form));
  std::string upper = text;
  // toupper takes the value of an unsigned char, hence the casts. Just the letters change: "ab 7"
  // becomes "AB 7".
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(FakePlatform::ReadBytes(path), upper);
}

TEST_F(WorkerTest, ChoosingAnotherSourceDuringALoadStopsIt) {
  const auto path = platform.MakeFile("in.txt", "1\r\n2\r\n");
  const auto gate = Gate::Make();
  form->SetLoadWatch(Gate::Hook(gate));
  Open(path);
  ASSERT_TRUE(gate->WaitReached());
  // Filled before the choice, which is what brings the clipboard's text into the window.
  platform.clipboard = u"clip";
  auto* combo1 = Get<QComboBox>("Combo1");
  combo1->setCurrentIndex(1);
  // Setting the index alone isn't a user's choice; the activated signal is what tells the window
  // of one.
  emit combo1->activated(1);
  gate->Open();
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(Get<QPlainTextEdit>("Text2")->toPlainText(), "clip");
  EXPECT_TRUE(Get<QWidget>("Text2")->isVisible());
  // Nothing of the abandoned load may arrive in the list after the switch.
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(Get<QWidget>("Command2")->isEnabled());
  // Replacing a load is silent, in contrast to cancelling one, which ends with a message.
  EXPECT_TRUE(platform.messages.empty());
}

TEST_F(WorkerTest, ClosingDuringARunCancelsItAndEndsOnceItStopped) {
  const std::string before = "ab\r\ncd\r\nef\r\n";
  const auto path = platform.MakeFile("in.txt", before);
  const auto gate = RunHeldAtItsSecondRead(path);
  ASSERT_TRUE(gate->WaitReached());
  // Returns while the worker is still held, so the close can only be noted here and completed
  // later.
  form->close();
  EXPECT_FALSE(platform.ended) << "not while the file is being rewritten";
  gate->Open();
  ASSERT_TRUE(WaitIdle(*form));
  // The end of the program follows once the run has stopped and put the file back.
  EXPECT_TRUE(platform.ended);
  EXPECT_EQ(FakePlatform::ReadBytes(path), before);
  EXPECT_EQ(FakePlatform::ReadBytes(platform.Root() / "in.bak"), before);
  EXPECT_EQ(platform.OpenTextFiles(), 0);
}

TEST_F(WorkerTest, DestroyingTheWindowMidRunWaitsForTheFileToBePutBack) {
  const std::string before = "ab\r\ncd\r\nef\r\n";
  const auto path = platform.MakeFile("in.txt", before);
  const auto gate = RunHeldAtItsSecondRead(path);
  ASSERT_TRUE(gate->WaitReached());
  // Destroying the form blocks this thread until the worker is done, so the gate has to be opened
  // from another one. The lambda holds its own reference to the gate.
  std::thread opener([gate] { gate->Open(); });
  form.reset();  // its message about the cancel can no longer be shown: nobody waits for it
  // A thread object destroyed before it is joined ends the program.
  opener.join();
  EXPECT_EQ(FakePlatform::ReadBytes(path), before);
  EXPECT_EQ(platform.OpenTextFiles(), 0);
}

TEST_F(WorkerTest, QuestionsOfARunAreAskedOnTheWindowsThreadInOrder) {
  const auto path = platform.MakeFile("in.txt", "ab\r\n");
  platform.MakeFile("in.bak", "old");
  Open(path);
  ASSERT_TRUE(WaitIdle(*form));
  // Both records are cleared together, so they cover the same boxes.
  platform.messages.clear();
  platform.messageThreads.clear();
  platform.answers = {Answer::No};
  Get<QPushButton>("Command2")->click();
  ASSERT_TRUE(WaitIdle(*form));
  // Two boxes are required first, so the loop over the threads below can't pass by being empty.
  ASSERT_EQ(platform.messages.size(), 2u);
  EXPECT_EQ(platform.messages[0].buttons, Buttons::YesNo);
  EXPECT_EQ(platform.messages[1].text, u"処理を中断しました。");
  // The run works on another thread, so a question asked from there directly would record a
  // different id.
  for (const auto& id : platform.messageThreads) EXPECT_EQ(id, std::this_thread::get_id());
  // Answering No keeps the older backup as it was.
  EXPECT_EQ(FakePlatform::ReadBytes(platform.Root() / "in.bak"), "old");
}

TEST_F(WorkerTest, FileGivenDuringALoadReplacesItAndDuringARunWaitsForIt) {
  const auto first = platform.MakeFile("first.txt", "1\r\n");
  const auto second = platform.MakeFile("second.txt", "2\r\n");
  const auto third = platform.MakeFile("third.txt", "3\r\n");
  auto shown = [&] {
    // The path is read from the entry's data, since the window identifies its source by that and
    // not by the caption.
    return Get<QComboBox>("Combo1")->currentData(Qt::UserRole + 1).toString().toStdU16String();
  };
  const auto gate = Gate::Make();
  form->SetLoadWatch(Gate::Hook(gate));
  Open(first);
  ASSERT_TRUE(gate->WaitReached());
  // Given while the first load is held; once released, that load has to give way and not overwrite
  // the newer one's preview.
  form->OpenFile(second);
  gate->Open();
  ASSERT_TRUE(WaitIdle(*form));
  // Removes the hook, so the later loads of this test run without it.
  form->SetLoadWatch(nullptr);
  EXPECT_EQ(shown(), second.u16string());
  EXPECT_EQ(Get<QListView>("List1")->model()->data(Get<QListView>("List1")->model()->index(0, 0)),
            "2");

  // A file run is never cut short for it.
  Get<QComboBox>("Combo3")->setCurrentIndex(1);
  const auto runGate = Gate::Make();
  // The very next read belongs to the run, as the window is idle at this point.
  platform.Before(FakePlatform::Op::Read, platform.Calls(FakePlatform::Op::Read) + 1,
                  Gate::Hook(runGate));
  Get<QPushButton>("Command2")->click();
  ASSERT_TRUE(runGate->WaitReached());
  // The window keeps the request until the run is over, so second.txt is finished before third.txt
  // is loaded.
  form->OpenFile(third);
  runGate->Open();
  ASSERT_TRUE(WaitIdle(*form));
  EXPECT_EQ(FakePlatform::ReadBytes(second), "2\r\n");  // digits have no upper case
  // Idle covers the postponed load too, so the new source is already in place here.
  EXPECT_EQ(shown(), third.u16string());
  EXPECT_EQ(Get<QListView>("List1")->model()->data(Get<QListView>("List1")->model()->index(0, 0)),
            "3");
}

}  // namespace
}  // namespace quindarel
