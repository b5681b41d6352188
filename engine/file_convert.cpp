#include "engine/file_convert.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/block_rewrite.h"
#include "engine/char_convert.h"
#include "engine/file_undo.h"
#include "engine/line_rewrite.h"
#include "engine/numbered_backup.h"
#include "engine/outcome_text.h"
#include "engine/rewrite_record.h"
#include "engine/run_control.h"
#include "engine/text_convert.h"
#include "platform/platform.h"

namespace quindarel {

std::u16string Decimal(std::int64_t n) {
  std::u16string digits;
  for (auto v = static_cast<std::uint64_t>(n); digits.empty() || v != 0; v /= 10) {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
  }
  return digits;
}

std::u16string LineNoText(std::int64_t n) {
  std::u16string text = u"（";
  text += Decimal(n);
  text += u"行目）";
  return text;
}

std::u16string_view EncodingName(TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8:
      return u"UTF-8";
    case TextEncoding::Utf8Bom:
      return u"UTF-8（BOM付き）";
    case TextEncoding::Utf16LE:
      return u"UTF-16LE";
    case TextEncoding::Utf16BE:
      return u"UTF-16BE";
    case TextEncoding::Windows31J:
      return u"Windows-31J";
    case TextEncoding::EucJp:
      return u"EUC-JP";
    case TextEncoding::Iso2022Jp:
      return u"ISO-2022-JP";
  }
  return u"";
}

namespace {

// The reader first, then the writer; failures are no longer of use.
void CloseQuietly(std::unique_ptr<TextReader>& in, std::unique_ptr<TextWriter>& out) {
  try {
    if (in) in->Close();
  } catch (...) {
  }
  try {
    if (out) out->Close();
  } catch (...) {
  }
}

using Step = RewriteStep;

// Why a rewrite failed: a platform error of this kind, or no memory (no kind).
using Cause = std::optional<PlatformError::Kind>;

// The record of the run cut short on this file, when there is one that still describes it:
// the same file, and the backup as that run left it.
struct Interrupted {
  std::string name;
  RewriteRecord record;
};

// Puts the backup back over the file the record names (which the caller holds); the record
// goes once the file is on the disk again.
FileOutcome OfferRestore(Platform& p, FileQuestions& ask, const std::string& name,
                         const RewriteRecord& r) {
  FileOutcome o;
  o.end = FileEnd::InterruptedOffer;
  o.file = r.file;
  o.backup = r.backup;
  bool yes = false;
  try {
    yes = ask.MayRestoreInterrupted(r.file, r.backup);
  } catch (...) {
  }
  if (!yes) {
    o.restore = RestoreEnd::Declined;
    return o;
  }
  try {
    p.FileCopy(r.backup, r.file);
    p.FileSync(r.file);
  } catch (...) {
    o.restore = RestoreEnd::Failed;
    return o;
  }
  try {
    p.RecordRemove(name);
  } catch (...) {
  }
  o.restore = RestoreEnd::Restored;
  return o;
}

// What a run of the link design left when it was cut short: its new file's name goes (what
// lies under it is looked at first), and so does the record.
void LeftoverRemove(Platform& p, const std::string& name, const RewriteRecord& r) {
  try {
    p.ReplacementLeftoverRemove(r.file, r.fileState, r.backup, r.newFile, r.newState);
    // Back after a power cut, the record finds nothing left to remove.
    p.RecordDrop(name);
  } catch (...) {
  }
}

// Everything that can refuse the run is settled before the backup is made, so a refusal
// leaves the disk as it was. Each step returns false with the outcome saying why.
class Run {
 public:
  Run(Platform& p, FileQuestions& ask, const std::filesystem::path& path, const ConvSettings& s,
      RunControl* control, const FileRunOptions& options, const BackupsMade* made,
      const std::vector<std::filesystem::path>* named)
      : p_(p), ask_(ask), s_(s), control_(control), options_(options), made_(made), named_(named) {
    file_ = path;
    recorded_ = RecordedPath(path);
    o_.file = path;
  }

