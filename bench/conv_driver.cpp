// conv_driver: runs the engine from a terminal, for timing and for checking conversions by
// hand. No Qt: the console platform that quindarel-convert uses too (app/cli_platform.h).
//
//   conv_driver text [options]        stdin (UTF-8) -> TextConvert -> stdout (UTF-8)
//   conv_driver file [options] PATH   FileConvert on PATH in place
//   conv_driver detect PATH...        one line a file: its encoding, or why none was found
//     --char=ENUM --space=ENUM --break=ENUM --affix=ENUM --affix-text=TEXT
//     --tab-width=TEXT (turns the tab stage on) --answer=yes|no
//     --by-copying (file mode: back up by a copy and rewrite the file itself)
//
// Every message box becomes one stderr line "message: TEXT" (CR shown as \r). File mode
// ends stderr with "seconds=S peak_rss_mb=M", M being this process's own peak resident size
// ("unknown" where /proc cannot tell). Exit: 0 done, 1 refused or failed, 2 bad arguments
// or input.

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "app/cli_platform.h"
#include "app/cli_text.h"
#include "engine/conv_settings.h"
#include "engine/file_convert.h"
#include "engine/text_convert.h"
#include "quindarel/version.h"
#include "textio/text_file.h"

namespace quindarel {
namespace {

// Real files through the core reader and writer; questions answered from the command line.
class DriverPlatform : public ConsolePlatform {
 public:
  explicit DriverPlatform(Answer answer) : answer_(answer) {}

  Answer MessageBox(std::u16string_view prompt, Buttons buttons, std::u16string_view) override {
    std::fprintf(stderr, "message: %s\n", OneLine(prompt, "\\r").c_str());
    return buttons == Buttons::YesNo ? answer_ : Answer::Ok;
  }

 private:
  Answer answer_;
};

int Usage(const char* why) {
  std::fprintf(stderr,
               "conv_driver: %s\n"
               "usage: conv_driver text [options] < in > out\n"
               "       conv_driver file [options] PATH\n"
               "       conv_driver detect PATH...\n"
               "  --char=ENUM --space=ENUM --break=ENUM --affix=None|LineHead|LineEnd\n"
               "  --affix-text=TEXT --tab-width=TEXT --answer=yes|no --by-copying\n",
               why);
  return 2;
}

// The high-water mark of this process alone: getrusage's ru_maxrss carries a parent's peak
// across fork and exec, so a driver started by a big process would report that one.
std::string PeakRssMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) != 0) continue;
    char* end = nullptr;
    const double kb = std::strtod(line.c_str() + 6, &end);
    if (end == line.c_str() + 6) break;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", kb / 1024.0);
    return text;
  }
  return "unknown";
}

int TextMode(const ConvSettings& settings) {
  std::string in;
  std::array<char, 1 << 16> chunk;
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0;) {
    in.append(chunk.data(), n);
  }
  const auto text = Utf16OfArgument(in);
  if (!text) {
    std::fputs("conv_driver: standard input is not valid UTF-8\n", stderr);
    return 2;
  }
  const auto result = TextConvert(*text, settings);
  if (!result) {
    DriverPlatform(Answer::No).MessageBox(TabWidthUnusableMessage(), Buttons::Ok, u"Quindarel");
    return 1;
  }
  const std::string out = Utf8Of(*result);
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fputs("conv_driver: cannot write standard output\n", stderr);
    return 1;
  }
  return 0;
}

