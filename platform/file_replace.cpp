#include "platform/file_replace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "textio/text_file.h"

namespace quindarel {
namespace {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool SameInode(const struct stat& st, const FileState& s) {
  return static_cast<std::uint64_t>(st.st_dev) == s.device &&
         static_cast<std::uint64_t>(st.st_ino) == s.inode;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Names made of these cannot be told from others' (nor guessed ahead).
std::string RandomLetters(std::size_t n) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::vector<unsigned char> bytes(n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::getrandom(bytes.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw PlatformError(PlatformError::Kind::Io, {}, "no random bytes for a new file's name");
    }
    got += static_cast<std::size_t>(r);
  }
  std::string out;
  for (const unsigned char b : bytes) out += kLetters[b & 31];
  return out;
}

// ".NAME.quindarel-XXXXXXXXXXXXXXXX", the file's own name cut short where the whole would be
// too long for a folder entry (never inside a UTF-8 character).
std::string NewFileName(const std::string& base) {
  std::size_t keep = std::min<std::size_t>(base.size(), 200);
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80)
    --keep;
  std::string name(1, '.');
  name.append(base, 0, keep);
  name.append(".quindarel-");
  name.append(RandomLetters(16));
  return name;
}

// The names of the extended attributes of fd; false with errno set on failure. A file system
// without them has none.
bool AttributeNames(int fd, std::vector<std::string>& names) {
  names.clear();
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP || errno == ENOSYS) return true;
      return false;
    }
    if (size == 0) return true;
    std::string list(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got < 0) {
      if (errno == ERANGE) continue;  // grew meanwhile
      return false;
    }
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      const std::size_t end = list.find('\0', at);
      if (end == std::string::npos || end >= static_cast<std::size_t>(got)) break;
      if (end > at) names.push_back(list.substr(at, end - at));
      at = end + 1;
    }
    return true;
  }
}

