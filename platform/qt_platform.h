#pragma once

#include <memory>

#include "platform/disk_platform.h"

namespace quindarel {

// The platform of the running program: Qt for the clipboard, message boxes, the file dialog
// and launching; files as DiskPlatform has them. Create it after
// the QApplication.
class QtPlatform : public DiskPlatform {
 public:
  QtPlatform();
  ~QtPlatform() override;

  std::u16string ClipboardGetText() override;
  void ClipboardSetText(std::u16string_view text) override;
  void ClipboardClear() override;
  std::optional<int> AskChoice(std::u16string_view prompt,
                               const std::vector<std::u16string>& choices) override;
  Answer MessageBox(std::u16string_view prompt, Buttons buttons,
                    std::u16string_view title = u"Quindarel") override;
  std::optional<std::filesystem::path> OpenFileDialog(std::u16string_view filter, int filterIndex,
                                                      std::u16string_view fileName) override;
  void Launch(const std::filesystem::path& program,
              const std::vector<std::u16string>& arguments) override;
  void OpenInTextEditor(const std::filesystem::path& file) override;
  std::filesystem::path ApplicationFolder() override;
  Version AppVersion() override;
  void EndProgram() override;
};

}  // namespace quindarel
