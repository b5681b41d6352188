#pragma once

// The numbered sequential-file channels behind Platform's Open/ReadLine/WriteLine family,
// shared by the real platform and the test fake.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "textio/text_file.h"

namespace quindarel {

class ChannelTable {
 public:
  static constexpr int kMaxChannel = 255;

  ChannelTable();
  ~ChannelTable();  // closes what is still open, without reporting
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;

  // The lowest channel not in use; throws Io when all are taken.
  int FreeChannel() const;
  // Throws Io for a channel out of range or already open; the channel stays free when the
  // file cannot be opened.
  void Open(int channel, const std::filesystem::path& path, OpenMode mode, TextEncoding encoding,
            LineEnds lineEnds);
  void OpenKnown(int channel, const std::filesystem::path& path, TextFormat format);
  void OpenRewrite(int channel, const std::filesystem::path& path, TextEncoding encoding,
                   LineEnds lineEnds, const FileState& copied);
  TextEncoding EncodingOf(int channel) const;
  LineEnds LineEndsOf(int channel) const;
  bool Eof(int channel);
  void ReadLine(int channel, std::u16string& line);
  std::string_view LastLineBytes(int channel) const;
  void WriteLine(int channel, std::u16string_view text);
  void WriteRawLine(int channel, std::string_view bytes);
  std::string_view ReadLineBlock(int channel, size_t maxBytes);
  // Sets written to the lines of the block that reached the file.
  void WriteLineBlock(int channel, std::string_view bytes, size_t lines, size_t& written);
  int64_t LinesWritten(int channel) const;
  FileState SyncOutput(int channel);
  // The channel is free afterwards even when closing fails; closing a free channel does
  // nothing.
  void Close(int channel);
  // Closes every channel; throws the first failure after all are closed.
  void CloseAll();

  bool IsOpen(int channel) const;
  int OpenCount() const;

 private:
  struct Channel {
    OpenMode mode;
    TextFileReader reader;
    TextFileWriter writer;
  };
  Channel& Get(int channel, OpenMode mode);
  const Channel& Get(int channel) const;

  std::array<std::unique_ptr<Channel>, kMaxChannel + 1> channels_;
};

}  // namespace quindarel
