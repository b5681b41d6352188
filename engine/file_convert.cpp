#include "engine/file_convert.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "engine/block_rewrite.h"
#include "engine/char_convert.h"
#include "engine/line_rewrite.h"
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

std::u16string Named(std::u16string_view name) {
  std::u16string s;
  s.reserve(name.size() + 2);
  s += u'[';
  s += name;
  s += u']';
  return s;
}

// A message box must not turn a handled failure into an exception of its own.
void Tell(Platform& p, std::u16string_view text) {
  try {
    p.MessageBox(text, Buttons::Ok);
  } catch (...) {
  }
}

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

Cause CauseOf(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const PlatformError& pe) {
    return pe.kind();
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (...) {
    return PlatformError::Kind::Io;
  }
}

// encoding: the one written; written: it is not the one the file was read in.
std::u16string RewriteFailure(Step step, Cause cause, std::int64_t line, std::u16string_view path,
                              TextEncoding encoding, bool written = false) {
  if (!cause) {
    return u"メモリが足りないため、ファイル" + Named(path) + u"を変換できませんでした" +
           LineNoText(line) + u"。";
  }
  const bool full = *cause == PlatformError::Kind::DiskFull;
  switch (step) {
    case Step::OpenOutput:
      return u"ファイル" + Named(path) + u"を書き込み用に開けませんでした。";
    case Step::Read:
      return u"バックアップからファイル" + Named(path) + u"の内容を読み込めませんでした" +
             LineNoText(line) + u"。";
    case Step::Convert:
    case Step::Write:
      if (*cause == PlatformError::Kind::Unencodable) {
        return u"ファイル" + Named(path) +
               (written ? u"の変換結果に、書き出す文字コード（"
                        : u"の変換結果に、ファイルの文字コード（") +
               std::u16string(EncodingName(encoding)) + u"）で表せない文字があります" +
               LineNoText(line) + u"。";
      }
      return (full ? u"ディスクがいっぱいのため、ファイル" : u"ファイル") + Named(path) +
             u"を書き込めませんでした" + LineNoText(line) + u"。";
    case Step::Close:
      return (full ? u"ディスクがいっぱいのため、ファイル" : u"ファイル") + Named(path) +
             u"を最後まで書き込めませんでした。";
  }
  return {};
}

std::u16string OriginalInBackup(std::u16string_view backupName) {
  return u"元の内容はバックアップ" + Named(backupName) + u"にあります。";
}

std::u16string PathText(const std::filesystem::path& p) { return p.u16string(); }

// A run the user stopped; Restore adds where the file and its original stand.
constexpr std::u16string_view kCancelledText = u"処理を取り消しました。";

// The record of the run cut short on this file, when there is one that still describes it:
// the same file, and the backup as that run left it.
struct Interrupted {
  std::string name;
  RewriteRecord record;
};

bool StillMatches(Platform& p, const RewriteRecord& r, const FileState& held) {
  if (!held.SameFile(r.fileState)) return false;
  const std::optional<FileState> backup = p.FileStateOf(r.backup);
  return backup && *backup == r.backupState;
}

