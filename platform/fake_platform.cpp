/*
 * Lets tests work on real files in a temporary folder while chosen calls run a planted hook or
 * throw a planted error. The file operations overridden here go through State::Call, which counts
 * the call, runs its hook and throws its fault, and only then on to DiskPlatform. Readers, writers
 * and replacements are wrapped, so their lines, syncs and closes take the same way and share the
 * same counts. Clipboard, messages, dialog and launches touch nothing outside the object: they are
 * answered from its public fields and recorded there. Faults and hooks match by call number, so a
 * test must plant them before that call is made.
 */
#include "platform/fake_platform.h"

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "codec/line_end.h"

namespace quindarel {

// Held by shared_ptr from the platform and from each wrapper it hands out, so a reader or writer
// closed after the platform is destroyed still finds its counters.
struct FakePlatform::State {
  std::filesystem::path root;
  // Strikes at one call only, the one whose running number equals nth. It stays in the list
  // afterwards, but the count has then moved past it.
  struct Fault {
    Op op;
    int nth;
    PlatformError::Kind kind;
  };
  std::vector<Fault> faults;
  // Line blocks are read on one thread while the block before is written on another.
  mutable std::mutex callsMutex;
  // An op never called has no entry, which the lookups read as zero. The counts run from the
  // platform's construction and are never reset.
  std::map<Op, int> calls;
  // FailWriteAfterLines: lines still allowed, or -1 for no limit.
  int writesLeft = -1;
  // Used only when the line limit strikes; a fault from FailAt carries its own kind.
  PlatformError::Kind writeKind = PlatformError::Kind::DiskFull;

  struct Hook {
    Op op;
    int nth;
    std::function<void()> fn;
  };
  std::vector<Hook> hooks;
  std::vector<std::pair<ReplaceStep, std::function<void()>>> replaceSteps;
  std::vector<LogEntry> log;
  std::vector<std::filesystem::path> unwritable;
  // Once a fault struck a write, the lines of a writer that the fault checks let through are
  // what reached its file, as on a disk that failed at that line.
  std::atomic<bool> writeFaultStruck = false;
  // Readers and writers handed out and not yet closed.
  std::atomic<int> open = 0;

  // Compares the spelling of the paths, not the files: "a/../b" matches "b", but a link to the
  // file, or a relative path against an absolute one, does not match.
  bool Unwritable(const std::filesystem::path& path) const {
    for (const auto& u : unwritable) {
      if (u.lexically_normal() == path.lexically_normal()) return true;
    }
    return false;
  }
  // The callers run this after Call, so a refused operation has already been counted and, unless
  // it is a line, logged.
  void RefuseUnwritable(const std::filesystem::path& path) const {
    if (Unwritable(path)) {
      throw PlatformError(PlatformError::Kind::AccessDenied, path,
                          "injected: '" + path.string() + "' cannot be written");
    }
  }

  // Counts a call of op and throws when a fault is due for it.
  void Call(Op op, const std::filesystem::path& path, const char* what) {
    // The number is kept in a local, so calls made by the hook itself take later numbers and
    // cannot change which fault belongs to this one.
    int n;
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(callsMutex);
      n = ++calls[op];
      if (op != Op::Read && op != Op::Write) log.push_back({op, path});
      for (const Hook& h : hooks) {
        // The function is copied because the hook may call Before, which can move the vector's
        // elements. With two hooks on the same call the one added last runs.
        if (h.op == op && h.nth == n) hook = h.fn;
      }
    }
    // Runs with the lock released: the mutex is not recursive, so a hook that calls the platform,
    // Calls or Log would otherwise block itself. It comes before the faults, so a hook can still
    // plant one for this very call.
    if (hook) hook();
    for (const Fault& f : faults) {
      if (f.op == op && f.nth == n) {
        // A Launch fault has the kind LaunchFailed whatever kind FailAt was given.
        throw PlatformError(op == Op::Launch ? PlatformError::Kind::LaunchFailed : f.kind, path,
                            std::string("injected failure: ") + what + " '" + path.string() + "'");
      }
    }
  }

