#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/channel_table.h"
#include "platform/platform.h"

namespace quindarel {

// The half of Platform that works on this machine's files: file operations, encoding
// detection and the numbered text channels, over the shared reader and writer. The program's
// platform, the test fake and the developer tools build on it and add the clipboard, messages, the
// dialog and launching.
class DiskPlatform : public Platform {
 public:
  bool FileExists(const std::filesystem::path& path) override;
  PathKind KindOf(const std::filesystem::path& path) override;
  bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) override;
  void FileCopy(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void FileDelete(const std::filesystem::path& path) override;
  TextFormat DetectFormat(const std::filesystem::path& path,
                          std::optional<TextEncoding> given = std::nullopt) override;
  void OpenKnown(int channel, const std::filesystem::path& path, TextFormat format) override;
  std::unique_ptr<FileHold> HoldFile(const std::filesystem::path& path) override;
  std::optional<FileState> FileStateOf(const std::filesystem::path& path) override;
  void FileCreateCopy(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void FileSync(const std::filesystem::path& path) override;
  std::filesystem::path StateFolder() override;
  std::string RecordCreate(std::string_view bytes) override;
  std::vector<std::string> RecordNames() override;
  std::optional<std::string> RecordRead(const std::string& name) override;
  void RecordRemove(const std::string& name) override;
  int FreeChannel() override;
  void Open(int channel, const std::filesystem::path& path, OpenMode mode,
            TextEncoding encoding = TextEncoding::Utf8,
            LineEnds lineEnds = LineEnds::CrLf) override;
  void OpenRewrite(int channel, const std::filesystem::path& path, TextEncoding encoding,
                   LineEnds lineEnds, const FileState& copied) override;
  TextEncoding EncodingOf(int channel) override;
  LineEnds LineEndsOf(int channel) override;
  bool Eof(int channel) override;
  void ReadLine(int channel, std::u16string& line) override;
  std::string_view LastLineBytes(int channel) override;
  void WriteLine(int channel, std::u16string_view text) override;
  void WriteRawLine(int channel, std::string_view bytes) override;
  std::string_view ReadLineBlock(int channel, std::size_t maxBytes) override;
  void WriteLineBlock(int channel, std::string_view bytes, std::size_t lines,
                      std::size_t& written) override;
  std::int64_t LinesWritten(int channel) override;
  FileState SyncOutput(int channel) override;
  void Close(int channel) override;
  void CloseAll() override;

 protected:
  ChannelTable& Channels() { return channels_; }
  const ChannelTable& Channels() const { return channels_; }

 private:
  ChannelTable channels_;
};

}  // namespace quindarel