// Puts the backup back over the file the record names (which the caller holds); the record
// goes once the file is on the disk again.
void OfferRestore(Platform& p, const std::string& name, const RewriteRecord& r, bool sayNo) {
  const std::u16string file = PathText(r.file);
  const std::u16string backup = PathText(r.backup);
  Answer answer = Answer::No;
  try {
    answer = p.MessageBox(u"ファイル" + Named(file) + u"の前回の変換は、途中で中断されました。" +
                              OriginalInBackup(backup) +
                              u"\rバックアップの内容をファイルに書き戻しますか？",
                          Buttons::YesNo);
  } catch (...) {
  }
  if (answer != Answer::Yes) {
    if (sayNo) Tell(p, u"処理を中断しました。");
    return;
  }
  try {
    p.FileCopy(r.backup, r.file);
    p.FileSync(r.file);
  } catch (...) {
    Tell(p, u"ファイル" + Named(file) + u"を元に戻せませんでした。\r" + OriginalInBackup(backup));
    return;
  }
  try {
    p.RecordRemove(name);
  } catch (...) {
  }
  Tell(p, u"ファイル" + Named(file) + u"をバックアップ" + Named(backup) + u"の内容に戻しました。");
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
// leaves the disk as it was.
class Run {
 public:
  Run(Platform& p, std::u16string_view path, const ConvSettings& s, RunControl* control,
      const FileRunOptions& options)
      : p_(p), path_(path), s_(s), control_(control), options_(options) {}

  bool Go() {
    file_ = std::filesystem::path(path_);
    if (!p_.FileExists(file_)) return false;
    if (!p_.FileExists(file_)) {
      Tell(p_, u"指定されたファイルが見つかりません。");
      return false;
    }
    backupName_ = BackupNameMake(path_);
    backup_ = std::filesystem::path(backupName_);
    // A name that differs only in letter case, or a link, still names the file itself:
    // offering to replace it would offer to delete the file being converted.
    if (backupName_ == path_ || (p_.SameFile(file_, backup_) && !BackupLinkCleared())) {
      Tell(p_,
           u"加工するファイル名が、バックアップするファイル名と同じです。\r"
           u"加工したいファイルの名前（拡張子）を変えてから実行してください。");
      return false;
    }
    // Held from here to the end: a second run on this file stops here, before it looks at
    // the backup this run makes.
    if (!Hold()) return false;
    if (auto cut = FindInterrupted()) {
      OfferRestore(p_, cut->name, cut->record, true);
      return false;
    }
    if (p_.KindOf(backup_) == PathKind::Other) {
      Tell(p_, u"バックアップするファイル名" + Named(backupName_) +
                   u"は、フォルダーなどファイル以外のものに使われています。\r"
                   u"バックアップを作れないため、処理を中断しました。");
      return false;
    }
    tabWidth_ = 0;
    if (s_.tabConv == TabConv::TabToSpace) {
      const auto width = TabWidth(s_);
      if (!width) {
        Tell(p_, TabWidthUnusableMessage());
        return false;
      }
      tabWidth_ = *width;
    }
    if (!Decodable()) return false;
    if (p_.FileExists(backup_)) {
      Answer answer = Answer::No;
      try {
        answer = p_.MessageBox(u"バックアップしようとしているファイルと同じ名前のファイル" +
                                   Named(backupName_) + u"があります。\r" +
                                   u"内容を置き換えてもよろしいですか？",
                               Buttons::YesNo);
      } catch (...) {
      }
      if (answer != Answer::Yes) {
        Tell(p_, u"処理を中断しました。");
        return false;
      }
      try {
        p_.FileDelete(backup_);
      } catch (const PlatformError&) {
        Tell(p_, u"バックアップ" + Named(backupName_) +
                     u"を削除できませんでした。\rファイルは元のままです。");
        return false;
      }
    }
    if (LinkBackup()) return Replace();
    if (!Backup()) return false;
    if (!Record()) return false;
    return Rewrite();
  }

  ReplaceDesign Design() const { return design_; }

  // Failures before the copy: nothing on disk has changed.
  void Refused() {
    Tell(p_, u"ファイル" + Named(path_) + u"を変換できませんでした。\r処理を中断しました。");
  }

 private:
  bool Hold() {
    try {
      hold_ = p_.HoldFile(file_);
    } catch (const PlatformError& e) {
      if (e.kind() == PlatformError::Kind::AccessDenied) {
        Tell(p_, u"ファイル" + Named(path_) +
                     u"に書き込めません（読み取り専用などのファイルです）。\r"
                     u"バックアップは作っていません。ファイルは元のままです。");
      } else {
        Tell(p_, u"ファイル" + Named(path_) + u"を読み込めませんでした。\r処理を中断しました。");
      }
      return false;
    }
    if (!hold_) {
      Tell(p_, u"ファイル" + Named(path_) + u"は、ほかの変換の処理中です。\r処理を中断しました。");
      return false;
    }
    return true;
  }

  // A record of a run on this file that was cut short. One that no longer describes the file
  // and its backup (the backup was replaced or removed since) is of no use and goes.
  std::optional<Interrupted> FindInterrupted() {
    const FileState held = hold_->State();
    std::vector<std::string> names;
    try {
      names = p_.RecordNames();
    } catch (...) {
      return std::nullopt;
    }
    for (const std::string& name : names) {
      std::optional<std::string> bytes;
      try {
        bytes = p_.RecordRead(name);
      } catch (...) {
      }
      const std::optional<RewriteRecord> r = bytes ? RewriteRecordParse(*bytes) : std::nullopt;
      if (!r || r->file != file_) continue;
      if (!r->newFile.empty()) {
        LeftoverRemove(p_, name, *r);
        continue;
      }
      if (StillMatches(p_, *r, held)) return Interrupted{name, *r};
      try {
        p_.RecordRemove(name);
      } catch (...) {
      }
    }
    return std::nullopt;
  }

  bool Decodable() {
    try {
      format_ = p_.DetectFormat(file_, options_.from);
      target_ = {options_.to.value_or(format_.encoding),
                 options_.lineEnds.value_or(format_.lineEnds)};
      return true;
    } catch (const PlatformError& e) {
      if (e.kind() == PlatformError::Kind::Undecodable) {
        Tell(p_, UndecodableText(u"ファイル" + Named(path_), e, options_.from));
      } else {
        Tell(p_, u"ファイル" + Named(path_) + u"を読み込めませんでした。\r処理を中断しました。");
      }
      return false;
    }
  }

  // The backup is made under a name nobody else has taken meanwhile, and is on the disk,
  // data and name, before the file is first opened for writing.
  bool Backup() {
    Cause cause;
    bool made = false;
    try {
      copied_ = hold_->State();
      if (control_ != nullptr) control_->total.store(copied_.size);
      p_.FileCreateCopy(file_, backup_);
      made = true;
      p_.FileSync(backup_);
      const std::optional<FileState> state = p_.FileStateOf(backup_);
      if (!state) throw PlatformError(PlatformError::Kind::Io, backup_, "backup is gone");
      backupState_ = *state;
      return true;
    } catch (...) {
      cause = CauseOf(std::current_exception());
    }
    // A copy this run made is of no use when it is not on the disk; nothing else under the
    // name is this run's to remove.
    if (made) {
      try {
        p_.FileDelete(backup_);
      } catch (...) {
      }
    }
    const std::u16string why = cause == PlatformError::Kind::DiskFull
                                   ? u"ディスクがいっぱいのため、バックアップ"
                                   : u"バックアップ";
    Tell(p_, why + Named(backupName_) + u"を作れませんでした。\rファイルは元のままです。");
    return false;
  }

  bool Record() {
    try {
      record_ =
          p_.RecordCreate(RewriteRecordBytes({file_, copied_, backup_, backupState_, {}, {}}));
      return true;
    } catch (...) {
      Tell(p_, u"変換中であることの記録をフォルダー" + Named(PathText(p_.StateFolder())) +
                   u"に書き込めませんでした。\rファイルは元のままです。");
      return false;
    }
  }

  // Once the file has been put back, or was never touched, the record has done its job.
  void Unrecord() {
    try {
      p_.RecordRemove(record_);
    } catch (...) {
    }
  }

  bool Rewrite() {
    // Stopped while the backup was made: the file has not been touched.
    if (control_ != nullptr && control_->Cancelled()) {
      return Restore(std::u16string(kCancelledText), false);
    }
    try {
      // The backup is a copy of the file as it was read: it is read as the file was.
      in_ = p_.OpenReader(backup_, format_);
    } catch (...) {
      CloseQuietly(in_, out_);
      Unrecord();
      Tell(p_, u"バックアップ" + Named(backupName_) +
                   u"を開けませんでした。\rファイルは元のままです。");
      return false;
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
        Tell(p_, u"ファイル" + Named(path_) +
                     u"は、バックアップを作った後でほかのプログラムに置き換えられたか、"
                     u"変更されました。\rファイルには何も書き込んでいません。" +
                     OriginalInBackup(backupName_));
        return false;
      }
      return Restore(RewriteFailure(step, e.kind(), lineNo, path_, target_.encoding, Transcoding()),
                     false);
    } catch (...) {
      return Restore(RewriteFailure(step, CauseOf(std::current_exception()), lineNo, path_,
                                    target_.encoding, Transcoding()),
                     false);
    }
    try {
      RewriteLines(s_, tabWidth_, *in_, *out_, step, lineNo, control_);
      step = Step::Close;
      const FileState written = out_->Sync();
      out_->Close();
      if (!(hold_->State() == written)) {
        throw PlatformError(PlatformError::Kind::Changed, file_, "changed after the rewrite");
      }
    } catch (const RunCancelled&) {
      return Restore(std::u16string(kCancelledText));
    } catch (...) {
      const Cause cause = CauseOf(std::current_exception());
      if (cause == PlatformError::Kind::Changed) {
        // What the other program wrote stays; the record stays too, for the original.
        CloseQuietly(in_, out_);
        Tell(p_, u"変換中に、ほかのプログラムがファイル" + Named(path_) +
                     u"を変更しました。\r変換前の" + OriginalInBackup(backupName_));
        return false;
      }
      return Restore(RewriteFailure(step, cause, lineNo, path_, target_.encoding, Transcoding()));
    }
    // Only the input is still open; its close cannot lose anything.
    CloseQuietly(in_, out_);
    Unrecord();
    return true;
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
      if (r && r->file == file_ && !r->newFile.empty()) LeftoverRemove(p_, name, *r);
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
          {file_, copied_, backup_, backupState_, replace_->NewName(), replace_->NewState()}));
      replace_->LinkBackup();
    } catch (...) {
      return CopyInstead();
    }
    if (control_ != nullptr && control_->Cancelled()) return Untouched(kCancelledText);
    Step step = Step::OpenOutput;
    std::int64_t lineNo = 0;
    try {
      // The backup is the file itself: it is read as the file was.
      in_ = p_.OpenReader(backup_, format_);
      out_ = replace_->OpenWriter(target_);
    } catch (...) {
      return CopyInstead();
    }
    try {
      RewriteLines(s_, tabWidth_, *in_, *out_, step, lineNo, control_);
      step = Step::Close;
      out_->Sync();
      out_->Close();
    } catch (const RunCancelled&) {
      return Untouched(kCancelledText);
    } catch (...) {
      return Untouched(RewriteFailure(step, CauseOf(std::current_exception()), lineNo, path_,
                                      target_.encoding, Transcoding()));
    }
    CloseQuietly(in_, out_);
    try {
      replace_->Commit(copied_);
    } catch (const PlatformError& e) {
      if (e.kind() != PlatformError::Kind::Changed) return CopyInstead();
      replace_.reset();
      const std::u16string why = ChangedText();
      BackupUnlink();
      Unrecord();
      Tell(p_, why);
      return false;
    } catch (...) {
      return CopyInstead();
    }
    replace_.reset();
    design_ = ReplaceDesign::Link;
    try {
      p_.FileSync(file_);
    } catch (...) {
      Tell(p_, u"ファイル" + Named(path_) +
                   u"の変換結果を、ディスクに書き込み終えたか確かめられませんでした。\r" +
                   OriginalInBackup(backupName_));
      return false;
    }
    // Back after a power cut, the record finds nothing left to remove (the next run drops it).
    try {
      p_.RecordDrop(record_);
    } catch (...) {
    }
    return true;
  }

  // The link design stopped before the file was replaced: the file is as it was. Its second
  // name would be no backup once the file is written to, so the backup becomes a copy, as a
  // run that copies leaves it.
  bool Untouched(std::u16string_view why) {
    CloseQuietly(in_, out_);
    replace_.reset();
    BackupUnlink();
    bool copied = false;
    bool made = false;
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
    Unrecord();
    std::u16string text(why);
    text += u"\rファイルは元のままです。";
    if (copied) text += u"元の内容はバックアップ" + Named(backupName_) + u"にもあります。";
    Tell(p_, text);
    return false;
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
  std::u16string ChangedText() {
    std::optional<FileState> now;
    try {
      now = p_.FileStateOf(file_);
    } catch (...) {
    }
    if (now && now->SameFile(copied_)) {
      return u"変換中に、ほかのプログラムがファイル" + Named(path_) +
             u"を変更しました。\rファイルには何も書き込んでいません。";
    }
    return u"ファイル" + Named(path_) +
           u"は、バックアップを作った後でほかのプログラムに置き換えられたか、"
           u"変更されました。\rファイルには何も書き込んでいません。" +
           OriginalInBackup(backupName_);
  }

  // The link design gives way to the copy design: its new file, record and backup go first,
  // the backup only while the file still has its path (else it is the original's one name).
  bool CopyInstead() {
    CloseQuietly(in_, out_);
    in_.reset();
    out_.reset();
    replace_.reset();
    if (!record_.empty()) Unrecord();
    record_.clear();
    std::optional<FileState> atPath;
    std::optional<FileState> atBackup;
    try {
      atPath = p_.FileStateOf(file_);
      atBackup = p_.FileStateOf(backup_);
    } catch (...) {
    }
    if (!atPath || !atPath->SameFile(copied_)) {
      Tell(p_, ChangedText());
      return false;
    }
    if (atBackup && atBackup->SameFile(copied_)) {
      try {
        p_.FileDelete(backup_);
      } catch (...) {
      }
    }
    design_ = ReplaceDesign::Copy;
    if (!Backup()) return false;
    if (!Record()) return false;
    return Rewrite();
  }

  // The file is never removed here: when even the copy back fails, what it holds stays. A
  // file not yet opened for writing is as it was and is not copied over (a copy that failed
  // half-way would spoil it).
  bool Restore(const std::u16string& why, bool touched = true) {
    CloseQuietly(in_, out_);
    bool restored = !touched;
    try {
      if (touched) {
        p_.FileCopy(backup_, file_);
        p_.FileSync(file_);
        restored = true;
      }
    } catch (...) {
    }
    if (restored) {
      Unrecord();
      Tell(p_, why + u"\rファイルは元のままです。元の内容はバックアップ" + Named(backupName_) +
                   u"にもあります。");
    } else {
      Tell(p_, why + u"\rファイルを元に戻せませんでした。" + OriginalInBackup(backupName_) +
                   u"ファイルの内容は不完全な可能性があります。");
    }
    return false;
  }

  Platform& p_;
  std::u16string_view path_;
  const ConvSettings& s_;
  RunControl* control_;
  bool Transcoding() const { return target_.encoding != format_.encoding; }

  FileRunOptions options_;
  TextFormat format_;  // the file's, as read
  TextFormat target_;  // as written
  std::filesystem::path file_;
  std::u16string backupName_;
  std::filesystem::path backup_;
  std::int16_t tabWidth_ = 0;
  std::unique_ptr<FileHold> hold_;
  FileState copied_;       // the file as it was copied
  FileState backupState_;  // the backup once it was on the disk
  std::string record_;
  std::unique_ptr<TextReader> in_;            // the backup, read
  std::unique_ptr<TextWriter> out_;           // the file, rewritten (or the new file, written)
  std::unique_ptr<FileReplacement> replace_;  // the link design's new file, until it is in place
  ReplaceDesign design_ = ReplaceDesign::Copy;
};

}  // namespace

