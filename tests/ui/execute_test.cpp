/*
 * Drives the main window through its named controls on top of a fake platform, and checks what a
 * run leaves behind: clipboard or file bytes, backups, messages and the state of the options. Most
 * tests take the same path: put the input in place, choose it as the source, set the options,
 * execute, then compare. The source is chosen first because the window's state depends on it; the
 * line-break choice, for example, is disabled while a file is the source. Tests that need a clean
 * start build their own window and platform and leave the fixture's pair alone. The last tests
 * leave conversion aside and cover the option buttons, the width spinner, the help text and ending
 * the program.
 */
#include "engine/conv_settings.h"
#include "window_fixture.h"

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace quindarel {
namespace {

// The process's current virtual size, from /proc/self/status.
rlim_t VirtualMemoryBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is seven characters long, so substr(7) starts at the padding, which stoull skips,
    // and the kB unit after the digits is ignored. "VmSize:   2048 kB" gives 2048 * 1024 = 2097152
    // bytes.
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  // Reached when the status file cannot be read or has no such line. The caller adds its headroom
  // to this value, so zero would leave it with the headroom alone as the limit.
  return 0;
}

class ExecuteTest : public WindowTest {
 protected:
  // The entry must match the item's text exactly: findText returns -1 for an unknown one, and
  // index -1 leaves the combo with nothing selected. Setting the index from code does not emit
  // activated, so this suits the conversion choices and not the choice of a source.
  void Pick(const char* combo, const char* entry) {
    Combo(combo)->setCurrentIndex(Combo(combo)->findText(QString::fromUtf8(entry)));
  }
  // click() does nothing on a disabled button, just as for a user.
  void Click(const char* option) { Option(option)->click(); }
  QString Entry(const char* combo) const { return Combo(combo)->currentText(); }
  bool Enabled(const char* name) const { return W(name)->isEnabled(); }
  void SetText1(const char* text) { Get<QLineEdit>("Text1")->setText(QString::fromUtf8(text)); }
};

// Each case is one clipboard run in a fresh window. In the third, the tab in " a\tb \r\nc" becomes
// one space, the outer spaces are trimmed and the break goes, which leaves "a bc". In the last,
// the affix goes before the line break and not after it: "x\r\n" becomes "x> \r\n".
TEST_F(ExecuteTest, ClipboardRunResetsOnlyTheChoicesWhoseStageRan) {
  struct Case {
    const char* what;
    const char* charEntry;
    const char* spaceEntry;
    const char* breakEntry;
    const char* affixOption;
    bool tabToSpace;
    std::u16string input;
    std::u16string output;
  } cases[] = {
      {"nothing chosen", "そのまま", "そのまま", "そのまま", "Option14", false, u"a b\r\n",
       u"a b\r\n"},
      {"upper case and line head", "小文字→大文字", "そのまま", "そのまま", "Option15", false,
       u"ab\r\n", u"> AB\r\n"},
      {"trim, tabs and break deletion", "そのまま", "左右余白の削除", "削除", "Option14", true,
       u" a\tb \r\nc", u"a bc"},
      {"line end", "そのまま", "そのまま", "そのまま", "Option1", false, u"x\r\n", u"x> \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new platform and window per case, so that no choice, text or message is carried over from
    // the case before.
    ProbePlatform p;
    Form1 window(p);
    auto combo = [&](const char* n) { return window.findChild<QComboBox*>(n); };
    auto option = [&](const char* n) { return window.findChild<QRadioButton*>(n); };
    auto widget = [&](const char* n) { return window.findChild<QWidget*>(n); };
    p.clipboard = c.input;
    // Index 1 is the clipboard entry. setCurrentIndex alone would look like a change made by the
    // program, so activated is emitted by hand to stand for the user's choice. The clipboard is
    // filled before this, since choosing it reads it.
    combo("Combo1")->setCurrentIndex(1);
    emit combo("Combo1")->activated(1);
    auto pick = [&](const char* n, const char* e) {
      combo(n)->setCurrentIndex(combo(n)->findText(QString::fromUtf8(e)));
    };
    pick("Combo3", c.charEntry);
    pick("Combo2", c.spaceEntry);
    pick("Combo4", c.breakEntry);
    option(c.affixOption)->click();
    if (c.tabToSpace) option("Option11")->click();
    window.findChild<QPushButton*>("Command2")->click();
    WaitIdle(window);

    EXPECT_EQ(p.clipboard, c.output);
    // toPlainText separates lines with a bare \n, so the CR LF pairs of the expected text are
    // reduced to that before comparing.
    EXPECT_EQ(window.findChild<QPlainTextEdit*>("Text2")->toPlainText(),
              QString::fromStdU16String(c.output).replace("\r\n", "\n"));
    // Index 0 is the entry that changes nothing. Choices a case never touched are there already,
    // so the same checks serve all four cases.
    for (const char* n : {"Combo2", "Combo3", "Combo4"}) {
      EXPECT_EQ(combo(n)->currentIndex(), 0) << n;
    }
    EXPECT_TRUE(option("Option14")->isChecked());
    EXPECT_TRUE(option("Option10")->isChecked());
    EXPECT_FALSE(widget("Text3")->isEnabled());
    EXPECT_FALSE(widget("Text1")->isEnabled());
    EXPECT_FALSE(widget("UpDown1")->isEnabled());
    EXPECT_TRUE(widget("Command2")->isEnabled());
    // The source itself is not reset: the clipboard stays chosen, and the button above stays
    // enabled for another run.
    EXPECT_EQ(combo("Combo1")->currentText(), "クリップボード");
    EXPECT_TRUE(p.messages.empty());
  }
}

TEST_F(ExecuteTest, ClipboardEmptiedAfterChoosingItConvertsTheEmptyText) {
  platform.clipboard = u"was here";
  ChooseClipboard();
  // After reset() the clipboard holds no text at all, which is not the same as holding an empty
  // one. The run still goes through and leaves an empty text behind, so the first check also shows
  // that something was written.
  platform.clipboard.reset();
  Execute();
  EXPECT_EQ(platform.clipboard, u"");
  EXPECT_EQ(Text2(), "");  // the result, not the placeholder
}

TEST_F(ExecuteTest, ClipboardThatCannotBeWrittenIsReportedAndKeepsTheChoices) {
  platform.clipboard = u"abc";
  ChooseClipboard();
  Pick("Combo3", "小文字→大文字");
  Click("Option15");
  Click("Option11");
  // Switched on only after the source was chosen, so that reading works and just the write at the
  // end of the run fails.
  platform.refuseClipboardSet = true;
  Execute();
  EXPECT_EQ(platform.clipboard, u"abc");
  EXPECT_EQ(LastMessage(),
            u"クリップボードに書き込めませんでした。\r"
            u"ほかのアプリケーションがクリップボードを使用している可能性があります。");
  EXPECT_EQ(Entry("Combo3"), "小文字→大文字");
  EXPECT_TRUE(Option("Option15")->isChecked());
  EXPECT_TRUE(Enabled("Text3"));
  EXPECT_TRUE(Option("Option11")->isChecked());
  EXPECT_TRUE(Enabled("Text1"));
  // The preview still shows the source text. "> ABC" here would mean that a result which never
  // reached the clipboard was shown as if it had.
  EXPECT_EQ(Text2(), "abc");
}

TEST_F(ExecuteTest, CompletedFileRunResetsFourChoicesAndReloadsOnce) {
  // Line breaks deleted was chosen while the clipboard was the source; file runs keep it.
  platform.clipboard = u"c";
  ChooseClipboard();
  Pick("Combo4", "削除");
  const auto path = platform.MakeFile("in.txt", "ab\r\ncd\r\n");
  Open(path);
  Pick("Combo3", "小文字→大文字");
  Pick("Combo2", "左余白の削除");
  Click("Option15");
  Click("Option11");
  // Opening the file for the preview has already counted, so the run's own opens are measured from
  // here.
  const int opensBefore = platform.Calls(FakePlatform::Op::Open);
  Execute();

  // Line breaks survive although their deletion is still chosen. The input has neither left
  // margins nor tabs, yet those two choices are reset below as well: what counts is that the run
  // was completed, not that a choice found something to change.
  EXPECT_EQ(FakePlatform::ReadBytes(path), "> AB\r\n> CD\r\n");
  EXPECT_EQ(FakePlatform::ReadBytes(platform.Root() / "in.bak"), "ab\r\ncd\r\n");
  EXPECT_EQ(PreviewLines(), QStringList({"> AB", "> CD"}));
  // The run opens the backup and the file; the preview reads the file by itself.
  EXPECT_EQ(platform.Calls(FakePlatform::Op::Open) - opensBefore, 2);
  EXPECT_EQ(Items(Combo("Combo1")), QStringList({Q(path), "クリップボード"}));
  EXPECT_EQ(Combo("Combo1")->currentIndex(), 0);
  EXPECT_EQ(Entry("Combo3"), "そのまま");
  EXPECT_EQ(Entry("Combo2"), "そのまま");
  EXPECT_TRUE(Option("Option14")->isChecked());
  EXPECT_FALSE(Enabled("Text3"));
  EXPECT_TRUE(Option("Option10")->isChecked());
  EXPECT_FALSE(Enabled("Text1"));
  EXPECT_EQ(Entry("Combo4"), "削除");
  EXPECT_FALSE(Enabled("Combo4"));
  EXPECT_TRUE(Enabled("Command2"));

  // It then applies to the next clipboard run.
  platform.clipboard = u"x\r\ny";
  ChooseClipboard();
  Execute();
  // "xy" and not "XY": the deletion was kept from before the file run, while the upper-case choice
  // was reset by it.
  EXPECT_EQ(platform.clipboard, u"xy");
  EXPECT_EQ(Entry("Combo4"), "そのまま");
}

// Bytes that read in two encodings alike: the window asks which reading is right, showing
// the first line they differ in, then shows and converts the file as the one chosen.
TEST_F(ExecuteTest, AFileThatReadsInTwoEncodingsIsReadAsTheOneChosen) {
  const std::string bytes = "ab\n\xB4\xC1\n";  // 漢 in EUC-JP, ｴﾁ in Windows-31J
  const auto path = platform.MakeFile("two.txt", bytes);
  // An empty answer closes the question without choosing an encoding.
  platform.choiceAnswers = {std::nullopt};
  Open(path);
  // The question is the last message but one, and the refusal comes after it. The assertion also
  // protects the subtraction below, which is unsigned and would wrap with fewer than two messages.
  ASSERT_GE(platform.messages.size(), 2u);
  const std::u16string asked = platform.messages[platform.messages.size() - 2].text;
  EXPECT_NE(asked.find(u"2行目"), std::u16string::npos) << Q(asked).toStdString();
  EXPECT_NE(asked.find(u"EUC-JP：「漢」"), std::u16string::npos) << Q(asked).toStdString();
  EXPECT_NE(asked.find(u"Windows-31J：「ｴﾁ」"), std::u16string::npos) << Q(asked).toStdString();
  EXPECT_EQ(LastMessage(), u"ファイル[" + path.u16string() +
                               u"]は、文字コードが決まらないため読み込みませんでした。");
  EXPECT_TRUE(PreviewLines().isEmpty());
  EXPECT_FALSE(Enabled("Command2"));

  // Chosen: EUC-JP, offered after Windows-31J.
  platform.choiceAnswers = {1};
  Open(path);
  EXPECT_EQ(PreviewLines(), QStringList({"ab", "漢"}));
  EXPECT_EQ(form->windowTitle(), "two.txt（EUC-JP, LF）- Quindarel");
  Pick("Combo3", "小文字→大文字");
  Execute();
  // Only the ASCII letters change. The two bytes of 漢 come back as they were, which shows that the
  // file was written in the encoding it was read as.
  EXPECT_EQ(FakePlatform::ReadBytes(path), "AB\n\xB4\xC1\n");
  EXPECT_EQ(FakePlatform::ReadBytes(platform.Root() / "two.bak"), bytes);
  EXPECT_EQ(PreviewLines(), QStringList({"AB", "漢"}));
}

// A character the file's encoding cannot hold once converted keeps its form; the rest is
// converted, and the window says what it kept once, when the run is over.
TEST_F(ExecuteTest, AKeptCharacterIsToldOnceAfterTheRun) {
  // カナ / ヴカ in Windows-31J: ゔ is not in it.
  const std::string bytes = "\x83\x4A\x83\x69\r\n\x83\x94\x83\x4A\r\n";
  const auto path = platform.MakeFile("kana.txt", bytes);
  Open(path);
  Pick("Combo3", "カナ→かな");
  // Drops whatever opening the file may have reported, so that the count of exactly one below
  // covers the run alone.
  platform.messages.clear();
  Execute();
  // カナ becomes かな (82 A9 82 C8). In the second line ヴ keeps its bytes 83 94, while the カ after it
  // is still converted to 82 A9, so one kept character does not stop the rest of its line.
  EXPECT_EQ(FakePlatform::ReadBytes(path), "\x82\xA9\x82\xC8\r\n\x83\x94\x82\xA9\r\n");
  EXPECT_EQ(FakePlatform::ReadBytes(platform.Root() / "kana.bak"), bytes);
  ASSERT_EQ(platform.messages.size(), 1u) << Q(LastMessage()).toStdString();
  EXPECT_EQ(platform.messages[0].text,
            u"ファイル[" + path.u16string() +
                u"]の 1 文字は、変換するとファイルの文字コード（Windows-31J）で表せないため、"
                u"元のままにしました（最初は 2 行目）。");
  EXPECT_EQ(platform.messages[0].buttons, Buttons::Ok);
  // The run is over: the window shows the converted file and takes the next run.
  EXPECT_EQ(PreviewLines(), QStringList({"かな", "ヴか"}));
  EXPECT_EQ(Entry("Combo3"), "そのまま");
  EXPECT_TRUE(Enabled("Command2"));
}

TEST_F(ExecuteTest, StoppedFileRunChangesNothing) {
  const auto path = platform.MakeFile("in.txt", "ab\r\n");
  // A backup of that name already exists, which gives the run something to ask about. The answer
  // No below stops it before either file is touched.
  platform.MakeFile("in.bak", "old");
  Open(path);
  Pick("Combo3", "小文字→大文字");
  Click("Option15");
  platform.answers = {Answer::No};
  Execute();
  EXPECT_EQ(LastMessage(), u"処理を中断しました。");
  EXPECT_EQ(FakePlatform::ReadBytes(path), "ab\r\n");
  EXPECT_EQ(FakePlatform::ReadBytes(platform.Root() / "in.bak"), "old");
  EXPECT_EQ(Entry("Combo3"), "小文字→大文字");
  EXPECT_TRUE(Option("Option15")->isChecked());
  EXPECT_EQ(PreviewLines(), QStringList({"ab"}));
  EXPECT_EQ(Combo("Combo1")->currentText(), Q(path));
}

TEST_F(ExecuteTest, ExecuteOnTheFileEntryAfterACancelDoesNothing) {
  platform.clipboard = u"abc";
  ChooseClipboard();
  // No result from the dialog stands for a cancelled one: the file entry is then selected with no
  // file behind it.
  platform.dialogResult.reset();
  Choose("Combo1", "ファイル");
  // A precondition: with the button disabled, a run that does nothing would prove nothing.
  ASSERT_TRUE(Enabled("Command2"));
  Pick("Combo3", "小文字→大文字");
  Execute();
  EXPECT_EQ(platform.clipboard, u"abc");
  EXPECT_EQ(Entry("Combo3"), "小文字→大文字");
  EXPECT_TRUE(platform.messages.empty());
}

TEST_F(ExecuteTest, ResultTooLargeForMemoryIsReportedAndChangesNothing) {
  // 20,000 tabs of 32,767 spaces each need 1.3 GB; allow the process far less than that.
  const std::u16string tabs(20000, u'\t');
  platform.clipboard = tabs;
  ChooseClipboard();
  Click("Option11");
  SetText1("32767");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards without special rights.
  rlimit tight = old;
  // 256u << 20 is 256 MiB of headroom above what is in use now. The result needs 20,000 * 32,767
  // characters of two bytes, about 1.31 GB, so its allocation has to fail.
  tight.rlim_cur = VirtualMemoryBytes() + (256u << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  Execute();
  // Restored before the checks, so that neither they nor later tests in the same process run short
  // of memory.
  setrlimit(RLIMIT_AS, &old);
  EXPECT_EQ(LastMessage(),
            u"変換結果が大きすぎるため、変換できませんでした。\r"
            u"クリップボードの内容は変更されていません。");
  EXPECT_EQ(platform.clipboard, tabs);
  EXPECT_TRUE(Option("Option11")->isChecked());
}

TEST_F(ExecuteTest, UnusableTabWidthRefusesTheRunInBothModes) {
  const std::u16string refused(TabWidthUnusableMessage());
  // One value below the range, one just above 32767, and one that is too large for a double and so
  // does not read as a number at all.
  for (const char* width : {"-1", "32768", "1e400"}) {
    SCOPED_TRACE(width);
    // The count further down expects exactly two messages per width: one from the clipboard run
    // and one from the file run.
    platform.messages.clear();
    platform.clipboard = u"a\tb";
    ChooseClipboard();
    Pick("Combo3", "小文字→大文字");
    Click("Option11");
    SetText1(width);
    Execute();
    EXPECT_EQ(LastMessage(), refused);
    EXPECT_EQ(platform.clipboard, u"a\tb");
    EXPECT_EQ(Entry("Combo3"), "小文字→大文字");
    EXPECT_TRUE(Option("Option11")->isChecked());

    const auto path = platform.MakeFile("tabs.txt", "a\tb\r\n");
    // The options chosen for the clipboard are still set, since the refused run kept them, so the
    // file run needs no setup of its own.
    Open(path);
    Execute();
    EXPECT_EQ(platform.messages.size(), 2u);
    EXPECT_EQ(LastMessage(), refused);
    EXPECT_EQ(FakePlatform::ReadBytes(path), "a\tb\r\n");
    // No backup means that the width is checked before anything is written to disk.
    EXPECT_FALSE(std::filesystem::exists(platform.Root() / "tabs.bak"));
    EXPECT_TRUE(Option("Option11")->isChecked());
  }
  // The width only matters when tabs are converted.
  Click("Option10");
  platform.clipboard = u"a\tb";
  ChooseClipboard();
  Execute();
  EXPECT_EQ(platform.clipboard, u"A\tB");
}

TEST_F(ExecuteTest, OptionButtonsEnableTheirFields) {
  struct Case {
    const char* option;
    bool text3;
    bool tabFields;
  } cases[] = {{"Option15", true, false},
               {"Option11", true, true},
               {"Option14", false, true},
               {"Option1", true, true},
               {"Option10", true, false}};
  for (const Case& c : cases) {
    Click(c.option);
    EXPECT_EQ(Enabled("Text3"), c.text3) << c.option;
    for (const char* field : {"Label2", "Text1", "UpDown1"}) {
      EXPECT_EQ(Enabled(field), c.tabFields) << c.option << " " << field;
    }
  }
  // They change only the enabled state, never what was typed.
  EXPECT_EQ(Get<QLineEdit>("Text3")->text(), "> ");
}

TEST_F(ExecuteTest, SpinnerStepsTheWidthText) {
  Click("Option11");
  UpDown* spinner = Get<UpDown>("UpDown1");
  struct Case {
    const char* start;
    bool up;
    const char* after;
  } cases[] = {
      {"1", false, "1"},     {"1", true, "2"},   {"2.5", false, "1.5"}, {"1.5", false, "0.5"},
      {"0.5", false, "0.5"}, {" 3 ", true, "4"}, {"1e2", true, "101"},  {"-3", true, "-2"},
      {"4x", true, "4x"},    {"", false, ""},    {"abc", true, "abc"},
  };
  for (const Case& c : cases) {
    SetText1(c.start);
    if (c.up) {
      emit spinner->upClicked();
    } else {
      emit spinner->downClicked();
    }
    EXPECT_EQ(Get<QLineEdit>("Text1")->text(), c.after) << c.start << (c.up ? " up" : " down");
  }
  EXPECT_TRUE(Option("Option11")->isChecked());
}

TEST_F(ExecuteTest, HelpOpensTheFileBesideTheProgramOrInTheDataFolder) {
  const auto bin = platform.Root() / "prefix" / "bin";
  std::filesystem::create_directories(bin);
  platform.applicationFolder = bin;
  Trigger("mnuShowHelp");
  // Neither place has the file yet, so the message names both, in the order in which they are
  // searched.
  EXPECT_EQ(LastMessage(),
            u"ヘルプファイルが見つかりません。\r[" + (bin / "Quindarel.txt").u16string() + u"]\r[" +
                (bin.parent_path() / "share" / "quindarel" / "Quindarel.txt").u16string() + u"]");
  EXPECT_TRUE(platform.editorOpens.empty());

  // Shown inside the program, whatever the desktop can open; its editor is a button away.
  const auto shownText = [&] {
    auto* text = form->findChild<QPlainTextEdit*>("HelpText");
    return text != nullptr && text->isVisible() ? text->toPlainText() : QString();
  };
  const auto editorButton = [&] { return form->findChild<QPushButton*>("HelpEditor"); };
  const auto installed =
      platform.MakeFile("prefix/share/quindarel/Quindarel.txt", "インストール先");
  Trigger("mnuShowHelp");
  EXPECT_EQ(shownText(), "インストール先");
  EXPECT_TRUE(platform.editorOpens.empty());
  editorButton()->click();
  ASSERT_EQ(platform.editorOpens.size(), 1u);
  EXPECT_EQ(platform.editorOpens.back(), installed);

  // Both files exist from here on, and the one beside the program has to win.
  const auto beside = platform.MakeFile("prefix/bin/Quindarel.txt", "beside");
  platform.applicationFolder = bin.string() + "/";  // a folder ending in a separator
  Trigger("mnuShowHelp");
  QCoreApplication::processEvents();  // the first window closes and goes
  // The two helpers above take the first match by name. With the old window still among the
  // children they could find its text and button instead of the new ones.
  EXPECT_EQ(form->findChildren<QPlainTextEdit*>("HelpText").size(), 1);
  EXPECT_EQ(shownText(), "beside");
  editorButton()->click();
  ASSERT_EQ(platform.editorOpens.size(), 2u);
  // Compared as strings because two paths that differ only in a doubled separator count as equal.
  EXPECT_EQ(platform.editorOpens.back().string(), beside.string());
  EXPECT_TRUE(platform.launches.empty());
  EXPECT_EQ(platform.messages.size(), 1u);

  // Calls are counted from the start of the test, so the next launch is the present count plus
  // one.
  platform.FailAt(FakePlatform::Op::Launch, platform.Calls(FakePlatform::Op::Launch) + 1);
  editorButton()->click();
  EXPECT_EQ(shownText(), "beside");  // still there to read
  EXPECT_EQ(LastMessage(),
            u"ヘルプファイルを開くアプリケーションを起動できませんでした。\r"
            u"ファイル[" +
                beside.u16string() + u"]をテキストエディターで開いてください。");
}

TEST_F(ExecuteTest, ExitAndClosingTheWindowEndTheProgram) {
  Trigger("mnuExit");
  EXPECT_TRUE(platform.ended);

  // A second platform, because the first one's flag is already set by the menu. It is declared
  // outside the block so that it outlives the window using it.
  ProbePlatform p;
  {
    Form1 window(p);
    window.show();
    window.close();
  }
  EXPECT_TRUE(p.ended);
}

}  // namespace
}  // namespace quindarel