  // A write that the disk-full limit stops, before anything of the line is written.
  void CheckWriteLimit(const std::filesystem::path& path) {
    if (writesLeft == 0) {
      writeFaultStruck = true;
      throw PlatformError(writeKind, {}, "injected failure: write on '" + path.string() + "'");
    }
  }
  // Called once a line has passed. With a limit of 2, the first line leaves 1, the second leaves 0
  // and the third is stopped by CheckWriteLimit. The -1 for no limit is not above 0 and so stays
  // as it is.
  void CountWrite(std::atomic<std::int64_t>& passed) {
    if (writesLeft > 0) --writesLeft;
    ++passed;
  }
  // A Write call: counted, hooked and checked against its faults.
  void WriteCall(const std::filesystem::path& path) {
    try {
      Call(Op::Write, {}, "write");
    } catch (...) {
      // Set before the error leaves, so that a LinesWritten call made while handling it already
      // reports the passed lines.
      writeFaultStruck = true;
      throw;
    }
    CheckWriteLimit(path);
  }
  // A Close call: an injected failure still closes, as a failed flush does.
  template <class Closable>
  void CloseCall(bool& closed, Closable& inner) {
    // A second Close does nothing and is not counted as a call. The flag and the open count change
    // before the fault check, so a close that fails still counts as closed.
    if (closed) return;
    closed = true;
    --open;
    try {
      Call(Op::Close, {}, "close");
    } catch (...) {
      try {
        // An error from the real close is dropped here, so that the caller sees the injected one.
        inner.Close();
      } catch (...) {
      }
      throw;
    }
    inner.Close();
  }

  // Tells ReadLineBlock whether to go line by line. With 4 reads made, a hook on read 5 gives
  // true; after that read 5 is no longer above the count, and whole blocks are read again.
  bool ReadFaultOrHookToCome() const {
    std::lock_guard<std::mutex> lock(callsMutex);
    auto it = calls.find(Op::Read);
    const int made = it == calls.end() ? 0 : it->second;
    for (const Fault& f : faults) {
      if (f.op == Op::Read && f.nth > made) return true;
    }
    for (const Hook& h : hooks) {
      if (h.op == Op::Read && h.nth > made) return true;
    }
    return false;
  }
};

namespace {

using State = FakePlatform::State;

// The real reader, with the fake's faults and hooks on each line read.
class FakeReader final : public TextReader {
 public:
  FakeReader(std::shared_ptr<State> state, std::unique_ptr<TextReader> inner)
      : st_(std::move(state)), inner_(std::move(inner)) {
    ++st_->open;
  }
  TextEncoding Encoding() const override { return inner_->Encoding(); }
  LineEnds Ends() const override { return inner_->Ends(); }
  bool Eof() override { return inner_->Eof(); }
  void ReadLine(std::u16string& line) override {
    st_->Call(FakePlatform::Op::Read, {}, "read");
    inner_->ReadLine(line);
  }
  std::string_view LastLineBytes() const override { return inner_->LastLineBytes(); }
  std::size_t LastLineLead() const override { return inner_->LastLineLead(); }
  void RefuseCr() override { inner_->RefuseCr(); }
  std::string_view ReadLineBlock(std::size_t maxBytes) override {
    State& st = *st_;
    // With nothing left to strike, the real block is passed on whole and its lines are counted
    // afterwards, so Calls(Op::Read) comes out the same as for single reads.
    if (!st.ReadFaultOrHookToCome()) {
      std::string_view block = inner_->ReadLineBlock(maxBytes);
      int lines = 0;
      const char* const end = block.data() + block.size();
      const LineEnds ends = inner_->Ends();
      for (const char* p = block.data(); p < end; ++lines) {
        const char* next;
        // Sets next behind the line's end, so each turn of the loop counts one line. An empty
        // block at the end of the file adds nothing.
        codec::LineBlockLineEnd(p, end, next, ends);
        p = next;
      }
      std::lock_guard<std::mutex> lock(st.callsMutex);
      st.calls[FakePlatform::Op::Read] += lines;
      return block;
    }
    // Checked before Call, so meeting the end of the file is not counted as a read.
    if (inner_->Eof()) return {};
    st.Call(FakePlatform::Op::Read, {}, "read");
    inner_->ReadLine(scratch_);
    // Switches between 0 and 1, so the buffer behind the block returned last time is left
    // untouched.
    lastOne_ ^= 1;
    std::string& one = oneLine_[lastOne_];
    one.assign(inner_->LastLineBytes());
    // The block form has its line ends in it, so the end is put back according to the reader's
    // Ends().
    one += inner_->Ends() == LineEnds::Lf ? "\n" : "\r\n";
    const std::size_t size = one.size();
    // Gives the padding its own bytes inside the string, while the returned view stops at the
    // line's end. Taking the view before the resize could leave it pointing at freed memory.
    one.resize(size + codec::kLineBlockPadding);
    return std::string_view(one).substr(0, size);
  }
  void Close() override { st_->CloseCall(closed_, *inner_); }

