#include "platform/fake_platform.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "codec/line_end.h"

namespace quindarel {

struct FakePlatform::State {
  std::filesystem::path root;
  struct Fault {
    Op op;
    int nth;
    PlatformError::Kind kind;
  };
  std::vector<Fault> faults;
  // Line blocks are read on one thread while the block before is written on another.
  mutable std::mutex callsMutex;
  std::map<Op, int> calls;
  // FailWriteAfterLines: lines still allowed, or -1 for no limit.
  int writesLeft = -1;
  PlatformError::Kind writeKind = PlatformError::Kind::DiskFull;

  struct Hook {
    Op op;
    int nth;
    std::function<void()> fn;
  };
  std::vector<Hook> hooks;
  std::vector<LogEntry> log;
  std::vector<std::filesystem::path> unwritable;
  // Lines written per channel that the fault checks let through; once a fault struck a write,
  // they are what reached the file, as on a disk that failed at that line.
  std::map<int, std::int64_t> linesPassed;
  bool writeFaultStruck = false;

  bool Unwritable(const std::filesystem::path& path) const {
    for (const auto& u : unwritable) {
      if (u.lexically_normal() == path.lexically_normal()) return true;
    }
    return false;
  }
  void RefuseUnwritable(const std::filesystem::path& path) const {
    if (Unwritable(path)) {
      throw PlatformError(PlatformError::Kind::AccessDenied, path,
                          "injected: '" + path.string() + "' cannot be written");
    }
  }

  // Counts a call of op and throws when a fault is due for it.
  void Call(Op op, const std::filesystem::path& path, const char* what) {
    int n;
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(callsMutex);
      n = ++calls[op];
      if (op != Op::Read && op != Op::Write) log.push_back({op, path});
      for (const Hook& h : hooks) {
        if (h.op == op && h.nth == n) hook = h.fn;
      }
    }
    if (hook) hook();
    for (const Fault& f : faults) {
      if (f.op == op && f.nth == n) {
        throw PlatformError(op == Op::Launch ? PlatformError::Kind::LaunchFailed : f.kind, path,
                            std::string("injected failure: ") + what + " '" + path.string() + "'");
      }
    }
  }

  // A write that the disk-full limit stops, before anything of the line is written.
  void CheckWriteLimit(int channel) {
    if (writesLeft == 0) {
      writeFaultStruck = true;
      throw PlatformError(writeKind, {},
                          "injected failure: write on channel " + std::to_string(channel));
    }
  }
  void CountWrite(int channel) {
    if (writesLeft > 0) --writesLeft;
    std::lock_guard<std::mutex> lock(callsMutex);
    ++linesPassed[channel];
  }
  // A Write call: counted, hooked and checked against its faults.
  void WriteCall(int channel) {
    try {
      Call(Op::Write, {}, "write");
    } catch (...) {
      writeFaultStruck = true;
      throw;
    }
    CheckWriteLimit(channel);
  }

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

  // Blocks of one line while a Read fault or hook is to come; two, as a block stays valid through
  // the next read.
  std::string oneLine[2];
  int lastOne = 0;
  std::u16string scratch;
};

FakePlatform::FakePlatform() : state_(std::make_unique<State>()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quindarel.fake-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder for FakePlatform");
  state_->root = pattern;
  applicationFolder = state_->root;
  stateFolder = state_->root / "state";
}

FakePlatform::~FakePlatform() {
  try {
    DiskPlatform::CloseAll();
  } catch (...) {
  }
  std::error_code ec;
  std::filesystem::remove_all(state_->root, ec);
}

const std::filesystem::path& FakePlatform::Root() const { return state_->root; }

std::filesystem::path FakePlatform::MakeFile(const std::string& name, std::string_view bytes) {
  std::filesystem::path path = state_->root / name;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write test file " + path.string());
  return path;
}

