/*
 * Words the outcome of an undo as the Japanese message for the user. The status picks the
 * sentences, and the names held in the outcome are set into them in square brackets. A CR stands
 * between sentences that go on separate lines.
 */
#include "engine/undo_text.h"

namespace quindarel {
namespace {

std::u16string Named(std::u16string_view name) {
  std::u16string s(u"[");
  s += name;
  s += u']';
  return s;
}

}  // namespace

std::u16string UndoOutcomeText(const UndoOutcome& o) {
  using Status = UndoOutcome::Status;
  // Built once for the cases that name the file: a.txt gives ファイル[a.txt].
  const std::u16string file = u"ファイル" + Named(o.file);
  switch (o.status) {
    case Status::Undone:
      // ofUndo turns the direction round: when set, the undo itself was undone, so the file holds
      // the converted text again.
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
      // The order matters: an empty cause has to be caught before it is dereferenced, and a full
      // disk is named ahead of the folder. With neither of these and no folder, the message gives
      // no reason.
      const std::u16string why =
          !o.cause                                    ? u"メモリが足りないため、"
          : *o.cause == PlatformError::Kind::DiskFull ? u"ディスクがいっぱいのため、"
          : !o.folder.empty() ? u"フォルダー" + Named(o.folder) + u"に書き込めないため、"
                              : u"";
      return why + file + u"を元に戻せませんでした。\rファイルは元のままです。";
    }
    case Status::NotRestored:
      return file +
             u"を元に戻せませんでした。\rファイルの内容は不完全な可能性があります。"
             u"元に戻す前の内容は" +
             Named(o.kept) + u"にあります。";
  }
  // Reached only by a status outside the cases above.
  return {};
}

}  // namespace quindarel
