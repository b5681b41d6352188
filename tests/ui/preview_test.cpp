// The file preview's rows: found by LineIndex on worker threads and made on demand by
// LineListModel, held against the file read line by line through the platform's reader.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codec/line_codec.h"
#include "textio/line_index.h"
#include "textio/text_file.h"
#include "ui/line_list_model.h"

namespace quindarel {
namespace {

// 16384 UTF-16 units. The tests hold their own copy of the cap, so a change to the length at which
// a row is cut fails the comparisons here until both agree.
constexpr std::size_t kRowCap = 16 << 10;

// Each test works in a directory of its own, named by process id and test name, so tests run side
// by side in several processes don't touch each other's files.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quindarel-preview-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The temporary stream is destroyed at the end of its statement, so the bytes are written out
  // before the path is returned. Binary mode keeps CR and LF as given, and a file of the same name
  // is replaced, which the tests that reuse a name rely on.
  std::filesystem::path Make(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The rows as the platform's line reader reads the file, long lines cut as a row is (the
  // long lines here are ASCII, so the cut is plain).
  static std::vector<QString> Reference(const std::filesystem::path& path) {
    std::vector<QString> rows;
    TextFileReader reader;
    reader.Open(path);
    std::u16string line;
    // Eof() is asked before each read, so an empty file gives no rows rather than one empty row.
    while (!reader.Eof()) {
      reader.ReadLine(line);
      QString row = QString::fromStdU16String(line);
      // A line of exactly 16384 units stays whole. One of 20000 becomes its first 16384 units and
      // an ellipsis, 16385 in all.
      if (line.size() > kRowCap) row = row.left(kRowCap) + QChar(0x2026);
      rows.push_back(row);
    }
    return rows;
  }

  static std::vector<QString> Rows(const LineListModel& model) {
    std::vector<QString> rows;
    for (int r = 0; r < model.rowCount(); ++r) rows.push_back(model.Line(r));
    return rows;
  }

  // Builds the index on this thread and shows it.
  static std::shared_ptr<LineIndex> Built(const std::filesystem::path& path, LineListModel& model) {
    auto index = std::make_shared<LineIndex>(path);
    // The model gets the index before the build, and the build's callback does nothing, so the
    // rows come in only through the Update() after it.
    model.Show(index);
    std::atomic<bool> cancel{false};
    std::atomic<std::int64_t> done{0};
    EXPECT_TRUE(index->Build(cancel, done, [] {}));
    // The progress counts bytes after the byte order mark: a UTF-8 file of 103 bytes with its
    // 3-byte mark ends at 100.
    EXPECT_EQ(done.load(), index->Size() - static_cast<std::int64_t>(
                                               BomOf(index->Known().format.encoding).size()));
    model.Update();
    return index;
  }

  // Anonymous resident memory of this process in kB, from Linux's /proc. Pages of mapped files are
  // not in this figure, so it shows what the index itself allocates. The label is 8 characters
  // long, and stol skips the blanks after it and stops before the unit. Returns -1 if there is no
  // such line.
  static long RssAnonKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    }
    return -1;
  }

  std::filesystem::path dir_;
};

