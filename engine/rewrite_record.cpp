/*
 * Writes and reads two kinds of line-based text record: one for a rewrite in progress and one for
 * undo. A record is a header line followed by "key value" lines in a fixed order, with paths in
 * hex and file states as five decimal numbers. The parsers mirror the writers and refuse anything
 * that differs in header, line count, order or number format, so a field changed on one side must
 * be changed on the other.
 */
#include "engine/rewrite_record.h"

#include <charconv>
#include <cstdint>
#include <vector>

namespace quindarel {

namespace {

// The parsers compare the first line exactly. As the two headers differ, neither kind of record
// can be read as the other.
constexpr std::string_view kHeader = "quindarel rewrite 1";
constexpr std::string_view kUndoHeader = "quindarel undo 1";
constexpr char kHex[] = "0123456789abcdef";

// A path's bytes as hex, so that no byte of a name (a line feed included) can break a line.
std::string Hex(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Through unsigned char, as a negative char would shift to a negative index into kHex.
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Accepts only the lower-case digits that Hex writes. Empty input gives an empty string, not a
// failure, so callers check for empty names themselves.
std::optional<std::string> Unhex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "0a" gives 0 * 16 + 10 = 10, the line feed that could not stand in a record as itself.
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string State(const FileState& s) {
  // ParseState reads these five numbers back by position, so the order here is part of the format.
  return std::to_string(s.device) + " " + std::to_string(s.inode) + " " + std::to_string(s.size) +
         " " + std::to_string(s.mtimeSec) + " " + std::to_string(s.mtimeNsec);
}

template <class T>
bool Number(std::string_view& rest, T& value) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  // Takes one number off the front of rest and leaves the remainder to the caller. from_chars
  // reports text without digits and values too large for T as errors, so neither yields a number.
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end == rest.data()) return false;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  return true;
}

std::optional<FileState> ParseState(std::string_view text) {
  FileState s;
  // The || chain reads the numbers in order. Text left after the fifth, even one space, makes the
  // state invalid.
  if (!Number(text, s.device) || !Number(text, s.inode) || !Number(text, s.size) ||
      !Number(text, s.mtimeSec) || !Number(text, s.mtimeNsec) || !text.empty()) {
    return std::nullopt;
  }
  return s;
}

// The lines of a record, each ended by a line feed; nothing for one cut short.
std::optional<std::vector<std::string_view>> Lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    // The last line must have its line feed too, so a record whose writing stopped midway is
    // refused. Empty input gives no lines and fails the caller's count check.
    if (end == bytes.npos) return std::nullopt;
    lines.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string_view> Field(std::string_view line, std::string_view key) {
  // The space after the key matters: "file-state 1 2" is not taken for "file", as "-" follows
  // there. A key and space with nothing after them give an empty value.
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ') {
    return std::nullopt;
  }
  return line.substr(key.size() + 1);
}

}  // namespace

std::string RewriteRecordBytes(const RewriteRecord& r) {
  // Each piece begins with the line feed that ends the line before it, so the last line needs its
  // own at the end.
  std::string out(kHeader);
  out += "\nfile " + Hex(r.file.native());
  out += "\nfile-state " + State(r.fileState);
  out += "\nbackup " + Hex(r.backup.native());
  out += "\nbackup-state " + State(r.backupState);
  // The new file adds two lines, making seven instead of five. RewriteRecordParse tells the two
  // forms apart by that count alone.
  if (!r.newFile.empty()) {
    out += "\nnew " + Hex(r.newFile.native());
    out += "\nnew-state " + State(r.newState);
  }
  out += "\n";
  return out;
}

