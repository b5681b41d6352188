// Loads one text file into the main window's file preview, as opening it from the File menu
// does, and reports how long that took and how much the process's peak memory grew:
//
//   bench_preview FILE
//   bench_preview --generate PATH [--lines N]   (writes a ~100 MB, mostly ASCII UTF-8 file first)
//
// The last output line is "lines=N seconds=S added_mb=M". Runs offscreen.

#include <QAbstractItemModel>
#include <QApplication>
#include <QListView>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/qt_platform.h"
#include "ui/form1.h"

namespace {

// Resident and peak resident set size in kB from /proc/self/status.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stol(line.substr(length + 1));
  }
  return -1;
}

// Starts peak tracking afresh so the peak seen later belongs to the load alone.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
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
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--generate" && i + 1 < argc) {
      generate = true;
      path = argv[++i];
    } else if (arg == "--lines" && i + 1 < argc) {
      lines = std::stol(argv[++i]);
    } else if (!arg.empty() && arg[0] != '-') {
      path = arg;
    } else {
      std::fprintf(stderr, "usage: bench_preview FILE | --generate PATH [--lines N]\n");
      return 2;
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: bench_preview FILE | --generate PATH [--lines N]\n");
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

  ResetPeak();
  const long before = StatusKb("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  form.OpenFile(path);
  // The load runs on the window's worker; its batches and its end arrive as events.
  while (form.Busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QApplication::processEvents();  // the list lays out and paints its first rows
  const auto end = std::chrono::steady_clock::now();
  const long peak = StatusKb("VmHWM:");

  const auto* list = form.findChild<QListView*>("List1");
  const int rows = list->model()->rowCount();
  const double seconds = std::chrono::duration<double>(end - start).count();
  std::printf("file=%s bytes=%lld rss_before_mb=%.1f peak_mb=%.1f\n", path.c_str(),
              static_cast<long long>(std::ifstream(path, std::ios::ate | std::ios::binary).tellg()),
              before / 1024.0, peak / 1024.0);
  std::printf("lines=%d seconds=%.3f added_mb=%.1f\n", rows, seconds, (peak - before) / 1024.0);
  return 0;
}
