#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk_platform.h"

namespace quindarel {

// A Platform for tests: in-memory clipboard, scripted answers and dialog results, a record
// of everything shown or launched, real files in a private temp folder, and injected faults.
class FakePlatform : public DiskPlatform {
 public:
  // Record: a record created; Unrecord: one removed; Sync: a file or a writer's file put on
  // the disk; Hold: a file held. A copy to a new file counts as Copy; OpenReader, OpenWriter
  // and OpenRewrite as Open; a reader's or a writer's Close as Close. UndoRecord: an undo
  // record created; Digest: a file's digest read; Rename: a file renamed. Link: a backup made
  // by a link (the new file's writer counts as Open); Replace: the new file put in the file's
  // place.
  enum class Op {
    Copy,
    Delete,
    Open,
    Read,
    Write,
    Close,
    Launch,
    Hold,
    Sync,
    Record,
    Unrecord,
    UndoRecord,
    Digest,
    Rename,
    Link,
    Replace
  };

  FakePlatform();  // makes a fresh temp folder, removed again by the destructor
  ~FakePlatform() override;

  // Test files.
  const std::filesystem::path& Root() const;
  std::filesystem::path MakeFile(const std::string& name, std::string_view bytes);
  static std::string ReadBytes(const std::filesystem::path& path);

  // Clipboard: no value = holds no text (empty, or a picture).
  std::optional<std::u16string> clipboard;

  // Every message box shown, in order.
  struct Message {
    std::u16string text;
    Buttons buttons;
    std::u16string title;
  };
  std::vector<Message> messages;
  // Questions with choices: each asked is recorded as a message (its prompt, then each
  // choice on a line of its own, Buttons::YesNo); answered from choiceAnswers in order, Cancel
  // when empty.
  std::deque<std::optional<int>> choiceAnswers;
  // Answers for Yes/No boxes, taken in order; when empty, defaultAnswer.
  std::deque<Answer> answers;
  Answer defaultAnswer = Answer::Yes;

  // Open-file dialog.
  struct DialogCall {
    std::u16string filter;
    int filterIndex;
    std::u16string fileName;
  };
  std::vector<DialogCall> dialogCalls;
  std::optional<std::filesystem::path> dialogResult;  // nothing = cancelled

  // Launches and editor requests.
  std::vector<std::pair<std::filesystem::path, std::vector<std::u16string>>> launches;
  std::vector<std::filesystem::path> editorOpens;

  std::filesystem::path applicationFolder;
  Version version{1, 3};
  bool ended = false;

  // Faults: the nth call (1-based) of op throws kind; the nth Write line after `lines`
  // successful ones fails like a full disk. Line blocks count as one Read or Write call a
  // line; while a Read fault or hook (Before) is still to come, blocks are read a line at a
  // time so that it strikes at its line.
  void FailAt(Op op, int nthCall, PlatformError::Kind kind = PlatformError::Kind::Io);
  void FailWriteAfterLines(int lines, PlatformError::Kind kind = PlatformError::Kind::DiskFull);
  int Calls(Op op) const;
  // Runs fn just before the nth call (1-based) of op does anything, as another program
  // would act at that moment.
  void Before(Op op, int nthCall, std::function<void()> fn);
  // The file operations made, in order, with the path each was made on (empty for lines, for
  // a writer's sync and for a close).
  struct LogEntry {
    Op op;
    std::filesystem::path path;
  };
  std::vector<LogEntry> Log() const;
  // A file that cannot be written, as a read-only, immutable or append-only one: holding it,
  // opening it for output and copying onto it fail with AccessDenied.
  void MakeUnwritable(const std::filesystem::path& path);
  // Whether files are backed up by a link and replaced by a new file where the system lets
  // that be done unseen, as on the real platform; off, every run copies.
  bool linkBackups = false;
  // Runs fn at that step of every replacement by a new file, as the system would act (or
  // fail, when fn throws) there.
  void AtReplaceStep(ReplaceStep step, std::function<void()> fn);
  // Where the records of runs in progress go; Root()/"state" unless set.
  std::filesystem::path stateFolder;
  // Readers and writers handed out and not closed (a test asserts that a run closes all it
  // opens; one destroyed unclosed still counts).
  int OpenTextFiles() const;

  // Platform.
  std::u16string ClipboardGetText() override;
  void ClipboardSetText(std::u16string_view text) override;
  void ClipboardClear() override;
  Answer MessageBox(std::u16string_view prompt, Buttons buttons,
                    std::u16string_view title = u"Quindarel") override;
  std::optional<int> AskChoice(std::u16string_view prompt,
                               const std::vector<std::u16string>& choices) override;
  void FileCopy(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void FileDelete(const std::filesystem::path& path) override;
  std::unique_ptr<FileHold> HoldFile(const std::filesystem::path& path) override;
  void FileCreateCopy(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void FileSync(const std::filesystem::path& path) override;
  std::unique_ptr<FileReplacement> NewFileBeside(const std::filesystem::path& path, FileHold& hold,
                                                 const std::filesystem::path& backup) override;
  std::filesystem::path StateFolder() override;
  std::string RecordCreate(std::string_view bytes) override;
  void RecordRemove(const std::string& name) override;
  std::string UndoRecordCreate(std::string_view bytes, std::string_view tag = {}) override;
  std::optional<FileDigest> FileDigestOf(const std::filesystem::path& path) override;
  void FileRename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void RecordDrop(const std::string& name) override;
  std::unique_ptr<TextReader> OpenReader(const std::filesystem::path& path,
                                         std::optional<TextFormat> known = std::nullopt) override;
  std::unique_ptr<TextWriter> OpenWriter(const std::filesystem::path& path,
                                         TextFormat format = {}) override;
  std::unique_ptr<TextWriter> OpenRewrite(const std::filesystem::path& path, TextFormat format,
                                          const FileState& copied) override;
  std::optional<std::filesystem::path> OpenFileDialog(std::u16string_view filter, int filterIndex,
                                                      std::u16string_view fileName) override;
  void Launch(const std::filesystem::path& program,
              const std::vector<std::u16string>& arguments) override;
  void OpenInTextEditor(const std::filesystem::path& file) override;
  std::filesystem::path ApplicationFolder() override;
  Version AppVersion() override;
  void EndProgram() override;

  // What the fake's readers and writers share with it.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quindarel
