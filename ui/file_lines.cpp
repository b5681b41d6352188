#include "ui/file_lines.h"

#include <string>

namespace quindarel {

namespace {

// Closes the channel however the read ends; a failure while unwinding must not replace the
// error being reported.
class ChannelGuard {
 public:
  ChannelGuard(Platform& platform, int channel) : platform_(platform), channel_(channel) {}
  ChannelGuard(const ChannelGuard&) = delete;
  ChannelGuard& operator=(const ChannelGuard&) = delete;
  ~ChannelGuard() {
    if (channel_ == 0) return;
    try {
      platform_.Close(channel_);
    } catch (...) {
    }
  }
  void Close() {
    const int channel = channel_;
    channel_ = 0;
    platform_.Close(channel);
  }

 private:
  Platform& platform_;
  int channel_;
};

}  // namespace

LineStore ReadFileLines(Platform& platform, const std::filesystem::path& path) {
  LineStore lines;
  const int channel = platform.FreeChannel();
  platform.Open(channel, path, OpenMode::Input);
  ChannelGuard guard(platform, channel);
  const TextEncoding encoding = platform.EncodingOf(channel);
  // A UTF-8 file's raw line bytes are already what the store keeps.
  const bool utf8 = encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf8Bom;
  std::u16string line;
  while (!platform.Eof(channel)) {
    platform.ReadLine(channel, line);
    if (utf8) {
      lines.Append(platform.LastLineBytes(channel));
    } else {
      lines.AppendUtf16(line);
    }
  }
  guard.Close();
  return lines;
}

}  // namespace quindarel
