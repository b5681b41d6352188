// Loads one text file into the main window's file preview, as opening it from the File menu
// does, and reports how long the first screen of rows and the last line took to arrive and how
// much anonymous memory (RssAnon: the page cache of the file does not count) the load added:
//
//   bench_preview [--result] FILE
//   bench_preview [--result] --generate PATH [--lines N | --mb M]
//       (writes a mostly ASCII UTF-8 file of 104-byte lines first: 1 000 000 lines, ~100 MB,
//        unless told; --mb 1000 gives ~1 GB)
//
// --result turns on 表示 → 変換結果を表示 and 空白を表示 with "かな→カナ" chosen before the
// file is opened, so the first screen is the converted rows with their marks.
//
// The last output line is "lines=N first_screen_s=F last_line_s=L rss_anon_added_mb=A
// rss_anon_peak_added_mb=P mode=plain|result". Runs offscreen.

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QListView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/qt_platform.h"
#include "ui/form1.h"

namespace {

// A size in kB from /proc/self/status.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stol(line.substr(length + 1));
  }
  return -1;
}

bool Generate(const std::string& path, long lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  static char buffer[1 << 20];
  out.rdbuf()->pubsetbuf(buffer, sizeof buffer);
  const std::string japanese = "日本語のテキスト";  // 24 bytes
  const char* filler = "the quick brown fox jumps over the lazy dog, 0123456789 ";
  const std::size_t fillerLength = std::strlen(filler);
  std::string line;
  for (long i = 0; i < lines; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%07ld ", i % 10000000);
    line.assign(number);
    line += japanese;
    for (std::size_t k = static_cast<std::size_t>(i) % fillerLength; line.size() < 102; ++k) {
      line += filler[k % fillerLength];
    }
    line += "\r\n";
    out << line;
  }
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string path;
  long lines = 1000000;
  bool generate = false;
  bool result = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--generate" && i + 1 < argc) {
      generate = true;
      path = argv[++i];
    } else if (arg == "--result") {
      result = true;
    } else if (arg == "--lines" && i + 1 < argc) {
      lines = std::stol(argv[++i]);
    } else if (arg == "--mb" && i + 1 < argc) {
      lines = std::stol(argv[++i]) * 1000000 / 104;
    } else if (!arg.empty() && arg[0] != '-') {
      path = arg;
    } else {
      std::fprintf(stderr,
                   "usage: bench_preview [--result] FILE | --generate PATH [--lines N | --mb M]\n");
      return 2;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr,
                 "usage: bench_preview [--result] FILE | --generate PATH [--lines N | --mb M]\n");
    return 2;
  }
  if (generate && !Generate(path, lines)) {
    std::fprintf(stderr, "bench_preview: cannot write %s\n", path.c_str());
    return 1;
  }

  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quindarel::QtPlatform platform;
  if (!platform.FileExists(path)) {
    std::fprintf(stderr, "bench_preview: no file %s\n", path.c_str());
    return 1;
  }
  quindarel::Form1 form(platform);
  form.show();
  QApplication::processEvents();
  if (result) {
    auto* chars = form.findChild<QComboBox*>("Combo3");
    chars->setCurrentIndex(chars->findText(QStringLiteral("かな→カナ")));
    form.findChild<QAction*>("mnuShowResult")->setChecked(true);
    form.findChild<QAction*>("mnuShowBlanks")->setChecked(true);
    QApplication::processEvents();
  }

  const long before = StatusKb("RssAnon:");
  long peak = before;
  auto* list = form.findChild<QListView*>("List1");
  const auto start = std::chrono::steady_clock::now();
  form.OpenFile(path);
  // The load runs on the window's worker; its rows and its end arrive as events. The first
  // screen is there once the list has rows to paint and has painted them.
  double firstScreen = -1;
  while (form.Busy()) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (firstScreen < 0 && list->model()->rowCount() > 0) {
      list->viewport()->repaint();
      firstScreen = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    peak = std::max(peak, StatusKb("RssAnon:"));
  }
  QApplication::processEvents();  // the list takes its last rows and paints
  list->viewport()->repaint();
  const double lastLine =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (firstScreen < 0) firstScreen = lastLine;
  const long after = StatusKb("RssAnon:");
  peak = std::max(peak, after);

  const int rows = list->model()->rowCount();
  std::printf("file=%s bytes=%lld rss_anon_before_mb=%.1f\n", path.c_str(),
              static_cast<long long>(std::ifstream(path, std::ios::ate | std::ios::binary).tellg()),
              before / 1024.0);
  std::printf(
      "lines=%d first_screen_s=%.3f last_line_s=%.3f rss_anon_added_mb=%.1f "
      "rss_anon_peak_added_mb=%.1f mode=%s\n",
      rows, firstScreen, lastLine, (after - before) / 1024.0, (peak - before) / 1024.0,
      result ? "result" : "plain");
  return 0;
}
