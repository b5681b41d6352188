#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QStringList>

#include "quindarel/version.h"

namespace quindarel {
namespace {

constexpr int kUsageError = 2;  // the usual code for a command line that cannot be used

const QString kUsage = QStringLiteral("使い方: quindarel [オプション] [ファイル]\n");

QString HelpText() {
  return kUsage + QStringLiteral(
                      "クリップボードやテキストファイルの日本語を変換します。\n"
                      "ファイルを指定すると、ファイルメニューの「ファイルを開く」と同じように"
                      "そのファイルを開いて起動します。\n"
                      "\n"
                      "オプション:\n"
                      "  -h, --help     この説明を表示して終了します。\n"
                      "  -v, --version  バージョンを表示して終了します。\n"
                      "  --             これより後ろは、- で始まってもファイル名とします。\n"
                      "\n"
                      "引数:\n"
                      "  ファイル       起動時に開くテキストファイル\n");
}

CommandLine Print(int exitCode, const QString& text) {
  CommandLine result;
  result.action = CommandLine::Action::Print;
  result.exitCode = exitCode;
  result.output = text.toStdString();
  return result;
}

CommandLine UsageError(const QString& reason) {
  return Print(kUsageError, QStringLiteral("quindarel: ") + reason + QStringLiteral("\n") + kUsage +
                                QStringLiteral("詳しくは quindarel --help を参照してください。\n"));
}

QString OptionName(const QString& name) {
  return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  QStringList args;
  // Decoded as QCoreApplication::arguments() decodes them.
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (args.isEmpty()) args << QStringLiteral("quindarel");

  QCommandLineParser parser;
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
  parser.addOption(help);
  parser.addOption(version);
  if (!parser.parse(args)) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      return UsageError(QStringLiteral("オプション[") + OptionName(unknown.first()) +
                        QStringLiteral("]は使えません。"));
    }
    // A value given to an option that takes none, such as --help=x.
    return UsageError(QStringLiteral("コマンドラインを解釈できませんでした。"));
  }
  if (parser.isSet(help)) return Print(0, HelpText());
  if (parser.isSet(version)) {
    return Print(0, QStringLiteral("Quindarel ") + QString::fromLatin1(kVersionString) +
                        QStringLiteral("\n"));
  }

  const QStringList files = parser.positionalArguments();
  if (files.size() > 1) return UsageError(QStringLiteral("開くファイルは一つだけ指定できます。"));
  CommandLine result;
  // An empty name names no file: the window starts as without one.
  if (!files.isEmpty() && !files.first().isEmpty()) {
    // Absolute as the file dialog returns it, so the source list shows the full path.
    result.file =
        std::filesystem::path(QFileInfo(files.first()).absoluteFilePath().toStdU16String());
  }
  return result;
}

}  // namespace quindarel
