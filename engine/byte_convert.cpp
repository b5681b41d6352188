#include <atomic>
#include <cstring>

#include "codec/avx2.h"
#include "codec/avx512.h"
#include "engine/byte_tables.h"

namespace quindarel {

namespace {

// 0: the plain loops; 1: the AVX2 kernels; 2: the widest kernels there are.
std::atomic<int> vectorPaths{2};

}  // namespace

void ByteConvert::UseVectorPaths(bool use, bool wide) { vectorPaths = use ? wide ? 2 : 1 : 0; }

bool ByteConvert::WideVectorPaths() { return codec::avx512::Available(); }

ByteConvert::Result ByteConvert::Convert(std::string_view line, char* out,
                                         std::string& scratch) const {
  if (!active_) return {Result::NotCovered};
  char* const body = out + head_.size();
  std::size_t size = 0;
  bool changed = false;
  const int paths = vectorPaths.load(std::memory_order_relaxed);
  const bool vector = paths != 0 && vectorMap_ != plainMap_;
  const Map map = !vector ? plainMap_ : paths == 2 && wideMap_ != nullptr ? wideMap_ : vectorMap_;
  Kept kept;
  if (keptMap_ != nullptr && !vector) {
    if (!keptMap_(*t_, line, body, size, changed, kept)) return {Result::NotCovered};
  } else if (!map(*t_, line, body, size, changed)) {
    // A kernel leaves the characters kept in their form to the plain loop that counts them.
    if (keptMap_ == nullptr) return {Result::NotCovered};
    size = 0;
    changed = false;
    if (!keptMap_(*t_, line, body, size, changed, kept)) return {Result::NotCovered};
  }
  Result r = Finish(body, size, changed, line, scratch);
  if (r.kind != Result::Dropped) {
    r.kept = kept.count;
    r.keptAt = kept.at;
  }
  return r;
}

ByteConvert::Result ByteConvert::Finish(const char* b, std::size_t size, bool changed,
                                        std::string_view line, std::string& scratch) const {
  const char* e = b + size;
  const bool left = space_ == SpaceConv::TrimLeft || space_ == SpaceConv::TrimBoth ||
                    space_ == SpaceConv::BlankLineDel;
  const bool right = space_ == SpaceConv::TrimRight || space_ == SpaceConv::TrimBoth ||
                     space_ == SpaceConv::BlankLineDel;
  // A byte 0x20 is a space in both encodings (no trail byte is that low).
  if (left) {
    while (b < e && *b == ' ') ++b;
  }
  if (right) {
    while (e > b && e[-1] == ' ') --e;
  }
  if (space_ == SpaceConv::BlankLineDel && b == e) return {Result::Dropped};
  auto n = static_cast<std::size_t>(e - b);
  if (!head_.empty() || !tail_.empty()) {
    char* at = const_cast<char*>(b);  // in out, after room for the head
    std::memcpy(at - head_.size(), head_.data(), head_.size());
    std::memcpy(at + n, tail_.data(), tail_.size());
    b = at - head_.size();
    n += head_.size() + tail_.size();
    changed = true;
  }
  if (expandTabs_ && std::memchr(b, '\t', n) != nullptr) {
    // A tab byte is a tab in both encodings; every one becomes tabWidth_ spaces.
    scratch.clear();
    for (const char* p = b; p < b + n;) {
      const char* tab =
          static_cast<const char*>(std::memchr(p, '\t', static_cast<std::size_t>(b + n - p)));
      if (tab == nullptr) tab = b + n;
      scratch.append(p, static_cast<std::size_t>(tab - p));
      if (tab == b + n) break;
      scratch.append(static_cast<std::size_t>(tabWidth_), ' ');
      p = tab + 1;
    }
    return {Result::Bytes, scratch.data(), scratch.size()};
  }
  if (!changed && n == line.size()) return {Result::Unchanged, b, n};
  return {Result::Bytes, b, n};
}

}  // namespace quindarel
