#include "platform/clipboard_text.h"

#include <gtest/gtest.h>

namespace quindarel {
namespace {

TEST(ClipboardTextTest, LineBreaksBetweenSystemAndEngine) {
  const struct {
    std::u16string native;  // as the clipboard of a LF system holds it
    std::u16string engine;  // as the engine reads it
    std::u16string back;    // the engine's text put back on the clipboard
  } cases[] = {
      {u"", u"", u""},
      {u"a\nb\n", u"a\r\nb\r\n", u"a\nb\n"},
      {u"\n\n", u"\r\n\r\n", u"\n\n"},
      {u"a\r\nb", u"a\r\nb", u"a\nb"},
      {u"a\rb", u"a\rb", u"a\rb"},
      {u"a\r\r\nb\n\r", u"a\r\r\nb\r\n\r", u"a\r\nb\n\r"},
      {u"あ\nい", u"あ\r\nい", u"あ\nい"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClipboardFromNative(c.native), c.engine);
    EXPECT_EQ(ClipboardToNative(c.engine, false), c.back);
    EXPECT_EQ(ClipboardToNative(c.engine, true), c.engine);
  }
}

}  // namespace
}  // namespace quindarel
