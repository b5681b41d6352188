#include "app/cli_convert.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/cli_platform.h"
#include "app/cli_progress.h"
#include "app/cli_stdout.h"
#include "app/cli_text.h"
#include "app/cli_undo.h"
#include "engine/file_convert.h"
#include "engine/line_rewrite.h"
#include "engine/outcome_text.h"
#include "platform/file_system.h"
#include "quindarel/version.h"
#include "textio/text_file.h"

namespace quindarel {

namespace {

constexpr int kUsageError = 2;
constexpr std::string_view kUsage =
    "使い方: quindarel-convert [オプション] ファイル...\n"
    "        quindarel-convert [オプション] --stdout ファイル\n"
    "        quindarel-convert [オプション] -\n"
    "        quindarel-convert --undo ファイル...\n";

// ---------------------------------------------------------------------------------------
// The command line

std::string Join(std::span<const ChoiceName> names) {
  std::string s;
  for (const auto& n : names) {
    if (!s.empty()) s += "、";
    s += n.option;
  }
  return s;
}

// One row of the help: the option, then its meaning from the 33rd column on; the Japanese
// characters take two columns each.
std::string Row(std::string_view option, std::string_view meaning) {
  // The two leading spaces are part of the string, so they count towards the columns below.
  std::string s = "  ";
  s += option;
  std::size_t columns = 0;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    // Counts UTF-8 by its lead bytes: ASCII is one column, a byte from 0xc0 up starts a character
    // of two columns, and continuation bytes (0x80 to 0xbf) add nothing. "  --tabs=文字数" is 9 + 3 *
    // 2 = 15 columns.
    if (u < 0x80) {
      ++columns;
    } else if (u >= 0xc0) {
      columns += 2;
    }
  }
  // Fills up to 32 columns, so 15 columns get 17 spaces. An option that leaves less than two
  // spaces of room still gets two, and its meaning then starts further right.
  s.append(columns + 2 > 32 ? 2 : 32 - columns, ' ');
  s += meaning;
  s += '\n';
  return s;
}

// Adds one row for each value of the option. Names and labels are paired by index, so both tables
// must keep the same order, and the first entry must be the default because it is the one marked
// as used when the option is omitted.
template <class E>
void HelpList(std::string& out, std::string_view option) {
  const auto names = ChoiceNames<E>();
  const auto labels = Labels<E>();
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += Row(std::string(option) + "=" + std::string(names[i].option),
               Utf8Of(labels[i]) + (i == 0 ? "（省略したとき）" : ""));
  }
}

std::string HelpText() {
  std::string s(kUsage);
  s += "テキストファイルの日本語を、ウィンドウでファイルを変換するときと同じように変換します。\n"
       "ファイルは、元の内容をバックアップ（memo.txt なら memo.bak）に写してから、その場で\n"
       "書き換えます。--stdout または -（標準入力）では、変換結果を元と同じ文字コード\n"
       "（--to があればその文字コード）で標準出力に書き出し、ファイルには手を触れません。\n"
       "ファイルを指定せず、標準入力が端末でない（パイプやリダイレクトの）ときは、- と同じです。\n"
       "\n"
       "文字（--char は何度でも指定でき、指定した順に一度の読み書きで変換します。\n"
       "後のものが前のものを元に戻す組み合わせ（wide と narrow-kana など）は使えません）：\n";
  HelpList<CharConv>(s, "--char");
  s += "\n文字の種類ごとの全角・半角（その種類だけを変換し、ほかの文字はそのままです）：\n";
  s += Row("--char=wide-kana", "半角カナ ｦ～ﾝ ｧ～ｯ ｰ ﾞ ﾟ ｡ ｢ ｣ ､ ･（U+FF61～U+FF9F）を全角に。");
  s += Row("", "濁点・半濁点は前のカナと合わせます（ｶﾞ→ガ）。nkf -X（既定）");
  s += Row("--char=narrow-kana", "半角のあるカタカナ（ア～ン ァ～ッ ャ～ョ ヴ ヷ ヺ、ガ→ｶﾞ）");
  s += Row("", "と 。「」、・ー゛゜を半角に。ひらがな、ヮ ヵ ヶ などはそのまま。");
  s += Row("", "nkf -Z4 は、-Z0 にこれを加えたものです。");
  s += Row("--char=wide-alnum", "英数字 0～9 A～Z a～z を全角（０～９ Ａ～Ｚ ａ～ｚ）に。");
  s += Row("--char=narrow-alnum", "全角英数字 ０～９ Ａ～Ｚ ａ～ｚ を半角に。");
  s += Row("--char=wide-symbol", "英数字と空白以外の ASCII 文字（! から ~ まで）を全角に。");
  s += Row("--char=narrow-symbol", "全角記号 ！ から ～ まで（英数字を除く）を半角に。");
  s += Row("", "nkf -Z0 にあたるのは narrow-alnum と narrow-symbol の二つです");
  s += Row("", "（nkf は ’ ” ― なども ASCII にします）。");
  s += Row("--char=wide-space", "空白 U+0020 を全角空白 U+3000 に。");
  s += Row("--char=narrow-space", "全角空白 U+3000 を空白 U+0020 に。");
  s += Row("", "nkf -Z1 は -Z0 にこれを加えたものです。");
  s += Row("", "nkf -x（半角カナのまま）は、どれも付けないときです。");
  s += "\n空白（--space も何度でも指定でき、指定した順に行います）：\n";
  HelpList<SpaceConv>(s, "--space");
  s += Row("--all-blanks", "trim、trim-left、trim-right、delete-blank-lines で、");
  s += Row("", "空白 U+0020 のほか全角空白 U+3000 とタブも余白とします。");
  s += "\n行頭・行末文字列付加：\n";
  s += Row("--line-head=文字列", "行頭（各行の先頭に文字列を付けます）");
  s += Row("--line-end=文字列", "行末（各行の末尾に文字列を付けます）");
  s += "\nタブ：\n";
  s += Row("--tabs=文字数", "空白に変換（タブ一つを、その数の空白にします）");
  s += Row("", "0 から 32767 までの整数。0 はタブを消します。");
  s += Row("--tab-stops=桁数", "タブを、その数の倍数の次の桁までの空白にします。");
  s += Row("", "全角の文字は 2 桁と数えます（expand -t、wcswidth と同じ）。");
  s += Row("", "1 から 32767 までの整数。");
  s += "\n改行：\n";
  s += Row("--join-lines", "削除（行の間の改行を除いて一行にします。最後の改行は残します）");
  s += "\n文字コードと改行（ファイルは UTF-8、UTF-16（BOM 付き）、Windows-31J、EUC-JP、\n"
       "ISO-2022-JP のどれかとして読み、同じ文字コードと改行で書き戻します）：\n";
  s += Row("--from=文字コード", "判別せずに、その文字コードとして読みます。");
  s += Row("--to=文字コード", "その文字コードで書き出します。utf-8 は nkf -w、");
  s += Row("", "windows-31j は -s、euc-jp は -e、iso-2022-jp は -j にあたります。");
  s += Row("", "表せない文字があれば、その行を示してファイルは元のままです。");
  s += Row("", "utf-8（utf8）、utf-8-bom、windows-31j（sjis、shift_jis、cp932）、");
  s += Row("", "euc-jp（eucjp）、iso-2022-jp（jis）、utf-16le、utf-16be。");
  s += Row("", "大文字と小文字は区別しません。");
  s += Row("--line-ends=lf|crlf|keep", "改行を LF（nkf -Lu）、CR LF（nkf -Lw）にします。");
  s += Row("", "keep（省略したとき）はファイルの改行のままです。");
  s += Row("--guess", "ファイルごとに「ファイル: 文字コード (LF|CRLF|CR|mixed)」");
  s += Row("", "を表示するだけで、何も変えません（nkf --guess）。");
  s += Row("", "判別できないファイルがあれば終了ステータスは 1 です。");
  s += "\nバックアップと同じ名前のファイルがあるとき：\n";
  s += Row("--yes", "尋ねずに置き換えます。");
  s += Row("--no", "尋ねずに置き換えず、そのファイルは変換しません。");
  s += Row("", "どちらもなければ端末で尋ね、端末がなければ置き換えません。");
  s += "\nバックアップの作り方（GNU cp、mv、install と同じ名前です）：\n";
  s += Row("--backup[=方法]", "次のどれかの方法で作ります。方法を省くと環境変数");
  s += Row("", "VERSION_CONTROL の方法、それもなければ existing です。");
  s += Row("", "--backup がなければ simple です。");
  s += Row("", "方法は、ほかと区別できるところまで略せます（nu など）。");
  s += Row("-b", "--backup と同じです（値はとりません）。");
  s += Row("  simple, never", "memo.txt なら memo.bak（ウィンドウと同じ名前）");
  s += Row("  numbered, t", "memo.txt.~1~、memo.txt.~2~ と、空いている次の番号");
  s += Row("  existing, nil", "番号付きのバックアップがあれば numbered、なければ simple");
  s += Row("  none, off", "作りません（--yes と一緒にだけ使えます）");
  s += Row("", "一度で新しいファイルに置き換えられるファイルだけです");
  s += Row("-S, --suffix=接尾辞", "simple のバックアップを、ファイル名に接尾辞を付けた");
  s += Row("", "名前にします（-S .orig なら memo.txt.orig）。");
  s += Row("", "接尾辞に / は含められません。--backup があって -S が");
  s += Row("", "なければ、環境変数 SIMPLE_BACKUP_SUFFIX の接尾辞です。");
  s += Row("--backup-by-copying", "変換結果を、横に作る新しいファイルではなく");
  s += Row("", "ファイル自身に書き、バックアップは写しとして作ります");
  s += Row("", "（ハードリンクや所有者はそのままです）。");
  s += "\n元に戻す：\n";
  s += Row("--undo ファイル...", "最後の変換の前の内容に戻します。ファイルがその");
  s += Row("", "変換で書いた内容のままのときだけです。戻す前の内容は");
  s += Row("", "バックアップに残します（元に戻したことも元に戻せます）。");
  s += Row("", "変換のオプション、--guess、--stdout とは一緒に使えません。");
  s += "\nメッセージ：\n";
  s += Row("-q, --quiet", "誤りだけを表示します。");
  s += Row("-v, --verbose", "ファイルごとに一行、読んだ文字コード、変換したかどうか、");
  s += Row("", "バックアップの名前を表示します。");
  s += "\nその他：\n";
  s += Row("--stdout", "変換結果を標準出力に書き出します（ファイルは一つ）。");
  s += Row("", "パイプ、/dev/stdin、<(…) なども、読み切ってから変換します。");
  s += Row("-h, --help", "この説明を表示して終了します。");
  s += Row("--version", "バージョンを表示して終了します。");
  s += Row("--", "これより後ろは、- で始まってもファイル名とします。");
  s += "\n"
       "メッセージは標準エラー出力に、ファイル名を先頭に付けて一行ずつ出ます。UTF-8 でない\n"
       "ファイル名のバイトは \\xE9 のように示します。\n"
       "終了ステータス: 0 すべて変換した、1 変換しなかったファイルがある、"
       "2 コマンドラインの誤り\n";
  return s;
}