  FileOutcome Go() {
    if (!Exists()) return o_;
    // The file is a backup this invocation made of another file.
    if (MadeAs(file_)) return End(FileEnd::FileIsBackup);
    none_ = options_.backup.kind == BackupKind::None;
    if (!none_) {
      numbered_ = Numbered();
      backup_ = numbered_ ? NumberedBackupName(file_, NumberAfter(HighestNumberedBackup(p_, file_)))
                          : SimpleName();
      o_.backup = backup_;
      // A name that differs only in letter case, or a link, still names the file itself:
      // offering to replace it would offer to delete the file being converted.
      if (backup_ == file_ || (p_.SameFile(file_, backup_) && !BackupLinkCleared())) {
        return End(FileEnd::SameName);
      }
    }
    // Held from here to the end: a second run on this file stops here, before it looks at
    // the backup this run makes.
    if (!Hold()) return o_;
    if (auto cut = FindInterrupted()) {
      o_ = OfferRestore(p_, ask_, cut->name, cut->record);
      return o_;
    }
    if (!none_ && p_.KindOf(backup_) == PathKind::Other) return End(FileEnd::BackupNameTaken);
    if (!none_ && !numbered_ && MadeAs(backup_)) return End(FileEnd::BackupCollision);
    if (!none_ && NamedToConvert()) return End(FileEnd::BackupIsNamed);
    tabWidth_ = 0;
    if (s_.tabConv == TabConv::TabToSpace) {
      const auto width = TabWidth(s_);
      if (!width) return End(FileEnd::TabWidth);
      tabWidth_ = *width;
    }
    if (!Decodable(!options_.from && !options_.byCopying)) return o_;
    Convert();
    return o_;
  }

  bool Convert() {
    // Without a backup, only a replacement in one step keeps the original safe until the new
    // text is whole.
    if (none_) {
      if (LinkBackup()) return Replace();
      return Settle() && Stop(FileEnd::NoBackupRefused);
    }
    if (!numbered_ && !MayReplace()) return false;
    if (LinkBackup()) return Replace();
    return Settle() && Backup() && Record() && Rewrite();
  }

  // Failures before the copy: nothing on disk has changed.
  FileOutcome Refused() {
    o_.end = FileEnd::Refused;
    return o_;
  }

 private:
  FileOutcome End(FileEnd end) {
    o_.end = end;
    return o_;
  }
  bool Stop(FileEnd end) {
    o_.end = end;
    return false;
  }

  // The backup as the records name it: beside the file, in the folder resolved once for the
  // file.
  std::filesystem::path RecordedBackup() const {
    if (backup_.empty()) return {};
    if (backup_.parent_path() == file_.parent_path() && recorded_.has_filename()) {
      return recorded_.parent_path() / backup_.filename();
    }
    return RecordedPath(backup_);
  }

  // Only a regular file is converted; what else is at the path says why not.
  bool Exists() {
    if (const auto end = NoFileEnd(p_, file_)) return Stop(*end);
    if (!p_.FileExists(file_)) return Stop(FileEnd::Vanished);
    return true;
  }

  bool Numbered() {
    switch (options_.backup.kind) {
      case BackupKind::Numbered:
        return true;
      case BackupKind::Existing:
        return !HighestNumberedBackup(p_, file_).empty();
      case BackupKind::Simple:
      case BackupKind::None:
        break;
    }
    return false;
  }

  std::filesystem::path SimpleName() const {
    if (!options_.backup.suffix.empty()) {
      return std::filesystem::path(file_.native() +
                                   std::filesystem::path(options_.backup.suffix).native());
    }
    return BackupPathMake(file_);
  }

  // A backup this invocation made under name (the name itself, a link or another spelling):
  // true, with the file it keeps the original of in o_.other.
  bool MadeAs(const std::filesystem::path& name) {
    if (made_ == nullptr) return false;
    for (const auto& [backup, file] : *made_) {
      if (backup == name || p_.SameFile(backup, name)) {
        o_.other = file;
        return true;
      }
    }
    return false;
  }

  // The backup name is that of another file this invocation converts.
  bool NamedToConvert() {
    if (named_ == nullptr) return false;
    for (const std::filesystem::path& other : *named_) {
      if (other == file_ || p_.SameFile(other, file_)) continue;
      // One that is not there yet is refused in its turn, as the backup made by then.
      if (p_.SameFile(other, backup_)) {
        o_.other = other;
        return true;
      }
    }
    return false;
  }

