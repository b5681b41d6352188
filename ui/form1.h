#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/conv_settings.h"
#include "platform/platform.h"
#include "ui/busy_guard.h"
#include "ui/form1_controls.h"
#include "ui/gui_thread_platform.h"
#include "ui/run_controller.h"

class QProgressDialog;
class QResizeEvent;

namespace quindarel {

class HelpViewer;
class LineDelegate;
class LineListModel;

// The main window: picks the source (clipboard or one file), previews it, and runs the
// conversion with the chosen options. Widgets come from BuildForm1Controls; this class only
// wires them to the handlers.
class Form1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit Form1(Platform& platform, QWidget* parent = nullptr);
  ~Form1() override;

  // What the open command does with the file the dialog returned; a file dropped on the
  // window takes the same way. A preview being loaded gives way to it; a file run is waited
  // for.
  void OpenFile(const std::filesystem::path& path);

  // A preview load or a file run is under way (a run disables the window meanwhile).
  bool Busy() const { return controller_.Busy(); }
  // How long work runs before its progress dialog shows (half a second unless set).
  void SetProgressDelay(int ms) { progressDelay_.setInterval(ms); }
  // Runs on the worker each time a preview load has found more lines, the first time once the
  // top of the file is known: a test holds a load there.
  void SetLoadWatch(std::function<void()> watch) { loadWatch_ = std::move(watch); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Choices;

  void Wire();
  void FormLoad();

  // Source selection and preview.
  void Combo1Click();
  void FileRead();
  // The encoding chosen for path, if the user chose one.
  std::optional<TextEncoding> ReadAs(const std::u16string& path) const;
  // Asks which reading of a file that reads in several encodings alike is right; false when
  // none was chosen (the user has been told).
  bool AskReading(const std::u16string& path, const std::vector<TextEncoding>& readings);
  void MnuOpenClick();
  void MnuReloadClick();
  void MnuClpDelClick();
  // 元に戻す: undoes the last run on the file shown; enabled once this session has run on it.
  void MnuUndoClick();
  void UndoEnable();
  void MakeFileSource();
  void RebuildSourceList();
  // placeholder: an empty text says the clipboard holds none.
  void ShowClipboardText(const std::u16string& text, bool placeholder = true);
  enum class SourceKind { None, Choose, Clipboard, File };
  SourceKind CurrentKind() const;
  std::u16string CurrentPath() const;
  void ShowSourceTip();
  // The file's label in the source list, shortened to the list's width now.
  void FitSourceLabel();
  // The title names the source: "memo.txt（UTF-8, LF）- Quindarel".
  void ShowTitle();
  // The 表示 menu and the choices as the previews show them.
  void PreviewModeChanged();
  // Shown for a few seconds after a run that converted.
  void ShowDone();

  // Long work on the worker thread, a progress dialog on the way meanwhile and, when
  // holdWindow, the window disabled; done runs back here once the job has ended (not when the
  // window is closing).
  void RunJob(const QString& caption, const QString& what, std::function<void(RunControl&)> job,
              std::function<void()> done, bool holdWindow = true);
  void JobEnded();
  void WhenIdle(std::function<void()> fn);
  void ShowProgress();
  void OnProgress(qint64 done, qint64 total);
  void CancelJob();
  void StartupOffer();

  // Execute and the option controls.
  void Command2Click();
  void ClipboardRun(const ConvSettings& settings);
  void FileRun(const ConvSettings& settings);
  ConvSettings ReadSettings() const;
  Choices SaveChoices() const;
  void RestoreChoices(const Choices& choices);
  void TurnOn(QRadioButton* option);
  void OptionClick(QRadioButton* option);
  void UpDown1DownClick();
  void UpDown1UpClick();
  void MnuExecuteClick();
  void MnuShowHelpClick();
  void OpenHelpExternally(const std::filesystem::path& path);
  void MnuExitClick();
  void MnuAboutClick();
  void EndProgram();

  // Declared first so it is there for the platform; the destructor stops it first.
  RunController controller_;
  GuiThreadPlatform platform_;
  Form1Controls c_;
  LineListModel* list1Model_;
  LineDelegate* list1Delegate_;
  // The encoding the user chose for a file whose bytes read in several alike.
  std::u16string readAsPath_;
  std::optional<TextEncoding> readAs_;
  std::u16string strInfile_;
  std::vector<std::u16string> undoFiles_;  // the files this session's runs converted
  std::u16string clipboardShown_;          // the clipboard text the clipboard preview shows
  bool ending_ = false;
  bool closing_ = false;        // closed while busy: ends once the work has stopped
  bool offering_ = false;       // the start-up offer is asking its questions
  bool loading_ = false;        // the work is a preview load, which the window goes on beside
  bool choicePending_ = false;  // a source chosen during a load waits for it to stop
  bool userCancel_ = false;     // the progress dialog's Cancel, not a new choice, stopped it
  int asked_ = 0;               // messages the running work has shown
  std::optional<BusyGuard> busy_;
  QPointer<HelpViewer> help_;
  QTimer doneSign_;
  QPointer<QProgressDialog> progress_;
  QString progressWhat_;
  QTimer progressDelay_;
  std::vector<std::function<void()>> whenIdle_;
  std::function<void()> loadWatch_;
};

}  // namespace quindarel