// Help, version and usage errors all leave the parser through here; the exit code tells the caller
// which kind of text it has.
ConvertCommand Print(int exitCode, std::string text) {
  ConvertCommand c;
  c.action = ConvertCommand::Action::Print;
  c.exitCode = exitCode;
  c.output = std::move(text);
  return c;
}

ConvertCommand UsageError(std::string_view reason) {
  return Print(kUsageError, std::string(kProgram) + ": " + std::string(reason) + "\n" +
                                std::string(kUsage) +
                                "詳しくは quindarel-convert --help を参照してください。\n");
}

// Names and values as the user typed them (on Linux a file name is any bytes), made safe to
// show on one line as the messages show names.
std::string Shown(std::string_view bytes) {
  return Utf8Of(PathShown(std::filesystem::path(bytes)));
}

std::string Bracketed(std::string_view bytes) {
  std::string s = "[";
  s += Shown(bytes);
  s += ']';
  return s;
}

enum class Opt {
  Char,
  Space,
  AllBlanks,
  LineHead,
  LineEnd,
  Tabs,
  TabStops,
  JoinLines,
  From,
  To,
  LineEnds,
  Guess,
  Stdout,
  Yes,
  No,
  Backup,
  Suffix,
  ByCopying,
  Quiet,
  Verbose,
  Undo,
  Help,
  Version
};

struct EncodingAlias {
  std::string_view name;
  TextEncoding encoding;
};

// The encodings --from and --to take, by the names the program gives them (EncodingOption), in
// the order the help and the usage error list them.
constexpr std::array<TextEncoding, 7> kShellEncodings = {
    TextEncoding::Utf8,      TextEncoding::Utf8Bom, TextEncoding::Windows31J, TextEncoding::EucJp,
    TextEncoding::Iso2022Jp, TextEncoding::Utf16LE, TextEncoding::Utf16BE};

// Further names, as other tools spell them.
constexpr std::array<EncodingAlias, 10> kEncodingAliases = {{
    {"utf8", TextEncoding::Utf8},
    {"utf8-bom", TextEncoding::Utf8Bom},
    {"sjis", TextEncoding::Windows31J},
    {"shift_jis", TextEncoding::Windows31J},
    {"shift-jis", TextEncoding::Windows31J},
    {"cp932", TextEncoding::Windows31J},
    {"eucjp", TextEncoding::EucJp},
    {"euc_jp", TextEncoding::EucJp},
    {"jis", TextEncoding::Iso2022Jp},
    {"iso2022jp", TextEncoding::Iso2022Jp},
}};

