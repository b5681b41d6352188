// conv_driver: runs the engine from a terminal, for timing and for checking conversions by
// hand. No Qt: a console Platform of its own over the core text-file reader and writer.
//
//   conv_driver text [options]        stdin (UTF-8) -> TextConvert -> stdout (UTF-8)
//   conv_driver file [options] PATH   FileConvert on PATH in place
//   conv_driver detect PATH...        one line a file: its encoding, or why none was found
//     --char=ENUM --space=ENUM --break=ENUM --affix=ENUM --affix-text=TEXT
//     --tab-width=TEXT (turns the tab stage on) --answer=yes|no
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
#include <vector>

#include "codec/codec.h"
#include "engine/conv_settings.h"
#include "engine/file_convert.h"
#include "engine/text_convert.h"
#include "platform/disk_platform.h"
#include "platform/text_file.h"
#include "quindarel/version.h"

namespace quindarel {
namespace {

std::string ToUtf8(std::u16string_view text) {
  std::string out(text.size() * codec::kMaxUtf8PerUnit, '\0');
  out.resize(codec::EncodeUtf8Replacing(text, out.data()));
  return out;
}

std::optional<std::u16string> FromUtf8(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  const auto n = codec::DecodeUtf8(bytes.data(), bytes.size(), out.data());
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Real files through the core reader and writer; questions answered from the command line.
class ConsolePlatform : public DiskPlatform {
 public:
  explicit ConsolePlatform(Answer answer) : answer_(answer) {}

  std::u16string ClipboardGetText() override { return {}; }
  void ClipboardSetText(std::u16string_view) override {}
  void ClipboardClear() override {}

  Answer MessageBox(std::u16string_view prompt, Buttons buttons, std::u16string_view) override {
    std::string shown;
    for (const char c : ToUtf8(prompt)) {
      if (c == '\r') {
        shown += "\\r";
      } else {
        shown += c;
      }
    }
    std::fprintf(stderr, "message: %s\n", shown.c_str());
    return buttons == Buttons::YesNo ? answer_ : Answer::Ok;
  }

  std::optional<std::filesystem::path> OpenFileDialog(std::u16string_view, int,
                                                      std::u16string_view) override {
    return std::nullopt;
  }
  void Launch(const std::filesystem::path& program, const std::vector<std::u16string>&) override {
    throw PlatformError(PlatformError::Kind::LaunchFailed, program, "no launching here");
  }
  void OpenInTextEditor(const std::filesystem::path& file) override {
    throw PlatformError(PlatformError::Kind::LaunchFailed, file, "no editor here");
  }
  std::filesystem::path ApplicationFolder() override {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  }
  Version AppVersion() override { return {kVersionMajor, kVersionMinor}; }
  void EndProgram() override { std::exit(0); }

 private:
  Answer answer_;
};

template <class E, std::size_t N>
std::optional<E> Named(std::string_view name, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

constexpr std::array<std::string_view, 9> kCharNames = {"AsIs",       "ToUpper",    "ToLower",
                                                        "ToProper",   "ToWide",     "ToNarrow",
                                                        "ToKatakana", "ToHiragana", "TagDel"};
constexpr std::array<std::string_view, 8> kSpaceNames = {
    "AsIs",         "TrimLeft",     "TrimRight",  "TrimBoth",
    "WideToNarrow", "NarrowToWide", "SpaceToTab", "BlankLineDel"};
constexpr std::array<std::string_view, 2> kBreakNames = {"AsIs", "BreakDel"};
constexpr std::array<std::string_view, 3> kAffixNames = {"None", "LineHead", "LineEnd"};

int Usage(const char* why) {
  std::fprintf(stderr,
               "conv_driver: %s\n"
               "usage: conv_driver text [options] < in > out\n"
               "       conv_driver file [options] PATH\n"
               "       conv_driver detect PATH...\n"
               "  --char=ENUM --space=ENUM --break=ENUM --affix=None|LineHead|LineEnd\n"
               "  --affix-text=TEXT --tab-width=TEXT --answer=yes|no\n",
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
  const auto text = FromUtf8(in);
  if (!text) {
    std::fputs("conv_driver: standard input is not valid UTF-8\n", stderr);
    return 2;
  }
  const auto result = TextConvert(*text, settings);
  if (!result) {
    ConsolePlatform(Answer::No).MessageBox(TabWidthUnusableMessage(), Buttons::Ok, u"Quindarel");
    return 1;
  }
  const std::string out = ToUtf8(*result);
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
  std::optional<std::string> path;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view key) -> std::optional<std::string_view> {
      if (arg.substr(0, key.size()) == key) return arg.substr(key.size());
      return std::nullopt;
    };
    auto text16 = [](std::string_view v) { return FromUtf8(v); };
    if (auto v = value("--char=")) {
      const auto e = Named<CharConv>(*v, kCharNames);
      if (!e) return Usage("unknown --char");
      settings.charConv = *e;
    } else if (auto v = value("--space=")) {
      const auto e = Named<SpaceConv>(*v, kSpaceNames);
      if (!e) return Usage("unknown --space");
      settings.spaceConv = *e;
    } else if (auto v = value("--break=")) {
      const auto e = Named<BreakConv>(*v, kBreakNames);
      if (!e) return Usage("unknown --break");
      settings.breakConv = *e;
    } else if (auto v = value("--affix=")) {
      const auto e = Named<AffixPos>(*v, kAffixNames);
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
    } else if (mode == "file" && !path && arg.substr(0, 2) != "--") {
      path = std::string(arg);
    } else {
      return Usage("unexpected argument");
    }
  }
  if (mode == "text") return TextMode(settings);
  if (!path) return Usage("file mode needs a PATH");
  const auto path16 = FromUtf8(*path);
  if (!path16) return Usage("PATH is not UTF-8");

  ConsolePlatform platform(answer);
  const auto start = std::chrono::steady_clock::now();
  const bool done = FileConvert(platform, *path16, settings);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::fprintf(stderr, "seconds=%.4f peak_rss_mb=%s\n", took.count(), PeakRssMb().c_str());
  return done ? 0 : 1;
}

}  // namespace
}  // namespace quindarel

int main(int argc, char** argv) { return quindarel::Main(argc, argv); }