  bool Hold() {
    try {
      hold_ = p_.HoldFile(file_);
    } catch (const PlatformError& e) {
      if (e.kind() != PlatformError::Kind::AccessDenied) return Stop(FileEnd::ReadFailed);
      // Held for writing: a file that cannot be read fails here too, and is told so.
      try {
        std::unique_ptr<TextReader> probe = p_.OpenReader(file_, TextFormat{});
        probe->Close();
      } catch (const PlatformError& r) {
        if (r.kind() == PlatformError::Kind::AccessDenied) return Stop(FileEnd::Unreadable);
      } catch (...) {
      }
      return Stop(FileEnd::Unwritable);
    }
    if (!hold_) return Stop(FileEnd::Busy);
    return true;
  }

  // A record of a run on this file that was cut short. One that no longer describes the file
  // and its backup (the backup was replaced or removed since) is of no use and goes.
  std::optional<Interrupted> FindInterrupted() {
    const FileState held = hold_->State();
    std::vector<std::string> names;
    try {
      Platform::RecordLists lists = p_.AllRecordNames();
      names = std::move(lists.runs);
      undoNames_ = std::move(lists.undos);
    } catch (...) {
      // The run records alone, then: an undo list that fails must not hide a cut run.
      try {
        names = p_.RecordNames();
      } catch (...) {
        return std::nullopt;
      }
    }
    for (const std::string& name : names) {
      std::optional<std::string> bytes;
      try {
        bytes = p_.RecordRead(name);
      } catch (...) {
      }
      std::optional<RewriteRecord> r = bytes ? RewriteRecordParse(*bytes) : std::nullopt;
      // By the file it names, however either name is spelled: a record missed here would
      // let this run offer to replace the only whole original.
      if (!r || RecordedPath(r->file) != recorded_) continue;
      if (!r->newFile.empty()) {
        LeftoverRemove(p_, name, *r);
        continue;
      }
      if (RewriteRecordHolds(p_, *r, held)) {
        // Offered under the names this run was given.
        if (r->backup.parent_path() == recorded_.parent_path()) {
          r->backup = file_.parent_path() / r->backup.filename();
        }
        r->file = file_;
        return Interrupted{name, *r};
      }
      try {
        p_.RecordRemove(name);
      } catch (...) {
      }
    }
    return std::nullopt;
  }

  bool Decodable(bool mayGuess) {
    try {
      // A big file the link design will write beside itself, with nothing to ask first, is
      // read once: its head gives the format and the conversion reads the rest. A question
      // about the backup comes after the whole file's scan.
      std::optional<TextFormat> guess =
          mayGuess ? p_.GuessFormat(file_, hold_->State().size) : std::nullopt;
      if (guess && !none_ && !numbered_ && p_.FileExists(backup_)) guess.reset();
      guessed_ = guess.has_value();
      format_ = guess ? *guess : p_.DetectFormat(file_, options_.from);
      target_ = {options_.to.value_or(format_.encoding),
                 options_.lineEnds.value_or(format_.lineEnds)};
      o_.read = format_.encoding;
      o_.written = target_.encoding;
      return true;
    } catch (const PlatformError& e) {
      if (e.kind() == PlatformError::Kind::Undecodable) {
        o_.undecodable = e;
        o_.given = options_.from;
        return Stop(FileEnd::Undecodable);
      }
      return Stop(e.kind() == PlatformError::Kind::AccessDenied ? FileEnd::Unreadable
                                                                : FileEnd::ReadFailed);
    }
  }

  // A format taken from the head alone is made sure of by the whole file before anything
  // the link design's new file cannot stand for: a question, a copy, a refusal.
  bool Settle() { return !guessed_ || Decodable(false); }

  // The rest of the file did not read as its head said: what the link design made goes, and
  // the run starts again from the whole file's format, as when that was found first.
  bool Reguess() {
    DropNewFile();
    if (!none_) BackupUnlink();
    Unrecord();
    record_.clear();
    o_.backupMade = false;
    if (control_ != nullptr) control_->done.store(0);
    return Decodable(false) && Convert();
  }

  // A file under the backup name gives way only after a yes.
  bool MayReplace() {
    if (!p_.FileExists(backup_)) return true;
    if (!Settle()) return false;
    bool yes = false;
    try {
      yes = ask_.MayReplaceBackup(file_, backup_);
    } catch (...) {
    }
    if (!yes) return Stop(FileEnd::BackupDeclined);
    try {
      p_.FileDelete(backup_);
    } catch (const PlatformError&) {
      return Stop(FileEnd::BackupDeleteFailed);
    }
    o_.replacedBackup = true;
    return true;
  }