// In any letter case.
std::optional<TextEncoding> EncodingByName(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  for (const TextEncoding e : kShellEncodings) {
    if (Utf8Of(EncodingOption(e)) == lower) return e;
  }
  for (const auto& a : kEncodingAliases) {
    if (a.name == lower) return a.encoding;
  }
  return std::nullopt;
}

// "utf-8、utf-8-bom、…": the names of the encodings the shell takes.
std::string ShellEncodingNames() {
  std::string names;
  for (const TextEncoding e : kShellEncodings) {
    if (!names.empty()) names += "、";
    names += Utf8Of(EncodingOption(e));
  }
  return names;
}

// Optional: only as --name=value, so that the next argument stays a file name.
enum class Takes { Nothing, Value, OptionalValue };

struct KnownOption {
  std::string_view name;
  Opt opt;
  Takes takes;
};

constexpr std::array<KnownOption, 28> kOptions = {{
    {"--char", Opt::Char, Takes::Value},
    {"--space", Opt::Space, Takes::Value},
    {"--all-blanks", Opt::AllBlanks, Takes::Nothing},
    {"--tab-stops", Opt::TabStops, Takes::Value},
    {"--join-lines", Opt::JoinLines, Takes::Nothing},
    {"--line-head", Opt::LineHead, Takes::Value},
    {"--line-end", Opt::LineEnd, Takes::Value},
    {"--tabs", Opt::Tabs, Takes::Value},
    {"--from", Opt::From, Takes::Value},
    {"--to", Opt::To, Takes::Value},
    {"--line-ends", Opt::LineEnds, Takes::Value},
    {"--guess", Opt::Guess, Takes::Nothing},
    {"--stdout", Opt::Stdout, Takes::Nothing},
    {"--yes", Opt::Yes, Takes::Nothing},
    {"--no", Opt::No, Takes::Nothing},
    {"--backup", Opt::Backup, Takes::OptionalValue},
    {"-b", Opt::Backup, Takes::Nothing},
    {"--suffix", Opt::Suffix, Takes::Value},
    {"-S", Opt::Suffix, Takes::Value},
    {"--backup-by-copying", Opt::ByCopying, Takes::Nothing},
    {"--quiet", Opt::Quiet, Takes::Nothing},
    {"-q", Opt::Quiet, Takes::Nothing},
    {"--verbose", Opt::Verbose, Takes::Nothing},
    {"-v", Opt::Verbose, Takes::Nothing},
    {"--undo", Opt::Undo, Takes::Nothing},
    {"--help", Opt::Help, Takes::Nothing},
    {"-h", Opt::Help, Takes::Nothing},
    {"--version", Opt::Version, Takes::Nothing},
}};

// The names of the backup methods, as GNU cp, mv and install take them (and Emacs's
// version-control before them), in the order the messages list them.
struct BackupName {
  std::string_view name;
  BackupKind kind;
};
constexpr std::array<BackupName, 8> kBackupNames = {{
    {"none", BackupKind::None},
    {"off", BackupKind::None},
    {"numbered", BackupKind::Numbered},
    {"t", BackupKind::Numbered},
    {"existing", BackupKind::Existing},
    {"nil", BackupKind::Existing},
    {"simple", BackupKind::Simple},
    {"never", BackupKind::Simple},
}};

// A method by its name or by the start of one, when every name that starts so means the same
// method. Otherwise a reason, to follow "…の値[x]は".
std::variant<BackupKind, std::string> BackupKindByName(std::string_view value) {
  for (const auto& b : kBackupNames) {
    if (b.name == value) return b.kind;
  }
  std::vector<const BackupName*> starting;
  for (const auto& b : kBackupNames) {
    if (value.empty() || b.name.starts_with(value)) starting.push_back(&b);
  }
  const bool none = value.empty() || starting.empty();
  if (!none && std::all_of(starting.begin(), starting.end(), [&](const BackupName* b) {
        return b->kind == starting.front()->kind;
      })) {
    return starting.front()->kind;
  }
  std::string names;
  for (const auto& b : kBackupNames) {
    if (!none && std::find(starting.begin(), starting.end(), &b) == starting.end()) continue;
    if (!names.empty()) names += "、";
    names += b.name;
  }
  return none ? "は使えません（" + names + " のどれかです）。"
              : "は、" + names + " のどれの略とも取れるため使えません。";
}

// A suffix makes a name in the file's own folder: never a path elsewhere, never the file's
// own name.
bool UsableSuffix(std::string_view suffix) {
  return !suffix.empty() && suffix.find('/') == suffix.npos;
}

// The environment variable's value; nothing when it is unset or empty, as GNU reads them.
std::optional<std::string_view> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string_view(value);
}

// A whole number in [low, 32767], written in digits alone.
std::optional<std::int16_t> WholeNumber(std::string_view text, int low) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > 32767) return std::nullopt;
  return static_cast<std::int16_t>(n);
}

// What a step does to each class of characters it changes: +1 one way (wide, katakana, upper
// case), -1 back. A later step that takes a class back undoes the earlier one.
enum Axis { kKanaWidth, kAlnumWidth, kSymbolWidth, kSpaceWidth, kKanaKind, kLetterCase, kAxes };
using Effect = std::array<int, kAxes>;

Effect EffectOf(const CharStep& step) {
  Effect e{};
  if (const auto* kind = std::get_if<ClassWidth>(&step)) {
    const int k = static_cast<int>(*kind);
    e[static_cast<std::size_t>(k / 2)] = k % 2 == 0 ? 1 : -1;
    return e;
  }
  switch (std::get<CharConv>(step)) {
    case CharConv::ToWide:
    case CharConv::ToNarrow:
      for (const Axis a : {kKanaWidth, kAlnumWidth, kSymbolWidth, kSpaceWidth}) {
        e[a] = std::get<CharConv>(step) == CharConv::ToWide ? 1 : -1;
      }
      break;
    case CharConv::ToKatakana:
      e[kKanaKind] = 1;
      break;
    case CharConv::ToHiragana:
      e[kKanaKind] = -1;
      break;
    case CharConv::ToUpper:
      e[kLetterCase] = 1;
      break;
    case CharConv::ToLower:
      e[kLetterCase] = -1;
      break;
    default:
      break;
  }
  return e;
}

Effect EffectOf(SpaceConv op) {
  Effect e{};
  if (op == SpaceConv::NarrowToWide) e[kSpaceWidth] = 1;
  if (op == SpaceConv::WideToNarrow) e[kSpaceWidth] = -1;
  return e;
}

bool IsTrim(SpaceConv op) {
  return op == SpaceConv::TrimLeft || op == SpaceConv::TrimRight || op == SpaceConv::TrimBoth ||
         op == SpaceConv::BlankLineDel;
}

}  // namespace

