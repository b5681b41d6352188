#include "app/cli_undo.h"

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli_platform.h"
#include "app/cli_text.h"
#include "engine/file_undo.h"
#include "engine/outcome_text.h"

namespace quindarel {
namespace {

// Undo asks nothing; a message it would show goes to standard error like the others.
class UndoPlatform final : public ConsolePlatform {
 public:
  Answer MessageBox(std::u16string_view prompt, Buttons, std::u16string_view) override {
    Line(OneLine(prompt));
    return Answer::No;
  }
  static void Line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stderr);
    std::fflush(stderr);
  }
};

// Interrupts wait while a file is written: it is whole again (or put back) before one is
// taken. One taken stops the batch after that file, as it stops a conversion.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigemptyset(&held_);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held_, s);
    pthread_sigmask(SIG_BLOCK, &held_, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

  // The first interrupt that came, 0 while none.
  int Caught() {
    if (caught_ == 0) {
      const timespec now{0, 0};
      const int s = sigtimedwait(&held_, nullptr, &now);
      if (s > 0) caught_ = s;
    }
    return caught_;
  }

 private:
  sigset_t held_{};
  sigset_t before_{};
  int caught_ = 0;
};

}  // namespace

int RunUndo(const ConvertOptions& options) {
  const bool quiet = options.verbosity == ConvertOptions::Verbosity::Quiet;
  UndoPlatform platform;
  SignalsHeld signals;
  std::vector<std::filesystem::path> undone;
  std::vector<std::filesystem::path> refused;
  for (const std::string& name : options.files) {
    // Names are bytes, as the run that is undone took them.
    const std::filesystem::path path(name);
    if (signals.Caught() != 0) {
      refused.push_back(path);
      continue;
    }
    const std::string subject = OneLine(PathShown(path));
    if (name == "-") {
      UndoPlatform::Line(subject + ": " + OneLine(u"標準入力は元に戻せません。"));
      refused.push_back(path);
      continue;
    }
    const UndoOutcome outcome = FileUndo(platform, path);
    // Errors only, when asked to be quiet.
    if (!(quiet && outcome.Done())) {
      UndoPlatform::Line(subject + ": " + OneLine(UndoOutcomeText(outcome)));
    }
    (outcome.Done() ? undone : refused).push_back(path);
  }
  if (const int signal = signals.Caught(); signal != 0) {
    UndoPlatform::Line(std::string(kProgram) + ": " +
                       OneLine(u"割り込み（" + SignalName(signal) +
                               u"）のため、処理を中断しました。" + u"\r元に戻したファイル: " +
                               NameList(undone) + u"。\r元に戻さなかったファイル: " +
                               NameList(refused) + u"。"));
    return 130;
  }
  if (options.files.size() > 1 && !quiet) {
    UndoPlatform::Line(std::string(kProgram) + ": " +
                       OneLine(UndoSummaryText(static_cast<std::int64_t>(undone.size()),
                                               static_cast<std::int64_t>(refused.size()))));
  }
  return refused.empty() ? 0 : 1;
}

}  // namespace quindarel
