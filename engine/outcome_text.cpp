/*
 * Turns the outcome of a conversion or an undo into Japanese text. A switch over the end state
 * picks the wording, and small helpers supply the parts that recur: names in brackets, where the
 * original content lies, how the file was left. File names pass through PathShown, which decodes
 * their bytes as UTF-8, before they enter a text. A CR breaks the lines within one text. An empty
 * text means there is nothing to tell, so TellOutcome shows no box for it.
 */
#include "engine/outcome_text.h"

#include <cstdint>
#include <string>

#include "engine/conv_settings.h"
#include "engine/file_convert.h"
#include "platform/platform.h"

namespace quindarel {

namespace {

// Appended, not "+": gcc 12 warns falsely on u"" + string.
std::u16string Named(const std::filesystem::path& path) {
  std::u16string s = u"[";
  s += PathShown(path);
  s += u']';
  return s;
}

// Begins a sentence or sits inside one, so callers add the particle that follows it.
std::u16string FileNamed(const FileOutcome& o) { return u"ファイル" + Named(o.file); }

// A whole sentence or nothing, so callers can append it without first asking whether the run made
// a backup.
std::u16string OriginalInBackup(const std::filesystem::path& backup) {
  if (backup.empty()) return {};  // a run without a backup
  return u"元の内容はバックアップ" + Named(backup) + u"にあります。";
}

// Both encodings must be known and differ. With either one missing, the messages speak of the
// file's own encoding instead.
bool Transcoding(const FileOutcome& o) { return o.read && o.written && *o.read != *o.written; }

// What the rewrite was doing when it failed.
std::u16string RewriteFailure(const FileOutcome& o) {
  const std::u16string file = FileNamed(o);
  // A failure that carries no platform error kind is told as a lack of memory. This test must come
  // first, as the code below dereferences cause.
  if (!o.cause) {
    return u"メモリが足りないため、" + file + u"を変換できませんでした" + LineNoText(o.line) +
           u"。";
  }
  const bool full = *o.cause == PlatformError::Kind::DiskFull;
  switch (o.step) {
    case RewriteStep::OpenOutput:
      return file + u"を書き込み用に開けませんでした。";
    case RewriteStep::Read:
      return u"バックアップから" + file + u"の内容を読み込めませんでした" + LineNoText(o.line) +
             u"。";
    // Conversion and writing share their messages: a character the encoding lacks is told as such
    // whichever step met it, and everything else is a failed write.
    case RewriteStep::Convert:
    case RewriteStep::Write:
      if (*o.cause == PlatformError::Kind::Unencodable) {
        // When transcoding, the encoding named is the one being written, otherwise the file's own.
        // Both come from written, with UTF-8 named when it is not set.
        return file +
               (Transcoding(o) ? u"の変換結果に、書き出す文字コード（"
                               : u"の変換結果に、ファイルの文字コード（") +
               std::u16string(EncodingName(o.written.value_or(TextEncoding::Utf8))) +
               u"）で表せない文字があります" + LineNoText(o.line) + u"。";
      }
      return (full ? u"ディスクがいっぱいのため、" : u"") + file + u"を書き込めませんでした" +
             LineNoText(o.line) + u"。";
    case RewriteStep::Close:
      return (full ? u"ディスクがいっぱいのため、" : u"") + file +
             u"を最後まで書き込めませんでした。";
  }
  // Reached only by a step that matches no case. The switch has no default, so a compiler that
  // warns of unhandled enumerators can point out a new one.
  return {};
}

// After a failure from the copy on: where the file and its original stand.
std::u16string WhereItStands(const FileOutcome& o) {
  // The text starts with a CR because it is appended to the sentence saying what went wrong. A
  // file that was not put back is the graver case and is settled first; backupRemoved matters only
  // once the file is whole again.
  if (!o.restored) {
    return u"\rファイルを元に戻せませんでした。" + OriginalInBackup(o.backup) +
           u"ファイルの内容は不完全な可能性があります。";
  }
  if (o.backupRemoved) return u"\rファイルは元のままです。";
  // The backup still exists although the file is intact, so it is named as a second copy ("にも")
  // for the user to find.
  return u"\rファイルは元のままです。元の内容はバックアップ" + Named(o.backup) + u"にもあります。";
}

// Picks the message for one outcome. An empty result is a valid answer meaning silence: a
// conversion that kept no characters, or a name that was not typed and has no ordinary file behind
// it.
std::u16string Text(const FileOutcome& o, bool typed) {
  const std::u16string file = FileNamed(o);
  switch (o.end) {
    case FileEnd::Converted:
      return o.keptChars > 0 ? KeptText(o) : std::u16string();
    case FileEnd::NoFile:
      return typed ? u"指定されたファイルが見つかりません。" : u"";
    case FileEnd::NotAFile:
      return typed ? file + u"は、フォルダーなどファイル以外のものです。" : u"";
    case FileEnd::DanglingLink:
      return typed ? file + u"は、リンク先のないシンボリックリンクです。" : u"";
    // Told even when the name was not typed, unlike NoFile.
    case FileEnd::Vanished:
      return u"指定されたファイルが見つかりません。";
    case FileEnd::SameName:
      return u"加工するファイル名が、バックアップするファイル名と同じです。\r"
             u"加工したいファイルの名前（拡張子）を変えてから実行してください。";
    case FileEnd::Unreadable:
      return file +
             u"を読み込めません（読み取りが許可されていないファイルです）。\r"
             u"バックアップは作っていません。ファイルは元のままです。";
    case FileEnd::Unwritable:
      return file +
             u"に書き込めません（読み取り専用などのファイルです）。\r"
             u"バックアップは作っていません。ファイルは元のままです。";
    case FileEnd::ReadFailed:
      return file + u"を読み込めませんでした。\r処理を中断しました。";
    case FileEnd::Busy:
      return file + u"は、ほかの変換の処理中です。\r処理を中断しました。";
    case FileEnd::InterruptedOffer:
      // What followed the offer to write an interrupted run's backup back. Each answer has its own
      // text, and the return after this switch covers a value outside the three.
      switch (o.restore) {
        case RestoreEnd::Declined:
          return u"処理を中断しました。";
        case RestoreEnd::Failed:
          return file + u"を元に戻せませんでした。\r" + OriginalInBackup(o.backup);
        case RestoreEnd::Restored:
          return file + u"をバックアップ" + Named(o.backup) + u"の内容に戻しました。";
      }
      return {};
    case FileEnd::BackupNameTaken:
      return u"バックアップするファイル名" + Named(o.backup) +
             u"は、フォルダーなどファイル以外のものに使われています。\r"
             u"バックアップを作れないため、処理を中断しました。";
    case FileEnd::TabWidth:
      return std::u16string(TabWidthUnusableMessage());
    case FileEnd::Undecodable:
      // Details of the undecodable place may be absent. The text then falls back to the wording of
      // ReadFailed instead of dereferencing an empty optional.
      if (!o.undecodable) return file + u"を読み込めませんでした。\r処理を中断しました。";
      return UndecodableText(file, *o.undecodable, o.given);
    case FileEnd::BackupDeclined:
      return u"処理を中断しました。";
    case FileEnd::BackupDeleteFailed:
      return u"バックアップ" + Named(o.backup) +
             u"を削除できませんでした。\rファイルは元のままです。";
    // Here other is the file whose backup already holds this name. Replacing it would lose that
    // file's original content, so both names are shown.
    case FileEnd::BackupCollision:
      return file + u"のバックアップ" + Named(o.backup) + u"は、この実行でファイル" +
             Named(o.other) +
             u"のバックアップとして作ったものです。\r"
             u"置き換えるとその元の内容が失われるため、処理を中断しました。";
    case FileEnd::BackupIsNamed:
      return file + u"のバックアップ" + Named(o.backup) +
             u"は、この実行で変換するファイルです。\r"
             u"置き換えるとその内容が失われるため、処理を中断しました。";
    // Here other is the file that was backed up, and the outcome's own file is the backup made
    // from it.
    case FileEnd::FileIsBackup:
      return file + u"は、この実行でファイル" + Named(o.other) +
             u"のバックアップとして作ったものです。\r"
             u"バックアップは変換しないため、処理を中断しました。";
    case FileEnd::NoBackupRefused:
      return file +
             u"は、新しいファイルに一度で置き換えることができないため、"
             u"バックアップを作らずには変換できません。\rファイルは元のままです。";
    case FileEnd::BackupFailed:
      // A folder that is set is taken as the reason and named, even if the cause is a full disk.
      if (!o.folder.empty()) {
        return u"フォルダー" + Named(o.folder) + u"に書き込めないため、バックアップ" +
               Named(o.backup) + u"を作れませんでした。\rファイルは元のままです。";
      }
      // Comparing the optional directly is deliberate: an empty cause equals no kind, so it gets
      // the plain wording without a dereference.
      return (o.cause == PlatformError::Kind::DiskFull ? u"ディスクがいっぱいのため、バックアップ"
                                                       : u"バックアップ") +
             Named(o.backup) + u"を作れませんでした。\rファイルは元のままです。";
    case FileEnd::RecordFailed:
      return u"変換中であることの記録をフォルダー" + Named(o.folder) +
             u"に書き込めませんでした。\rファイルは元のままです。";
    case FileEnd::OpenBackupFailed:
      return u"バックアップ" + Named(o.backup) + u"を開けませんでした。\rファイルは元のままです。";
    case FileEnd::ChangedBeforeWrite:
      // Without a backup there is no "after the backup was made" to speak of, so the sentence is a
      // different one and not merely shorter.
      if (o.backup.empty()) {
        return u"変換中に、" + file +
               u"がほかのプログラムに置き換えられたか、変更されました。\r"
               u"ファイルには何も書き込んでいません。";
      }
      return file +
             u"は、バックアップを作った後でほかのプログラムに置き換えられたか、"
             u"変更されました。\rファイルには何も書き込んでいません。" +
             OriginalInBackup(o.backup);
    case FileEnd::ChangedDuringWrite:
      return u"変換中に、ほかのプログラムが" + file + u"を変更しました。\r変換前の" +
             OriginalInBackup(o.backup);
    case FileEnd::WrittenMeanwhile:
      return u"変換中に、ほかのプログラムが" + file +
             u"を変更しました。\rファイルには何も書き込んでいません。";
    case FileEnd::SyncUnsure:
      // The CR is added together with the backup sentence, so a run without a backup does not end
      // in an empty line.
      return file + u"の変換結果を、ディスクに書き込み終えたか確かめられませんでした。" +
             (o.backup.empty() ? std::u16string() : u"\r" + OriginalInBackup(o.backup));
    // Two parts in a fixed order: what failed, then how the file was left. The second begins with
    // the CR that separates them.
    case FileEnd::RewriteFailed:
      return RewriteFailure(o) + WhereItStands(o);
    case FileEnd::Cancelled:
      return u"処理を取り消しました。" + WhereItStands(o);
    case FileEnd::Refused:
      return file + u"を変換できませんでした。\r処理を中断しました。";
  }
  return {};
}

// One code point of UTF-8 at s[i]: its length, 0 when the bytes there are not one.
std::size_t Utf8Length(const std::string& s, std::size_t i, char32_t& cp) {
  // Reads through unsigned char, since a plain char may be signed and bytes from 0x80 up would
  // then fail the range tests below.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  char32_t min = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if (c >= 0xc2 && c < 0xe0) {
    n = 2, cp = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c < 0xf0) {
    n = 3, cp = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c < 0xf5) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string counts as invalid, which also keeps the loop from
  // reading past the end.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xc0) != 0x80) return 0;
    // Each further byte adds six bits. For E3 81 82 the lead gives 3, then 3 * 64 + 1 = 0xC1, then
    // 0xC1 * 64 + 2 = 0x3042.
    cp = (cp << 6) | (b(k) & 0x3f);
  }
  // Refuses what has the right shape but is not UTF-8: overlong forms (E0 80 80 gives 0, below
  // 0x800), surrogates (ED A0 80 gives 0xD800) and values too high (F4 90 80 80 gives 0x110000).
  // cp may hold a partial value when 0 is returned, so callers test the length first.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return 0;
  return n;
}

}  // namespace