ConvertCommand ParseConvertCommand(int argc, const char* const* argv) {
  ConvertCommand command;
  ConvertOptions& o = command.options;
  std::set<Opt> seen;
  bool help = false;
  bool version = false;
  bool onlyFiles = false;
  // --backup's value as given ("" for none).
  std::optional<std::string_view> backup;
  // The character and whitespace steps in the order given, each with its option as typed.
  std::vector<std::pair<CharStep, std::string>> chars;
  std::vector<std::pair<SpaceConv, std::string>> spaces;

  // The options as given, each with its name as typed and its value; file names as they come
  // (bytes: on Linux a name need not be UTF-8).
  struct Given {
    const KnownOption* known;
    std::string name;
    std::optional<std::string_view> value;
  };
  std::vector<Given> given;
  const auto optionNamed = [](std::string_view name) -> const KnownOption* {
    for (const auto& s : kOptions) {
      if (s.name == name) return &s;
    }
    return nullptr;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
      o.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyFiles = true;
      continue;
    }
    if (!arg.starts_with("--")) {
      // Short options together (-qb), the last one's value after it or as the next argument
      // (-S.orig, -S .orig), as getopt reads them.
      for (std::size_t j = 1; j < arg.size(); ++j) {
        const std::string name = std::string("-") + arg[j];
        const KnownOption* known = optionNamed(name);
        if (known == nullptr) return UsageError("オプション" + Bracketed(name) + "は使えません。");
        if (known->takes != Takes::Value) {
          given.push_back({known, name, std::nullopt});
          continue;
        }
        if (j + 1 < arg.size()) {
          given.push_back({known, name, arg.substr(j + 1)});
        } else if (i + 1 < argc) {
          given.push_back({known, name, std::string_view(argv[++i])});
        } else {
          return UsageError("オプション" + Bracketed(name) + "には値が必要です。");
        }
        break;
      }
      continue;
    }
    const std::size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    const KnownOption* known = optionNamed(name);
    if (known == nullptr) return UsageError("オプション" + Bracketed(name) + "は使えません。");
    std::optional<std::string_view> value;
    if (eq != arg.npos) {
      if (known->takes == Takes::Nothing) {
        return UsageError("オプション" + Bracketed(name) + "には値を付けられません。");
      }
      value = arg.substr(eq + 1);
    } else if (known->takes == Takes::Value) {
      if (i + 1 >= argc) {
        return UsageError("オプション" + Bracketed(name) + "には値が必要です。");
      }
      value = argv[++i];
    }
    given.push_back({known, std::string(name), value});
  }

  // The first option of each kind as typed, for the messages that name it.
  std::map<Opt, std::string> typed;
  for (const Given& g : given) {
    const KnownOption* known = g.known;
    const std::string_view name = g.name;
    const std::optional<std::string_view> value = g.value;
    typed.emplace(known->opt, g.name);
    const bool repeatable = known->opt == Opt::Char || known->opt == Opt::Space;
    if (!seen.insert(known->opt).second && !repeatable) {
      return UsageError("オプション" + Bracketed(name) + "が二度指定されています。");
    }

    std::optional<std::u16string> text;
    if (value) {
      text = Utf16OfArgument(*value);
      if (!text) {
        return UsageError("オプション" + Bracketed(name) + "の値が UTF-8 ではありません。");
      }
    }
    auto badValue = [&](std::span<const ChoiceName> names) {
      return UsageError("オプション" + Bracketed(name) + "の値" + Bracketed(*value) +
                        "は使えません（" + Join(names) + " のどれかです）。");
    };
    switch (known->opt) {
      case Opt::Char:
        if (const auto e = ChoiceByOption<CharConv>(*value)) {
          chars.emplace_back(*e, std::string(name) + "=" + std::string(*value));
        } else if (const auto k = ChoiceByOption<ClassWidth>(*value)) {
          chars.emplace_back(*k, std::string(name) + "=" + std::string(*value));
        } else {
          std::vector<ChoiceName> names(ChoiceNames<CharConv>().begin(),
                                        ChoiceNames<CharConv>().end());
          names.insert(names.end(), ChoiceNames<ClassWidth>().begin(),
                       ChoiceNames<ClassWidth>().end());
          return badValue(names);
        }
        break;
      case Opt::Space:
        if (const auto e = ChoiceByOption<SpaceConv>(*value)) {
          spaces.emplace_back(*e, std::string(name) + "=" + std::string(*value));
        } else {
          return badValue(ChoiceNames<SpaceConv>());
        }
        break;
      case Opt::AllBlanks:
        o.settings.allBlanks = true;
        break;
      case Opt::JoinLines:
        o.settings.joinLines = true;
        break;
      case Opt::LineHead:
      case Opt::LineEnd:
        o.settings.affixPos = known->opt == Opt::LineHead ? AffixPos::LineHead : AffixPos::LineEnd;
        o.settings.affixText = *text;
        break;
      case Opt::Tabs:
        // Digits only: the window's reading of its box (2.5 is 2, abc is 0) would delete
        // every tab for a typing error.
        if (!WholeNumber(*value, 0)) {
          return UsageError("オプション" + Bracketed(name) + "の値" + Bracketed(*value) +
                            "は使えません（0 から 32767 までの整数です）。");
        }
        o.settings.tabConv = TabConv::TabToSpace;
        o.settings.tabWidthText = *text;
        break;
      case Opt::TabStops:
        if (const auto stops = WholeNumber(*value, 1)) {
          o.settings.tabStops = *stops;
        } else {
          return UsageError("オプション" + Bracketed(name) + "の値" + Bracketed(*value) +
                            "は使えません（1 から 32767 までの整数です）。");
        }
        break;
      case Opt::From:
      case Opt::To: {
        const std::optional<TextEncoding> e = EncodingByName(*value);
        if (!e) {
          return UsageError("オプション" + Bracketed(name) + "の値" + Bracketed(*value) +
                            "は使えません（" + ShellEncodingNames() + " のどれかです）。");
        }
        (known->opt == Opt::From ? o.run.from : o.run.to) = *e;
        break;
      }
      case Opt::LineEnds:
        if (*value == "lf") {
          o.run.lineEnds = LineEnds::Lf;
        } else if (*value == "crlf") {
          o.run.lineEnds = LineEnds::CrLf;
        } else if (*value != "keep") {
          return UsageError("オプション" + Bracketed(name) + "の値" + Bracketed(*value) +
                            "は使えません（lf、crlf、keep のどれかです）。");
        }
        break;
      case Opt::Guess:
        o.guess = true;
        break;
      case Opt::Undo:
        o.undo = true;
        break;
      case Opt::Stdout:
        o.toStdout = true;
        break;
      case Opt::Yes:
        o.replace = ConvertOptions::Replace::Yes;
        break;
      case Opt::No:
        o.replace = ConvertOptions::Replace::No;
        break;
      case Opt::Backup:
        backup = value.value_or("");
        break;
      case Opt::Suffix:
        if (!UsableSuffix(*value)) {
          return UsageError("オプション" + Bracketed(name) + "の値" + Bracketed(*value) +
                            "は使えません（/ を含まない、一文字以上の文字列です）。");
        }
        o.run.backup.suffix = *text;
        break;
      case Opt::ByCopying:
        o.run.byCopying = true;
        break;
      case Opt::Quiet:
        o.verbosity = ConvertOptions::Verbosity::Quiet;
        break;
      case Opt::Verbose:
        o.verbosity = ConvertOptions::Verbosity::Verbose;
        break;
      case Opt::Help:
        help = true;
        break;
      case Opt::Version:
        version = true;
        break;
    }
  }
  // The window has one place for the string and one answer to the question.
  if (seen.contains(Opt::LineHead) && seen.contains(Opt::LineEnd)) {
    return UsageError("オプション[--line-head]と[--line-end]は一緒に使えません。");
  }
  if (seen.contains(Opt::Yes) && seen.contains(Opt::No)) {
    return UsageError("オプション[--yes]と[--no]は一緒に使えません。");
  }
  if (seen.contains(Opt::Quiet) && seen.contains(Opt::Verbose)) {
    return UsageError("オプション[--quiet]と[--verbose]は一緒に使えません。");
  }
  if (seen.contains(Opt::Tabs) && seen.contains(Opt::TabStops)) {
    return UsageError("オプション[--tabs]と[--tab-stops]は一緒に使えません。");
  }
  // Tag deletion reads the text as it came, its state running across lines.
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (chars[i].first == CharStep(CharConv::TagDel)) {
      return UsageError("オプション" + Bracketed(chars[i].second) +
                        "は、最初の --char として指定してください。");
    }
  }
  {
    // The character steps come before the whitespace steps.
    std::vector<std::pair<Effect, const std::string*>> steps;
    for (const auto& [step, shown] : chars) steps.emplace_back(EffectOf(step), &shown);
    for (const auto& [op, shown] : spaces) steps.emplace_back(EffectOf(op), &shown);
    for (std::size_t j = 0; j < steps.size(); ++j) {
      for (std::size_t i = 0; i < j; ++i) {
        for (std::size_t a = 0; a < kAxes; ++a) {
          if (steps[i].first[a] * steps[j].first[a] < 0) {
            return UsageError("オプション" + Bracketed(*steps[i].second) + "と" +
                              Bracketed(*steps[j].second) +
                              "は、後のほうが前のほうの変換を元に戻すため、一緒に使えません。");
          }
        }
      }
    }
  }
  if (o.settings.allBlanks &&
      std::none_of(spaces.begin(), spaces.end(), [](const auto& s) { return IsTrim(s.first); })) {
    return UsageError(
        "オプション[--all-blanks]は、--space の trim、trim-left、trim-right、"
        "delete-blank-lines のどれかと一緒に指定してください。");
  }
  // One entry of a list goes where the window keeps it; what follows, after it.
  for (const auto& [step, shown] : chars) {
    const auto* conv = std::get_if<CharConv>(&step);
    if (o.settings.charConv == CharConv::AsIs && o.settings.moreChars.empty() && conv) {
      o.settings.charConv = *conv;
    } else if (conv == nullptr || *conv != CharConv::AsIs) {
      o.settings.moreChars.push_back(step);
    }
  }
  for (const auto& [op, shown] : spaces) {
    if (o.settings.spaceConv == SpaceConv::AsIs && o.settings.moreSpaces.empty()) {
      o.settings.spaceConv = op;
    } else if (op != SpaceConv::AsIs) {
      o.settings.moreSpaces.push_back(op);
    }
  }
  if (help) return Print(0, HelpText());
  if (version)
    return Print(0, "quindarel-convert (Quindarel) " + std::string(kVersionString) + "\n");

  if (backup) {
    // As GNU cp reads it: the method given, else VERSION_CONTROL, else existing. Without
    // --backup the window's simple backup, whatever the environment says.
    std::string_view method = *backup;
    std::string subject = "オプション" + Bracketed(typed.at(Opt::Backup)) + "の値";
    if (method.empty()) {
      if (const auto env = Environment("VERSION_CONTROL")) {
        method = *env;
        subject = "環境変数 VERSION_CONTROL の値";
      } else {
        method = "existing";
      }
    }
    const auto kind = BackupKindByName(method);
    if (const auto* reason = std::get_if<std::string>(&kind)) {
      return UsageError(subject + Bracketed(method) + *reason);
    }
    o.run.backup.kind = std::get<BackupKind>(kind);
    if (!seen.contains(Opt::Suffix)) {
      // Ignored, as GNU ignores it, when it would name a file elsewhere.
      const auto env = Environment("SIMPLE_BACKUP_SUFFIX");
      if (env && UsableSuffix(*env)) {
        if (auto suffix = Utf16OfArgument(*env)) o.run.backup.suffix = std::move(*suffix);
      }
    }
  }
  // Without a backup the original is gone once replaced: only when asked for outright.
  if (o.run.backup.kind == BackupKind::None && o.replace != ConvertOptions::Replace::Yes) {
    return UsageError(
        "バックアップを作らない方法（none）は、オプション[--yes]と一緒に指定してください。");
  }
  if (o.undo) {
    // Undo puts back a file as it was: nothing is converted, read or written otherwise.
    constexpr std::array<Opt, 13> kConverting = {
        Opt::Char,     Opt::Space,    Opt::AllBlanks, Opt::LineHead, Opt::LineEnd,
        Opt::Tabs,     Opt::TabStops, Opt::JoinLines, Opt::From,     Opt::To,
        Opt::LineEnds, Opt::Guess,    Opt::Stdout};
    for (const Given& g : given) {
      if (std::find(kConverting.begin(), kConverting.end(), g.known->opt) != kConverting.end()) {
        return UsageError("オプション[--undo]は、" + Bracketed(g.name) + "と一緒には使えません。");
      }
    }
    if (o.files.empty()) return UsageError("元に戻すファイルを指定してください。");
    if (std::find(o.files.begin(), o.files.end(), "-") != o.files.end()) {
      return UsageError("標準入力（-）は元に戻せません。");
    }
    return command;
  }
  if (o.guess && seen.size() > 1) {
    return UsageError("オプション[--guess]は、ほかのオプションと一緒には使えません。");
  }
  if (o.files.empty()) {
    // A filter, as with "-", when something is piped or redirected in.
    if (isatty(STDIN_FILENO) == 1) return UsageError("変換するファイルを指定してください。");
    o.files.emplace_back("-");
  }
  if (o.files.empty()) return UsageError("変換するファイルを指定してください。");
  const bool standardInput = std::find(o.files.begin(), o.files.end(), "-") != o.files.end();
  if (standardInput && o.files.size() > 1) {
    return UsageError("標準入力（-）は、ほかのファイルと一緒には指定できません。");
  }
  if (o.toStdout && o.files.size() > 1) {
    return UsageError("オプション[--stdout]では、ファイルを一つだけ指定してください。");
  }
  if (standardInput) o.toStdout = true;
  return command;
}

