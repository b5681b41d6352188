#pragma once

// A deterministic Japanese text in UTF-8 with CR LF lines: kanji, hiragana, katakana, ASCII
// words, full-width Latin letters and digits, ideographic spaces and Japanese punctuation, all
// of them in JIS X 0208, so the same text converts to Windows-31J without loss. gen_text
// writes it to a file; bench_textio makes it in memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quindarel::bench {
namespace gen {

class Random {
 public:
  explicit Random(std::uint64_t seed) : s_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
  std::uint32_t Next() {  // xorshift64*
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return static_cast<std::uint32_t>((s_ * 0x2545F4914F6CDD1Dull) >> 32);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }

 private:
  std::uint64_t s_;
};

inline void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

inline std::vector<std::string> Split(std::string_view utf8) {
  std::vector<std::string> chars;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    chars.emplace_back(utf8.substr(i, n));
    i += n;
  }
  return chars;
}

inline constexpr std::string_view kKanji =
    "日本人会社時間年月大学生中国語文字出来上下前後右左東西南北山川田町村花子市長野高校先今何私"
    "彼女男見聞読書話言行帰入立休食飲買売作使知思考教習働住電車駅道店家族友達気天雨雪風空海水"
    "火木金土曜週朝昼夜午毎回度番号名円万千百十九八七六五四三二一新古多少早速近遠広明暗強弱重"
    "軽長短白黒赤青色音楽写真映画理料品物仕事場所世界全部分半内外際問題意味心体頭顔目耳口手足"
    "漢変換試験資料報告連絡確認予定開始終了送信受信設定保存削除追加表示選択実行処理結果情報";
inline constexpr std::string_view kPunct = "、。「」・ー（）！？";
inline constexpr std::string_view kAsciiWords[] = {
    "the", "file", "data", "Quindarel", "text", "line",   "OK",   "UTF-8",
    "CR",  "LF",   "2026", "v1.3",      "page", "memo",   "test", "ID",
    "A4",  "x",    "HTTP", "mail",      "#42",  "(note)", "100%", "a-b",
};

}  // namespace gen

// About `target` bytes (whole lines) from the seed, handed to write(std::string_view) in
// pieces of about a megabyte; stops early when write returns false, and returns whether it
// did not.
template <typename Write>
bool GenerateText(long long target, std::uint64_t seed, Write&& write) {
  using namespace gen;
  Random rng(seed);

  const auto kanji = Split(kKanji);
  const auto punct = Split(kPunct);
  std::vector<std::string> hira, kata, wideLatin;
  for (char32_t c = 0x3041; c <= 0x3093; ++c) PutUtf8(hira.emplace_back(), c);
  for (char32_t c = 0x30A1; c <= 0x30F6; ++c) PutUtf8(kata.emplace_back(), c);
  for (char32_t c = 0xFF10; c <= 0xFF19; ++c) PutUtf8(wideLatin.emplace_back(), c);
  for (char32_t c = 0xFF21; c <= 0xFF3A; ++c) PutUtf8(wideLatin.emplace_back(), c);
  for (char32_t c = 0xFF41; c <= 0xFF5A; ++c) PutUtf8(wideLatin.emplace_back(), c);
  auto pick = [&](const std::vector<std::string>& set) -> const std::string& {
    return set[static_cast<std::size_t>(rng.Below(static_cast<int>(set.size())))];
  };

  std::string buf;
  buf.reserve(1 << 20);
  long long written = 0;
  while (written < target) {
    if (rng.Below(25) == 0) {
      buf += "\r\n";  // an empty line now and then
    } else {
      const int want = 20 + rng.Below(160);
      const std::size_t start = buf.size();
      while (static_cast<int>(buf.size() - start) < want) {
        const int kind = rng.Below(100);
        if (kind < 28) {
          for (int n = 1 + rng.Below(3); n > 0; --n) buf += pick(kanji);
        } else if (kind < 55) {
          for (int n = 1 + rng.Below(6); n > 0; --n) buf += pick(hira);
        } else if (kind < 67) {
          for (int n = 2 + rng.Below(5); n > 0; --n) buf += pick(kata);
        } else if (kind < 82) {
          buf += kAsciiWords[rng.Below(std::size(kAsciiWords))];
          buf += ' ';
        } else if (kind < 88) {
          for (int n = 1 + rng.Below(4); n > 0; --n) buf += pick(wideLatin);
        } else if (kind < 97) {
          buf += pick(punct);
        } else {
          buf += "\xE3\x80\x80";  // ideographic space
        }
      }
      buf += "\r\n";
    }
    if (buf.size() >= (1 << 20) - 512 || written + static_cast<long long>(buf.size()) >= target) {
      written += static_cast<long long>(buf.size());
      if (!write(std::string_view(buf))) return false;
      buf.clear();
    }
  }
  return true;
}

}  // namespace quindarel::bench
