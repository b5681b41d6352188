#include "engine/conv_settings.h"

namespace quindarel {

namespace {

constexpr std::array<std::u16string_view, 9> kCharLabels = {
    u"そのまま",  u"小文字→大文字", u"大文字→小文字", u"単語の先頭を大文字", u"半角→全角",
    u"全角→半角", u"かな→カナ",     u"カナ→かな",     u"HTMLタグの削除",
};
constexpr std::array<std::u16string_view, 8> kSpaceLabels = {
    u"そのまま",  u"左余白の削除", u"右余白の削除", u"左右余白の削除",
    u"全角→半角", u"半角→全角",    u"空白→タブ",    u"空白行の削除",
};
constexpr std::array<std::u16string_view, 2> kBreakLabels = {u"そのまま", u"削除"};
constexpr std::array<std::u16string_view, 3> kAffixLabels = {u"なし", u"行頭", u"行末"};
constexpr std::array<std::u16string_view, 2> kTabLabels = {u"そのまま", u"空白に変換"};

}  // namespace

template <>
std::span<const std::u16string_view> Labels<CharConv>() {
  return kCharLabels;
}
template <>
std::span<const std::u16string_view> Labels<SpaceConv>() {
  return kSpaceLabels;
}
template <>
std::span<const std::u16string_view> Labels<BreakConv>() {
  return kBreakLabels;
}
template <>
std::span<const std::u16string_view> Labels<AffixPos>() {
  return kAffixLabels;
}
template <>
std::span<const std::u16string_view> Labels<TabConv>() {
  return kTabLabels;
}

}  // namespace quindarel
