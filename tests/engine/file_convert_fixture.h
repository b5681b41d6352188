#pragma once

// Shared by the file conversion tests: a scratch folder, and the outcome every run must have.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "codec/codec.h"
#include "engine/block_rewrite.h"
#include "engine/file_convert.h"
#include "platform/fake_platform.h"

namespace quindarel::fctest {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    // A dot in the folder's name: backups still lie beside their files.
    std::string tmpl = fs::temp_directory_path().string() + "/quindarel.fc_XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const fs::path& Root() const { return root_; }
  fs::path Make(const std::string& name, std::string_view bytes) const {
    const fs::path p = root_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  fs::path root_;
};

// While it lives, the byte path's tables are made once this much has been read (0: at once,
// so that even a small file takes the byte path); after, as usual.
class BytePathFrom {
 public:
  explicit BytePathFrom(std::optional<std::size_t> bytes) { BlockRewrite::BytePathFrom(bytes); }
  ~BytePathFrom() { BlockRewrite::BytePathFrom(std::nullopt); }
  BytePathFrom(const BytePathFrom&) = delete;
  BytePathFrom& operator=(const BytePathFrom&) = delete;
};

inline std::string Bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// For failure output only; a CR shows as "\r".
inline std::string Utf8(std::u16string_view s) {
  std::string bytes(s.size() * codec::kMaxUtf8PerUnit, '\0');
  bytes.resize(codec::EncodeUtf8Replacing(s, bytes.data()));
  std::string out;
  for (const char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

inline ConvSettings With(CharConv c, SpaceConv s = SpaceConv::AsIs, AffixPos a = AffixPos::None,
                         std::u16string affix = u"> ", TabConv t = TabConv::AsIs,
                         std::u16string width = u"1") {
  ConvSettings set;
  set.charConv = c;
  set.spaceConv = s;
  set.affixPos = a;
  set.affixText = std::move(affix);
  set.tabConv = t;
  set.tabWidthText = std::move(width);
  return set;
}

inline fs::path BackupOf(const fs::path& p) { return fs::path(BackupNameMake(p.u16string())); }

inline std::u16string LastMessage(const FakePlatform& fake) {
  return fake.messages.empty() ? std::u16string() : fake.messages.back().text;
}

// No record of a run in progress is left (the undo records of finished runs may stay).
inline bool NoRecords(const FakePlatform& fake) {
  std::error_code ec;
  for (fs::directory_iterator it(fake.stateFolder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("rewrite-")) return false;
  }
  return true;
}

inline bool Says(const std::u16string& text, std::u16string_view part) {
  return text.find(part) != std::u16string::npos;
}

// Nothing is ever lost: a run that returned true left the original in the backup; one that
// returned false either left the file exactly as it was, or said that the backup holds the
// original (when the file could not be put back, or another program had its hands on it),
// and then the backup holds it. No reader or writer is left unclosed.
inline void ExpectNothingLost(const FakePlatform& fake, bool result, const fs::path& file,
                              const std::string& original) {
  EXPECT_EQ(fake.OpenTextFiles(), 0);
  const fs::path backup = BackupOf(file);
  if (result) {
    EXPECT_EQ(Bytes(backup), original) << "the backup must hold the original";
    return;
  }
  const std::u16string said = LastMessage(fake);
  std::u16string inBackup = u"元の内容はバックアップ[";  // appended, not "+": gcc 12 warns
  inBackup += backup.u16string();                        // falsely on u"" + string
  inBackup += u"]にあります";
  if (Says(said, inBackup)) {
    EXPECT_EQ(Bytes(backup), original) << "said: " << Utf8(said);
  } else {
    EXPECT_EQ(Bytes(file), original)
        << "a stopped run must leave the file as it was; said: " << Utf8(said);
  }
}

}  // namespace quindarel::fctest
