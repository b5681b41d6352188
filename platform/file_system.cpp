#include "platform/file_system.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/byte_digest.h"

namespace quindarel {
namespace {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  void Release() { fd_ = -1; }
  // Closes now and reports the result (errno on failure).
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Copies the rest of in to out, by the kernel where it can; 0 or the errno value of the
// failure and whether it was the read side that failed.
int CopyData(int in, int out, off_t size, bool& readFailed) {
  readFailed = false;
  // Where the file system shares blocks between files (btrfs, XFS), the copy shares the
  // source's instead of writing them again; elsewhere the ioctl fails at once.
  if (size > 0 && ::ioctl(out, FICLONE, in) == 0) return 0;
  // Reserving the blocks in one go is quicker than block by block as the copy grows, and a
  // disk too full for the copy says so before anything is written.
  if (size > 0 && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno == ENOSPC) {
    return ENOSPC;
  }
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EBADF || errno == ETXTBSY)
      break;
    return errno;
  }
  constexpr size_t kChunk = size_t{1} << 20;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    ssize_t n = ::read(in, buf.get(), kChunk);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      readFailed = true;
      return errno;
    }
    if (!WriteAll(out, buf.get(), static_cast<size_t>(n))) return errno;
  }
}

}  // namespace

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

PlatformError::Kind ErrorKindOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return PlatformError::Kind::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return PlatformError::Kind::AccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return PlatformError::Kind::DiskFull;
    default:
      return PlatformError::Kind::Io;
  }
}

void ThrowFileError(int err, const std::filesystem::path& path, std::string_view action) {
  std::string what(action);
  what += " '";
  what += path.string();
  what += "': ";
  what += std::strerror(err);
  throw PlatformError(ErrorKindOf(err), path, what);
}

bool RegularFileExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

PathKind PathKindOf(const std::filesystem::path& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (st.type() == std::filesystem::file_type::regular) return PathKind::RegularFile;
  if (st.type() == std::filesystem::file_type::not_found ||
      st.type() == std::filesystem::file_type::none || ec) {
    // A link to nothing is not free: writing through it would create its target, wherever
    // that lies.
    std::error_code lec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, lec)) && !lec)
      return PathKind::Other;
    return PathKind::Missing;
  }
  return PathKind::Other;
}

bool SameFilePaths(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  bool same = std::filesystem::equivalent(a, b, ec);
  return !ec && same;
}

namespace {

// How CopyInto finds its destination.
enum class Dest { MayExist, MustBeNew };

CopyMade CopyInto(const std::filesystem::path& from, const std::filesystem::path& to, Dest dest) {
  // Never waits on a FIFO planted under either name; only a regular file is copied.
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) ThrowFileError(errno, from, "cannot open");
  struct stat src;
  if (::fstat(in.get(), &src) != 0) ThrowFileError(errno, from, "cannot read");
  if (!S_ISREG(src.st_mode)) ThrowFileError(EISDIR, from, "cannot copy");

  // An existing destination is opened without truncating so that one that is the source
  // itself (a link, a name in other letters) is found before anything is lost. A new one is
  // created exclusively: whatever appeared under the name meanwhile, a link included, is
  // never written through.
  const mode_t mode = src.st_mode & 0777;
  bool created = dest == Dest::MustBeNew;
  int fd = -1;
  if (dest == Dest::MustBeNew) {
    fd = ::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  } else {
    fd = ::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
      created = true;
    }
  }
  Fd out(fd);
  if (out.get() < 0) ThrowFileError(errno, to, "cannot create");
  struct stat dst;
  if (::fstat(out.get(), &dst) != 0) ThrowFileError(errno, to, "cannot write");
  if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    throw PlatformError(PlatformError::Kind::Io, to,
                        "cannot copy '" + from.string() + "' onto itself");
  }
  if (!S_ISREG(dst.st_mode)) ThrowFileError(EISDIR, to, "cannot write");

  int err = 0;
  bool readFailed = false;
  // Only a file with content is emptied: emptying even an empty one makes ext4 push the whole
  // copy towards the disk when it is closed.
  if (dst.st_size > 0 && ::ftruncate(out.get(), 0) != 0) {
    err = errno;
  } else {
    err = CopyData(in.get(), out.get(), src.st_size, readFailed);
  }
  struct stat copied;
  bool haveCopied = err == 0 && ::fstat(out.get(), &copied) == 0;
  bool sameSource = false;
  if (haveCopied) {
    struct stat after;
    sameSource = ::fstat(in.get(), &after) == 0 && SameFileState(after, src);
  }
  if (err != 0 && created) {
    // No half copy of ours is left behind under the destination's name; but only ours.
    struct stat now;
    if (::lstat(to.c_str(), &now) == 0 && now.st_dev == dst.st_dev && now.st_ino == dst.st_ino)
      ::unlink(to.c_str());
  }
  if (err == 0 && out.Close() != 0) {
    err = errno;
    if (created) ::unlink(to.c_str());
  }
  if (err != 0) {
    if (readFailed) ThrowFileError(err, from, "cannot read");
    ThrowFileError(err, to, "cannot write");
  }
  CopyMade made;
  made.source = src;
  made.copy = copied;
  made.haveCopy = haveCopied;
  made.sameSource = sameSource;
  return made;
}