// Gives `to` exactly the extended attributes of `from` (the ACL, security labels and the
// user's own among them); false with errno set when the system will not.
bool CopyAttributes(int from, int to) {
  std::vector<std::string> names;
  std::vector<std::string> present;
  if (!AttributeNames(from, names) || !AttributeNames(to, present)) return false;
  for (const std::string& name : names) {
    std::string value;
    for (;;) {
      const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
      if (size < 0) return false;
      value.resize(static_cast<std::size_t>(size));
      const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
      if (got < 0 && errno == ERANGE) continue;
      if (got < 0) return false;
      value.resize(static_cast<std::size_t>(got));
      break;
    }
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  // What the new file got from its folder (a default ACL, a label) and the original lacks.
  for (const std::string& name : present) {
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return false;
  }
  return true;
}

// Gives `to` the flags of `from` that a user may set (no dump, no atime updates, no copy on
// write, compression…); false when they differ and cannot be set. Files without flags agree.
bool CopyFlags(int from, int to) {
  int a = 0;
  int b = 0;
  if (::ioctl(from, FS_IOC_GETFLAGS, &a) != 0 || ::ioctl(to, FS_IOC_GETFLAGS, &b) != 0) {
    return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL || errno == ENOSYS;
  }
  constexpr int kMask = static_cast<int>(FS_FL_USER_MODIFIABLE);
  if ((a & kMask) == (b & kMask)) return true;
  int wanted = (b & ~kMask) | (a & kMask);
  if (::ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0) return false;
  return ::ioctl(to, FS_IOC_GETFLAGS, &b) == 0 && (a & kMask) == (b & kMask);
}

// "'PATH' what", built by appending (gcc 12 warns falsely on "'" + string).
std::string Quoted(const std::filesystem::path& path, const char* what) {
  std::string text(1, '\'');
  text += path.string();
  text += "' ";
  text += what;
  return text;
}

std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

class LinkReplacement final : public FileReplacement {
 public:
  LinkReplacement(int dir, int source, int file, std::filesystem::path path, std::string base,
                  std::string backupBase, std::filesystem::path newPath, std::string newBase,
                  const struct stat& original, FileHold& hold, ReplaceHook hook)
      : dir_(dir),
        source_(source),
        file_(file),
        path_(std::move(path)),
        base_(std::move(base)),
        backupBase_(std::move(backupBase)),
        newPath_(std::move(newPath)),
        newBase_(std::move(newBase)),
        original_(original),
        hold_(hold),
        hook_(std::move(hook)) {}
  LinkReplacement(const LinkReplacement&) = delete;
  LinkReplacement& operator=(const LinkReplacement&) = delete;

  ~LinkReplacement() override {
    // An unnamed file goes with its descriptor; a name given to it goes here.
    if (named_ && !committed_) RemoveNewName();
  }

  const std::filesystem::path& NewName() const override { return newPath_; }

  void LinkBackup() override {
    if (::linkat(dir_.get(), base_.c_str(), dir_.get(), backupBase_.c_str(), 0) != 0) {
      ThrowFileError(errno, path_.parent_path() / backupBase_, "cannot link");
    }
    struct stat linked;
    if (::fstatat(dir_.get(), backupBase_.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameInode(linked, original_)) {
      // The path was replaced since the file was looked at; the name just made is ours.
      ::unlinkat(dir_.get(), backupBase_.c_str(), 0);
      throw PlatformError(PlatformError::Kind::Changed, path_,
                          Quoted(path_, "was replaced by someone else"));
    }
    try {
      Step(ReplaceStep::BackupLinked);
    } catch (...) {
      ::unlinkat(dir_.get(), backupBase_.c_str(), 0);
      throw;
    }
  }

  FileState NewState() override {
    struct stat st;
    if (::fstat(file_.get(), &st) != 0) ThrowFileError(errno, newPath_, "cannot read");
    return FileStateOfStat(st);
  }

  std::unique_ptr<TextWriter> OpenWriter(TextFormat format) override {
    // On a disk file system, blocks reserved in one go cost less than blocks found page by
    // page as the text is written (a tenth of a 100 MB run on ext4); memory (tmpfs) would only
    // clear its pages twice.
    struct statfs fs;
    if (original_.st_size > 0 && ::fstatfs(file_.get(), &fs) == 0 && fs.f_type != TMPFS_MAGIC) {
      ::fallocate(file_.get(), 0, 0, original_.st_size);
    }
    const int fd = ::fcntl(file_.get(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) ThrowFileError(errno, path_, "cannot write");
    auto writer = std::make_unique<TextFileWriter>();
    writer->Adopt(fd, path_, format.encoding, format.lineEnds,
                  static_cast<std::int64_t>(original_.st_size));
    return writer;
  }

  // The order of the syncs: the new text is on the disk (Sync of its writer) before the new
  // file gets a name; the backup link, the name, the exchange and the removal of the name then
  // reach the disk in that order (a journal keeps the order of a folder's changes) with the
  // sync of the folder that follows. At every moment the path holds the whole original or the
  // whole new text, and the backup name, once there, the original.
  void Commit(const FileState& original) override {
    // A write takes security capabilities off a file: its attributes once more, and the mode
    // last (while it was written, nobody else could open the new file).
    if (!CopyAttributes(source_.get(), file_.get())) {
      ThrowFileError(errno, path_, "cannot keep the attributes of");
    }
    if (::fchmod(file_.get(), original_.st_mode & 07777) != 0) {
      ThrowFileError(errno, path_, "cannot set the mode of the new file for");
    }
    if (::linkat(AT_FDCWD, ProcName(file_.get()).c_str(), dir_.get(), newBase_.c_str(),
                 AT_SYMLINK_FOLLOW) != 0) {
      ThrowFileError(errno, newPath_, "cannot name");
    }
    named_ = true;
    Step(ReplaceStep::Named);
    if (::renameat2(dir_.get(), newBase_.c_str(), dir_.get(), base_.c_str(), RENAME_EXCHANGE) !=
        0) {
      const int err = errno;
      RemoveNewName();
      ThrowFileError(err, path_, "cannot replace");
    }
    // From here until the check has passed, a failure puts back what lay at the path.
    bool took = false;
    try {
      Step(ReplaceStep::Exchanged);
      struct stat left;
      took = ::fstatat(dir_.get(), newBase_.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
             SameInode(left, original_) && hold_.State() == original;
      if (took) Step(ReplaceStep::Checked);
    } catch (...) {
      PutBack();
      throw;
    }
    if (!took) {
      PutBack();
      throw PlatformError(PlatformError::Kind::Changed, path_,
                          Quoted(path_, "was replaced or changed by someone else"));
    }
    committed_ = true;
    // The original keeps its backup name; a name left here by a failure is a record's to
    // remove.
    if (::unlinkat(dir_.get(), newBase_.c_str(), 0) == 0) {
      try {
        Step(ReplaceStep::Removed);
      } catch (...) {
      }
    }
  }

  void SyncFolder() override {
    // Some file systems cannot sync a folder; their entries are as safe as they get.
    if (::fsync(dir_.get()) != 0 && errno != EINVAL && errno != EROFS) {
      ThrowFileError(errno, path_.parent_path(), "cannot write");
    }
  }

 private:
  void Step(ReplaceStep step) {
    if (hook_) hook_(step);
  }

  // Removes the new file's name while it still holds the new file.
  void RemoveNewName() {
    struct stat st;
    struct stat ours;
    if (::fstatat(dir_.get(), newBase_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(file_.get(), &ours) == 0 && SameInode(st, ours)) {
      ::unlinkat(dir_.get(), newBase_.c_str(), 0);
    }
    named_ = false;
  }

  // Exchanges the names back, so that whatever lay at the path lies there again, and removes
  // the new file's name.
  void PutBack() {
    struct stat st;
    struct stat ours;
    if (::fstatat(dir_.get(), base_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(file_.get(), &ours) == 0 && SameInode(st, ours)) {
      ::renameat2(dir_.get(), newBase_.c_str(), dir_.get(), base_.c_str(), RENAME_EXCHANGE);
    }
    RemoveNewName();
  }

  Fd dir_;
  Fd source_;  // the original, read
  Fd file_;    // the new file
  std::filesystem::path path_;
  std::string base_;
  std::string backupBase_;
  std::filesystem::path newPath_;
  std::string newBase_;
  struct stat original_;
  FileHold& hold_;
  ReplaceHook hook_;
  bool named_ = false;
  bool committed_ = false;
};

}  // namespace

std::unique_ptr<FileReplacement> NewFileAndReplacement(const std::filesystem::path& path,
                                                       FileHold& hold,
                                                       const std::filesystem::path& backup,
                                                       ReplaceHook hook, std::string* whyNot) {
  auto no = [&](const char* why, int err = 0) -> std::unique_ptr<FileReplacement> {
    if (whyNot != nullptr) {
      *whyNot = why;
      if (err != 0) *whyNot += std::string(": ") + std::strerror(err);
    }
    return nullptr;
  };
  const std::filesystem::path folder = path.parent_path();
  // No backup (an empty name) when the original is to go once the new file is in place.
  if (!backup.empty() && backup.parent_path() != folder) {
    return no("the backup lies in another folder");
  }
  const std::string base = path.filename().string();
  const std::string backupBase = backup.filename().string();
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return no("cannot open the folder", errno);
  // The path must still name the held file, and only it may name it.
  const FileState held = hold.State();
  Fd source(::openat(dir.get(), base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (source.get() < 0 || ::fstat(source.get(), &st) != 0) return no("cannot open", errno);
  if (!S_ISREG(st.st_mode) || !SameInode(st, held)) return no("the path names another file");
  if (st.st_nlink != 1) return no("the file has other names");

  Fd file(::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (file.get() < 0) return no("cannot make an unnamed file", errno);
  // Another run, or what a record of this one leads to, keeps off the new file while this
  // run lives.
  ::flock(file.get(), LOCK_EX | LOCK_NB);
  if (hook) hook(ReplaceStep::Created);
  struct stat made;
  if (::fstat(file.get(), &made) != 0) return no("cannot read the new file", errno);
  if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
      ::fchown(file.get(), st.st_uid, st.st_gid) != 0) {
    return no("the owner cannot be kept", errno);
  }
  if (!CopyAttributes(source.get(), file.get())) return no("the attributes cannot be kept", errno);
  if (!CopyFlags(source.get(), file.get())) return no("the flags cannot be kept", errno);
  // An ACL set just now set the mode too: private again while the text is written.
  if (::fchmod(file.get(), 0600) != 0) return no("cannot set the mode", errno);
  if (hook) hook(ReplaceStep::Attributes);
  // The new file is named at the end through the process's own view of its descriptors.
  struct stat viaProc;
  if (::stat(ProcName(file.get()).c_str(), &viaProc) != 0 || !SameInode(viaProc, made))
    return no("cannot name an unnamed file here", errno);

  const std::string newBase = NewFileName(base);
  std::filesystem::path newPath = folder / newBase;
  return std::make_unique<LinkReplacement>(dir.Release(), source.Release(), file.Release(), path,
                                           base, backupBase, std::move(newPath), newBase, st, hold,
                                           std::move(hook));
}

namespace {

// A backup linked by a run cut short before the path changed is a second name of the file
// itself: it goes, and the file has one name again.
void RemoveBackupLink(const std::filesystem::path& path, const FileState& original,
                      const std::filesystem::path& backup) {
  struct stat file;
  struct stat b;
  if (::lstat(path.c_str(), &file) == 0 && SameInode(file, original) &&
      ::lstat(backup.c_str(), &b) == 0 && SameInode(b, original)) {
    ::unlink(backup.c_str());
  }
}

}  // namespace

void RemoveReplacementLeftover(const std::filesystem::path& path, const FileState& original,
                               const std::filesystem::path& backup,
                               const std::filesystem::path& newName, const FileState& newFile) {
  struct stat left;
  if (::lstat(newName.c_str(), &left) != 0 || !S_ISREG(left.st_mode)) {
    RemoveBackupLink(path, original, backup);
    return;
  }
  if (SameInode(left, newFile)) {
    ::unlink(newName.c_str());
    RemoveBackupLink(path, original, backup);
    return;
  }
  if (SameInode(left, original)) {
    if (backup.empty()) {
      // A run without a backup: the original goes once the new file holds the path, but only
      // as the run left it; one written to since takes the path back.
      struct stat now;
      if (::lstat(path.c_str(), &now) != 0 || !SameInode(now, newFile)) return;
      if (FileStateOfStat(left) == original) {
        ::unlink(newName.c_str());
      } else if (::renameat2(AT_FDCWD, newName.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) ==
                     0 &&
                 ::lstat(newName.c_str(), &left) == 0 && SameInode(left, newFile)) {
        ::unlink(newName.c_str());
      }
      return;
    }
    // The replacement was done but for this name; the original's last name is never removed.
    struct stat b;
    if (::lstat(backup.c_str(), &b) == 0) {
      if (SameInode(b, original)) ::unlink(newName.c_str());
    } else if (errno == ENOENT && ::link(newName.c_str(), backup.c_str()) == 0) {
      ::unlink(newName.c_str());
    }
    return;
  }
  // Another program's file took the new name in the exchange, which was cut short before it
  // was put back: it goes back to the path.
  struct stat now;
  if (::lstat(path.c_str(), &now) == 0 && SameInode(now, newFile) &&
      ::renameat2(AT_FDCWD, newName.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0 &&
      ::lstat(newName.c_str(), &left) == 0 && SameInode(left, newFile)) {
    ::unlink(newName.c_str());
  }
}

}  // namespace quindarel