// Walks the name by code points. Whatever does not decode is written out as hex, so names with
// different stray bytes stay distinguishable in a message.
std::u16string PathShown(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::u16string shown;
  shown.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t n = Utf8Length(bytes, i, cp);
    // Only one byte is consumed, so a valid character right after a stray byte is still
    // recognised: FF 41 shows as \xFF followed by A.
    if (n == 0) {
      constexpr char16_t kHex[] = u"0123456789ABCDEF";
      const auto v = static_cast<unsigned char>(bytes[i]);
      shown += u"\\x";
      shown += kHex[v >> 4];
      shown += kHex[v & 15];
      ++i;
      continue;
    }
    // Covers the C1 controls as well, which are two bytes in UTF-8 and so are found only after
    // decoding.
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
      shown += u'?';
    } else if (cp >= 0x10000) {
      // UTF-16 needs a surrogate pair here. U+1F600 less 0x10000 is 0xF600; its upper bits, 0x3D,
      // give D83D and its lower ten, 0x200, give DE00.
      shown += static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10));
      shown += static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      shown += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return shown;
}

std::u16string ReplaceBackupPrompt(const std::filesystem::path& backup) {
  return u"バックアップしようとしているファイルと同じ名前のファイル" + Named(backup) +
         u"があります。\r内容を置き換えてもよろしいですか？";
}

