#include "platform/run_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/file_system.h"

namespace quindarel {
namespace {

constexpr std::string_view kRunPrefix = "rewrite-";
constexpr std::string_view kUndoPrefix = "undo-";
constexpr std::size_t kMaxRecord = 64 << 10;

// A name this module made: the prefix and letters, digits or "_" only, so that a name read
// from the folder can never lead out of it.
bool IsRecordName(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_';
                     });
}

void MakeFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return;
  // The error is dropped on purpose: if a parent is still missing, the mkdir below fails and
  // reports it. Only the last folder gets mode 0700.
  std::filesystem::create_directories(folder.parent_path(), ec);
  // EEXIST is accepted because another run may create the folder between the check above and this
  // call.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    ThrowFileError(errno, folder, "cannot create");
  }
  SyncFolder(folder.parent_path());
}

// The home folder in a line of the user database ("name:x:uid:gid:gecos:home:shell").
std::string HomeField(std::string_view line) {
  for (int field = 0; field < 5; ++field) {
    const std::size_t colon = line.find(':');
    if (colon == line.npos) return "";
    line.remove_prefix(colon + 1);
  }
  return std::string(line.substr(0, line.find_first_of(":\n")));
}

// The home folder as getent tells it, a program of the system's own C library that goes
// through every name service the system uses: empty when it knows no such user, nothing when
// it cannot be run. Run from an argument list, never through a shell.
std::optional<std::string> HomeFromGetent(uid_t uid) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string id = std::to_string(uid);
  char name[] = "getent";
  char database[] = "passwd";
  char* argv[] = {name, database, id.data(), nullptr};
  pid_t pid = -1;
  bool started = false;
  for (const char* program : {"/usr/bin/getent", "/bin/getent"}) {
    if (::posix_spawn(&pid, program, &actions, nullptr, argv, environ) == 0) {
      started = true;
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  if (started) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || line.size() > (64u << 10)) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(out[0]);
  if (!started) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string();
  return HomeField(line);
}

// The home folder the user database gives this user, empty when it gives none. A program
// linked statically (no interpreter loaded it) cannot use the database's modules (each one
// brings a second C library into the process, which then crashes): it asks getent, and reads
// the local file only where getent cannot be run.
std::string HomeOfUser() {
  const uid_t uid = ::getuid();
  if (::getauxval(AT_BASE) != 0) {
    const passwd* pw = ::getpwuid(uid);
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
  }
  if (std::optional<std::string> home = HomeFromGetent(uid)) return *home;
  std::string home;
  if (FILE* users = std::fopen("/etc/passwd", "re")) {
    while (const passwd* pw = ::fgetpwent(users)) {
      if (pw->pw_uid != uid) continue;
      if (pw->pw_dir != nullptr) home = pw->pw_dir;
      break;
    }
    std::fclose(users);
  }
  return home;
}

}  // namespace

std::filesystem::path UserStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / "quindarel";
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr ? home : "";
  if (base.empty()) {
    // Asked once a process: the user is the same all along.
    static const std::string home = HomeOfUser();
    base = home;
  }
  return std::filesystem::path(base) / ".local" / "state" / "quindarel";
}

namespace {

std::string Create(const std::filesystem::path& folder, std::string_view bytes,
                   std::string_view prefix, bool sync, std::string_view tag = {}) {
  const std::string pattern =
      (folder / (std::string(prefix) + std::string(tag) + "XXXXXX")).string();
  std::string path = pattern;
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  // The folder is made by the first record.
  if (fd < 0 && errno == ENOENT) {
    MakeFolder(folder);
    path = pattern;
    fd = ::mkostemp(path.data(), O_CLOEXEC);
  }
  if (fd < 0) ThrowFileError(errno, folder, "cannot create");
  const std::filesystem::path made(path);
  int err = 0;
  if (!WriteAll(fd, bytes.data(), bytes.size()) || (sync && ::fdatasync(fd) != 0)) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(made.c_str());
    ThrowFileError(err, made, "cannot write");
  }
  try {
    if (sync) SyncFolder(folder);
  } catch (...) {
    ::unlink(made.c_str());
    throw;
  }
  return made.filename().string();
}

std::optional<std::string> Read(const std::filesystem::path& folder, const std::string& name,
                                std::string_view prefix) {
  if (!IsRecordName(name, prefix)) return std::nullopt;
  const std::filesystem::path path = folder / name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::size_t>(st.st_size) <= kMaxRecord;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (ok && got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        ok = false;
      else
        got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

void Remove(const std::filesystem::path& folder, const std::string& name, std::string_view prefix,
            bool sync) {
  if (!IsRecordName(name, prefix)) return;
  const std::filesystem::path path = folder / name;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowFileError(errno, path, "cannot delete");
  if (sync) SyncFolder(folder);
}

}  // namespace

std::string RunRecordCreate(const std::filesystem::path& folder, std::string_view bytes) {
  return Create(folder, bytes, kRunPrefix, true);
}

std::vector<std::string> RunRecordNames(const std::filesystem::path& folder) {
  std::vector<std::string> runs;
  std::vector<std::string> undos;
  AllRecordNames(folder, runs, undos);
  return runs;
}

std::optional<std::string> RunRecordRead(const std::filesystem::path& folder,
                                         const std::string& name) {
  return Read(folder, name, kRunPrefix);
}

void RunRecordRemove(const std::filesystem::path& folder, const std::string& name, bool sync) {
  Remove(folder, name, kRunPrefix, sync);
}

std::string UndoRecordCreate(const std::filesystem::path& folder, std::string_view bytes,
                             std::string_view tag) {
  return Create(folder, bytes, kUndoPrefix, false, tag);
}

std::vector<std::string> UndoRecordNames(const std::filesystem::path& folder) {
  std::vector<std::string> runs;
  std::vector<std::string> undos;
  AllRecordNames(folder, runs, undos);
  return undos;
}

// By the entries' bare names, each kind sorted: the folder holds up to a record per file
// converted lately, and is read at every run.
void AllRecordNames(const std::filesystem::path& folder, std::vector<std::string>& runs,
                    std::vector<std::string>& undos) {
  runs.clear();
  undos.clear();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (IsRecordName(name, kRunPrefix)) {
      runs.emplace_back(name);
    } else if (IsRecordName(name, kUndoPrefix)) {
      undos.emplace_back(name);
    }
  }
  ::closedir(dir);
  std::sort(runs.begin(), runs.end());
  std::sort(undos.begin(), undos.end());
}

std::optional<std::string> UndoRecordRead(const std::filesystem::path& folder,
                                          const std::string& name) {
  return Read(folder, name, kUndoPrefix);
}

void UndoRecordRemove(const std::filesystem::path& folder, const std::string& name) {
  Remove(folder, name, kUndoPrefix, false);
}

}  // namespace quindarel