std::string FakePlatform::ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test file " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FakePlatform::FailAt(Op op, int nthCall, PlatformError::Kind kind) {
  state_->faults.push_back({op, nthCall, kind});
}

void FakePlatform::FailWriteAfterLines(int lines, PlatformError::Kind kind) {
  state_->writesLeft = lines < 0 ? 0 : lines;
  state_->writeKind = kind;
}

void FakePlatform::Before(Op op, int nthCall, std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(state_->callsMutex);
  state_->hooks.push_back({op, nthCall, std::move(fn)});
}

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

int FakePlatform::OpenChannels() const { return Channels().OpenCount(); }

// ---- Clipboard and messages ------------------------------------------------------------------

std::u16string FakePlatform::ClipboardGetText() { return clipboard.value_or(u""); }

void FakePlatform::ClipboardSetText(std::u16string_view text) { clipboard = std::u16string(text); }

void FakePlatform::ClipboardClear() { clipboard.reset(); }

Answer FakePlatform::MessageBox(std::u16string_view prompt, Buttons buttons,
                                std::u16string_view title) {
  messages.push_back({std::u16string(prompt), buttons, std::u16string(title)});
  if (buttons == Buttons::Ok) return Answer::Ok;
  if (answers.empty()) return defaultAnswer;
  Answer a = answers.front();
  answers.pop_front();
  return a;
}