  // The backup is made under a name nobody else has taken meanwhile, and is on the disk,
  // data and name, before the file is first opened for writing. A numbered one takes the next
  // number when another program took this one first.
  bool Backup() {
    Cause cause;
    bool made = false;
    try {
      copied_ = hold_->State();
      if (control_ != nullptr) control_->total.store(copied_.size);
      if (numbered_) {
        NumberedBackupCopy(p_, file_, backup_);
      } else {
        p_.FileCreateCopy(file_, backup_);
      }
      made = true;
      o_.backup = backup_;
      p_.FileSync(backup_);
      const std::optional<FileState> state = p_.FileStateOf(backup_);
      if (!state) throw PlatformError(PlatformError::Kind::Io, backup_, "backup is gone");
      backupState_ = *state;
      o_.backupMade = true;
      return true;
    } catch (...) {
      cause = FailureCause(std::current_exception());
    }
    o_.backup = backup_;
    // A copy this run made is of no use when it is not on the disk; nothing else under the
    // name is this run's to remove.
    if (made) {
      try {
        p_.FileDelete(backup_);
      } catch (...) {
      }
    }
    o_.cause = cause;
    if (cause == PlatformError::Kind::AccessDenied) {
      // The folder by its full name when the backup's name has none.
      o_.folder = backup_.parent_path();
      std::error_code ec;
      if (o_.folder.empty()) o_.folder = std::filesystem::current_path(ec);
      if (o_.folder.empty()) o_.folder = ".";
    }
    return Stop(FileEnd::BackupFailed);
  }

  bool Record() {
    try {
      record_ = p_.RecordCreate(
          RewriteRecordBytes({recorded_, copied_, RecordedBackup(), backupState_, {}, {}}));
      return true;
    } catch (...) {
      o_.folder = p_.StateFolder();
      // The file was never touched: its copy is of no use.
      RemoveBackup();
      return Stop(FileEnd::RecordFailed);
    }
  }

  // Once the file has been put back, or was never touched, the record has done its job.
  void Unrecord() {
    try {
      p_.RecordRemove(record_);
    } catch (...) {
    }
  }

  void RemoveBackup() {
    try {
      p_.FileDelete(backup_);
      o_.backupRemoved = true;
    } catch (...) {
    }
  }

  bool Rewrite() {
    // Stopped while the backup was made: the file has not been touched.
    if (control_ != nullptr && control_->Cancelled()) return Restore(FileEnd::Cancelled, false);
    try {
      // The backup is a copy of the file as it was read: it is read as the file was.
      in_ = p_.OpenReader(backup_, format_);
    } catch (...) {
      CloseQuietly(in_, out_);
      Unrecord();
      return Stop(FileEnd::OpenBackupFailed);
    }

    Step step = Step::OpenOutput;
    std::int64_t lineNo = 0;
    try {
      // The file keeps its kind of line end and its encoding, unless asked otherwise.
      out_ = p_.OpenRewrite(file_, target_, copied_);
    } catch (const PlatformError& e) {
      if (e.kind() == PlatformError::Kind::Changed) {
        CloseQuietly(in_, out_);
        Unrecord();
        return Stop(FileEnd::ChangedBeforeWrite);
      }
      Failed(step, e.kind(), lineNo);
      return Restore(FileEnd::RewriteFailed, false);
    } catch (...) {
      Failed(step, FailureCause(std::current_exception()), lineNo);
      return Restore(FileEnd::RewriteFailed, false);
    }
    RewriteKept kept;
    try {
      RewriteLines(s_, tabWidth_, *in_, *out_, step, lineNo, control_, &kept);
      step = Step::Close;
      const FileState written = out_->Sync();
      out_->Close();
      if (!(hold_->State() == written)) {
        throw PlatformError(PlatformError::Kind::Changed, file_, "changed after the rewrite");
      }
      NoteUndo(written);
    } catch (const RunCancelled&) {
      return Restore(FileEnd::Cancelled);
    } catch (...) {
      const Cause cause = FailureCause(std::current_exception());
      if (cause == PlatformError::Kind::Changed) {
        // What the other program wrote stays; the record stays too, for the original.
        CloseQuietly(in_, out_);
        return Stop(FileEnd::ChangedDuringWrite);
      }
      Failed(step, cause, lineNo);
      return Restore(FileEnd::RewriteFailed);
    }
    // Only the input is still open; its close cannot lose anything.
    CloseQuietly(in_, out_);
    Unrecord();
    o_.keptChars = kept.chars;
    o_.keptLine = kept.firstLine;
    o_.end = FileEnd::Converted;
    return true;
  }

