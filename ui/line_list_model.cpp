#include "ui/line_list_model.h"

#include <algorithm>
#include <limits>
#include <string>

#include "codec/line_codec.h"

namespace quindarel {

namespace {

// Pages kept: a few screens either side of the one shown, and the widest row's.
constexpr std::size_t kPagesKept = 16;
constexpr std::size_t kMaxRow = LineStore::kMaxRowBytes;
// Bytes of a line enough for a row in any encoding: one unit more than a row keeps, so that
// a longer line is still known to go on; two bytes a unit at most.
constexpr std::size_t kHeadBytes = 2 * (kMaxRow + 2);

bool IsCp932Lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Adds the row of one line, given its first bytes and its whole length.
void AddRow(LineStore& rows, TextEncoding encoding, std::string_view head, std::int64_t length,
            std::u16string& scratch) {
  const bool more = static_cast<std::int64_t>(head.size()) < length;
  switch (encoding) {
    case TextEncoding::Utf8:
    case TextEncoding::Utf8Bom:
      // The row keeps the start of a long line; one byte more tells it goes on.
      rows.Append(head.substr(0, std::min(head.size(), kMaxRow + 1)));
      return;
    case TextEncoding::Windows31J: {
      if (more) {
        // Whole characters, one more than a row keeps.
        std::size_t at = 0;
        for (std::size_t units = 0; at < head.size() && units <= kMaxRow; ++units)
          at += IsCp932Lead(static_cast<unsigned char>(head[at])) ? 2 : 1;
        head = head.substr(0, std::min(at, head.size()));
      }
      break;
    }
    case TextEncoding::EucJp:
      if (more) {
        std::size_t at = 0;
        for (std::size_t units = 0; at < head.size() && units <= kMaxRow; ++units) {
          const auto b = static_cast<unsigned char>(head[at]);
          at += b == 0x8F ? 3 : b >= 0x80 ? 2 : 1;
        }
        head = head.substr(0, std::min(at, head.size()));
      }
      break;
    case TextEncoding::Iso2022Jp:
      if (more) {
        // Up to the last whole character or escape.
        codec::JisSet set = codec::JisSet::Ascii;
        head = head.substr(0, codec::ScanIso2022Jp(head.data(), head.size(), set).valid);
      }
      break;
    case TextEncoding::Utf16LE:
    case TextEncoding::Utf16BE:
      if (more) {
        head = head.substr(0, std::min(head.size(), 2 * (kMaxRow + 2)) & ~std::size_t{1});
        // A pair cut in two by the head's end: only its first half, which the row drops.
        if (head.size() >= 2) {
          const std::size_t last = head.size() - 2;
          const auto hi =
              static_cast<unsigned char>(head[encoding == TextEncoding::Utf16LE ? last + 1 : last]);
          if (hi >= 0xD8 && hi <= 0xDB) head = head.substr(0, last);
        }
      }
      break;
  }
  const auto text = codec::DecodeLine(encoding, head, false, scratch);
  // Bytes that no longer decode were changed since the file was checked: an empty row.
  rows.AppendUtf16(text ? *text : std::u16string_view());
}

int Shown(std::int64_t lines) {
  // A view counts rows in int; anything beyond that cannot be shown anyway.
  return static_cast<int>(std::min<std::int64_t>(lines, std::numeric_limits<int>::max()));
}

}  // namespace

LineListModel::LineListModel(QObject* parent) : QAbstractListModel(parent) {}

int LineListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

QVariant LineListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
  return Line(index.row());
}

Qt::ItemFlags LineListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

void LineListModel::Show(std::shared_ptr<const LineIndex> index) {
  beginResetModel();
  index_ = std::move(index);
  pages_.clear();
  rows_ = 0;
  widest_ = -1;
  generation_ = 0;
  if (index_) {
    const LineIndex::State s = index_->Known();
    generation_ = s.generation;
    rows_ = Shown(s.lines);
    widest_ = s.widest < rows_ ? static_cast<int>(s.widest) : -1;
  }
  endResetModel();
}

void LineListModel::Clear() { Show(nullptr); }

void LineListModel::UpdateSoon() {
  if (updatePending_.exchange(true)) return;
  QMetaObject::invokeMethod(this, &LineListModel::Update, Qt::QueuedConnection);
}

void LineListModel::Update() {
  updatePending_ = false;
  if (!index_) return;
  const LineIndex::State s = index_->Known();
  if (s.generation != generation_) {
    // Found afresh under the file's own format: what is shown was read wrongly.
    Show(index_);
    return;
  }
  const int rows = Shown(s.lines);
  // A page that was still growing is read again with its new rows.
  std::erase_if(pages_, [](const Page& p) { return !p.whole; });
  widest_ = s.widest < rows ? static_cast<int>(s.widest) : -1;
  if (rows > rows_) {
    beginInsertRows(QModelIndex(), rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
  }
}

const LineListModel::Page* LineListModel::PageOf(int row) const {
  for (auto it = pages_.begin(); it != pages_.end(); ++it) {
    if (row >= it->first && row < it->first + static_cast<std::int64_t>(it->rows.size())) {
      if (it != pages_.begin()) {
        Page p = std::move(*it);
        pages_.erase(it);
        pages_.push_front(std::move(p));
      }
      return &pages_.front();
    }
  }
  if (!index_) return nullptr;
  const LineIndex::State s = index_->Known();
  Page page;
  page.first = -1;
  std::int64_t expected = -1;
  std::u16string scratch;
  index_->ReadPage(row, kHeadBytes,
                   [&](std::int64_t line, std::string_view head, std::int64_t length) {
                     if (page.first < 0) page.first = expected = line;
                     if (line != expected) return;
                     AddRow(page.rows, s.format.encoding, head, length, scratch);
                     ++expected;
                   });
  if (page.first < 0 || row >= page.first + static_cast<std::int64_t>(page.rows.size()))
    return nullptr;
  // Rows at the end of what is known may still be joined by more.
  page.whole = s.complete || page.first + static_cast<std::int64_t>(page.rows.size()) < s.lines;
  pages_.push_front(std::move(page));
  if (pages_.size() > kPagesKept) pages_.pop_back();
  return &pages_.front();
}

QString LineListModel::Line(int row) const {
  const Page* page = PageOf(row);
  if (page == nullptr) return {};
  const std::string_view bytes = page->rows[static_cast<std::size_t>(row - page->first)];
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::optional<TextFormat> LineListModel::Format() const {
  if (!index_) return std::nullopt;
  return index_->Known().format;
}

RowEnd LineListModel::RowEnds() const {
  const auto format = Format();
  if (!format) return RowEnd::None;
  return format->lineEnds == LineEnds::Lf ? RowEnd::Lf : RowEnd::CrLf;
}

int LineListModel::WidestRow() const { return rows_ == 0 ? -1 : std::min(widest_, rows_ - 1); }

}  // namespace quindarel
