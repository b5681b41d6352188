#pragma once

#include <QMainWindow>
#include <filesystem>
#include <string>

#include "engine/conv_settings.h"
#include "platform/platform.h"
#include "ui/form1_controls.h"

namespace quindarel {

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
  // window takes the same way.
  void OpenFile(const std::filesystem::path& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Choices;

  void Wire();
  void FormLoad();

  // Source selection and preview.
  void Combo1Click();
  bool FileRead();
  void MnuOpenClick();
  void MnuReloadClick();
  void MnuClpDelClick();
  void MakeFileSource();
  void RebuildSourceList();
  void ShowClipboardText(const std::u16string& text);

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
  void MnuShowHelpClick();
  void MnuExitClick();
  void MnuAboutClick();
  void EndProgram();

  Platform& platform_;
  Form1Controls c_;
  LineListModel* list1Model_;
  std::u16string strInfile_;
  bool ending_ = false;
};

}  // namespace quindarel
