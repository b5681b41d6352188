#include "engine/file_undo.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "engine/file_convert.h"
#include "engine/file_outcome.h"
#include "engine/numbered_backup.h"
#include "engine/outcome_text.h"
#include "engine/rewrite_record.h"
#include "platform/byte_digest.h"
#include "platform/platform.h"

namespace quindarel {
namespace {

namespace fs = std::filesystem;
using Status = UndoOutcome::Status;

fs::path FullPath(const fs::path& path) { return RecordedPath(path); }

void Forget(Platform& p, const std::string& name) {
  try {
    p.UndoRecordRemove(name);
  } catch (...) {
  }
}

struct Entry {
  std::string name;
  UndoRecord record;
};

// The record under name; one that cannot be read is of no use and goes.
std::optional<UndoRecord> ReadRecord(Platform& p, const std::string& name) {
  std::optional<std::string> bytes;
  try {
    bytes = p.UndoRecordRead(name);
  } catch (...) {
  }
  std::optional<UndoRecord> r = bytes ? UndoRecordParse(*bytes) : std::nullopt;
  if (!r) Forget(p, name);
  return r;
}

// Every undo record that can be read.
std::vector<Entry> LoadAll(Platform& p) {
  std::vector<Entry> all;
  for (const std::string& name : p.UndoRecordNames()) {
    if (std::optional<UndoRecord> r = ReadRecord(p, name)) all.push_back({name, *std::move(r)});
  }
  return all;
}

// A record's name holds what a run needs to keep one record per file and the newest in all:
// "undo-" + the file's key + "_" + the record's order + "_" + a fresh part. A run then reads
// no record; only a name of another form is read.
std::string KeyOf(const fs::path& full) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(DigestOf(full.native())));
  return hex;
}

std::string TagOf(const fs::path& full, std::uint64_t order) {
  return KeyOf(full) + "_" + std::to_string(order) + "_";
}

struct NameParts {
  std::string_view key;  // in the name
  std::uint64_t order = 0;
};