class DiskFileHold : public FileHold {
 public:
  DiskFileHold(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  FileState State() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) ThrowFileError(errno, path_, "cannot read");
    return FileStateOfStat(st);
  }

 private:
  Fd fd_;
  std::filesystem::path path_;
};

}  // namespace

bool SameFileState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

CopyMade CopyWholeFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return CopyInto(from, to, Dest::MayExist);
}

CopyMade CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return CopyInto(from, to, Dest::MustBeNew);
}

FileState FileStateOfStat(const struct stat& st) {
  FileState s;
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.size = static_cast<std::int64_t>(st.st_size);
  s.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  s.mtimeNsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return s;
}

std::optional<FileState> RegularFileState(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStateOfStat(st);
}

void SyncFolder(const std::filesystem::path& folder) {
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) ThrowFileError(errno, dir, "cannot open");
  // Some file systems cannot sync a folder; their entries are as safe as they get.
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS) {
    ThrowFileError(errno, dir, "cannot write");
  }
}

void SyncFileAndFolder(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) ThrowFileError(errno, path, "cannot open");
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) ThrowFileError(errno, path, "cannot read");
  if (!S_ISREG(st.st_mode)) ThrowFileError(EISDIR, path, "cannot write");
  if (::fdatasync(fd.get()) != 0) ThrowFileError(errno, path, "cannot write");
  SyncFolder(path.parent_path());
}

std::unique_ptr<FileHold> HoldRegularFile(const std::filesystem::path& path) {
  // Opened for writing, which changes nothing, to learn before anything else whether the
  // file can be written at all.
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ETXTBSY) ThrowFileError(EACCES, path, "cannot open for writing");
    ThrowFileError(err, path, "cannot open for writing");
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) ThrowFileError(errno, path, "cannot read");
  if (!S_ISREG(st.st_mode)) ThrowFileError(EISDIR, path, "cannot open");
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return nullptr;
    // A file system without locks (ENOLCK, EOPNOTSUPP) still converts, unguarded; anything
    // else is a failure.
    if (errno != ENOLCK && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
      ThrowFileError(errno, path, "cannot lock");
    }
  }
  const int raw = fd.get();
  fd.Release();
  return std::make_unique<DiskFileHold>(raw, path);
}

std::optional<FileDigest> RegularFileDigest(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    ThrowFileError(errno, path, "cannot open");
  }
  struct stat before;
  if (::fstat(fd.get(), &before) != 0) ThrowFileError(errno, path, "cannot read");
  if (!S_ISREG(before.st_mode)) return std::nullopt;
  ByteDigest digest;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  const std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.get(), kChunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowFileError(errno, path, "cannot read");
    }
    digest.Add(buf.get(), static_cast<std::size_t>(n));
  }
  struct stat after;
  if (::fstat(fd.get(), &after) != 0) ThrowFileError(errno, path, "cannot read");
  if (!SameFileState(before, after)) {
    throw PlatformError(PlatformError::Kind::Changed, path,
                        "'" + path.string() + "' was written to while it was read");
  }
  return FileDigest{FileStateOfStat(after), digest.Value()};
}

void RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) ThrowFileError(errno, from, "cannot rename");
  if (!S_ISREG(st.st_mode)) ThrowFileError(EISDIR, from, "cannot rename");
  if (::rename(from.c_str(), to.c_str()) != 0) ThrowFileError(errno, to, "cannot rename");
  SyncFolder(to.parent_path());
  if (from.parent_path() != to.parent_path()) SyncFolder(from.parent_path());
}

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void DeleteFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) ThrowFileError(errno, path, "cannot delete");
}

}  // namespace quindarel