 private:
  std::shared_ptr<State> st_;
  std::unique_ptr<TextReader> inner_;
  bool closed_ = false;
  // Blocks of one line while a Read fault or hook is to come; two, as a block stays valid
  // through the next read.
  std::string oneLine_[2];
  int lastOne_ = 0;
  std::u16string scratch_;
};

// The real writer, with the fake's faults and hooks on each line written and on its sync.
class FakeWriter final : public TextWriter {
 public:
  FakeWriter(std::shared_ptr<State> state, std::unique_ptr<TextWriter> inner,
             std::filesystem::path path)
      : st_(std::move(state)), inner_(std::move(inner)), path_(std::move(path)) {
    ++st_->open;
  }
  TextEncoding Encoding() const override { return inner_->Encoding(); }
  LineEnds Ends() const override { return inner_->Ends(); }
  void WriteLine(std::u16string_view text) override {
    // The checks come first, so a stopped line leaves nothing in the file; the line is counted
    // only after the real write, so one that fails there is not counted as passed.
    st_->WriteCall(path_);
    inner_->WriteLine(text);
    st_->CountWrite(passed_);
  }
  void WriteRawLine(std::string_view bytes, std::size_t lead = 0) override {
    st_->WriteCall(path_);
    inner_->WriteRawLine(bytes, lead);
    st_->CountWrite(passed_);
  }
  void WriteLineBlock(std::string_view bytes, std::size_t lines, std::size_t& written) override {
    // Every line passes the fault checks before any of the block is written.
    written = 0;
    // A dry run over the block. With 5 lines and a limit of 2, the third turn throws with written
    // at 2 and the real writer never called.
    for (std::size_t k = 0; k < lines; ++k) {
      st_->WriteCall(path_);
      st_->CountWrite(passed_);
      written = k + 1;
    }
    // Reset because from here the real writer reports how many lines it has written.
    written = 0;
    inner_->WriteLineBlock(bytes, lines, written);
  }
  std::int64_t LinesWritten() const override {
    const std::int64_t real = inner_->LinesWritten();
    // The flag belongs to the shared state, so a fault in one writer switches the other writers of
    // this platform to their passed counts too.
    return st_->writeFaultStruck ? passed_.load() : real;
  }
  FileState Sync() override {
    st_->Call(FakePlatform::Op::Sync, {}, "sync");
    return inner_->Sync();
  }
  std::optional<std::uint64_t> Digest() const override { return inner_->Digest(); }
  void Close() override { st_->CloseCall(closed_, *inner_); }