std::optional<NameParts> PartsOf(std::string_view name) {
  constexpr std::string_view kPrefix = "undo-";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  if (name.size() < 19 || name[16] != '_') return std::nullopt;
  NameParts parts{name.substr(0, 16), 0};
  if (!std::all_of(parts.key.begin(), parts.key.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  std::size_t at = 17;
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && at < 17 + 19; ++at) {
    parts.order = parts.order * 10 + static_cast<std::uint64_t>(name[at] - '0');
  }
  if (at == 17 || at >= name.size() || name[at] != '_') return std::nullopt;
  return parts;
}

std::uint64_t NextOrder(const std::vector<Entry>& all) {
  std::uint64_t next = 1;
  for (const Entry& e : all) next = std::max(next, e.record.order + 1);
  return next;
}

// Keeps the newest record of each file whose file and backup are both still there, up to
// kUndoRecordsKept in all; the rest go.
void Prune(Platform& p, std::vector<Entry> all) {
  std::sort(all.begin(), all.end(),
            [](const Entry& a, const Entry& b) { return a.record.order > b.record.order; });
  std::vector<fs::path> seen;
  std::size_t kept = 0;
  for (const Entry& e : all) {
    bool keep =
        kept < kUndoRecordsKept && std::find(seen.begin(), seen.end(), e.record.file) == seen.end();
    if (keep) {
      seen.push_back(e.record.file);
      try {
        keep = p.FileExists(e.record.file) && p.FileStateOf(e.record.backup).has_value();
      } catch (...) {
        keep = false;
      }
    }
    if (keep) {
      ++kept;
    } else {
      Forget(p, e.name);
    }
  }
}

class Undo {
 public:
  Undo(Platform& p, const fs::path& path) : p_(p), given_(path), file_(FullPath(path)) {
    out_.file = path;
  }

  UndoOutcome Go() {
    if (!p_.FileExists(file_)) {
      if (p_.KindOf(file_) != PathKind::Other) return Say(Status::NotFound);
      return Say(p_.LinkToNothing(file_) ? Status::DanglingLink : Status::NotAFile);
    }
    all_ = LoadAll(p_);
    const Entry* last = nullptr;
    for (const Entry& e : all_) {
      if (e.record.file == file_ && (last == nullptr || e.record.order > last->record.order)) {
        last = &e;
      }
    }
    if (last == nullptr) return Say(Status::NoRecord);
    const UndoRecord r = last->record;
    const std::string undone = last->name;
    const std::uint64_t order = NextOrder(all_);
    out_.backup = Shown(r.backup);
    out_.ofUndo = r.undone;

    std::unique_ptr<FileHold> hold;
    try {
      hold = p_.HoldFile(file_);
    } catch (const PlatformError& e) {
      return e.kind() == PlatformError::Kind::AccessDenied ? Say(Status::Unwritable)
                                                           : Fail(e.kind());
    }
    if (!hold) return Say(Status::Busy);
    // A file left half written by a run or undo cut short is put back first, from its
    // record (the next run or start offers it); its content is no run's output.
    if (const auto cut = CutShort(hold->State())) {
      out_.kept = Shown(*cut);
      return Say(Status::Interrupted);
    }

    // The file must hold exactly what the run wrote: anything else would be lost.
    const FileState held = hold->State();
    if (held.size != r.size) return Say(Status::FileChanged);
    std::optional<FileDigest> now;
    try {
      now = p_.FileDigestOf(file_);
    } catch (const PlatformError& e) {
      return e.kind() == PlatformError::Kind::Changed ? Say(Status::FileChanged) : Fail(e.kind());
    }
    if (!now || !now->state.SameFile(held) || now->state.size != r.size ||
        now->digest != r.digest) {
      return Say(Status::FileChanged);
    }
    // The backup must be as the run left it.
    if (p_.SameFile(file_, r.backup)) return Say(Status::BackupChanged);
    const std::optional<FileState> backup = p_.FileStateOf(r.backup);
    if (!backup) {
      return Say(p_.KindOf(r.backup) == PathKind::Missing ? Status::BackupGone
                                                          : Status::BackupChanged);
    }
    if (!(*backup == r.backupState)) return Say(Status::BackupChanged);

    // What the file holds now is kept whole, and on the disk, before the file is written.
    const std::optional<std::string> number = r.backup.parent_path() == file_.parent_path()
                                                  ? NumberedBackupOf(file_, r.backup)
                                                  : std::nullopt;
    fs::path kept;
    try {
      if (number) {
        kept = NumberedBackupName(
            file_, NumberAfter(NumberGreater(HighestNumberedBackup(p_, file_), *number)));
        NumberedBackupCopy(p_, file_, kept);
      } else {
        kept = KeptName(r.backup);
        if (kept.empty()) return Fail(PlatformError::Kind::Io);
        p_.FileCreateCopy(file_, kept);
      }
    } catch (...) {
      const auto cause = FailureCause(std::current_exception());
      if (cause == PlatformError::Kind::AccessDenied) {
        // The folder as the user named the file, by its full name when that has none.
        out_.folder = given_.has_parent_path() ? given_.parent_path() : file_.parent_path();
      }
      return Fail(cause);
    }
    FileState keptState;
    try {
      p_.FileSync(kept);
      const std::optional<FileState> state = p_.FileStateOf(kept);
      if (!state) throw PlatformError(PlatformError::Kind::Io, kept, "the copy is gone");
      keptState = *state;
    } catch (...) {
      Discard(kept);
      return Fail(FailureCause(std::current_exception()));
    }
    if (!(hold->State() == now->state)) {
      Discard(kept);
      return Say(Status::FileChanged);
    }
    // Recorded as a rewrite is: an undo cut short is offered back like a run.
    std::string rewrite;
    try {
      rewrite = p_.RecordCreate(RewriteRecordBytes({file_, now->state, kept, keptState, {}, {}}));
    } catch (...) {
      Discard(kept);
      return Fail(FailureCause(std::current_exception()));
    }
    try {
      p_.FileCopy(r.backup, file_);
      p_.FileSync(file_);
    } catch (...) {
      return PutBack(rewrite, kept, FailureCause(std::current_exception()));
    }
    // With a simple name the file and its backup trade contents; a numbered backup stays,
    // and what was replaced has the next number.
    fs::path newBackup = kept;
    if (!number) {
      try {
        p_.FileRename(kept, r.backup);
        newBackup = r.backup;
      } catch (...) {
        // The undo is done; what it replaced stays under the name it was kept by.
      }
    }
    Unrecord(rewrite);
    out_.kept = Shown(newBackup);

    Forget(p_, undone);
    std::erase_if(all_, [&](const Entry& e) { return e.name == undone; });
    try {
      const std::optional<FileDigest> after = p_.FileDigestOf(file_);
      if (after) {
        const UndoRecord next{file_, after->state.size, after->digest, newBackup, keptState,
                              order, !r.undone};
        all_.push_back({p_.UndoRecordCreate(UndoRecordBytes(next), TagOf(file_, order)), next});
      }
    } catch (...) {
      // Undone, though not undoable in turn.
    }
    try {
      Prune(p_, all_);
    } catch (...) {
    }
    return Say(Status::Undone);
  }

 private:
  UndoOutcome Say(Status status) {
    out_.status = status;
    return out_;
  }
  UndoOutcome Fail(std::optional<PlatformError::Kind> cause) {
    out_.cause = cause;
    return Say(Status::Failed);
  }

  // Where what the file holds now is kept beside a simple backup: a fresh name that then
  // takes the backup's name.
  fs::path KeptName(const fs::path& backup) {
    for (std::uint64_t k = 1; k <= 1000; ++k) {
      fs::path name(backup.native() + ".undo" + (k == 1 ? std::string() : std::to_string(k)));
      if (p_.KindOf(name) == PathKind::Missing) return name;
    }
    return {};
  }

  // The backup named by a record of a rewrite of this file that was cut short, when that
  // record still describes the file and the backup.
  std::optional<fs::path> CutShort(const FileState& held) {
    for (const std::string& name : p_.RecordNames()) {
      std::optional<std::string> bytes;
      try {
        bytes = p_.RecordRead(name);
      } catch (...) {
      }
      const std::optional<RewriteRecord> r = bytes ? RewriteRecordParse(*bytes) : std::nullopt;
      if (r && FullPath(r->file) == file_ && RewriteRecordHolds(p_, *r, held)) {
        return FullPath(r->backup);
      }
    }
    return std::nullopt;
  }

  // A name beside the file as the user named the file (the records hold full paths).
  fs::path Shown(const fs::path& full) const {
    if (full.parent_path() != file_.parent_path()) return full;
    return given_.parent_path() / full.filename();
  }

  void Discard(const fs::path& path) {
    try {
      p_.FileDelete(path);
    } catch (...) {
    }
  }

  void Unrecord(const std::string& name) {
    try {
      p_.RecordRemove(name);
    } catch (...) {
    }
  }

  // The file was being written: what it held is put back from the copy kept. When even
  // that fails, the copy and the rewrite record stay, so the next run offers it back.
  UndoOutcome PutBack(const std::string& rewrite, const fs::path& kept,
                      std::optional<PlatformError::Kind> cause) {
    out_.cause = cause;
    try {
      p_.FileCopy(kept, file_);
      p_.FileSync(file_);
    } catch (...) {
      out_.kept = Shown(kept);
      return Say(Status::NotRestored);
    }
    Unrecord(rewrite);
    Discard(kept);
    return Say(Status::Failed);
  }

  Platform& p_;
  fs::path given_;  // as the user named it
  fs::path file_;
  UndoOutcome out_;
  std::vector<Entry> all_;
};

}  // namespace