  void Failed(Step step, Cause cause, std::int64_t line) {
    o_.step = step;
    o_.cause = cause;
    o_.line = line;
  }

  // A backup name that leads to the file itself may be the link a run of the link design made
  // before it was cut short: its record says so, and then the link goes. True when the backup
  // name no longer leads to the file.
  bool BackupLinkCleared() {
    std::unique_ptr<FileHold> hold;
    std::vector<std::string> names;
    try {
      hold = p_.HoldFile(file_);
      if (!hold) return false;
      names = p_.RecordNames();
    } catch (...) {
      return false;
    }
    for (const std::string& name : names) {
      std::optional<std::string> bytes;
      try {
        bytes = p_.RecordRead(name);
      } catch (...) {
      }
      const std::optional<RewriteRecord> r = bytes ? RewriteRecordParse(*bytes) : std::nullopt;
      if (r && RecordedPath(r->file) == recorded_ && !r->newFile.empty())
        LeftoverRemove(p_, name, *r);
    }
    return !p_.SameFile(file_, backup_);
  }

  // The link design, where nothing others see changes by it: the backup is to be the file
  // under a second name, and a new file beside it waits for the text. False, having made
  // nothing, where the copy design must do.
  bool LinkBackup() {
    if (options_.byCopying) return false;
    try {
      copied_ = hold_->State();
      replace_ = p_.NewFileBeside(file_, *hold_, backup_);
    } catch (...) {
      replace_.reset();
    }
    if (!replace_) return false;
    if (control_ != nullptr) control_->total.store(copied_.size);
    backupState_ = copied_;
    return true;
  }

  // The new text goes to the new file, which then takes the file's place in one step: at
  // every moment the path holds the whole original or the whole new text. Until that step,
  // a failure of this design gives way to the copy design; a failure of the conversion itself
  // leaves the file untouched, as the copy design would after putting it back.
  bool Replace() {
    // Recorded before the backup link is made: a run cut short leaves nothing unrecorded.
    try {
      record_ = p_.RecordCreate(RewriteRecordBytes(
          {recorded_, copied_, none_ ? std::filesystem::path() : RecordedBackup(), backupState_,
           replace_->NewName(), replace_->NewState()}));
      if (!none_) {
        replace_->LinkBackup();
        o_.backupMade = true;
      }
    } catch (...) {
      return CopyInstead();
    }
    if (control_ != nullptr && control_->Cancelled()) return Untouched(FileEnd::Cancelled);
    Step step = Step::OpenOutput;
    std::int64_t lineNo = 0;
    try {
      // The backup is the file itself: it is read as the file was. Without one, the path
      // holds the file this run holds until the exchange, which checks that it still does.
      in_ = p_.OpenReader(none_ ? file_ : backup_, format_);
      out_ = replace_->OpenWriter(target_);
    } catch (...) {
      return CopyInstead();
    }
    RewriteKept kept;
    FileState written;
    try {
      if (guessed_ && format_.lineEnds == LineEnds::Lf) in_->RefuseCr();
      RewriteLines(s_, tabWidth_, *in_, *out_, step, lineNo, control_, &kept);
      step = Step::Close;
      written = out_->Sync();
      out_->Close();
    } catch (const RunCancelled&) {
      return Untouched(FileEnd::Cancelled);
    } catch (...) {
      const Cause cause = FailureCause(std::current_exception());
      if (guessed_ && cause == PlatformError::Kind::Undecodable) return Reguess();
      Failed(step, cause, lineNo);
      return Untouched(FileEnd::RewriteFailed);
    }
    CloseQuietly(in_, out_);
    try {
      replace_->Commit(copied_);
    } catch (const PlatformError& e) {
      if (e.kind() != PlatformError::Kind::Changed) return CopyInstead();
      replace_.reset();
      const FileEnd why = ChangedEnd();
      if (!none_) BackupUnlink();
      Unrecord();
      return Stop(why);
    } catch (...) {
      return CopyInstead();
    }
    o_.design = ReplaceDesign::Link;
    // The new text reached the disk before it took the path; what is left is the folder,
    // which holds the exchange.
    try {
      replace_->SyncFolder();
    } catch (...) {
      replace_.reset();
      return Stop(FileEnd::SyncUnsure);
    }
    replace_.reset();
    // Without a backup there is nothing to undo to.
    if (!none_) {
      NoteUndo(written);
    }
    // Back after a power cut, the record finds nothing left to remove (the next run drops it).
    try {
      p_.RecordDrop(record_);
    } catch (...) {
    }
    o_.keptChars = kept.chars;
    o_.keptLine = kept.firstLine;
    o_.end = FileEnd::Converted;
    return true;
  }

