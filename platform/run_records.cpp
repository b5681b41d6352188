#include "platform/run_records.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/file_system.h"

namespace quindarel {
namespace {

constexpr std::string_view kPrefix = "rewrite-";
constexpr std::size_t kMaxRecord = 64 << 10;

// A name this module made: the prefix and letters, digits or "_" only, so that a name read
// from the folder can never lead out of it.
bool IsRecordName(std::string_view name) {
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kPrefix.size()), name.end(),
                     [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_';
                     });
}

void MakeFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    ThrowFileError(errno, folder, "cannot create");
  }
  SyncFolder(folder.parent_path());
}

// The home folder the user database gives this user (through every name service the system
// uses), empty when it gives none.
std::string HomeOfUser() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "";
}

}  // namespace

std::filesystem::path UserStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / "quindarel";
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr ? home : "";
  if (base.empty()) base = HomeOfUser();
  return std::filesystem::path(base) / ".local" / "state" / "quindarel";
}

std::string RunRecordCreate(const std::filesystem::path& folder, std::string_view bytes) {
  MakeFolder(folder);
  std::string path = (folder / (std::string(kPrefix) + "XXXXXX")).string();
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) ThrowFileError(errno, folder, "cannot create");
  const std::filesystem::path made(path);
  int err = 0;
  if (!WriteAll(fd, bytes.data(), bytes.size()) || ::fdatasync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(made.c_str());
    ThrowFileError(err, made, "cannot write");
  }
  try {
    SyncFolder(folder);
  } catch (...) {
    ::unlink(made.c_str());
    throw;
  }
  return made.filename().string();
}

std::vector<std::string> RunRecordNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsRecordName(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> RunRecordRead(const std::filesystem::path& folder,
                                         const std::string& name) {
  if (!IsRecordName(name)) return std::nullopt;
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

void RunRecordRemove(const std::filesystem::path& folder, const std::string& name) {
  if (!IsRecordName(name)) return;
  const std::filesystem::path path = folder / name;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) ThrowFileError(errno, path, "cannot delete");
  SyncFolder(folder);
}

}  // namespace quindarel