namespace {

// ---------------------------------------------------------------------------------------
// Running

// Interrupts stop the batch, not the program: a handler notes the first one and asks the run
// of the file at hand to stop at its next safe point, so a file being rewritten is finished
// or put back, as Cancel does in the window, and the batch stops after it. One watch at a
// time; what the handler touches is static and lock-free.
class SignalWatch {
 public:
  SignalWatch() {
    struct sigaction take {};
    take.sa_handler = &SignalWatch::Take;
    sigemptyset(&take.sa_mask);
    for (const int s : kSignals) sigaddset(&take.sa_mask, s);
    // Reads and writes carry on where they were; the question's poll wakes by the pipe.
    take.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      // A signal the caller had ignored stays ignored: a batch started under nohup, or in
      // the background of a script, goes on when the terminal goes.
      ::sigaction(kSignals[i], nullptr, &before_[i]);
      if (before_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &take, nullptr);
    }
  }
  ~SignalWatch() {
    for (std::size_t i = 0; i < kSignals.size(); ++i)
      ::sigaction(kSignals[i], &before_[i], nullptr);
    wakeWrite_.store(-1);
    Settle();
    for (const int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
    control_.store(nullptr);
    caught_.store(0);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // The run the next interrupt stops (null: none). Once it returns with null, no handler
  // still holds the run it replaced, which may then go.
  void Watch(RunControl* control) {
    control_.store(control);
    if (control == nullptr) {
      Settle();
    } else if (caught_.load() != 0) {
      control->cancel.store(true);
    }
  }
  // The first interrupt taken, 0 while none.
  int Caught() const { return caught_.load(); }
  // Readable once an interrupt was taken; made on first use (the question waits on it), so
  // one taken before that is told by Caught.
  int WakeFd() {
    if (wake_[0] < 0 && ::pipe2(wake_, O_CLOEXEC) == 0) {
      ::fcntl(wake_[1], F_SETFL, O_NONBLOCK);  // a handler never waits on a full pipe
      wakeWrite_.store(wake_[1]);
    }
    return wake_[0];
  }

 private:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  static void Take(int signal) {
    const int saved = errno;
    busy_.fetch_add(1);
    int none = 0;
    caught_.compare_exchange_strong(none, signal);
    if (RunControl* control = control_.load()) control->cancel.store(true);
    if (const int fd = wakeWrite_.load(); fd >= 0) {
      const char c = 1;
      [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
    }
    busy_.fetch_sub(1);
    errno = saved;
  }

  // Waits out a handler running on another thread.
  static void Settle() {
    while (busy_.load() != 0) {
    }
  }

  static_assert(std::atomic<int>::is_always_lock_free);
  static_assert(std::atomic<RunControl*>::is_always_lock_free);
  static inline std::atomic<int> caught_{0};
  static inline std::atomic<RunControl*> control_{nullptr};
  static inline std::atomic<int> wakeWrite_{-1};
  static inline std::atomic<int> busy_{0};
  std::array<struct sigaction, kSignals.size()> before_{};
  int wake_[2] = {-1, -1};
};

// Messages as lines on standard error, each led by the name of the file it is about.
class CliPlatform final : public ConsolePlatform {
 public:
  CliPlatform(ConvertOptions::Replace replace, bool terminal)
      : replace_(replace), terminal_(terminal) {}

  void BeginFile(std::string_view name, const void* = nullptr) { subject_ = Shown(name); }
  void BeginFile(const std::filesystem::path& path) { subject_ = OneLine(PathShown(path)); }
  const std::string& Subject() const { return subject_; }
  // The progress line that messages take the place of, while a file is converted.
  void ShowProgress(ProgressLine* progress) { progress_ = progress; }
  void Say(std::u16string_view message) { Line(subject_ + ": " + OneLine(message)); }
  void Summary(std::u16string_view message) {
    Line(std::string(kProgram) + ": " + OneLine(message));
  }

  // Nothing here asks through a message box (see CliQuestions): a box is a line.
  Answer MessageBox(std::u16string_view prompt, Buttons buttons, std::u16string_view) override {
    Say(prompt);
    return buttons == Buttons::Ok ? Answer::Ok : Answer::No;
  }

  // The replace question answered from the options or on the terminal; woken (an interrupt)
  // it is a No.
  bool Ask(std::u16string_view prompt, bool quiet, SignalWatch* signals) {
    const std::string line = subject_ + ": " + OneLine(prompt);
    switch (replace_) {
      case ConvertOptions::Replace::Yes:
        if (!quiet) Line(line + " はい（--yes）");
        return true;
      case ConvertOptions::Replace::No:
        Line(line + " いいえ（--no）");
        return false;
      case ConvertOptions::Replace::Ask:
        break;
    }
    if (!terminal_) {
      Line(line + " いいえ（尋ねる端末がありません。置き換えるには --yes を付けてください）");
      return false;
    }
    return AskOnTerminal(line, signals);
  }

 private:
  // The progress is cleared first, so the message starts at the left edge and no remains of the
  // figures follow it.
  void Line(const std::string& text) {
    if (progress_ != nullptr) progress_->Clear();
    std::fputs((text + "\n").c_str(), stderr);
    std::fflush(stderr);
  }

  // y, yes, はい: Yes; n, no, いいえ, an empty answer or the end of input: No; anything else
  // is asked again.
  bool AskOnTerminal(const std::string& line, SignalWatch* signals) {
    for (;;) {
      if (progress_ != nullptr) progress_->Clear();
      std::fputs((line + " [y/N] ").c_str(), stderr);
      std::fflush(stderr);
      std::string answer;
      bool ended = false;
      if (!ReadAnswer(answer, signals, ended)) {
        std::fputc('\n', stderr);
        return false;
      }
      if (ended) std::fputc('\n', stderr);
      std::string word;
      for (const char c : answer) {
        if (c != ' ' && c != '\t' && c != '\r') word += c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
      }
      if (word == "y" || word == "yes" || word == "はい") return true;
      if (word.empty() || word == "n" || word == "no" || word == "いいえ" || ended) return false;
    }
  }

  // One line of standard input; false when an interrupt came first.
  static bool ReadAnswer(std::string& answer, SignalWatch* signals, bool& ended) {
    for (;;) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals ? signals->WakeFd() : -1, POLLIN, 0}};
      if (signals != nullptr && signals->Caught() != 0) return false;
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        ended = true;
        return true;
      }
      if (fds[1].revents != 0) return false;
      char c = 0;
      const ssize_t got = ::read(STDIN_FILENO, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended = true;
        return true;
      }
      if (c == '\n') return true;
      answer += c;
    }
  }

  ConvertOptions::Replace replace_;
  bool terminal_;
  std::string subject_;
  ProgressLine* progress_ = nullptr;
};

