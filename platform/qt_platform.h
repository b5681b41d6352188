#pragma once

#include <memory>

#include "platform/channel_table.h"
#include "platform/platform.h"

namespace quindarel {

// The platform of the running program: Qt for the clipboard, message boxes, the file dialog
// and launching; POSIX files through the shared text-file reader and writer. Create it after
// the QApplication.
class QtPlatform : public Platform {
 public:
  QtPlatform();
  ~QtPlatform() override;

  std::u16string ClipboardGetText() override;
  void ClipboardSetText(std::u16string_view text) override;
  void ClipboardClear() override;
  Answer MessageBox(std::u16string_view prompt, Buttons buttons,
                    std::u16string_view title = u"Quindarel") override;
  bool FileExists(const std::filesystem::path& path) override;
  PathKind KindOf(const std::filesystem::path& path) override;
  bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) override;
  void FileCopy(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void FileDelete(const std::filesystem::path& path) override;
  TextEncoding DetectEncoding(const std::filesystem::path& path) override;
  int FreeChannel() override;
  void Open(int channel, const std::filesystem::path& path, OpenMode mode,
            TextEncoding encoding = TextEncoding::Utf8) override;
  TextEncoding EncodingOf(int channel) override;
  bool Eof(int channel) override;
  void ReadLine(int channel, std::u16string& line) override;
  std::string_view LastLineBytes(int channel) override;
  void WriteLine(int channel, std::u16string_view text) override;
  void WriteRawLine(int channel, std::string_view bytes) override;
  std::string_view ReadLineBlock(int channel, std::size_t maxBytes) override;
  void WriteLineBlock(int channel, std::string_view bytes, std::size_t lines,
                      std::size_t& written) override;
  std::size_t CheckedLength(TextEncoding encoding, std::string_view bytes) override;
  std::optional<std::u16string_view> DecodeLine(TextEncoding encoding, std::string_view bytes,
                                                bool checked, std::u16string& scratch) override;
  std::ptrdiff_t EncodeLine(TextEncoding encoding, std::u16string_view text, char* out) override;
  void Close(int channel) override;
  void CloseAll() override;
  std::optional<std::filesystem::path> OpenFileDialog(std::u16string_view filter, int filterIndex,
                                                      std::u16string_view fileName) override;
  void Launch(const std::filesystem::path& program,
              const std::vector<std::u16string>& arguments) override;
  void OpenInTextEditor(const std::filesystem::path& file) override;
  std::filesystem::path ApplicationFolder() override;
  Version AppVersion() override;
  void EndProgram() override;

 private:
  ChannelTable channels_;
};

}  // namespace quindarel