std::string Encode(TextEncoding encoding, std::u16string_view text) {
  // Room for the longest encoding of each unit, cut to the real length afterwards. A negative
  // result from EncodeLine gives an empty string.
  std::string out(text.size() * codec::kMaxBytesPerUnit + 4, '\0');
  const std::ptrdiff_t n = codec::EncodeLine(encoding, text, out.data());
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// Lines of every kind a preview meets, enough of them for many marks and to reach past the
// head that is read first: empty ones, Japanese, a lone LF inside (CR files only), one longer
// than a row keeps, and lines near the end that run past the head's end.
std::string Fixture(TextEncoding encoding, bool cr, bool lastEnds) {
  std::string bytes(BomOf(encoding));
  // No line of the fixture begins with LF, and each of these ends begins with CR, so a lone CR
  // can't join what follows it into a CR LF.
  const std::u16string ends[] = {u"\r\n", u"\r", u"\r\n"};
  for (int i = 0; i < 3000; ++i) {
    std::u16string line;
    switch (i % 7) {
      case 0:
        break;
      case 1:
        line = u"日本語のテキスト" + std::u16string(static_cast<std::size_t>(i % 40), u'あ');
        break;
      case 2:
        line = cr ? u"a\nb" : u"plain";
        break;
      default:
        for (int k = 0; k < i % 50; ++k) line += static_cast<char16_t>(u'a' + k % 26);
    }
    // Replaces what the switch made (1500 % 7 is 2, a short line). At 20000 units it is the one
    // line over the cap, and the widest by far: the others have at most 49 units.
    if (i == 1500) line = std::u16string(20000, u'w');
    bytes += Encode(encoding, line);
    if (i < 2999 || lastEnds) bytes += Encode(encoding, cr ? ends[i % 3] : u"\n");
  }
  return bytes;
}

TEST_F(PreviewTest, RowsAreTheLinesTheReaderReadsInEveryEncodingAndLineRule) {
  const TextEncoding encodings[] = {TextEncoding::Utf8, TextEncoding::Utf8Bom,
                                    TextEncoding::Utf16LE, TextEncoding::Utf16BE,
                                    TextEncoding::Windows31J};
  int n = 0;
  for (const TextEncoding encoding : encodings) {
    for (const bool cr : {true, false}) {
      for (const bool lastEnds : {true, false}) {
        SCOPED_TRACE(testing::Message() << "encoding " << static_cast<int>(encoding) << " cr " << cr
                                        << " last line ends " << lastEnds);
        const auto path = Make(std::to_string(n++) + ".txt", Fixture(encoding, cr, lastEnds));
        LineListModel model;
        const auto index = Built(path, model);
        // One CR anywhere makes CR the rule for the whole file, and a lone LF is then text within
        // its line. Without a CR, LF ends the lines.
        EXPECT_EQ(index->Known().format,
                  (TextFormat{encoding, cr ? LineEnds::CrLf : LineEnds::Lf}));
        EXPECT_EQ(Rows(model), Reference(path));
        EXPECT_EQ(model.WidestRow(), 1500);
      }
    }
  }
}

TEST_F(PreviewTest, WhatTheHeadSuggestsGivesWayToTheWholeFile) {
  const std::string ascii(100 << 10, 'a');
  // The CR is the head's last byte and the LF the first byte after it, so neither part alone shows
  // the pair.
  std::string splitAtHead(LineIndex::kHeadBytes - 1, 'h');
  splitAtHead += "\r\nnext\r\n";
  const struct {
    const char* what;
    std::string bytes;
    TextFormat format;
  } cases[] = {
      {"a CR only after the head", ascii + "\nb\nc\rd\n", {TextEncoding::Utf8, LineEnds::CrLf}},
      {"Windows-31J after an ASCII head",
       ascii + "\r\n\x93\xfa\x96\x7b\r\n",
       {TextEncoding::Windows31J, LineEnds::CrLf}},
      {"a CR LF across the head's end", splitAtHead, {TextEncoding::Utf8, LineEnds::CrLf}},
      {"empty", "", {TextEncoding::Utf8, LineEnds::Lf}},
      {"no line end at all", "one", {TextEncoding::Utf8, LineEnds::Lf}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same file, which works because the model and index of the round
    // before are gone by then.
    const auto path = Make("f.txt", c.bytes);
    LineListModel model;
    const auto index = Built(path, model);
    EXPECT_EQ(index->Known().format, c.format);
    EXPECT_EQ(Rows(model), Reference(path));
  }
}

TEST_F(PreviewTest, RowsArriveInStepsWhileTheWindowsThreadGoesOn) {
  std::string text;
  while (text.size() < (std::size_t{20} << 20))
    text += "line " + std::to_string(text.size()) + "\r\n";
  const auto path = Make("big.txt", text);
  auto index = std::make_shared<LineIndex>(path);
  LineListModel model;
  model.Show(index);
  std::vector<int> seen;
  // last + 1 is the row count after the insertion. seen has no lock, so the rows must be inserted
  // on this thread, during its processEvents() calls, while known is filled on the worker.
  QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int, int last) { seen.push_back(last + 1); });
  std::atomic<bool> cancel{false};
  std::atomic<std::int64_t> done{0};
  std::atomic<bool> finished{false};
  std::mutex mutex;
  std::vector<std::int64_t> known;
  std::thread worker([&] {
    index->Build(cancel, done, [&] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        known.push_back(index->Known().lines);
      }
      model.UpdateSoon();
    });
    finished = true;
  });
  while (!finished) QCoreApplication::processEvents();
  worker.join();
  // An update asked for just before finished was set may still be queued, so the events are run
  // once more after the join.
  QCoreApplication::processEvents();

  const auto total = static_cast<std::int64_t>(Reference(path).size());
  ASSERT_GE(known.size(), 3u);
  EXPECT_GT(known.front(), 0);
  EXPECT_LT(known.front(), total);
  EXPECT_EQ(known.back(), total);
  // Two reports may know the same number of lines, but each insertion must add rows, hence the
  // strict comparison for seen below.
  for (std::size_t i = 1; i < known.size(); ++i) EXPECT_LE(known[i - 1], known[i]);
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
  EXPECT_EQ(model.rowCount(), total);
  EXPECT_EQ(model.Line(static_cast<int>(total - 1)), Reference(path).back());
}

