// What quindarel-convert's command line asks for, read straight from the parser: the backup
// method, the suffix, the verbosity and undo, which the process shows only through the runs
// that take them.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "app/cli_convert.h"
#include "app/cli_text.h"

namespace quindarel {
namespace {

// The environment a case sets, put back afterwards.
class Environment {
 public:
  // Unlike an empty string, which leaves the variable set to "", std::nullopt removes it. The old
  // value is copied into a string before setenv or unsetenv runs, because the pointer from getenv
  // may no longer hold it afterwards.
  Environment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* before = std::getenv(name)) before_ = before;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was unset before is unset again, not left empty. Nested objects for one name
  // work because locals are destroyed in reverse order: the inner one brings back the outer one's
  // value, then the outer one the original.
  ~Environment() {
    if (before_) {
      ::setenv(name_, before_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, at the end of its own scope.
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> before_;
};

// Takes the arguments without the program name, which goes in front as argv[0]. The {"-b", "f"} of
// a case thus reaches the parser with an argc of 3.
ConvertCommand Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "quindarel-convert");
  std::vector<const char*> argv;
  // These pointers lead into the strings of args, so args must not change from here until the
  // parser returns. The array has no closing null pointer; its length is told by argc alone.
  for (const auto& a : args) argv.push_back(a.c_str());
  return ParseConvertCommand(static_cast<int>(argv.size()), argv.data());
}

// One command line with the environment it runs in, and the backup kind and suffix it must give.
struct BackupCase {
  std::vector<std::string> args;
  std::optional<std::string> versionControl;  // VERSION_CONTROL; nothing: unset
  BackupKind kind;
  // Arguments are bytes and the parsed suffix is UTF-16, so the case with a Japanese character
  // also checks the conversion. Empty means that no suffix was set.
  std::u16string suffix;
};

TEST(ConvertCommandTest, BackupMethodAndSuffix) {
  // The cases with --backup or -b would otherwise take a suffix from the environment of whoever
  // runs the tests, and the expected u"" would fail.
  const Environment noSuffix("SIMPLE_BACKUP_SUFFIX", std::nullopt);
  const std::vector<BackupCase> cases = {
      // Without --backup the window's backup, whatever VERSION_CONTROL says.
      {{"f"}, std::nullopt, BackupKind::Simple, u""},
      {{"f"}, "numbered", BackupKind::Simple, u""},
      // --backup and -b without a method: VERSION_CONTROL, else existing.
      {{"--backup", "f"}, std::nullopt, BackupKind::Existing, u""},
      {{"-b", "f"}, std::nullopt, BackupKind::Existing, u""},
      {{"--backup=", "f"}, "t", BackupKind::Numbered, u""},
      {{"-b", "f"}, "never", BackupKind::Simple, u""},
      {{"-b", "f"}, "", BackupKind::Existing, u""},
      {{"-b", "f"}, "nu", BackupKind::Numbered, u""},
      // A method given wins over the environment.
      {{"--backup=simple", "f"}, "numbered", BackupKind::Simple, u""},
      {{"--backup=numbered", "f"}, std::nullopt, BackupKind::Numbered, u""},
      {{"--backup=t", "f"}, std::nullopt, BackupKind::Numbered, u""},
      {{"--backup=existing", "f"}, std::nullopt, BackupKind::Existing, u""},
      {{"--backup=nil", "f"}, std::nullopt, BackupKind::Existing, u""},
      {{"--backup=never", "f"}, std::nullopt, BackupKind::Simple, u""},
      {{"--yes", "--backup=none", "f"}, std::nullopt, BackupKind::None, u""},
      {{"--yes", "--backup=off", "f"}, std::nullopt, BackupKind::None, u""},
      // Abbreviations that only one method starts with.
      {{"--backup=nu", "f"}, std::nullopt, BackupKind::Numbered, u""},
      {{"--backup=ne", "f"}, std::nullopt, BackupKind::Simple, u""},
      {{"--backup=ni", "f"}, std::nullopt, BackupKind::Existing, u""},
      {{"--backup=e", "f"}, std::nullopt, BackupKind::Existing, u""},
      {{"--backup=s", "f"}, std::nullopt, BackupKind::Simple, u""},
      {{"--yes", "--backup=o", "f"}, std::nullopt, BackupKind::None, u""},
      {{"--yes", "--backup=no", "f"}, std::nullopt, BackupKind::None, u""},
      // The suffix, with or without --backup, in each spelling.
      {{"--suffix=.orig", "f"}, std::nullopt, BackupKind::Simple, u".orig"},
      {{"-S", "~", "f"}, std::nullopt, BackupKind::Simple, u"~"},
      {{"-S.old", "f"}, std::nullopt, BackupKind::Simple, u".old"},
      {{"-bS", "~", "f"}, std::nullopt, BackupKind::Existing, u"~"},
      {{"--suffix", "-x", "f"}, std::nullopt, BackupKind::Simple, u"-x"},
      {{"--backup=t", "--suffix=.前", "f"}, std::nullopt, BackupKind::Numbered, u".前"},
  };
  // Each case sets VERSION_CONTROL for its own pass only; the value is put back at the end of the
  // pass, also when the ASSERT leaves the test early.
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    const Environment env("VERSION_CONTROL", c.versionControl);
    const ConvertCommand command = Parse(c.args);
    // The options are worth comparing only if the parser accepted the line, so a refusal ends the
    // test here and shows the parser's own message. The EXPECTs below let the later cases go on.
    ASSERT_EQ(command.action, ConvertCommand::Action::Run) << shown << command.output;
    EXPECT_EQ(command.options.run.backup.kind, c.kind) << shown;
    EXPECT_EQ(command.options.run.backup.suffix, c.suffix) << shown;
    EXPECT_FALSE(command.options.run.byCopying) << shown;
    EXPECT_EQ(command.options.files, std::vector<std::string>{"f"}) << shown;
  }
}

// The variable counts only once a backup is asked for, and -S goes before it: with "~" in the
// environment, -b -S .x gives ".x".
TEST(ConvertCommandTest, SimpleBackupSuffixOnlyWithBackup) {
  const Environment env("SIMPLE_BACKUP_SUFFIX", "~");
  const Environment method("VERSION_CONTROL", std::nullopt);
  EXPECT_EQ(Parse({"f"}).options.run.backup.suffix, u"");
  EXPECT_EQ(Parse({"--backup=simple", "f"}).options.run.backup.suffix, u"~");
  EXPECT_EQ(Parse({"-b", "-S", ".x", "f"}).options.run.backup.suffix, u".x");
  // One that would name a file in another folder is not taken.
  const Environment slash("SIMPLE_BACKUP_SUFFIX", "/x");
  // The unusable value from the environment is dropped without an error, whereas the same kind of
  // value in --suffix=a/b is refused in UsageErrors.
  EXPECT_EQ(Parse({"-b", "f"}).options.run.backup.suffix, u"");
}

TEST(ConvertCommandTest, VerbosityCopyingAndUndo) {
  using V = ConvertOptions::Verbosity;
  EXPECT_EQ(Parse({"f"}).options.verbosity, V::Normal);
  EXPECT_EQ(Parse({"-q", "f"}).options.verbosity, V::Quiet);
  EXPECT_EQ(Parse({"--quiet", "f"}).options.verbosity, V::Quiet);
  EXPECT_EQ(Parse({"-v", "f"}).options.verbosity, V::Verbose);
  EXPECT_EQ(Parse({"--verbose", "f"}).options.verbosity, V::Verbose);
  // Short options may share one dash: -qb is read as -q and then -b, so quiet must hold here along
  // with the long option that follows.
  const ConvertCommand together = Parse({"-qb", "--backup-by-copying", "f"});
  EXPECT_EQ(together.options.verbosity, V::Quiet);
  EXPECT_TRUE(together.options.run.byCopying);

  // Both -v and --yes may go with --undo, unlike the conversion options refused in UsageErrors.
  // The two files must come back in the order given.
  const ConvertCommand undo = Parse({"--undo", "-v", "--yes", "a", "b"});
  ASSERT_EQ(undo.action, ConvertCommand::Action::Run) << undo.output;
  EXPECT_TRUE(undo.options.undo);
  EXPECT_FALSE(undo.options.toStdout);
  EXPECT_EQ(undo.options.files, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(Parse({"f"}).options.undo);
}

// Three of these names are not valid UTF-8, the last being an encoded lone surrogate. They must
// come through byte for byte, while an option's value with such bytes, as in --line-head, is an
// error.
TEST(ConvertCommandTest, FileNamesAreBytes) {
  const std::vector<std::string> names = {"b\xe9.txt", "\xff", "ok.txt", "\xed\xa0\x80"};
  const ConvertCommand command = Parse(names);
  ASSERT_EQ(command.action, ConvertCommand::Action::Run) << command.output;
  EXPECT_EQ(command.options.files, names);
}

TEST(ConvertCommandTest, UsageErrors) {
  const Environment noMethod("VERSION_CONTROL", std::nullopt);
  // Each with the reason's start, on the first line of the usage error.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--backup=n", "f"}, "オプション[--backup]の値[n]は、none、numbered、nil、never "},
      {{"--backup=x", "f"}, "オプション[--backup]の値[x]は使えません（none、off、numbered、"},
      {{"--backup=simplex", "f"}, "オプション[--backup]の値[simplex]は使えません"},
      {{"--backup=none", "f"}, "バックアップを作らない方法（none）は"},
      {{"-b=t", "f"}, "オプション[-=]は使えません。"},
      {{"-S", "", "f"}, "オプション[-S]の値[]は使えません（/ を含まない"},
      {{"--suffix=a/b", "f"}, "オプション[--suffix]の値[a/b]は使えません"},
      {{"-S"}, "オプション[-S]には値が必要です。"},
      {{"-qx", "f"}, "オプション[-x]は使えません。"},
      {{"-q", "-v", "f"}, "オプション[--quiet]と[--verbose]は一緒に使えません。"},
      {{"--backup-by-copying=yes", "f"}, "オプション[--backup-by-copying]には値を付けられません。"},
      {{"--undo", "--char=upper", "f"}, "オプション[--undo]は、[--char]と一緒には使えません。"},
      {{"--undo", "f", "--stdout"}, "オプション[--undo]は、[--stdout]と一緒には使えません。"},
      {{"--undo", "--to=utf-8", "f"}, "オプション[--undo]は、[--to]と一緒には使えません。"},
      {{"--undo"}, "元に戻すファイルを指定してください。"},
      {{"--undo", "-"}, "標準入力（-）は元に戻せません。"},
      {{"--guess", "-v", "f"}, "オプション[--guess]は、ほかのオプションと一緒には使えません。"},
      {{"--line-head=\xff", "f"}, "オプション[--line-head]の値が UTF-8 ではありません。"},
      {{"--\xe9x", "f"}, "オプション[--\\xE9x]は使えません。"},
  };
  // A usage error is a Print action with exit code 2. Only the start of the output is compared, so
  // an expected reason may stop in mid-sentence. In -b=t the b is taken as a flag, and the "="
  // after it is then refused as an option letter.
  for (const auto& [args, reason] : cases) {
    const ConvertCommand command = Parse(args);
    EXPECT_EQ(command.action, ConvertCommand::Action::Print) << args.front();
    EXPECT_EQ(command.exitCode, 2) << args.front();
    EXPECT_TRUE(command.output.starts_with("quindarel-convert: " + reason)) << args.front() << "\n"
                                                                            << command.output;
  }
  // An unknown word, an abbreviation that fits several methods and a bare slash are all refused,
  // with a message that names the variable instead of the option.
  for (const char* value : {"x", "n", "/"}) {
    const Environment env("VERSION_CONTROL", value);
    const ConvertCommand command = Parse({"--backup", "f"});
    EXPECT_EQ(command.exitCode, 2) << value;
    EXPECT_TRUE(command.output.starts_with(std::string("quindarel-convert: 環境変数 "
                                                       "VERSION_CONTROL の値[") +
                                           value + "]は"))
        << command.output;
    // Read only when --backup asks for it.
    EXPECT_EQ(Parse({"f"}).action, ConvertCommand::Action::Run) << value;
    // A method on the command line settles the matter, so even a bad value in the variable does no
    // harm.
    EXPECT_EQ(Parse({"--backup=t", "f"}).action, ConvertCommand::Action::Run) << value;
  }
}

}  // namespace
}  // namespace quindarel