 private:
  std::shared_ptr<State> st_;
  std::unique_ptr<TextWriter> inner_;
  std::filesystem::path path_;
  bool closed_ = false;
  std::atomic<std::int64_t> passed_ = 0;
};

// The real replacement, with the fake's faults and hooks on its writer and its commit.
class FakeReplacement final : public FileReplacement {
 public:
  FakeReplacement(std::shared_ptr<State> state, std::unique_ptr<FileReplacement> inner,
                  std::filesystem::path path, std::filesystem::path backup)
      : st_(std::move(state)),
        inner_(std::move(inner)),
        path_(std::move(path)),
        backup_(std::move(backup)) {}
  void LinkBackup() override {
    // The backup's path is both logged and checked, since the backup is what the link creates.
    st_->Call(FakePlatform::Op::Link, backup_, "link to");
    st_->RefuseUnwritable(backup_);
    inner_->LinkBackup();
  }
  const std::filesystem::path& NewName() const override { return inner_->NewName(); }
  FileState NewState() override { return inner_->NewState(); }
  std::unique_ptr<TextWriter> OpenWriter(TextFormat format) override {
    st_->Call(FakePlatform::Op::Open, inner_->NewName(), "open");
    // The Open is logged under the new file's name, but the writer gets the path of the file being
    // replaced, so messages of write faults name that one.
    return std::make_unique<FakeWriter>(st_, inner_->OpenWriter(format), path_);
  }
  void Commit(const FileState& original) override {
    // A fault here strikes before the real commit has begun.
    st_->Call(FakePlatform::Op::Replace, path_, "replace");
    inner_->Commit(original);
  }
  void SyncFolder() override {
    st_->Call(FakePlatform::Op::Sync, path_.parent_path(), "sync");
    inner_->SyncFolder();
  }

 private:
  std::shared_ptr<State> st_;
  std::unique_ptr<FileReplacement> inner_;
  std::filesystem::path path_;
  std::filesystem::path backup_;
};

}  // namespace

FakePlatform::FakePlatform() : state_(std::make_shared<State>()) {
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and pattern holds the
  // finished name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "quindarel.fake-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder for FakePlatform");
  state_->root = pattern;
  applicationFolder = state_->root;
  // Only the path is set here; the folder itself is not created.
  stateFolder = state_->root / "state";
  replaceHook_ = [st = state_.get()](ReplaceStep step) {
    // Functions for the same step run in the order they were added, at every replacement. One that
    // throws keeps the later ones from running.
    for (const auto& [at, fn] : st->replaceSteps) {
      if (at == step) fn();
    }
  };
}

void FakePlatform::AtReplaceStep(ReplaceStep step, std::function<void()> fn) {
  state_->replaceSteps.emplace_back(step, std::move(fn));
}

// Null means no new file was made, either because linkBackups is off or because DiskPlatform
// returned null. No call is counted here; the counting starts with the methods of the returned
// object.
std::unique_ptr<FileReplacement> FakePlatform::NewFileBeside(const std::filesystem::path& path,
                                                             FileHold& hold,
                                                             const std::filesystem::path& backup) {
  if (!linkBackups) return nullptr;
  std::unique_ptr<FileReplacement> inner = DiskPlatform::NewFileBeside(path, hold, backup);
  if (!inner) return nullptr;
  return std::make_unique<FakeReplacement>(state_, std::move(inner), path, backup);
}

FakePlatform::~FakePlatform() {
  std::error_code ec;
  // The error_code form is used so that a failed removal does not throw out of the destructor.
  std::filesystem::remove_all(state_->root, ec);
}

const std::filesystem::path& FakePlatform::Root() const { return state_->root; }

// Creates missing folders, so "sub/a.txt" works, and replaces an existing file. The name must be
// relative: joining an absolute path would drop the root. Nothing here is counted or logged.
std::filesystem::path FakePlatform::MakeFile(const std::string& name, std::string_view bytes) {
  std::filesystem::path path = state_->root / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the check, so that an error in flushing the last bytes is seen as well.
  out.close();
  if (!out) throw std::runtime_error("cannot write test file " + path.string());
  return path;
}

std::string FakePlatform::ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test file " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// nthCall counts from the platform's construction, not from here: after 3 copies, the next one to
// fail is FailAt(Op::Copy, 4).
void FakePlatform::FailAt(Op op, int nthCall, PlatformError::Kind kind) {
  state_->faults.push_back({op, nthCall, kind});
}

