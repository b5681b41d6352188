#include "app/cli_undo.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/cli_platform.h"
#include "app/cli_text.h"
#include "engine/file_undo.h"
#include "engine/outcome_text.h"

namespace quindarel {
namespace {

constexpr std::string_view kProgram = "quindarel-convert";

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

// While a file is written, an interrupt waits until it is whole again (or put back).
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_{};
};

}  // namespace

int RunUndo(const ConvertOptions& options) {
  UndoPlatform platform;
  std::int64_t undone = 0;
  std::int64_t refused = 0;
  for (const std::string& name : options.files) {
    // The name's own bytes: on Linux a file name is bytes, UTF-8 or not.
    const std::filesystem::path path(name);
    const std::string subject = OneLine(PathShown(path));
    if (name == "-") {
      UndoPlatform::Line(subject + ": " + OneLine(u"標準入力は元に戻せません。"));
      ++refused;
      continue;
    }
    UndoOutcome outcome;
    {
      SignalsHeld held;
      outcome = FileUndo(platform, path);
    }
    UndoPlatform::Line(subject + ": " + OneLine(UndoOutcomeText(outcome)));
    ++(outcome.Done() ? undone : refused);
  }
  if (options.files.size() > 1) {
    UndoPlatform::Line(std::string(kProgram) + ": " + OneLine(UndoSummaryText(undone, refused)));
  }
  return refused == 0 ? 0 : 1;
}

}  // namespace quindarel
