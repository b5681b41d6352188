/*
 * Drives the Qt platform through real message boxes, file dialogs, the clipboard and started
 * processes. A modal call blocks until its dialog closes, so a test first schedules a callback
 * with WhenShown and then makes the call; the callback runs inside the dialog's event loop,
 * inspects it and presses a button, which lets the call return. Scheduling must therefore come
 * before the call, and each callback has to close its dialog. The main function creates the one
 * QApplication that all of this needs before any test runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/qt_platform.h"

namespace quindarel {
namespace {

using ::testing::ElementsAre;

// Runs check on the modal widget of type W once it is shown (from inside its event loop).
template <typename W>
void WhenShown(std::function<void(W*)> check) {
  // The function is shared because it runs after WhenShown has returned and has to hand itself to
  // the timer again for another try.
  auto attempt = std::make_shared<std::function<void()>>();
  *attempt = [check, attempt] {
    // Null while no modal widget is up or when it is of another type; either way it tries again in
    // 10 ms.
    if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
      check(w);
    } else {
      QTimer::singleShot(10, *attempt);
    }
  };
  // Even with no delay this fires only once an event loop runs, which is the one the dialog
  // starts. Callbacks may capture the test's locals by reference, as the test is still inside the
  // blocking call.
  QTimer::singleShot(0, *attempt);
}

// A new folder for one test, deleted with all its content at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qtplat-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, and returns that same
    // buffer.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(QtPlatformTest, ClipboardTranslatesLineBreaks) {
  QtPlatform p;
  QClipboard* clip = QGuiApplication::clipboard();
  p.ClipboardSetText(u"a\r\nb\rc\r\n");
  // Only CRLF becomes LF; the lone CR passes unchanged, and so the text reads back exactly as it
  // was set.
  EXPECT_EQ(clip->text(), QString("a\nb\rc\n"));
  EXPECT_EQ(p.ClipboardGetText(), u"a\r\nb\rc\r\n");

  // Mixed breaks from another program: the bare LF gains a CR, while the existing CRLF is not
  // doubled.
  clip->setText("x\ny\r\nz");
  EXPECT_EQ(p.ClipboardGetText(), u"x\r\ny\r\nz");

  p.ClipboardSetText(u"日本語");
  EXPECT_EQ(p.ClipboardGetText(), u"日本語");
  p.ClipboardClear();
  EXPECT_EQ(p.ClipboardGetText(), u"");
}

TEST(QtPlatformTest, YesNoBoxHasNoIconAndYesAsDefault) {
  QtPlatform p;
  // Shows that the callback ran; the expectations inside it would otherwise be skipped unnoticed.
  bool checked = false;
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    EXPECT_EQ(box->windowTitle(), QString("Quindarel"));
    // The message was passed with a lone CR, which the box must show as a line break.
    EXPECT_EQ(box->text(), QString::fromUtf16(u"一行目\n二行目"));
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // The two calls return different pointer types, so one is cast to the common base to compare
    // them.
    EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Yes));
    // Escape, or closing the window, answers No.
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::No));
    checked = true;
    box->button(QMessageBox::No)->click();
  });
  EXPECT_EQ(p.MessageBox(u"一行目\r二行目", Buttons::YesNo), Answer::No);
  EXPECT_TRUE(checked);

  // Pressing the default button has to give Yes, so the default is tested by its effect too.
  WhenShown<QMessageBox>([](QMessageBox* box) { box->defaultButton()->click(); });
  EXPECT_EQ(p.MessageBox(u"続けますか？", Buttons::YesNo, u"題"), Answer::Yes);

  WhenShown<QMessageBox>([](QMessageBox* box) {
    EXPECT_EQ(box->windowTitle(), QString::fromUtf16(u"題"));
    EXPECT_EQ(box->button(QMessageBox::Yes), nullptr);
    box->button(QMessageBox::Ok)->click();
  });
  EXPECT_EQ(p.MessageBox(u"<b>a</b> & b", Buttons::Ok, u"題"), Answer::Ok);
}

TEST(QtPlatformTest, ShortMessageLeavesRoomForTheWholeTitle) {
  QtPlatform p;
  // Measured in bold, which usually runs wider, so the bound leans to the larger side.
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  struct Case {
    std::u16string_view text;
    Buttons buttons;
  } cases[] = {
      {u"処理を中断しました。", Buttons::Ok}, {u"中断", Buttons::Ok}, {u"可？", Buttons::YesNo}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.text.data(), c.text.size()).toStdString());
    // Filled in by the callback, since the box can be measured only while the call is running.
    int width = 0;
    int needed = 0;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
      // A title bar holds the title, the window's icon and three buttons of about its height.
      const int bar = box->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box);
      // Four squares of the bar's height for the icon and the buttons, plus 8 pixels: with a bar
      // of 30 that is 128 on top of the title's own width.
      needed = QFontMetrics(font).horizontalAdvance(box->windowTitle()) + 4 * bar + 8;
      width = box->width();
      // Either kind of box must be closed: Ok where there is one, otherwise No.
      box->button(box->standardButtons() & QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::No)
          ->click();
    });
    p.MessageBox(c.text, c.buttons);
    EXPECT_GE(width, needed);
  }
}

TEST(QtPlatformTest, OpenFileDialogOffersTheFiltersAndReturnsTheFullPath) {
  QtPlatform p;
  TempDir dir;
  auto file = dir.path() / "メモ.txt";
  std::ofstream(file) << "x";
  // Descriptions and patterns alternate, separated by '|', so this string holds three filters.
  const std::u16string filter =
      u"All Files(*.*)|*.*|Text Files(*.txt)|*.txt|CSV Files(*.csv)|*.csv";

  WhenShown<QFileDialog>([&](QFileDialog* d) {
    // The pattern *.* turns into *, because here *.* would leave out names without a dot.
    EXPECT_THAT(d->nameFilters(), ElementsAre("All Files(*.*) (*)", "Text Files(*.txt) (*.txt)",
                                              "CSV Files(*.csv) (*.csv)"));
    // Shown as the descriptions alone, which already name their patterns.
    EXPECT_TRUE(d->testOption(QFileDialog::HideNameFilterDetails));
    // The index counts from 1, so 2 selects the text files.
    EXPECT_EQ(d->selectedNameFilter(), QString("Text Files(*.txt)"));
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
    // Cancelling gives nullopt, not an empty path.
    d->reject();
  });
  EXPECT_EQ(p.OpenFileDialog(filter, 2, u""), std::nullopt);

  WhenShown<QFileDialog>([&](QFileDialog* d) {
    // The folder is set first, because the bare file name is looked up in the dialog's current
    // folder.
    d->setDirectory(QString::fromStdString(dir.path().string()));
    d->selectFile(QString::fromUtf16(u"メモ.txt"));
    // QFileDialog makes accept protected; it is public in QDialog, and the virtual call still
    // reaches the file dialog's own version.
    static_cast<QDialog*>(d)->accept();
  });
  EXPECT_EQ(p.OpenFileDialog(filter, 1, u""), file);
}

TEST(QtPlatformTest, LaunchPassesArgumentsWithoutAShell) {
  QtPlatform p;
  TempDir dir;
  // A shell would split this name and run the part after the ';'.
  auto made = dir.path() / "a b; touch c";
  p.Launch("/usr/bin/touch", {made.u16string()});
  // Launch does not wait for the program, so the file is polled for up to 500 times 10 ms, about
  // five seconds.
  for (int i = 0; i < 500 && !std::filesystem::exists(made); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(made));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "c"));

  try {
    // A program that cannot be started is reported by the call itself, even though a started one
    // is not waited for.
    p.Launch(dir.path() / "no-such-program", {});
    ADD_FAILURE() << "launched a missing program";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::LaunchFailed);
  }
  try {
    p.OpenInTextEditor(dir.path() / "missing.txt");
    ADD_FAILURE() << "showed a missing file";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.kind(), PlatformError::Kind::LaunchFailed);
  }
}

TEST(QtPlatformTest, ApplicationFolderAndVersion) {
  QtPlatform p;
  EXPECT_EQ(p.ApplicationFolder(),
            std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()));
  // These two numbers have to be changed together with the application's version.
  EXPECT_EQ(p.AppVersion().major, 1);
  EXPECT_EQ(p.AppVersion().minor, 3);
}

TEST(QtPlatformTest, ReadersAndWritersWorkAsInTheFake) {
  QtPlatform p;
  TempDir dir;
  auto path = dir.path() / "t.txt";
  const auto writer = p.OpenWriter(path, {TextEncoding::Windows31J});
  writer->WriteLine(u"あ");
  writer->Close();
  const auto reader = p.OpenReader(path);
  // The reader is not told the encoding: it finds it from the bytes of あ, which are not valid
  // UTF-8.
  EXPECT_EQ(reader->Encoding(), TextEncoding::Windows31J);
  std::u16string line;
  reader->ReadLine(line);
  EXPECT_EQ(line, u"あ");
  EXPECT_TRUE(reader->Eof());
  reader->Close();
}

}  // namespace
}  // namespace quindarel

int main(int argc, char** argv) {
  // The tests need no screen; listing them at build time must not need one either.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt reads the platform variable here, so it has to be set before. The object must outlive the
  // tests, which use its clipboard and event loops.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
