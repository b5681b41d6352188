#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>

class QPlainTextEdit;

namespace quindarel {

// The help text shown in a window of the program's own, so help is there even when the
// desktop has no program to show a text file with. A button still hands the file to the
// desktop's editor through openExternally.
class HelpViewer : public QDialog {
  Q_OBJECT

 public:
  HelpViewer(const std::filesystem::path& file, std::function<void()> openExternally,
             QWidget* parent);

  // The file's text, read again; false when it cannot be read (the text says so).
  bool Load();
  QString Text() const;

 private:
  std::filesystem::path file_;
  QPlainTextEdit* text_;
};

}  // namespace quindarel