// Each file scanned afresh (no remembered answer): "ENCODING<TAB>PATH", or
// "undecodable[:LINE]<TAB>PATH" (the line of the first byte that is not UTF-8, when known),
// or "error<TAB>PATH" when it cannot be read. Exit 1 when any file could not be read.
int DetectMode(int argc, char** argv) {
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::string what;
    try {
      switch (ScanFileFormat(argv[i]).encoding) {
        case TextEncoding::Utf8:
          what = "UTF-8";
          break;
        case TextEncoding::Utf8Bom:
          what = "UTF-8-BOM";
          break;
        case TextEncoding::Utf16LE:
          what = "UTF-16LE";
          break;
        case TextEncoding::Utf16BE:
          what = "UTF-16BE";
          break;
        case TextEncoding::Windows31J:
          what = "Windows-31J";
          break;
        case TextEncoding::EucJp:
          what = "EUC-JP";
          break;
        case TextEncoding::Iso2022Jp:
          what = "ISO-2022-JP";
          break;
      }
    } catch (const PlatformError& e) {
      if (e.kind() == PlatformError::Kind::Undecodable) {
        what = "undecodable";
        if (e.line() > 0) what += ":" + std::to_string(e.line());
      } else {
        what = "error";
        status = 1;
      }
    }
    std::printf("%s\t%s\n", what.c_str(), argv[i]);
  }
  return std::fflush(stdout) == 0 ? status : 1;
}

int Main(int argc, char** argv) {
  if (argc < 2) return Usage("no mode");
  const std::string_view mode = argv[1];
  if (mode == "detect") return DetectMode(argc, argv);
  if (mode != "text" && mode != "file") return Usage("mode must be text, file or detect");
  ConvSettings settings;
  Answer answer = Answer::Yes;
  FileRunOptions options;
  std::optional<std::string> path;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view key) -> std::optional<std::string_view> {
      if (arg.substr(0, key.size()) == key) return arg.substr(key.size());
      return std::nullopt;
    };
    auto text16 = [](std::string_view v) { return Utf16OfArgument(v); };
    if (auto v = value("--char=")) {
      const auto e = ChoiceByEnumerator<CharConv>(*v);
      if (!e) return Usage("unknown --char");
      settings.charConv = *e;
    } else if (auto v = value("--space=")) {
      const auto e = ChoiceByEnumerator<SpaceConv>(*v);
      if (!e) return Usage("unknown --space");
      settings.spaceConv = *e;
    } else if (auto v = value("--break=")) {
      const auto e = ChoiceByEnumerator<BreakConv>(*v);
      if (!e) return Usage("unknown --break");
      settings.breakConv = *e;
    } else if (auto v = value("--affix=")) {
      const auto e = ChoiceByEnumerator<AffixPos>(*v);
      if (!e) return Usage("unknown --affix");
      settings.affixPos = *e;
    } else if (auto v = value("--affix-text=")) {
      const auto t = text16(*v);
      if (!t) return Usage("--affix-text is not UTF-8");
      settings.affixText = *t;
    } else if (auto v = value("--tab-width=")) {
      const auto t = text16(*v);
      if (!t) return Usage("--tab-width is not UTF-8");
      settings.tabConv = TabConv::TabToSpace;
      settings.tabWidthText = *t;
    } else if (auto v = value("--answer=")) {
      if (*v == "yes") {
        answer = Answer::Yes;
      } else if (*v == "no") {
        answer = Answer::No;
      } else {
        return Usage("--answer must be yes or no");
      }
    } else if (arg == "--by-copying") {
      options.byCopying = true;
    } else if (mode == "file" && !path && arg.substr(0, 2) != "--") {
      path = std::string(arg);
    } else {
      return Usage("unexpected argument");
    }
  }
  if (mode == "text") return TextMode(settings);
  if (!path) return Usage("file mode needs a PATH");
  const auto path16 = Utf16OfArgument(*path);
  if (!path16) return Usage("PATH is not UTF-8");

  DriverPlatform platform(answer);
  const auto start = std::chrono::steady_clock::now();
  const bool done = FileConvert(platform, *path16, settings, nullptr, options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "seconds=%.4f peak_rss_mb=%s\n", took.count(), PeakRssMb().c_str());
  return done ? 0 : 1;
}

}  // namespace
}  // namespace quindarel

int main(int argc, char** argv) { return quindarel::Main(argc, argv); }
