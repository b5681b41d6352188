/*
 * Wraps one Platform and passes calls on to it, choosing the thread on which they run. The methods
 * with a body here call the wrapped platform directly, on the caller's own thread. Forwarded is
 * the way across for work that belongs to the window: called there, it runs the work in place, and
 * called elsewhere, it hands the work to the controller and brings back the value or the
 * exception. The controller serves both as the mark of which thread is the window's and as the
 * means to reach it.
 */
#pragma once

#include <QThread>
#include <exception>
#include <memory>
#include <optional>

#include "platform/platform.h"
#include "ui/run_controller.h"

namespace quindarel {

// The window's platform, usable from its worker thread too: what must happen on the window's
// thread (message boxes and the questions they ask, the clipboard, the file dialog) is
// forwarded there and waited for; everything else goes straight to the platform it wraps.
// Once the controller is being destroyed, a question asked from the worker is answered No.
class GuiThreadPlatform : public Platform {
 public:
  // Both arguments are kept as references and neither is owned, so the wrapped platform and the
  // controller have to outlive this object.
  GuiThreadPlatform(Platform& inner, RunController& controller)
      : inner_(inner), controller_(controller) {}

  std::u16string ClipboardGetText() override;
  void ClipboardSetText(std::u16string_view text) override;
  void ClipboardClear() override;
  // A default argument comes from the static type used in the call: through a Platform reference
  // the title declared in Platform applies, and this one only when the call is made on a
  // GuiThreadPlatform.
  Answer MessageBox(std::u16string_view prompt, Buttons buttons,
                    std::u16string_view title = u"Quindarel") override;
  std::optional<std::filesystem::path> OpenFileDialog(std::u16string_view filter, int filterIndex,
                                                      std::u16string_view fileName) override;
  // Asked only from the window's own thread.
  std::optional<int> AskChoice(std::u16string_view prompt,
                               const std::vector<std::u16string>& choices) override {
    // There is no change of thread here: the question would come up on whichever thread calls,
    // which is why the caller has to be on the window's.
    return inner_.AskChoice(prompt, choices);
  }