  // The link design stopped before the file was replaced: the file is as it was. Its second
  // name would be no backup once the file is written to, so the backup becomes a copy, as a
  // run that copies leaves it.
  bool Untouched(FileEnd end) {
    CloseQuietly(in_, out_);
    replace_.reset();
    if (none_) {
      Unrecord();
      o_.touched = false;
      o_.restored = true;
      o_.backupRemoved = true;  // none was asked for, and none is left
      return Stop(end);
    }
    BackupUnlink();
    // A refusal of the text itself leaves no backup, as the copy design leaves none.
    const bool keep =
        !(end == FileEnd::RewriteFailed && o_.cause == PlatformError::Kind::Unencodable);
    bool copied = false;
    bool made = false;
    if (keep) {
      try {
        p_.FileCreateCopy(file_, backup_);
        made = true;
        p_.FileSync(backup_);
        copied = true;
      } catch (...) {
        if (made) {
          try {
            p_.FileDelete(backup_);
          } catch (...) {
          }
        }
      }
    }
    Unrecord();
    o_.touched = false;
    o_.restored = true;
    o_.backupMade = copied;
    o_.backupRemoved = !copied;
    return Stop(end);
  }

  // Records the written file for undo, with the undo records listed at the start where
  // there is that list.
  void NoteUndo(const FileState& written) {
    UndoRecordNoteRecorded(p_, recorded_, written, out_->Digest(), RecordedBackup(), backupState_,
                           undoNames_ ? &*undoNames_ : nullptr);
  }

  // The link design's reader and writer close, and its new file, not yet in place, goes.
  void DropNewFile() {
    CloseQuietly(in_, out_);
    in_.reset();
    out_.reset();
    replace_.reset();
  }

  // Removes the backup name while it and the path both name the file this run holds.
  void BackupUnlink() {
    try {
      const std::optional<FileState> atPath = p_.FileStateOf(file_);
      const std::optional<FileState> atBackup = p_.FileStateOf(backup_);
      if (atPath && atBackup && atPath->SameFile(copied_) && atBackup->SameFile(copied_)) {
        p_.FileDelete(backup_);
      }
    } catch (...) {
    }
  }

  // Why the new file did not take the file's place: the file was written to meanwhile (what
  // was written stays), or something else was put at its path (the original is the backup).
  FileEnd ChangedEnd() {
    std::optional<FileState> now;
    try {
      now = p_.FileStateOf(file_);
    } catch (...) {
    }
    return now && now->SameFile(copied_) ? FileEnd::WrittenMeanwhile : FileEnd::ChangedBeforeWrite;
  }

  // The link design gives way to the copy design: its new file, record and backup go first,
  // the backup only while the file still has its path (else it is the original's one name).
  bool CopyInstead() {
    DropNewFile();
    if (!record_.empty()) Unrecord();
    record_.clear();
    std::optional<FileState> atPath;
    std::optional<FileState> atBackup;
    try {
      atPath = p_.FileStateOf(file_);
      if (!none_) atBackup = p_.FileStateOf(backup_);
    } catch (...) {
    }
    if (!atPath || !atPath->SameFile(copied_)) return Stop(ChangedEnd());
    // The copy design needs a backup: without one, the file stays as it is.
    if (none_) return Stop(FileEnd::NoBackupRefused);
    if (atBackup && atBackup->SameFile(copied_)) {
      try {
        p_.FileDelete(backup_);
      } catch (...) {
      }
    }
    o_.design = ReplaceDesign::Copy;
    o_.backupMade = false;
    if (!Settle()) return false;
    if (!Backup()) return false;
    if (!Record()) return false;
    return Rewrite();
  }

  // The file is never removed here: when even the copy back fails, what it holds stays. A
  // file not yet opened for writing is as it was and is not copied over (a copy that failed
  // half-way would spoil it). A refusal of the text itself (a character the encoding cannot
  // hold) leaves no backup behind once the file is whole again; a failing disk keeps it.
  bool Restore(FileEnd end, bool touched = true) {
    CloseQuietly(in_, out_);
    o_.touched = touched;
    bool restored = !touched;
    try {
      if (touched) {
        p_.FileCopy(backup_, file_);
        p_.FileSync(file_);
        restored = true;
      }
    } catch (...) {
    }
    o_.restored = restored;
    if (restored) {
      Unrecord();
      if (end == FileEnd::RewriteFailed && o_.cause == PlatformError::Kind::Unencodable) {
        RemoveBackup();
      }
    }
    return Stop(end);
  }

