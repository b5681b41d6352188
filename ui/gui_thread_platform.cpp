/*
 * Puts each clipboard, message box and file dialog call into a closure and hands it to Forwarded,
 * along with the value to return if the closure cannot run. Text arguments are copied into the
 * closures, which therefore do not depend on the caller's views.
 */
#include "ui/gui_thread_platform.h"

#include <string>

namespace quindarel {

std::u16string GuiThreadPlatform::ClipboardGetText() {
  return Forwarded([this] { return inner_.ClipboardGetText(); }, std::u16string());
}

void GuiThreadPlatform::ClipboardSetText(std::u16string_view text) {
  Forwarded(
      [this, copy = std::u16string(text)] {
        inner_.ClipboardSetText(copy);
        // Forwarded keeps its result in an optional, which cannot hold void, so a dummy value is
        // returned and dropped.
        return true;
      },
      false);
}

void GuiThreadPlatform::ClipboardClear() {
  Forwarded(
      [this] {
        inner_.ClipboardClear();
        return true;
      },
      false);
}

Answer GuiThreadPlatform::MessageBox(std::u16string_view prompt, Buttons buttons,
                                     std::u16string_view title) {
  // A question that can no longer be shown gets the answer that changes nothing.
  return Forwarded([this, p = std::u16string(prompt), buttons,
                    t = std::u16string(title)] { return inner_.MessageBox(p, buttons, t); },
                   buttons == Buttons::YesNo ? Answer::No : Answer::Ok);
}

std::optional<std::filesystem::path> GuiThreadPlatform::OpenFileDialog(
    std::u16string_view filter, int filterIndex, std::u16string_view fileName) {
  // If the dialog cannot be run, the caller gets no path.
  return Forwarded(
      [this, f = std::u16string(filter), filterIndex, n = std::u16string(fileName)] {
        return inner_.OpenFileDialog(f, filterIndex, n);
      },
      std::optional<std::filesystem::path>());
}

}  // namespace quindarel