// The run's two questions, asked on standard error.
class CliQuestions final : public FileQuestions {
 public:
  CliQuestions(CliPlatform& platform, bool quiet, SignalWatch& signals)
      : p_(platform), quiet_(quiet), signals_(signals) {}
  bool MayReplaceBackup(const std::filesystem::path&,
                        const std::filesystem::path& backup) override {
    return p_.Ask(ReplaceBackupPrompt(backup), quiet_, &signals_);
  }
  bool MayRestoreInterrupted(const std::filesystem::path& file,
                             const std::filesystem::path& backup) override {
    return p_.Ask(RestorePrompt(file, backup), quiet_, &signals_);
  }

 private:
  CliPlatform& p_;
  bool quiet_;
  SignalWatch& signals_;
};

int InPlace(const ConvertOptions& o) {
  const bool quiet = o.verbosity == ConvertOptions::Verbosity::Quiet;
  const bool verbose = o.verbosity == ConvertOptions::Verbosity::Verbose;
  CliPlatform platform(o.replace, isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1);
  SignalWatch signals;
  CliQuestions questions(platform, quiet, signals);
  BackupsMade made;
  // Every file named, so that none is taken for another's backup.
  const std::vector<std::filesystem::path> named(o.files.begin(), o.files.end());
  std::vector<std::filesystem::path> converted;
  std::vector<std::filesystem::path> refused;
  std::int64_t kept = 0;
  std::filesystem::path firstKeptFile;
  std::int64_t firstKeptLine = 0;
  for (const auto& name : o.files) {
    // Names are bytes: one that is not UTF-8 is a file like any other.
    const std::filesystem::path path(name);
    if (signals.Caught() != 0) {
      refused.push_back(path);
      continue;
    }
    platform.BeginFile(path);
    FileOutcome outcome;
    {
      RunControl control;
      signals.Watch(&control);
      ProgressLine progress(control, platform.Subject(), isatty(STDERR_FILENO) == 1 && !quiet);
      platform.ShowProgress(&progress);
      outcome =
          FileConvertRun(platform, questions, path, o.settings, &control, o.run, &made, &named);
      platform.ShowProgress(nullptr);
      signals.Watch(nullptr);
    }
    // What was kept is news, not an error.
    if (!(quiet && outcome.Converted())) {
      for (const std::u16string& text : OutcomeTexts(outcome, true)) platform.Say(text);
    }
    if (signals.Caught() != 0 && outcome.Converted()) {
      platform.Say(u"ファイル[" + PathShown(path) + u"]の変換は、中断する前に終わりました。");
    }
    if (verbose) platform.Say(VerboseText(outcome));
    if (outcome.backupMade && !outcome.backupRemoved) made.emplace(outcome.backup, path);
    if (outcome.Converted() && outcome.keptChars > 0) {
      if (kept == 0) {
        firstKeptFile = path;
        firstKeptLine = outcome.keptLine;
      }
      kept += outcome.keptChars;
    }
    (outcome.Converted() ? converted : refused).push_back(path);
  }
  if (const int signal = signals.Caught(); signal != 0) {
    platform.Summary(u"割り込み（" + SignalName(signal) + u"）のため、処理を中断しました。" +
                     u"\r変換したファイル: " + NameList(converted) +
                     u"。\r変換しなかったファイル: " + NameList(refused) + u"。");
    return 130;
  }
  if (o.files.size() > 1 && !quiet) {
    platform.Summary(RunSummaryText(static_cast<std::int64_t>(converted.size()),
                                    static_cast<std::int64_t>(refused.size()), kept, firstKeptFile,
                                    firstKeptLine));
  }
  return refused.empty() ? 0 : 1;
}