std::u16string RestorePrompt(const std::filesystem::path& file,
                             const std::filesystem::path& backup) {
  return u"ファイル" + Named(file) + u"の前回の変換は、途中で中断されました。" +
         OriginalInBackup(backup) + u"\rバックアップの内容をファイルに書き戻しますか？";
}

std::vector<std::u16string> OutcomeTexts(const FileOutcome& outcome, bool typed) {
  // Text yields one string, so the list holds one message or none. A caller that loops over it
  // needs no separate case for silence.
  std::u16string text = Text(outcome, typed);
  if (text.empty()) return {};
  return {std::move(text)};
}

std::u16string KeptText(const FileOutcome& o) { return KeptText(o, FileNamed(o)); }

// The subject replaces only the opening words. Count, encoding and line still come from the
// outcome, so keptLine should be meaningful whenever this is called; the callers here check
// keptChars > 0 first.
std::u16string KeptText(const FileOutcome& o, std::u16string_view subject) {
  return std::u16string(subject) + u"の " + Decimal(o.keptChars) + u" 文字は、変換すると" +
         (Transcoding(o) ? u"書き出す文字コード（" : u"ファイルの文字コード（") +
         std::u16string(EncodingName(o.written.value_or(TextEncoding::Utf8))) +
         u"）で表せないため、元のままにしました（最初は " + Decimal(o.keptLine) + u" 行目）。";
}