std::optional<int> FakePlatform::AskChoice(std::u16string_view prompt,
                                           const std::vector<std::u16string>& choices) {
  std::u16string shown(prompt);
  for (const std::u16string& c : choices) shown += u"\n" + c;
  messages.push_back({shown, Buttons::YesNo, u"Quindarel"});
  if (choiceAnswers.empty()) return std::nullopt;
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

void FakePlatform::RecordRemove(const std::string& name) {
  state_->Call(Op::Unrecord, stateFolder / name, "remove record");
  DiskPlatform::RecordRemove(name);
}

void FakePlatform::OpenRewrite(int channel, const std::filesystem::path& path,
                               TextEncoding encoding, LineEnds lineEnds, const FileState& copied) {
  state_->Call(Op::Open, path, "open");
  state_->RefuseUnwritable(path);
  DiskPlatform::OpenRewrite(channel, path, encoding, lineEnds, copied);
  std::lock_guard<std::mutex> lock(state_->callsMutex);
  state_->linesPassed[channel] = 0;
}

std::int64_t FakePlatform::LinesWritten(int channel) {
  const std::int64_t real = DiskPlatform::LinesWritten(channel);
  if (!state_->writeFaultStruck) return real;
  std::lock_guard<std::mutex> lock(state_->callsMutex);
  return state_->linesPassed[channel];
}

FileState FakePlatform::SyncOutput(int channel) {
  state_->Call(Op::Sync, {}, "sync");
  return DiskPlatform::SyncOutput(channel);
}

void FakePlatform::FileDelete(const std::filesystem::path& path) {
  state_->Call(Op::Delete, path, "delete");
  DiskPlatform::FileDelete(path);
}

void FakePlatform::Open(int channel, const std::filesystem::path& path, OpenMode mode,
                        TextEncoding encoding, LineEnds lineEnds) {
  // Fails before the file is touched: an output file is not emptied.
  state_->Call(Op::Open, path, "open");
  if (mode == OpenMode::Output) state_->RefuseUnwritable(path);
  DiskPlatform::Open(channel, path, mode, encoding, lineEnds);
  if (mode == OpenMode::Output) {
    std::lock_guard<std::mutex> lock(state_->callsMutex);
    state_->linesPassed[channel] = 0;
  }
}

void FakePlatform::OpenKnown(int channel, const std::filesystem::path& path, TextFormat format) {
  state_->Call(Op::Open, path, "open");
  DiskPlatform::OpenKnown(channel, path, format);
}

void FakePlatform::ReadLine(int channel, std::u16string& line) {
  state_->Call(Op::Read, {}, "read");
  DiskPlatform::ReadLine(channel, line);
}

void FakePlatform::WriteLine(int channel, std::u16string_view text) {
  state_->WriteCall(channel);
  DiskPlatform::WriteLine(channel, text);
  state_->CountWrite(channel);
}

void FakePlatform::WriteRawLine(int channel, std::string_view bytes) {
  state_->WriteCall(channel);
  DiskPlatform::WriteRawLine(channel, bytes);
  state_->CountWrite(channel);
}

std::string_view FakePlatform::ReadLineBlock(int channel, std::size_t maxBytes) {
  State& st = *state_;
  if (!st.ReadFaultOrHookToCome()) {
    std::string_view block = DiskPlatform::ReadLineBlock(channel, maxBytes);
    int lines = 0;
    const char* const end = block.data() + block.size();
    const LineEnds ends = LineEndsOf(channel);
    for (const char* p = block.data(); p < end; ++lines) {
      const char* next;
      codec::LineBlockLineEnd(p, end, next, ends);
      p = next;
    }
    std::lock_guard<std::mutex> lock(st.callsMutex);
    st.calls[Op::Read] += lines;
    return block;
  }
  if (Eof(channel)) return {};
  st.Call(Op::Read, {}, "read");
  DiskPlatform::ReadLine(channel, st.scratch);
  st.lastOne ^= 1;
  std::string& one = st.oneLine[st.lastOne];
  one.assign(LastLineBytes(channel));
  one += LineEndsOf(channel) == LineEnds::Lf ? "\n" : "\r\n";
  const std::size_t size = one.size();
  one.resize(size + codec::kLineBlockPadding);
  return std::string_view(one).substr(0, size);
}

void FakePlatform::WriteLineBlock(int channel, std::string_view bytes, std::size_t lines,
                                  std::size_t& written) {
  // Every line passes the fault checks before any of the block is written.
  written = 0;
  for (std::size_t k = 0; k < lines; ++k) {
    state_->WriteCall(channel);
    state_->CountWrite(channel);
    written = k + 1;
  }
  written = 0;
  DiskPlatform::WriteLineBlock(channel, bytes, lines, written);
}

void FakePlatform::Close(int channel) {
  if (!Channels().IsOpen(channel)) return;
  // An injected close failure still closes the channel, as a failed flush does.
  try {
    state_->Call(Op::Close, {}, "close");
  } catch (...) {
    try {
      DiskPlatform::Close(channel);
    } catch (...) {
    }
    throw;
  }
  DiskPlatform::Close(channel);
}

void FakePlatform::CloseAll() {
  std::exception_ptr first;
  for (int c = 1; c <= ChannelTable::kMaxChannel; ++c) {
    if (!Channels().IsOpen(c)) continue;
    try {
      Close(c);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

// ---- Dialog, launch, program ------------------------------------------------------------------

std::optional<std::filesystem::path> FakePlatform::OpenFileDialog(std::u16string_view filter,
                                                                  int filterIndex,
                                                                  std::u16string_view fileName) {
  dialogCalls.push_back({std::u16string(filter), filterIndex, std::u16string(fileName)});
  return dialogResult;
}

void FakePlatform::Launch(const std::filesystem::path& program,
                          const std::vector<std::u16string>& arguments) {
  state_->Call(Op::Launch, program, "launch");
  launches.emplace_back(program, arguments);
}

void FakePlatform::OpenInTextEditor(const std::filesystem::path& file) {
  state_->Call(Op::Launch, file, "open in the editor");
  editorOpens.push_back(file);
}

std::filesystem::path FakePlatform::ApplicationFolder() { return applicationFolder; }

Version FakePlatform::AppVersion() { return version; }

void FakePlatform::EndProgram() {
  try {
    CloseAll();
  } catch (...) {
  }
  ended = true;
}

}  // namespace quindarel
