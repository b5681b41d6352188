#include "engine/file_convert.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>

#include "engine/block_rewrite.h"
#include "engine/char_convert.h"
#include "engine/line_rewrite.h"
#include "engine/text_convert.h"
#include "platform/platform.h"

namespace quindarel {

namespace {

// The rewrite reads the backup on channel 1 and writes the file on channel 2.
constexpr int kIn = 1;
constexpr int kOut = 2;

std::u16string Named(std::u16string_view name) {
  std::u16string s;
  s.reserve(name.size() + 2);
  s += u'[';
  s += name;
  s += u']';
  return s;
}

std::u16string LineNo(std::int64_t n) {
  std::u16string digits;
  for (auto v = static_cast<std::uint64_t>(n); digits.empty() || v != 0; v /= 10) {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + v % 10));
  }
  return u"（" + digits + u"行目）";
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
  }
  return u"";
}

// A message box must not turn a handled failure into an exception of its own.
void Tell(Platform& p, std::u16string_view text) {
  try {
    p.MessageBox(text, Buttons::Ok);
  } catch (...) {
  }
}

void CloseQuietly(Platform& p) {
  try {
    p.CloseAll();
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

std::u16string RewriteFailure(Step step, Cause cause, std::int64_t line, std::u16string_view path,
                              TextEncoding encoding) {
  if (!cause) {
    return u"メモリが足りないため、ファイル" + Named(path) + u"を変換できませんでした" +
           LineNo(line) + u"。";
  }
  const bool full = *cause == PlatformError::Kind::DiskFull;
  switch (step) {
    case Step::OpenOutput:
      return u"ファイル" + Named(path) + u"を書き込み用に開けませんでした。";
    case Step::Read:
      return u"バックアップからファイル" + Named(path) + u"の内容を読み込めませんでした" +
             LineNo(line) + u"。";
    case Step::Convert:
    case Step::Write:
      if (*cause == PlatformError::Kind::Unencodable) {
        return u"ファイル" + Named(path) + u"の変換結果に、ファイルの文字コード（" +
               std::u16string(EncodingName(encoding)) + u"）で表せない文字があります" +
               LineNo(line) + u"。";
      }
      return (full ? u"ディスクがいっぱいのため、ファイル" : u"ファイル") + Named(path) +
             u"を書き込めませんでした" + LineNo(line) + u"。";
    case Step::Close:
      return (full ? u"ディスクがいっぱいのため、ファイル" : u"ファイル") + Named(path) +
             u"を最後まで書き込めませんでした。";
  }
  return {};
}

// Everything that can refuse the run is settled before the backup is made, so a refusal
// leaves the disk as it was.
class Run {
 public:
  Run(Platform& p, std::u16string_view path, const ConvSettings& s) : p_(p), path_(path), s_(s) {}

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
    if (backupName_ == path_ || p_.SameFile(file_, backup_)) {
      Tell(p_,
           u"加工するファイル名が、バックアップするファイル名と同じです。\r"
           u"加工したいファイルの名前（拡張子）を変えてから実行してください。");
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
    if (!Backup()) return false;
    return Rewrite();
  }

  // Failures before the copy: nothing on disk has changed.
  void Refused() {
    Tell(p_, u"ファイル" + Named(path_) + u"を変換できませんでした。\r処理を中断しました。");
  }

 private:
  bool Decodable() {
    try {
      encoding_ = p_.DetectEncoding(file_);
      return true;
    } catch (const PlatformError& e) {
      if (e.kind() == PlatformError::Kind::Undecodable) {
        Tell(p_, u"ファイル" + Named(path_) +
                     u"の文字コードを判別できません（UTF-8、UTF-16、Windows-31J "
                     u"のどれでも読めません）。\r処理を中断しました。");
      } else {
        Tell(p_, u"ファイル" + Named(path_) + u"を読み込めませんでした。\r処理を中断しました。");
      }
      return false;
    }
  }

  bool Backup() {
    try {
      p_.FileCopy(file_, backup_);
      return true;
    } catch (...) {
      const Cause cause = CauseOf(std::current_exception());
      // The name was free before the copy, so whatever is there now is our partial copy.
      try {
        if (p_.FileExists(backup_)) p_.FileDelete(backup_);
      } catch (...) {
      }
      const std::u16string why = cause == PlatformError::Kind::DiskFull
                                     ? u"ディスクがいっぱいのため、バックアップ"
                                     : u"バックアップ";
      Tell(p_, why + Named(backupName_) + u"を作れませんでした。\rファイルは元のままです。");
      return false;
    }
  }

  bool Rewrite() {
    try {
      p_.Open(kIn, backup_, OpenMode::Input);
      if (p_.EncodingOf(kIn) != encoding_) {
        // The backup does not read like the file did: better not to rewrite from it.
        CloseQuietly(p_);
        Tell(p_, u"バックアップ" + Named(backupName_) +
                     u"の内容がファイルと一致しません。\rファイルは元のままです。");
        return false;
      }
    } catch (...) {
      CloseQuietly(p_);
      Tell(p_, u"バックアップ" + Named(backupName_) +
                   u"を開けませんでした。\rファイルは元のままです。");
      return false;
    }

    Step step = Step::OpenOutput;
    std::int64_t lineNo = 0;
    try {
      // The file keeps its kind of line end.
      const LineEnds ends = p_.LineEndsOf(kIn);
      p_.Open(kOut, file_, OpenMode::Output, encoding_, ends);
      RewriteLines(p_, s_, tabWidth_, encoding_, ends, kIn, kOut, step, lineNo);
      step = Step::Close;
      p_.Close(kOut);
    } catch (...) {
      const Cause cause = CauseOf(std::current_exception());
      return Restore(RewriteFailure(step, cause, lineNo, path_, encoding_));
    }
    // Only the input is still open; its close cannot lose anything.
    CloseQuietly(p_);
    return true;
  }

  bool Restore(const std::u16string& why) {
    CloseQuietly(p_);
    bool restored = false;
    try {
      p_.FileCopy(backup_, file_);
      restored = true;
    } catch (...) {
    }
    if (restored) {
      Tell(p_, why + u"\rファイルは元のままです。元の内容はバックアップ" + Named(backupName_) +
                   u"にもあります。");
    } else {
      Tell(p_, why + u"\rファイルを元に戻せませんでした。元の内容はバックアップ" +
                   Named(backupName_) + u"にあります。");
    }
    return false;
  }

  Platform& p_;
  std::u16string_view path_;
  const ConvSettings& s_;
  std::filesystem::path file_;
  std::u16string backupName_;
  std::filesystem::path backup_;
  std::int16_t tabWidth_ = 0;
  TextEncoding encoding_ = TextEncoding::Utf8;
};

}  // namespace

bool FileConvert(Platform& platform, std::u16string_view path, const ConvSettings& settings) {
  Run run(platform, path, settings);
  try {
    return run.Go();
  } catch (...) {
    // Go handles every failure from the copy on; anything else came before the disk changed.
    run.Refused();
    return false;
  }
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
  switch (settings.spaceConv) {
    case SpaceConv::TrimLeft:
      t = std::u16string(TrimBlanks(t, true, false));
      break;
    case SpaceConv::TrimRight:
      t = std::u16string(TrimBlanks(t, false, true));
      break;
    case SpaceConv::TrimBoth:
    case SpaceConv::BlankLineDel:
      t = std::u16string(TrimBlanks(t, true, true));
      break;
    case SpaceConv::WideToNarrow:
    case SpaceConv::NarrowToWide:
    case SpaceConv::SpaceToTab:
      t = SpaceConvert(t, settings.spaceConv);
      break;
    case SpaceConv::AsIs:
      break;
  }
  if (settings.affixPos == AffixPos::LineHead) {
    t = settings.affixText + t;
  } else if (settings.affixPos == AffixPos::LineEnd) {
    t += settings.affixText;
  }
  if (settings.tabConv == TabConv::TabToSpace) {
    if (const auto width = TabWidth(settings)) t = TabExpand(t, *width);
  }
  return t;
}

}  // namespace quindarel