// "link/.." is where the link leads, not where it lies.
fs::path RecordedPath(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  const bool known = !ec;
  fs::path full = (known ? absolute : path).lexically_normal();
  if (full.has_filename() && known) {
    const fs::path folder = fs::canonical(absolute.parent_path(), ec);
    if (!ec) return folder / full.filename();
  }
  return full;
}

void UndoRecordNote(Platform& platform, const fs::path& file, const FileState& written,
                    std::optional<std::uint64_t> digest, const fs::path& backup,
                    const FileState& backupState) noexcept {
  if (!digest || backup.empty()) return;
  try {
    UndoRecordNoteRecorded(platform, FullPath(file), written, digest, FullPath(backup),
                           backupState);
  } catch (...) {
  }
}

void UndoRecordNoteRecorded(Platform& platform, const fs::path& full, const FileState& written,
                            std::optional<std::uint64_t> digest, const fs::path& fullBackup,
                            const FileState& backupState,
                            const std::vector<std::string>* listed) noexcept {
  if (!digest || fullBackup.empty()) return;
  try {
    std::vector<std::string> read;
    if (listed == nullptr) {
      read = platform.UndoRecordNames();
      listed = &read;
    }
    const std::vector<std::string>& names = *listed;
    const std::string key = KeyOf(full);
    std::vector<std::size_t> same;                            // this file's older records
    std::vector<std::pair<std::uint64_t, std::size_t>> rest;  // the others, by order
    std::uint64_t next = 1;
    for (std::size_t k = 0; k < names.size(); ++k) {
      std::uint64_t order = 0;
      bool mine = false;
      if (const std::optional<NameParts> parts = PartsOf(names[k])) {
        order = parts->order;
        mine = parts->key == key;
      } else {
        const std::optional<UndoRecord> r = ReadRecord(platform, names[k]);
        if (!r) continue;
        order = r->order;
        mine = KeyOf(r->file) == key;
      }
      next = std::max(next, order + 1);
      if (mine) {
        same.push_back(k);
      } else {
        rest.emplace_back(order, k);
      }
    }
    const UndoRecord r{full, written.size, *digest, fullBackup, backupState, next, false};
    platform.UndoRecordCreate(UndoRecordBytes(r), TagOf(full, next));
    for (const std::size_t k : same) Forget(platform, names[k]);
    // This record and the newest of the others, kUndoRecordsKept in all. Records whose file
    // or backup is gone are dropped where records are read: by undo.
    if (rest.size() >= kUndoRecordsKept) {
      std::sort(rest.begin(), rest.end(), std::greater<>());
      for (std::size_t k = kUndoRecordsKept - 1; k < rest.size(); ++k) {
        Forget(platform, names[rest[k].second]);
      }
    }
  } catch (...) {
  }
}

UndoOutcome FileUndo(Platform& platform, const fs::path& path) {
  try {
    return Undo(platform, path).Go();
  } catch (...) {
    // Every step from the first copy on handles its own failures; this came before.
    UndoOutcome out;
    out.file = PathShown(path);
    out.status = Status::Failed;
    out.cause = FailureCause(std::current_exception());
    return out;
  }
}

bool UndoRecorded(Platform& platform, const fs::path& path) {
  try {
    const fs::path file = FullPath(path);
    for (const Entry& e : LoadAll(platform)) {
      if (e.record.file == file) {
        return platform.FileExists(file) && platform.FileStateOf(e.record.backup).has_value();
      }
    }
  } catch (...) {
  }
  return false;
}

}  // namespace quindarel
