#include "ui/file_lines.h"

#include <algorithm>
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
  LineStore all;
  ReadFileLines(platform, path, nullptr, [&all](LineStore lines) { all.Splice(std::move(lines)); });
  return all;
}

void ReadFileLines(Platform& platform, const std::filesystem::path& path, RunControl* control,
                   const std::function<void(LineStore)>& batch) {
  // The first batch early; each later one as big as all before it, since the list lays out
  // all its rows again for every batch.
  constexpr std::size_t kFirstRows = 1024;
  constexpr std::int64_t kReportBytes = std::int64_t{1} << 20;
  if (control != nullptr) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) control->total.store(static_cast<std::int64_t>(size));
  }
  LineStore lines;
  std::size_t sent = 0;
  std::int64_t unreported = 0;
  const int channel = platform.FreeChannel();
  platform.Open(channel, path, OpenMode::Input);
  ChannelGuard guard(platform, channel);
  const TextEncoding encoding = platform.EncodingOf(channel);
  // A UTF-8 file's raw line bytes are already what the store keeps.
  const bool utf8 = encoding == TextEncoding::Utf8 || encoding == TextEncoding::Utf8Bom;
  const bool wide = encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
  const std::int64_t endBytes =
      (platform.LineEndsOf(channel) == LineEnds::CrLf ? 2 : 1) * (wide ? 2 : 1);
  std::u16string line;
  while (true) {
    StopIfCancelled(control);
    if (platform.Eof(channel)) break;
    platform.ReadLine(channel, line);
    const std::string_view bytes = platform.LastLineBytes(channel);
    unreported += static_cast<std::int64_t>(bytes.size()) + endBytes;
    if (utf8) {
      lines.Append(bytes);
    } else {
      lines.AppendUtf16(line);
    }
    if (control != nullptr && unreported >= kReportBytes) {
      control->Add(unreported);
      unreported = 0;
    }
    if (lines.size() >= std::max(kFirstRows, sent)) {
      sent += lines.size();
      batch(std::move(lines));
      lines = LineStore();
    }
  }
  guard.Close();
  if (control != nullptr) control->Add(unreported);
  if (!lines.empty()) batch(std::move(lines));
}

}  // namespace quindarel