std::u16string VerboseText(const FileOutcome& o) {
  std::u16string text = o.read ? std::u16string(EncodingName(*o.read)) : u"文字コード不明";
  // The arrow appears only when the encoding changes. This does not depend on the conversion
  // having succeeded, so a failed run can show both encodings too.
  if (o.read && o.written && *o.read != *o.written) {
    text += u" → ";
    text += EncodingName(*o.written);
  }
  text += o.Converted() ? u"、変換しました" : u"、変換しませんでした";
  // Backup, manner of replacement and kept characters describe a finished conversion, so they are
  // left out for a file that was not converted.
  if (o.Converted()) {
    text += o.backup.empty() ? std::u16string(u"、バックアップなし")
                             : u"、バックアップ" + Named(o.backup);
    text +=
        o.design == ReplaceDesign::Link ? u"（新しいファイルに置き換え）" : u"（ファイルに上書き）";
    if (o.keptChars > 0) text += u"、元のままの文字 " + Decimal(o.keptChars) + u" 個";
  }
  text += u"。";
  return text;
}

bool MessageBoxQuestions::MayReplaceBackup(const std::filesystem::path&,
                                           const std::filesystem::path& backup) {
  // The prompt is built inside the try as well, so running out of memory while composing it also
  // counts as No. Without a clear Yes the existing backup is not replaced.
  try {
    return p_.MessageBox(ReplaceBackupPrompt(backup), Buttons::YesNo) == Answer::Yes;
  } catch (...) {
    return false;
  }
}

bool MessageBoxQuestions::MayRestoreInterrupted(const std::filesystem::path& file,
                                                const std::filesystem::path& backup) {
  // As above, failure means No: the file is not overwritten from its backup unless the user
  // agreed.
  try {
    return p_.MessageBox(RestorePrompt(file, backup), Buttons::YesNo) == Answer::Yes;
  } catch (...) {
    return false;
  }
}