void FakePlatform::FailWriteAfterLines(int lines, PlatformError::Kind kind) {
  // Counts from this call on and across all writers together, and once used up it stops every
  // later line until set again. A negative number becomes 0, as -1 would mean no limit.
  state_->writesLeft = lines < 0 ? 0 : lines;
  state_->writeKind = kind;
}

void FakePlatform::Before(Op op, int nthCall, std::function<void()> fn) {
  // Locked because Call walks this list under the same mutex, possibly on another thread.
  std::lock_guard<std::mutex> lock(state_->callsMutex);
  state_->hooks.push_back({op, nthCall, std::move(fn)});
}

// Returns a copy, so the caller can walk it while further calls are logged.
std::vector<FakePlatform::LogEntry> FakePlatform::Log() const {
  std::lock_guard<std::mutex> lock(state_->callsMutex);
  return state_->log;
}

void FakePlatform::MakeUnwritable(const std::filesystem::path& path) {
  state_->unwritable.push_back(path);
}

int FakePlatform::Calls(Op op) const {
  std::lock_guard<std::mutex> lock(state_->callsMutex);
  auto it = state_->calls.find(op);
  return it == state_->calls.end() ? 0 : it->second;
}

int FakePlatform::OpenTextFiles() const { return state_->open; }

// ---- Clipboard and messages ------------------------------------------------------------------

std::u16string FakePlatform::ClipboardGetText() { return clipboard.value_or(u""); }

void FakePlatform::ClipboardSetText(std::u16string_view text) { clipboard = std::u16string(text); }

void FakePlatform::ClipboardClear() { clipboard.reset(); }

Answer FakePlatform::MessageBox(std::u16string_view prompt, Buttons buttons,
                                std::u16string_view title) {
  messages.push_back({std::u16string(prompt), buttons, std::u16string(title)});
  // A box with only an OK button uses up no scripted answer, so answers needs entries for the
  // other boxes only.
  if (buttons == Buttons::Ok) return Answer::Ok;
  if (answers.empty()) return defaultAnswer;
  Answer a = answers.front();
  answers.pop_front();
  return a;
}

std::optional<int> FakePlatform::AskChoice(std::u16string_view prompt,
                                           const std::vector<std::u16string>& choices) {
  std::u16string shown(prompt);
  // The prompt "Which?" with choices "A" and "B" is recorded as "Which?\nA\nB".
  for (const std::u16string& c : choices) shown += u"\n" + c;
  messages.push_back({shown, Buttons::YesNo, u"Quindarel"});
  if (choiceAnswers.empty()) return std::nullopt;
  // An entry can itself hold no value, which scripts a cancel in the middle of a series.
  const std::optional<int> a = choiceAnswers.front();
  choiceAnswers.pop_front();
  return a;
}

// ---- Files ------------------------------------------------------------------------------------

void FakePlatform::FileCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A failing copy fails before it has written anything.
  state_->Call(Op::Copy, to, "copy to");
  state_->RefuseUnwritable(to);
  DiskPlatform::FileCopy(from, to);
}

// Shares its count with FileCopy: after one FileCopy, this is Copy call 2.
void FakePlatform::FileCreateCopy(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  state_->Call(Op::Copy, to, "copy to");
  state_->RefuseUnwritable(to);
  DiskPlatform::FileCreateCopy(from, to);
}

std::unique_ptr<FileHold> FakePlatform::HoldFile(const std::filesystem::path& path) {
  state_->Call(Op::Hold, path, "hold");
  state_->RefuseUnwritable(path);
  return DiskPlatform::HoldFile(path);
}

void FakePlatform::FileSync(const std::filesystem::path& path) {
  state_->Call(Op::Sync, path, "sync");
  DiskPlatform::FileSync(path);
}

std::filesystem::path FakePlatform::StateFolder() { return stateFolder; }