  Platform& p_;
  FileQuestions& ask_;
  const ConvSettings& s_;
  RunControl* control_;
  FileRunOptions options_;
  const BackupsMade* made_;
  const std::vector<std::filesystem::path>* named_;
  FileOutcome o_;

  TextFormat format_;  // the file's, as read
  TextFormat target_;  // as written
  std::filesystem::path file_;
  std::filesystem::path recorded_;  // file_ as the records name it
  std::filesystem::path backup_;
  bool numbered_ = false;
  bool none_ = false;     // no backup: the link design or nothing
  bool guessed_ = false;  // format_ is the head's word alone (Decodable)
  std::int16_t tabWidth_ = 0;
  std::unique_ptr<FileHold> hold_;
  FileState copied_;       // the file as it was copied
  FileState backupState_;  // the backup once it was on the disk
  std::string record_;
  // The undo records listed with the run records (FindInterrupted), for the undo record.
  std::optional<std::vector<std::string>> undoNames_;
  std::unique_ptr<TextReader> in_;            // the backup, read
  std::unique_ptr<TextWriter> out_;           // the file, rewritten (or the new file, written)
  std::unique_ptr<FileReplacement> replace_;  // the link design's new file, until it is in place
};

}  // namespace

FileOutcome FileConvertRun(Platform& platform, FileQuestions& questions,
                           const std::filesystem::path& path, const ConvSettings& settings,
                           RunControl* control, const FileRunOptions& options,
                           const BackupsMade* made,
                           const std::vector<std::filesystem::path>* named) {
  Run run(platform, questions, path, settings, control, options, made, named);
  try {
    return run.Go();
  } catch (...) {
    // Go handles every failure from the copy on; anything else came before the disk changed.
    return run.Refused();
  }
}

bool FileConvert(Platform& platform, std::u16string_view path, const ConvSettings& settings) {
  return FileConvert(platform, path, settings, nullptr);
}

bool FileConvert(Platform& platform, std::u16string_view path, const ConvSettings& settings,
                 RunControl* control) {
  return FileConvert(platform, path, settings, control, FileRunOptions{});
}

bool FileConvert(Platform& platform, std::u16string_view path, const ConvSettings& settings,
                 RunControl* control, const FileRunOptions& options) {
  MessageBoxQuestions questions(platform);
  const FileOutcome outcome =
      FileConvertRun(platform, questions, std::filesystem::path(path), settings, control, options);
  TellOutcome(platform, outcome);
  return outcome.Converted();
}

bool RewriteRecordHolds(Platform& platform, const RewriteRecord& record, const FileState& held) {
  if (!held.SameFile(record.fileState)) return false;
  const std::optional<FileState> backup = platform.FileStateOf(record.backup);
  return backup && *backup == record.backupState;
}

std::optional<FileEnd> NoFileEnd(Platform& platform, const std::filesystem::path& path) {
  if (platform.FileExists(path)) return std::nullopt;
  if (platform.KindOf(path) != PathKind::Other) return FileEnd::NoFile;
  return platform.LinkToNothing(path) ? FileEnd::DanglingLink : FileEnd::NotAFile;
}

std::vector<FileOutcome> InterruptedRunsRestore(Platform& platform, FileQuestions& questions) {
  std::vector<FileOutcome> outcomes;
  std::vector<std::string> names;
  try {
    names = platform.RecordNames();
  } catch (...) {
    return outcomes;
  }
  for (const std::string& name : names) {
    try {
      const std::optional<std::string> bytes = platform.RecordRead(name);
      const std::optional<RewriteRecord> r = bytes ? RewriteRecordParse(*bytes) : std::nullopt;
      if (r && !r->newFile.empty()) {
        // A run that holds the file is still at work; nothing of it is to be offered back.
        const std::unique_ptr<FileHold> hold =
            platform.FileExists(r->file) ? platform.HoldFile(r->file) : nullptr;
        if (hold || !platform.FileExists(r->file)) LeftoverRemove(platform, name, *r);
        continue;
      }
      if (!r || !platform.FileExists(r->file)) continue;
      // A file that a run holds is being converted right now, not cut short.
      const std::unique_ptr<FileHold> hold = platform.HoldFile(r->file);
      if (hold && RewriteRecordHolds(platform, *r, hold->State())) {
        outcomes.push_back(OfferRestore(platform, questions, name, *r));
      }
    } catch (...) {
      // A file that cannot be looked at now is offered again next time.
    }
  }
  return outcomes;
}

