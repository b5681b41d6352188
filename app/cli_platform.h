#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk_platform.h"

namespace quindarel {

// The platform of the command-line tools: this machine's files, no clipboard, no dialog and
// nothing to launch. How a message reaches the user (and how a question is answered) is the
// tool's own: MessageBox is left to it.
class ConsolePlatform : public DiskPlatform {
 public:
  std::u16string ClipboardGetText() override { return {}; }
  void ClipboardSetText(std::u16string_view) override {}
  void ClipboardClear() override {}
  std::optional<std::filesystem::path> OpenFileDialog(std::u16string_view, int,
                                                      std::u16string_view) override {
    return std::nullopt;
  }
  void Launch(const std::filesystem::path& program, const std::vector<std::u16string>&) override;
  void OpenInTextEditor(const std::filesystem::path& file) override;
  std::filesystem::path ApplicationFolder() override;
  Version AppVersion() override;
  void EndProgram() override;
};

}  // namespace quindarel
