#pragma once

// Line breaks between the system clipboard and the engine, whose lines end at CR.

#include <string>
#include <string_view>

namespace quindarel {

#ifdef _WIN32
inline constexpr bool kClipboardBreakIsCrLf = true;
#else
inline constexpr bool kClipboardBreakIsCrLf = false;
#endif

// Clipboard text as the engine reads it: every LF without a CR before it becomes CR LF.
std::u16string ClipboardFromNative(std::u16string_view text);
// Engine text for the clipboard: CR LF becomes LF unless the system's break is CR LF; a lone
// CR or LF stays as it is.
std::u16string ClipboardToNative(std::u16string_view text,
                                 bool nativeIsCrLf = kClipboardBreakIsCrLf);

}  // namespace quindarel
