#pragma once

// What the OS layer and the text layer above it both speak of: the failure every file
// operation throws, a file's state and a hold on one.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/encoding.h"

namespace quindarel {

// What is at a path, without following a final symbolic link's absence.
enum class PathKind { Missing, RegularFile, Other };

// Every failing file or launch operation throws this.
class PlatformError : public std::runtime_error {
 public:
  enum class Kind {
    NotFound,
    AccessDenied,
    Undecodable,  // bytes that no supported encoding reads
    Unencodable,  // a character the file's encoding cannot hold
    DiskFull,
    Io,
    LaunchFailed,
    Changed,  // another program replaced or changed the file
  };
  PlatformError(Kind kind, std::filesystem::path path, const std::string& what,
                std::int64_t line = 0)
      : std::runtime_error(what), kind_(kind), path_(std::move(path)), line_(line) {}
  // Undecodable because the bytes read as text in each of several encodings, and nothing in
  // them tells which one they are in.
  PlatformError(std::filesystem::path path, const std::string& what,
                std::vector<TextEncoding> readings)
      : std::runtime_error(what),
        kind_(Kind::Undecodable),
        path_(std::move(path)),
        line_(0),
        readings_(std::move(readings)) {}
  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  // The line (from 1) the fault was found in, when the file's bytes tell it; else 0.
  std::int64_t line() const { return line_; }
  // For Undecodable: the encodings the bytes read in alike; empty when they read in none.
  const std::vector<TextEncoding>& readings() const { return readings_; }
  // For Undecodable: ISO-2022-JP of a kind not read here (ISO-2022-JP-2, other escapes).
  bool otherIso2022() const { return otherIso2022_; }
  PlatformError& OtherIso2022() {
    otherIso2022_ = true;
    return *this;
  }

 private:
  Kind kind_;
  std::filesystem::path path_;
  std::int64_t line_;
  std::vector<TextEncoding> readings_;
  bool otherIso2022_ = false;
};

// Which file, and its size and last modification: the same file in the same state has not
// been written to since.
struct FileState {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeSec = 0;
  std::int64_t mtimeNsec = 0;
  bool operator==(const FileState&) const = default;
  bool SameFile(const FileState& o) const { return device == o.device && inode == o.inode; }
};

// A regular file's state and the digest (platform/byte_digest.h) of all its bytes, read while
// it stayed in that state.
struct FileDigest {
  FileState state;
  std::uint64_t digest = 0;
};

// An exclusive hold on one file, taken by HoldFile and given up when destroyed. While a run
// holds a file, another run (in this program or another) cannot take it.
class FileHold {
 public:
  virtual ~FileHold() = default;
  // The held file's state now, wherever its name may lead meanwhile.
  virtual FileState State() = 0;
};

}  // namespace quindarel