// Standard input stored in a temporary file, so that it is read like a file: the encoding is
// told from all its bytes before the first line is converted. The file has no name from the
// moment it is made (an interrupt leaves nothing behind); the reader opens it through its
// descriptor.
class Spool {
 public:
  Spool() = default;
  ~Spool() { Close(); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // False with errno set when the input cannot be read or stored.
  bool Fill(int from) {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR counts only when it is an absolute path; unset, empty or relative, it gives way to
    // /tmp.
    std::string name = (tmp != nullptr && *tmp == '/' ? std::string(tmp) : std::string("/tmp")) +
                       "/quindarel-convert.XXXXXX";
    // mkostemp writes the chosen characters over the X's in place, so it gets name's own storage,
    // and the unlink below then finds the real path.
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    ::unlink(name.c_str());
    std::string buf(std::size_t{1} << 16, '\0');
    for (;;) {
      const ssize_t got = ::read(from, buf.data(), buf.size());
      if (got == 0) return true;
      if (got < 0) {
        // A read interrupted by a signal has taken nothing and is simply repeated.
        if (errno == EINTR) continue;
        // Keeps a failing input apart from a failing temporary file, since both return false and
        // the user is told different things.
        readFailed_ = true;
        return false;
      }
      if (!WriteAll(fd_, buf.data(), static_cast<std::size_t>(got))) return false;
    }
  }
  bool ReadFailed() const { return readFailed_; }
  // Valid only while fd_ is open. Opening this path gives the reader its own position at the start
  // of the file, although fd_ itself stands at the end after the writing.
  std::filesystem::path File() const { return "/proc/self/fd/" + std::to_string(fd_); }

  // Once the reader has its own descriptor the file is no longer needed here.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second call, such as the destructor's after an explicit Close, do nothing.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool readFailed_ = false;
};

// Standard output that is the input file itself would be read while it grows.
bool IsStdout(const std::filesystem::path& path) {
  struct stat out;
  struct stat in;
  // Same device and inode means the same file whatever the names, as in "--stdout a.txt >> a.txt";
  // stat follows symbolic links. Only a regular file is compared, so terminals, pipes and devices
  // pass.
  return ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) &&
         ::stat(path.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// What the messages about an input call it: "標準入力" for "-"; a name that is not UTF-8
// shown with its odd bytes escaped.
std::u16string SubjectOf(const std::string& name) {
  return name == "-" ? std::u16string(u"標準入力")
                     : u"ファイル[" + PathShown(std::filesystem::path(name)) + u"]";
}

// The stream (a pipe, /dev/stdin, <(…), a terminal) at path opened for reading; -1 with errno
// set when it cannot be, or when path is no stream (a folder). Read as given: the user named
// what is to be read, links included.
int OpenStream(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 ||
      !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode))) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Whether path names a stream rather than a file or folder, without opening it.