TEST_F(PreviewTest, CancelStopsTheLoadAndACutFileNeverBreaksIt) {
  std::string text;
  while (text.size() < (std::size_t{20} << 20)) text += "0123456789abcdef\r\n";
  const auto path = Make("big.txt", text);
  std::atomic<std::int64_t> done{0};
  {
    auto index = std::make_shared<LineIndex>(path);
    std::atomic<bool> cancel{false};
    // Cancelled from the first progress report, so the build has begun but must not reach the end.
    EXPECT_FALSE(index->Build(cancel, done, [&] { cancel = true; }));
    // A line is 16 characters and CR LF, 18 bytes, so the quotient is the file's full line count.
    EXPECT_LT(index->Known().lines, static_cast<std::int64_t>(text.size() / 18));
  }
  {
    // Cut short while it is read: refused, and what is known reads as far as the file goes.
    auto index = std::make_shared<LineIndex>(path);
    LineListModel model;
    model.Show(index);
    std::atomic<bool> cancel{false};
    bool once = false;
    try {
      index->Build(cancel, done, [&] {
        // Cut only at the first report. The 1000 bytes left hold 55 whole lines (990 bytes) and
        // part of another.
        if (!once) std::filesystem::resize_file(path, 1000);
        once = true;
      });
      ADD_FAILURE() << "a file cut short was taken whole";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.kind(), PlatformError::Kind::Changed);
    }
    model.Update();
    // Samples rows on both sides of the cut. Their text isn't compared, the calls only have to
    // return.
    for (int r = 0; r < model.rowCount(); r += 997) model.Line(r);
  }
  {
    // Cut short after it was read: rows past the cut are empty.
    std::filesystem::resize_file(path, 0);
    std::ofstream(path, std::ios::binary) << text;
    LineListModel model;
    const auto index = Built(path, model);
    // Half the bytes remain: the row a quarter of the way down is still there, the last one is
    // not.
    std::filesystem::resize_file(path, text.size() / 2);
    const int rows = model.rowCount();
    EXPECT_EQ(model.Line(rows - 1), "");
    EXPECT_EQ(model.Line(rows / 4), "0123456789abcdef");
  }
}

TEST_F(PreviewTest, AHugeLineAndAFileOfEmptyLinesCostLittleMemory) {
  const auto huge = Make("huge.txt", std::string(std::size_t{40} << 20, 'x') + "\r\nend\r\n");
  {
    LineListModel model;
    const auto index = Built(huge, model);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.Line(0), QString(kRowCap, 'x') + QChar(0x2026));
    EXPECT_EQ(model.Line(1), "end");
    EXPECT_EQ(model.WidestRow(), 0);
  }
  // Lines nearly as many as bytes: the index keeps a start in every few hundred only.
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  const auto empty = Make("empty.txt", std::string(kBytes, '\n'));
  // Taken once the string handed to Make() is freed and before the model exists, so the difference
  // is what the index and model add.
  const long before = RssAnonKb();
  LineListModel model;
  const auto index = Built(empty, model);
  const long added = RssAnonKb() - before;
  EXPECT_EQ(model.rowCount(), static_cast<int>(kBytes));
  EXPECT_LT(added * 1024, static_cast<long>(kBytes / 5)) << added << " kB";
  EXPECT_EQ(model.Line(static_cast<int>(kBytes / 2)), "");
  EXPECT_EQ(model.Line(static_cast<int>(kBytes - 1)), "");
}

}  // namespace
}  // namespace quindarel
