#pragma once

#include <string>
#include <string_view>

#include "engine/conv_settings.h"

namespace quindarel {

// The character stage: one of the seven mapping conversions, or tag deletion, or nothing.
std::u16string CharConvert(std::u16string_view text, CharConv kind);

// One of the seven mappings: it changes characters where they stand, with no state from one
// line to the next.
inline bool IsMapping(CharConv kind) { return kind != CharConv::AsIs && kind != CharConv::TagDel; }

// Deletes every "<...>" tag; an unclosed "<" deletes to the end.
std::u16string HtmlTagDel(std::u16string_view text);

// Per-line forms for the file mode, which must not allocate per line: out is overwritten and
// its capacity reused. For TagDel use HtmlTagDelInto.
void CharConvertInto(std::u16string_view text, CharConv kind, std::u16string& out);
// Tag deletion whose inside-a-tag state is carried from one call to the next; text is
// appended to out.
void HtmlTagDelInto(std::u16string_view text, bool& inside, std::u16string& out);

// One class of characters made wide or narrow (see ClassWidth); out is overwritten and its
// capacity reused. CR, LF and tab never change.
void ClassWidthInto(std::u16string_view text, ClassWidth kind, std::u16string& out);
std::u16string ClassWidthConvert(std::u16string_view text, ClassWidth kind);

// A character step of either kind; TagDel, which needs the state of a whole text, is left to
// CharConvert and here leaves the text alone.
void CharStepInto(std::u16string_view text, const CharStep& step, std::u16string& out);

}  // namespace quindarel