bool FileConvert(Platform& platform, std::u16string_view path, const ConvSettings& settings) {
  return FileConvert(platform, path, settings, nullptr);
}

bool FileConvert(Platform& platform, std::u16string_view path, const ConvSettings& settings,
                 RunControl* control) {
  return FileConvert(platform, path, settings, control, FileRunOptions{});
}

bool FileConvert(Platform& platform, std::u16string_view path, const ConvSettings& settings,
                 RunControl* control, const FileRunOptions& options) {
  Run run(platform, path, settings, control, options);
  try {
    return run.Go();
  } catch (...) {
    // Go handles every failure from the copy on; anything else came before the disk changed.
    run.Refused();
    return false;
  }
}

void InterruptedRunsOffer(Platform& platform) {
  std::vector<std::string> names;
  try {
    names = platform.RecordNames();
  } catch (...) {
    return;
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
      if (hold && StillMatches(platform, *r, hold->State()))
        OfferRestore(platform, name, *r, false);
    } catch (...) {
      // A file that cannot be looked at now is offered again next time.
    }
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

std::u16string LineConvert(std::u16string_view line, const ConvSettings& settings) {
  std::u16string t(line);
  if (IsMapping(settings.charConv)) t = CharConvert(t, settings.charConv);
  for (const CharStep& step : settings.moreChars) {
    if (const auto* kind = std::get_if<ClassWidth>(&step)) {
      t = ClassWidthConvert(t, *kind);
    } else if (IsMapping(std::get<CharConv>(step))) {
      t = CharConvert(t, std::get<CharConv>(step));
    }
  }
  const auto trim = [&](bool left, bool right) {
    t = std::u16string(settings.allBlanks ? TrimAllBlanks(t, left, right)
                                          : TrimBlanks(t, left, right));
  };
  std::vector<SpaceConv> spaces{settings.spaceConv};
  spaces.insert(spaces.end(), settings.moreSpaces.begin(), settings.moreSpaces.end());
  for (const SpaceConv op : spaces) {
    switch (op) {
      case SpaceConv::TrimLeft:
        trim(true, false);
        break;
      case SpaceConv::TrimRight:
        trim(false, true);
        break;
      case SpaceConv::TrimBoth:
      case SpaceConv::BlankLineDel:
        trim(true, true);
        break;
      case SpaceConv::WideToNarrow:
      case SpaceConv::NarrowToWide:
      case SpaceConv::SpaceToTab:
        t = SpaceConvert(t, op);
        break;
      case SpaceConv::AsIs:
        break;
    }
  }
  if (settings.affixPos == AffixPos::LineHead) {
    t = settings.affixText + t;
  } else if (settings.affixPos == AffixPos::LineEnd) {
    t += settings.affixText;
  }
  if (settings.tabStops > 0) {
    t = TabStopsExpand(t, settings.tabStops);
  } else if (settings.tabConv == TabConv::TabToSpace) {
    if (const auto width = TabWidth(settings)) t = TabExpand(t, *width);
  }
  return t;
}

}  // namespace quindarel
