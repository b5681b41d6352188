#include "platform/disk_platform.h"

#include "platform/file_system.h"
#include "platform/run_records.h"
#include "textio/encoding_cache.h"
#include "textio/text_file.h"

namespace quindarel {

bool DiskPlatform::FileExists(const std::filesystem::path& path) { return RegularFileExists(path); }

PathKind DiskPlatform::KindOf(const std::filesystem::path& path) { return PathKindOf(path); }

bool DiskPlatform::SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  return SameFilePaths(a, b);
}

void DiskPlatform::FileCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
  RememberFormatOfCopy(to, CopyWholeFile(from, to));
}

void DiskPlatform::FileDelete(const std::filesystem::path& path) { DeleteFile(path); }

TextFormat DiskPlatform::DetectFormat(const std::filesystem::path& path,
                                      std::optional<TextEncoding> given) {
  return given ? ScanFileFormatAs(path, *given) : DetectFileFormat(path);
}

void DiskPlatform::OpenKnown(int channel, const std::filesystem::path& path, TextFormat format) {
  channels_.OpenKnown(channel, path, format);
}

std::unique_ptr<FileHold> DiskPlatform::HoldFile(const std::filesystem::path& path) {
  return HoldRegularFile(path);
}

std::optional<FileState> DiskPlatform::FileStateOf(const std::filesystem::path& path) {
  return RegularFileState(path);
}

void DiskPlatform::FileCreateCopy(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  RememberFormatOfCopy(to, CopyToNewFile(from, to));
}

void DiskPlatform::FileSync(const std::filesystem::path& path) { SyncFileAndFolder(path); }

std::filesystem::path DiskPlatform::StateFolder() { return UserStateFolder(); }

std::string DiskPlatform::RecordCreate(std::string_view bytes) {
  return RunRecordCreate(StateFolder(), bytes);
}

std::vector<std::string> DiskPlatform::RecordNames() { return RunRecordNames(StateFolder()); }

std::optional<std::string> DiskPlatform::RecordRead(const std::string& name) {
  return RunRecordRead(StateFolder(), name);
}

void DiskPlatform::RecordRemove(const std::string& name) { RunRecordRemove(StateFolder(), name); }

int DiskPlatform::FreeChannel() { return channels_.FreeChannel(); }

void DiskPlatform::Open(int channel, const std::filesystem::path& path, OpenMode mode,
                        TextEncoding encoding, LineEnds lineEnds) {
  channels_.Open(channel, path, mode, encoding, lineEnds);
}

void DiskPlatform::OpenRewrite(int channel, const std::filesystem::path& path,
                               TextEncoding encoding, LineEnds lineEnds, const FileState& copied) {
  channels_.OpenRewrite(channel, path, encoding, lineEnds, copied);
}

TextEncoding DiskPlatform::EncodingOf(int channel) { return channels_.EncodingOf(channel); }

LineEnds DiskPlatform::LineEndsOf(int channel) { return channels_.LineEndsOf(channel); }

bool DiskPlatform::Eof(int channel) { return channels_.Eof(channel); }

void DiskPlatform::ReadLine(int channel, std::u16string& line) {
  channels_.ReadLine(channel, line);
}

std::string_view DiskPlatform::LastLineBytes(int channel) {
  return channels_.LastLineBytes(channel);
}

void DiskPlatform::WriteLine(int channel, std::u16string_view text) {
  channels_.WriteLine(channel, text);
}

void DiskPlatform::WriteRawLine(int channel, std::string_view bytes) {
  channels_.WriteRawLine(channel, bytes);
}

std::string_view DiskPlatform::ReadLineBlock(int channel, std::size_t maxBytes) {
  return channels_.ReadLineBlock(channel, maxBytes);
}

void DiskPlatform::WriteLineBlock(int channel, std::string_view bytes, std::size_t lines,
                                  std::size_t& written) {
  channels_.WriteLineBlock(channel, bytes, lines, written);
}

std::int64_t DiskPlatform::LinesWritten(int channel) { return channels_.LinesWritten(channel); }

FileState DiskPlatform::SyncOutput(int channel) { return channels_.SyncOutput(channel); }

void DiskPlatform::Close(int channel) { channels_.Close(channel); }

void DiskPlatform::CloseAll() { channels_.CloseAll(); }

}  // namespace quindarel
