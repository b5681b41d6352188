/*
 * Converts line breaks in both directions by copying one character at a time and looking only at
 * its neighbour in the input.
 */
#include "platform/clipboard_text.h"

namespace quindarel {

std::u16string ClipboardFromNative(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r')) out += u'\r';
    out += text[i];
  }
  return out;
}

std::u16string ClipboardToNative(std::u16string_view text, bool nativeIsCrLf) {
  if (nativeIsCrLf) return std::u16string(text);
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the CR is skipped; its LF follows on the next turn, so CR CR LF becomes CR LF.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace quindarel