  // From here on the calls go straight through on the calling thread. The worker and the window
  // may therefore be inside the wrapped platform at the same moment, and nothing in this class
  // makes one wait for the other. File work from the worker does not hold up the window this way.
  bool FileExists(const std::filesystem::path& path) override { return inner_.FileExists(path); }
  PathKind KindOf(const std::filesystem::path& path) override { return inner_.KindOf(path); }
  bool LinkToNothing(const std::filesystem::path& path) override {
    return inner_.LinkToNothing(path);
  }
  bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) override {
    return inner_.SameFile(a, b);
  }
  void FileCopy(const std::filesystem::path& from, const std::filesystem::path& to) override {
    inner_.FileCopy(from, to);
  }
  void FileDelete(const std::filesystem::path& path) override { inner_.FileDelete(path); }
  std::vector<std::filesystem::path> FolderEntries(const std::filesystem::path& folder) override {
    return inner_.FolderEntries(folder);
  }
  TextFormat DetectFormat(const std::filesystem::path& path,
                          std::optional<TextEncoding> given = std::nullopt) override {
    return inner_.DetectFormat(path, given);
  }
  std::optional<TextFormat> GuessFormat(const std::filesystem::path& path,
                                        std::int64_t size) override {
    return inner_.GuessFormat(path, size);
  }
  // The hold belongs to the caller; this class keeps no pointer to it, and the same goes for the
  // readers and writers opened below.
  std::unique_ptr<FileHold> HoldFile(const std::filesystem::path& path) override {
    return inner_.HoldFile(path);
  }
  std::optional<FileState> FileStateOf(const std::filesystem::path& path) override {
    return inner_.FileStateOf(path);
  }
  void FileCreateCopy(const std::filesystem::path& from, const std::filesystem::path& to) override {
    inner_.FileCreateCopy(from, to);
  }
  void FileSync(const std::filesystem::path& path) override { inner_.FileSync(path); }
  std::filesystem::path StateFolder() override { return inner_.StateFolder(); }
  std::string RecordCreate(std::string_view bytes) override { return inner_.RecordCreate(bytes); }
  std::vector<std::string> RecordNames() override { return inner_.RecordNames(); }
  std::optional<std::string> RecordRead(const std::string& name) override {
    return inner_.RecordRead(name);
  }
  void RecordRemove(const std::string& name) override { inner_.RecordRemove(name); }
  std::string UndoRecordCreate(std::string_view bytes, std::string_view tag = {}) override {
    return inner_.UndoRecordCreate(bytes, tag);
  }
  std::vector<std::string> UndoRecordNames() override { return inner_.UndoRecordNames(); }
  RecordLists AllRecordNames() override { return inner_.AllRecordNames(); }
  std::optional<std::string> UndoRecordRead(const std::string& name) override {
    return inner_.UndoRecordRead(name);
  }
  void UndoRecordRemove(const std::string& name) override { inner_.UndoRecordRemove(name); }
  std::optional<FileDigest> FileDigestOf(const std::filesystem::path& path) override {
    return inner_.FileDigestOf(path);
  }
  void FileRename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    inner_.FileRename(from, to);
  }
  std::unique_ptr<TextReader> OpenReader(const std::filesystem::path& path,
                                         std::optional<TextFormat> known = std::nullopt) override {
    return inner_.OpenReader(path, known);
  }
  std::unique_ptr<TextWriter> OpenWriter(const std::filesystem::path& path,
                                         TextFormat format = {}) override {
    return inner_.OpenWriter(path, format);
  }
  std::unique_ptr<TextWriter> OpenRewrite(const std::filesystem::path& path, TextFormat format,
                                          const FileState& copied) override {
    return inner_.OpenRewrite(path, format, copied);
  }
  void Launch(const std::filesystem::path& program,
              const std::vector<std::u16string>& arguments) override {
    inner_.Launch(program, arguments);
  }
  void OpenInTextEditor(const std::filesystem::path& file) override {
    inner_.OpenInTextEditor(file);
  }
  std::filesystem::path ApplicationFolder() override { return inner_.ApplicationFolder(); }
  Version AppVersion() override { return inner_.AppVersion(); }
  void EndProgram() override { inner_.EndProgram(); }

 private:
  // Compares the running thread with the one the controller belongs to, so the controller has to
  // live on the window's thread for the answer to be right.
  bool OnWindowThread() const { return QThread::currentThread() == controller_.thread(); }

  // f() on the window's thread, its exception carried back; fallback when it cannot run.
  template <class R, class F>
  R Forwarded(F f, R fallback) {
    // Already on the right thread: f runs in place, its exception passes straight to the caller
    // and fallback is not used.
    if (OnWindowThread()) return f();
    // Exactly one of the two is set once f has run. R may itself be an optional, as for a file
    // dialog: a filled value holding an empty optional is then a real answer, distinct from no
    // value at all. R cannot be void, since std::optional<void> is ill-formed, so work without a
    // result has to return some dummy value.
    struct Result {
      std::optional<R> value;
      std::exception_ptr error;
    };
    // Shared between this call and the job: the job holds its own reference, so the place it
    // writes to stays valid for as long as the job exists, whatever becomes of this stack frame.
    auto result = std::make_shared<Result>();
    // f is moved into the job, and mutable lets it be called as a non-const object. The value
    // returned tells whether the job ran.
    const bool ran = controller_.RunOnOwnerThread([result, f = std::move(f)]() mutable {
      // An exception must not escape into the window thread's event loop, which is not its caller.
      // It is caught there and kept for the thread that asked.
      try {
        result->value.emplace(f());
      } catch (...) {
        result->error = std::current_exception();
      }
    });
    // The job did not run, so neither field was set and the caller's fallback is the answer.
    if (!ran) return fallback;
    // The error has to be looked at first: when f threw, value is empty and reading it below would
    // be undefined behaviour. The exception continues on the thread that asked, as if f had been
    // called there.
    if (result->error) std::rethrow_exception(result->error);
    return std::move(*result->value);
  }

  Platform& inner_;
  RunController& controller_;
};

}  // namespace quindarel