void InterruptedRunsOffer(Platform& platform) {
  MessageBoxQuestions questions(platform);
  for (const FileOutcome& o : InterruptedRunsRestore(platform, questions)) {
    // Declined at the start: nothing was asked of this run, so nothing was stopped.
    if (o.restore != RestoreEnd::Declined) TellOutcome(platform, o);
  }
}

std::u16string UndecodableText(std::u16string_view subject, const PlatformError& e,
                               std::optional<TextEncoding> given) {
  std::u16string text(subject);
  if (given) {
    return text + u"は、" + std::u16string(EncodingName(*given)) + u" として読めません" +
           (e.line() > 0 ? LineNoText(e.line()) : std::u16string()) + u"。\r処理を中断しました。";
  }
  if (e.otherIso2022()) {
    return text +
           u"は、対応していない種類の ISO-2022-JP（ISO-2022-JP-2 など）で書かれています。\r"
           u"処理を中断しました。";
  }
  if (!e.readings().empty()) {
    std::u16string names;
    std::u16string options;
    for (const TextEncoding r : e.readings()) {
      if (!names.empty()) names += u"、";
      names += EncodingName(r);
      if (!options.empty()) options += u" または ";
      options += u"--from=";
      options += EncodingOption(r);
    }
    return text + u"の文字コードを判別できません（" + names +
           u" のどれとしても読めます）。\r文字コードを指定してください（コマンドラインでは " +
           options + u"）。";
  }
  // A line is known when the bytes are UTF-8 but for a damaged spot.
  const std::u16string why =
      e.line() > 0
          ? u"UTF-8 として読めない文字があるため、処理を中断しました" + LineNoText(e.line()) + u"。"
          : u"処理を中断しました。";
  return text +
         u"の文字コードを判別できません（UTF-8、UTF-16、Windows-31J、EUC-JP、ISO-2022-JP "
         u"のどれでも読めません）。\r" +
         why;
}

std::u16string_view EncodingOption(TextEncoding e) {
  switch (e) {
    case TextEncoding::Utf8:
      return u"utf-8";
    case TextEncoding::Utf8Bom:
      return u"utf-8-bom";
    case TextEncoding::Utf16LE:
      return u"utf-16le";
    case TextEncoding::Utf16BE:
      return u"utf-16be";
    case TextEncoding::Windows31J:
      return u"windows-31j";
    case TextEncoding::EucJp:
      return u"euc-jp";
    case TextEncoding::Iso2022Jp:
      return u"iso-2022-jp";
  }
  return u"";
}

std::filesystem::path BackupPathMake(const std::filesystem::path& path) {
  // The same rule on the name's bytes: "/" and "." are single bytes in every name.
  const std::string& bytes = path.native();
  const std::size_t slash = bytes.rfind('/');
  const std::size_t name = slash == bytes.npos ? 0 : slash + 1;
  const std::size_t dot = name + 1 < bytes.size() ? bytes.find('.', name + 1) : bytes.npos;
  if (dot != bytes.npos) return std::filesystem::path(bytes.substr(0, dot + 1) + "bak");
  return std::filesystem::path(bytes + ".bak");
}

std::u16string BackupNameMake(std::u16string_view path) {
  // The cut is made in the file's own name, never in a folder's (~/.config/…, notes.v2/…),
  // and a name's leading dot (.bashrc) marks it hidden rather than starting an extension.
  const std::size_t slash = path.rfind(u'/');
  const std::size_t name = slash == path.npos ? 0 : slash + 1;
  const std::size_t dot = name + 1 < path.size() ? path.find(u'.', name + 1) : path.npos;
  std::u16string backup;
  if (dot != path.npos) {
    backup.reserve(dot + 4);
    backup.append(path.substr(0, dot + 1));
    backup.append(u"bak");
  } else {
    backup.reserve(path.size() + 4);
    backup.append(path);
    backup.append(u".bak");
  }
  return backup;
}

}  // namespace quindarel
