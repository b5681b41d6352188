/*
 * Maps channel numbers to open text files, each slot of the array owning one reader and writer
 * pair of which the mode says which is in use. A null slot is a free channel. Opening builds the
 * channel aside and puts it into its slot last, and reading, writing and queries go through Get,
 * which turns a wrong number or direction into an Io error. Closing empties the slot first.
 */
#include "platform/channel_table.h"

#include <algorithm>
#include <exception>

namespace quindarel {
namespace {

// Channel 3 with "is not open" gives "channel 3 is not open". It never returns, so callers may use
// the slot right after their check.
[[noreturn]] void ChannelError(int channel, const char* problem) {
  throw PlatformError(PlatformError::Kind::Io, {},
                      "channel " + std::to_string(channel) + " " + problem);
}

}  // namespace

ChannelTable::ChannelTable() = default;
ChannelTable::~ChannelTable() = default;

// Starts at 1, so slot 0 is never handed out. The number is not reserved: asking twice without an
// Open between gives the same one.
int ChannelTable::FreeChannel() const {
  for (int c = 1; c <= kMaxChannel; ++c)
    if (!channels_[c]) return c;
  throw PlatformError(PlatformError::Kind::Io, {}, "no free channel");
}

// The range is tested before the array is indexed, so any number may be asked about, 0 and
// negative ones included.
bool ChannelTable::IsOpen(int channel) const {
  return channel >= 1 && channel <= kMaxChannel && channels_[channel] != nullptr;
}

int ChannelTable::OpenCount() const {
  int n = 0;
  for (const auto& c : channels_) n += c != nullptr;
  return n;
}

// The encoding and line ends matter for output only; for input the reader gets just the path.
void ChannelTable::Open(int channel, const std::filesystem::path& path, OpenMode mode,
                        TextEncoding encoding, LineEnds lineEnds) {
  if (channel < 1 || channel > kMaxChannel) ChannelError(channel, "does not exist");
  if (channels_[channel]) ChannelError(channel, "is already open");
  // Owned locally until the file is open: if opening throws, the channel is destroyed and the slot
  // stays null.
  auto c = std::make_unique<Channel>();
  c->mode = mode;
  if (mode == OpenMode::Input) {
    c->reader.Open(path);
  } else {
    c->writer.Open(path, encoding, lineEnds);
  }
  channels_[channel] = std::move(c);
}

// Input only, with the format handed to the reader by the caller.
void ChannelTable::OpenKnown(int channel, const std::filesystem::path& path, TextFormat format) {
  if (channel < 1 || channel > kMaxChannel) ChannelError(channel, "does not exist");
  if (channels_[channel]) ChannelError(channel, "is already open");
  auto c = std::make_unique<Channel>();
  c->mode = OpenMode::Input;
  c->reader.Open(path, format);
  channels_[channel] = std::move(c);
}

void ChannelTable::OpenRewrite(int channel, const std::filesystem::path& path,
                               TextEncoding encoding, LineEnds lineEnds, const FileState& copied) {
  if (channel < 1 || channel > kMaxChannel) ChannelError(channel, "does not exist");
  if (channels_[channel]) ChannelError(channel, "is already open");
  auto c = std::make_unique<Channel>();
  c->mode = OpenMode::Output;
  c->writer.OpenRewrite(path, encoding, lineEnds, copied);
  channels_[channel] = std::move(c);
}

const ChannelTable::Channel& ChannelTable::Get(int channel) const {
  if (!IsOpen(channel)) ChannelError(channel, "is not open");
  return *channels_[channel];
}

// Tells a closed channel from one open in the other direction, so the error names the actual
// mistake. The reference is good until the channel is closed.
ChannelTable::Channel& ChannelTable::Get(int channel, OpenMode mode) {
  if (!IsOpen(channel)) ChannelError(channel, "is not open");
  Channel& c = *channels_[channel];
  if (c.mode != mode)
    ChannelError(channel,
                 mode == OpenMode::Input ? "is not open for input" : "is not open for output");
  return c;
}

TextEncoding ChannelTable::EncodingOf(int channel) const {
  const Channel& c = Get(channel);
  return c.mode == OpenMode::Input ? c.reader.Encoding() : c.writer.Encoding();
}

LineEnds ChannelTable::LineEndsOf(int channel) const {
  const Channel& c = Get(channel);
  return c.mode == OpenMode::Input ? c.reader.Ends() : c.writer.Ends();
}

bool ChannelTable::Eof(int channel) { return Get(channel, OpenMode::Input).reader.Eof(); }

void ChannelTable::ReadLine(int channel, std::u16string& line) {
  Get(channel, OpenMode::Input).reader.ReadLine(line);
}

// The mode is checked here because the Get that checks it is not const.
std::string_view ChannelTable::LastLineBytes(int channel) const {
  const Channel& c = Get(channel);
  if (c.mode != OpenMode::Input) ChannelError(channel, "is not open for input");
  return c.reader.LastLineBytes();
}

void ChannelTable::WriteLine(int channel, std::u16string_view text) {
  Get(channel, OpenMode::Output).writer.WriteLine(text);
}

void ChannelTable::WriteRawLine(int channel, std::string_view bytes) {
  Get(channel, OpenMode::Output).writer.WriteRawLine(bytes);
}

std::string_view ChannelTable::ReadLineBlock(int channel, size_t maxBytes) {
  return Get(channel, OpenMode::Input).reader.ReadLineBlock(maxBytes);
}

// written is set both on success and when the write throws, but left untouched when the channel is
// not open for output.
void ChannelTable::WriteLineBlock(int channel, std::string_view bytes, size_t lines,
                                  size_t& written) {
  TextFileWriter& writer = Get(channel, OpenMode::Output).writer;
  // The writer counts lines over the whole file, so the block's share is the difference: 120
  // before and 123 at the failure make 3.
  const int64_t before = writer.LinesWritten();
  try {
    writer.WriteBlock(bytes, lines);
  } catch (...) {
    // Lines of this block only: what came before it has all reached the file.
    written = static_cast<size_t>(std::max<int64_t>(0, writer.LinesWritten() - before));
    // Together with the lower bound of 0, this keeps the count within 0..lines whatever the
    // writer's counter says after a failure.
    written = std::min(written, lines);
    throw;
  }
  written = lines;
}

int64_t ChannelTable::LinesWritten(int channel) const {
  const Channel& c = Get(channel);
  if (c.mode != OpenMode::Output) ChannelError(channel, "is not open for output");
  return c.writer.LinesWritten();
}

FileState ChannelTable::SyncOutput(int channel) {
  return Get(channel, OpenMode::Output).writer.Sync();
}

void ChannelTable::Close(int channel) {
  if (!IsOpen(channel)) return;
  // Taking the channel out of the table first is what leaves it free if closing throws; the local
  // owner then destroys it.
  std::unique_ptr<Channel> c = std::move(channels_[channel]);
  if (c->mode == OpenMode::Input) {
    c->reader.Close();
  } else {
    c->writer.Close();
  }
}

// A failure does not stop the loop, since Close has already emptied that slot. Later failures are
// dropped in favour of the first.
void ChannelTable::CloseAll() {
  std::exception_ptr first;
  for (int c = 1; c <= kMaxChannel; ++c) {
    if (!channels_[c]) continue;
    try {
      Close(c);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace quindarel