// Unlike Text, this has a message for every status in the switch, so an undo that did nothing
// still says why.
std::u16string UndoOutcomeText(const UndoOutcome& o) {
  using Status = UndoOutcome::Status;
  const std::u16string file = u"ファイル" + Named(o.file);
  switch (o.status) {
    case Status::Undone:
      // Undoing an undo brings the converted content back, so ofUndo selects the opposite wording.
      // In both directions kept names the backup holding what was just replaced.
      return file + (o.ofUndo ? u"を変換後の内容に戻しました。" : u"を変換前の内容に戻しました。") +
             u"\r置き換えた内容はバックアップ" + Named(o.kept) + u"にあります。";
    case Status::NotFound:
      return u"指定されたファイルが見つかりません。";
    case Status::NotAFile:
      return file + u"は、フォルダーなどファイル以外のものです。";
    case Status::DanglingLink:
      return file + u"は、リンク先のないシンボリックリンクです。";
    case Status::NoRecord:
      return file + u"には、元に戻せる変換の記録がありません。";
    case Status::Busy:
      return file + u"は、ほかの変換の処理中です。\r処理を中断しました。";
    case Status::Interrupted:
      return file + u"の前回の処理は途中で中断されたため、元に戻せません。\r中断される前の内容は" +
             Named(o.kept) + u"にあります。";
    case Status::Unwritable:
      return file +
             u"に書き込めません（読み取り専用などのファイルです）。\rファイルは元のままです。";
    case Status::FileChanged:
      return file +
             u"は、前回の変換の後で変更されています。\r"
             u"元に戻すとその変更が失われるため、処理を中断しました。";
    case Status::BackupGone:
      return u"バックアップ" + Named(o.backup) + u"が見つからないため、" + file +
             u"を元に戻せません。\rファイルは元のままです。";
    case Status::BackupChanged:
      return u"バックアップ" + Named(o.backup) +
             u"が前回の変換の後で置き換えられたか変更されたため、" + file +
             u"を元に戻せません。\rファイルは元のままです。";
    case Status::Failed: {
      // The order decides which reason is given: no cause means memory, then a full disk, then the
      // folder. A full disk wins over a folder here, the reverse of BackupFailed in Text. With
      // none of them the sentence simply starts with the file.
      const std::u16string why =
          !o.cause                                    ? u"メモリが足りないため、"
          : *o.cause == PlatformError::Kind::DiskFull ? u"ディスクがいっぱいのため、"
          : !o.folder.empty() ? u"フォルダー" + Named(o.folder) + u"に書き込めないため、"
                              : u"";
      return why + file + u"を元に戻せませんでした。\rファイルは元のままです。";
    }
    // The one undo status whose file may be left incomplete, so it points to kept, where the
    // content from before the undo lies.
    case Status::NotRestored:
      return file +
             u"を元に戻せませんでした。\rファイルの内容は不完全な可能性があります。"
             u"元に戻す前の内容は" +
             Named(o.kept) + u"にあります。";
  }
  return {};
}

namespace {

// How many of a batch's files were done and how many not; did and didNot end the sentences.
std::u16string BatchText(std::int64_t done, std::int64_t notDone, std::u16string_view did,
                         std::u16string_view didNot) {
  std::u16string text;
  // With nothing done, a single sentence covers the batch: 0 and 3 give "3 個のファイルを、どれも" and then
  // didNot. The general form would open with a count of zero.
  if (done == 0) {
    text = Decimal(notDone);
    text += u" 個のファイルを、どれも";
    text += didNot;
    return text;
  }
  text = Decimal(done);
  text += u" 個のファイルを";
  text += did;
  // 2 done and 1 not gives two lines, the second starting "1 個は". When all were done the second
  // line is dropped.
  if (notDone > 0) {
    text += u'\r';
    text += Decimal(notDone);
    text += u" 個は";
    text += didNot;
  }
  return text;
}

}  // namespace

std::u16string RunSummaryText(std::int64_t converted, std::int64_t refused, std::int64_t kept,
                              const std::filesystem::path& firstKeptFile,
                              std::int64_t firstKeptLine) {
  std::u16string text = BatchText(converted, refused, u"変換しました。", u"変換しませんでした。");
  // Kept characters are mentioned only if some file was converted. firstKeptFile and firstKeptLine
  // are read only here, so they may be empty or zero when kept is 0.
  if (converted > 0 && kept > 0) {
    text += u"\r文字コードで表せないため元のままにした文字が " + Decimal(kept) +
            u" 個あります（最初は " + PathShown(firstKeptFile) + u" の " + Decimal(firstKeptLine) +
            u" 行目）。";
  }
  return text;
}

std::u16string UndoSummaryText(std::int64_t undone, std::int64_t refused) {
  // Shares BatchText with the conversion summary; only the two sentence endings differ.
  return BatchText(undone, refused, u"元に戻しました。", u"元に戻しませんでした。");
}

void TellOutcome(Platform& platform, const FileOutcome& outcome) {
  for (const std::u16string& text : OutcomeTexts(outcome)) {
    // A message box must not turn a handled failure into an exception of its own.
    try {
      platform.MessageBox(text, Buttons::Ok);
    } catch (...) {
    }
  }
}

}  // namespace quindarel