std::optional<RewriteRecord> RewriteRecordParse(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == bytes.npos) return std::nullopt;  // a record cut short
    lines.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  if ((lines.size() != 5 && lines.size() != 7) || lines[0] != kHeader) return std::nullopt;
  auto field = [&](std::size_t i, std::string_view key) -> std::optional<std::string_view> {
    // substr stops at the end of a short line, so such a line simply fails the comparison.
    if (lines[i].substr(0, key.size() + 1) != std::string(key) + " ") return std::nullopt;
    return lines[i].substr(key.size() + 1);
  };
  const auto file = field(1, "file");
  const auto fileState = field(2, "file-state");
  const auto backup = field(3, "backup");
  const auto backupState = field(4, "backup-state");
  if (!file || !fileState || !backup || !backupState) return std::nullopt;
  const auto fileName = Unhex(*file);
  const auto backupName = Unhex(*backup);
  const auto fs = ParseState(*fileState);
  const auto bs = ParseState(*backupState);
  // Only a run that replaces the file by a new one may go without a backup.
  if (!fileName || !backupName || !fs || !bs || fileName->empty() ||
      (backupName->empty() && lines.size() != 7)) {
    return std::nullopt;
  }
  RewriteRecord record{*fileName, *fs, *backupName, *bs, {}, {}};
  if (lines.size() == 7) {
    const auto newFile = field(5, "new");
    const auto newState = field(6, "new-state");
    if (!newFile || !newState) return std::nullopt;
    const auto newName = Unhex(*newFile);
    const auto ns = ParseState(*newState);
    if (!newName || !ns || newName->empty()) return std::nullopt;
    record.newFile = *newName;
    record.newState = *ns;
  }
  return record;
}

std::string UndoRecordBytes(const UndoRecord& r) {
  char digest[17];
  // Takes four bits at a time from the top, the shift going from 60 down to 0. Leading zeros are
  // kept, so 0x2a becomes fourteen zeros and "2a", and the parser can insist on 16 digits.
  for (int i = 0; i < 16; ++i) digest[i] = kHex[(r.digest >> (60 - 4 * i)) & 15];
  digest[16] = 0;
  std::string out(kUndoHeader);
  out += "\nfile " + Hex(r.file.native());
  out += "\nsize " + std::to_string(r.size);
  out += "\ndigest " + std::string(digest);
  out += "\nbackup " + Hex(r.backup.native());
  out += "\nbackup-state " + State(r.backupState);
  out += "\norder " + std::to_string(r.order);
  out += std::string("\nundone ") + (r.undone ? "1" : "0");
  out += "\n";
  return out;
}

std::optional<UndoRecord> UndoRecordParse(std::string_view bytes) {
  const auto lines = Lines(bytes);
  if (!lines || lines->size() != 8 || (*lines)[0] != kUndoHeader) return std::nullopt;
  const auto& l = *lines;
  const auto file = Field(l[1], "file");
  auto size = Field(l[2], "size");
  const auto digest = Field(l[3], "digest");
  const auto backup = Field(l[4], "backup");
  const auto backupState = Field(l[5], "backup-state");
  auto order = Field(l[6], "order");
  const auto undone = Field(l[7], "undone");
  if (!file || !size || !digest || !backup || !backupState || !order || !undone) {
    return std::nullopt;
  }
  UndoRecord r;
  const auto fileName = Unhex(*file);
  const auto backupName = Unhex(*backup);
  const auto bs = ParseState(*backupState);
  // An undo needs a backup to restore from, so an empty backup name is refused here in every case.
  if (!fileName || !backupName || !bs || fileName->empty() || backupName->empty()) {
    return std::nullopt;
  }
  // Number shortens the view it is given, so an empty remainder proves the whole field was the
  // number: "12x" leaves "x" and is refused.
  if (!Number(*size, r.size) || !size->empty() || r.size < 0 || !Number(*order, r.order) ||
      !order->empty()) {
    return std::nullopt;
  }
  // The length must be settled before the next line, which reads exactly 16 characters from the
  // view.
  if (digest->size() != 16) return std::nullopt;
  const auto [end, ec] = std::from_chars(digest->data(), digest->data() + 16, r.digest, 16);
  if (ec != std::errc() || end != digest->data() + 16) return std::nullopt;
  if (*undone != "0" && *undone != "1") return std::nullopt;
  r.undone = *undone == "1";
  r.file = *fileName;
  r.backup = *backupName;
  r.backupState = *bs;
  return r;
}

}  // namespace quindarel