std::string FakePlatform::RecordCreate(std::string_view bytes) {
  state_->Call(Op::Record, stateFolder, "record in");
  return DiskPlatform::RecordCreate(bytes);
}

void FakePlatform::RecordDrop(const std::string& name) {
  // Counted as Unrecord like RecordRemove, so a fault number has to take both into account.
  state_->Call(Op::Unrecord, stateFolder / name, "remove record");
  DiskPlatform::RecordDrop(name);
}

void FakePlatform::RecordRemove(const std::string& name) {
  state_->Call(Op::Unrecord, stateFolder / name, "remove record");
  DiskPlatform::RecordRemove(name);
}

std::string FakePlatform::UndoRecordCreate(std::string_view bytes, std::string_view tag) {
  state_->Call(Op::UndoRecord, stateFolder, "undo record in");
  return DiskPlatform::UndoRecordCreate(bytes, tag);
}

std::optional<FileDigest> FakePlatform::FileDigestOf(const std::filesystem::path& path) {
  state_->Call(Op::Digest, path, "digest of");
  return DiskPlatform::FileDigestOf(path);
}

void FakePlatform::FileRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  state_->Call(Op::Rename, to, "rename to");
  DiskPlatform::FileRename(from, to);
}

std::unique_ptr<TextReader> FakePlatform::OpenReader(const std::filesystem::path& path,
                                                     std::optional<TextFormat> known) {
  state_->Call(Op::Open, path, "open");
  // If the real open throws, no wrapper is made and the count of open files stays as it was.
  return std::make_unique<FakeReader>(state_, DiskPlatform::OpenReader(path, known));
}

std::unique_ptr<TextWriter> FakePlatform::OpenWriter(const std::filesystem::path& path,
                                                     TextFormat format) {
  // Fails before the file is touched: the file is not emptied.
  state_->Call(Op::Open, path, "open");
  state_->RefuseUnwritable(path);
  return std::make_unique<FakeWriter>(state_, DiskPlatform::OpenWriter(path, format), path);
}

std::unique_ptr<TextWriter> FakePlatform::OpenRewrite(const std::filesystem::path& path,
                                                      TextFormat format, const FileState& copied) {
  state_->Call(Op::Open, path, "open");
  state_->RefuseUnwritable(path);
  return std::make_unique<FakeWriter>(state_, DiskPlatform::OpenRewrite(path, format, copied),
                                      path);
}

// Checks faults but not the unwritable list, so a file marked with MakeUnwritable can still be
// deleted.
void FakePlatform::FileDelete(const std::filesystem::path& path) {
  state_->Call(Op::Delete, path, "delete");
  DiskPlatform::FileDelete(path);
}

// ---- Dialog, launch, program ------------------------------------------------------------------

std::optional<std::filesystem::path> FakePlatform::OpenFileDialog(std::u16string_view filter,
                                                                  int filterIndex,
                                                                  std::u16string_view fileName) {
  // Recorded even when dialogResult is empty, so a cancelled dialog shows up too.
  dialogCalls.push_back({std::u16string(filter), filterIndex, std::u16string(fileName)});
  return dialogResult;
}

void FakePlatform::Launch(const std::filesystem::path& program,
                          const std::vector<std::u16string>& arguments) {
  state_->Call(Op::Launch, program, "launch");
  // Reached only when no fault struck, so launches holds the successful ones, while
  // Calls(Op::Launch) counts the failed ones too.
  launches.emplace_back(program, arguments);
}

void FakePlatform::OpenInTextEditor(const std::filesystem::path& file) {
  // Takes its number from the same count as Launch: after one Launch, this is call 2.
  state_->Call(Op::Launch, file, "open in the editor");
  editorOpens.push_back(file);
}

std::filesystem::path FakePlatform::ApplicationFolder() { return applicationFolder; }

Version FakePlatform::AppVersion() { return version; }

// Only sets the flag and returns, so the code after the call keeps running in a test.
void FakePlatform::EndProgram() { ended = true; }

}  // namespace quindarel