bool IsStream(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 &&
         (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Where the input named `name` can be read: standard input stored in spool, or the file. Says
// why and gives nothing when it cannot be.
std::optional<std::filesystem::path> InputPath(CliPlatform& platform, const std::string& name,
                                               Spool& spool) {
  // The name's own bytes: on Linux a file name is bytes, UTF-8 or not.
  const std::filesystem::path path(name);
  if (name == "-" || (!platform.FileExists(path) && IsStream(path))) {
    // A stream is read to its end before the encoding is told, as a file is.
    const int fd = name == "-" ? STDIN_FILENO : OpenStream(path);
    bool readFailed = fd < 0;
    bool filled = false;
    int err = errno;
    if (fd >= 0) {
      filled = spool.Fill(fd);
      err = errno;
      readFailed = spool.ReadFailed();
      if (fd != STDIN_FILENO) ::close(fd);
    }
    if (filled) return spool.File();
    const std::u16string subject = SubjectOf(name);
    const bool full = !readFailed && ErrorKindOf(err) == PlatformError::Kind::DiskFull;
    platform.Say(readFailed ? subject + u"を読み込めませんでした。\r処理を中断しました。"
                 : full
                     ? u"ディスクがいっぱいのため、" + subject +
                           u"を一時ファイルに保存できませんでした。\r処理を中断しました。"
                     : subject + u"を一時ファイルに保存できませんでした。\r処理を中断しました。");
    return std::nullopt;
  }
  // Worded as the run words it: a folder, a link that points nowhere, nothing at all.
  if (const std::optional<FileEnd> end = NoFileEnd(platform, path)) {
    FileOutcome outcome;
    outcome.file = path;
    outcome.end = *end;
    for (const std::u16string& text : OutcomeTexts(outcome, true)) platform.Say(text);
    return std::nullopt;
  }
  return path;
}

int ToStdout(const ConvertOptions& o) {
  const std::string& name = o.files.front();
  const std::u16string subject = SubjectOf(name);
  CliPlatform platform(ConvertOptions::Replace::No, false);
  platform.BeginFile(name, nullptr);

  Spool spool;
  const std::optional<std::filesystem::path> input = InputPath(platform, name, spool);
  if (!input) return 1;
  const std::filesystem::path path = *input;
  if (name != "-" && IsStdout(path)) {
    platform.Say(subject +
                 u"の変換結果を、そのファイル自身に書き出すことはできません。\r"
                 u"処理を中断しました。");
    return 1;
  }

  std::int16_t tabWidth = 0;
  if (o.settings.tabConv == TabConv::TabToSpace) tabWidth = TabWidth(o.settings).value_or(0);

  TextFormat from;
  std::unique_ptr<TextReader> in;
  try {
    from = platform.DetectFormat(path, o.run.from);
    in = platform.OpenReader(path, from);
  } catch (const PlatformError& e) {
    platform.Say(e.kind() == PlatformError::Kind::Undecodable
                     ? UndecodableText(subject, e, o.run.from)
                     : subject + u"を読み込めませんでした。\r処理を中断しました。");
    return 1;
  }
  spool.Close();

  const TextFormat to{o.run.to.value_or(from.encoding), o.run.lineEnds.value_or(from.lineEnds)};
  const TextEncoding encoding = to.encoding;
  StreamWriter out(STDOUT_FILENO);
  // The output first, then the input; the first failure.
  auto closeBoth = [&] {
    std::exception_ptr first;
    try {
      out.Close();
    } catch (...) {
      first = std::current_exception();
    }
    try {
      in->Close();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
    if (first) std::rethrow_exception(first);
  };
  RewriteStep step = RewriteStep::OpenOutput;
  std::int64_t lineNo = 0;
  RewriteKept kept;
  try {
    out.Open(to.encoding, to.lineEnds);
    RewriteLines(o.settings, tabWidth, *in, out, step, lineNo, nullptr, &kept);
    step = RewriteStep::Close;
    closeBoth();
    // What was kept is news, as the in-place run tells it: the text was written.
    if (kept.chars > 0 && o.verbosity != ConvertOptions::Verbosity::Quiet) {
      FileOutcome outcome;
      outcome.file = path;
      outcome.read = from.encoding;
      outcome.written = encoding;
      outcome.keptChars = kept.chars;
      outcome.keptLine = kept.firstLine;
      platform.Say(KeptText(outcome, subject));
    }
    return 0;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    try {
      closeBoth();
    } catch (...) {
    }
    if (out.ReaderGone()) return 1;  // whoever read the output has all they wanted
    const std::u16string at = LineNoText(lineNo);
    const std::u16string partly = u"\r変換結果は途中までしか書き出していません。";
    std::u16string message;
    try {
      std::rethrow_exception(error);
    } catch (const PlatformError& e) {
      if (e.kind() == PlatformError::Kind::Unencodable) {
        message =
            subject +
            (o.run.to ? u"の変換結果に、書き出す文字コード（" : u"の変換結果に、元の文字コード（") +
            std::u16string(EncodingName(encoding)) + u"）で表せない文字があります" + at + u"。" +
            partly;
      } else if (step == RewriteStep::Read) {
        message = subject + u"を読み込めませんでした" + at + u"。" + partly;
      } else {
        message = std::u16string(e.kind() == PlatformError::Kind::DiskFull
                                     ? u"ディスクがいっぱいのため、標準出力に"
                                     : u"標準出力に") +
                  u"書き込めませんでした。" + partly;
      }
    } catch (const std::bad_alloc&) {
      message =
          u"メモリが足りないため、" + subject + u"を変換できませんでした" + at + u"。" + partly;
    } catch (...) {
      message = subject + u"を変換できませんでした" + at + u"。" + partly;
    }
    platform.Say(message);
    return 1;
  }
}

// The line ends --guess names: a file without any is an LF file, as it is read.
std::string_view LineEndName(LineEndKind kind) {
  switch (kind) {
    case LineEndKind::CrLf:
      return "CRLF";
    case LineEndKind::Cr:
      return "CR";
    case LineEndKind::Mixed:
      return "mixed";
    case LineEndKind::Lf:
    case LineEndKind::None:
      break;
  }
  return "LF";
}

// --guess: a line per file on standard output, nothing changed.
int Guess(const ConvertOptions& o) {
  CliPlatform platform(ConvertOptions::Replace::No, false);
  int status = 0;
  for (const auto& name : o.files) {
    platform.BeginFile(name, nullptr);
    const std::u16string subject = SubjectOf(name);
    Spool spool;
    const std::optional<std::filesystem::path> input = InputPath(platform, name, spool);
    if (!input) {
      status = 1;
      continue;
    }
    const std::filesystem::path path = *input;
    try {
      const TextFormat f = platform.DetectFormat(path);
      const std::string line = Shown(name) + ": " + EncodingLabel(f.encoding) + " (" +
                               std::string(LineEndName(LineEndKindOf(path, f.encoding))) + ")\n";
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);  // in order with the messages on standard error
    } catch (const PlatformError& e) {
      platform.Say(e.kind() == PlatformError::Kind::Undecodable
                       ? UndecodableText(subject, e)
                       : subject + u"を読み込めませんでした。");
      status = 1;
    }
  }
  return status;
}

}  // namespace

int RunConvert(const ConvertOptions& options) {
  try {
    if (options.guess) return Guess(options);
    if (options.undo) return RunUndo(options);
    return options.toStdout ? ToStdout(options) : InPlace(options);
  } catch (...) {
    // Every file step handles its own failures; this is only the messages failing.
    return 1;
  }
}

}  // namespace quindarel
