#include "engine/line_rewrite.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "codec/line_codec.h"
#include "engine/char_convert.h"
#include "engine/line_stages.h"

namespace quindarel {

namespace {

bool IsUtf8(TextEncoding e) { return e == TextEncoding::Utf8 || e == TextEncoding::Utf8Bom; }

// Whether a line's bytes as read are its bytes in the output too.
bool SameBytes(TextEncoding from, TextEncoding to) {
  return from == to || (IsUtf8(from) && IsUtf8(to));
}

// Line blocks where a CR byte always ends a line and no state runs from line to line, written
// as they are read.
bool InBlocks(const ConvSettings& s, TextFormat from, TextFormat to) {
  return s.charConv != CharConv::TagDel && !s.joinLines && from.lineEnds == to.lineEnds &&
         SameBytes(from.encoding, to.encoding) &&
         (IsUtf8(from.encoding) || from.encoding == TextEncoding::Windows31J ||
          from.encoding == TextEncoding::EucJp);
}

void Lines(const ConvSettings& s, std::int16_t tabWidth, TextFormat from, TextFormat to,
           TextReader& in, TextWriter& out, RewriteStep& step, std::int64_t& lineNo,
           RunControl* control) {
  const TextEncoding encoding = from.encoding;
  const LineEnds ends = from.lineEnds;
  const bool raw = SameBytes(from.encoding, to.encoding);
  LineStages stages(s, tabWidth);
  const bool tagDel = s.charConv == CharConv::TagDel;
  std::u16string line;
  std::u16string pending;  // the output line so far while a tag spans line ends
  int pendingLines = 0;
  std::int64_t pendingFrom = 0;  // the line read where it began
  bool inside = false;
  // The line read behind each line written that may still be on its way to the file, so
  // that a failure names the first line that did not reach it.
  std::deque<std::int64_t> unsure;
  std::int64_t linesOut = 0;

  // Joined lines are gathered here and written as one line at the end, with its end; where
  // each began, and which line read it came from, names the line of a character that the
  // encoding cannot hold.
  std::u16string joined;
  std::vector<std::pair<std::size_t, std::int64_t>> joinedFrom;
  bool flushing = false;

  auto write = [&](LineStages::Output o, std::int64_t from) {
    step = RewriteStep::Write;
    if (o.kind == LineStages::Output::Dropped) return;
    if (s.joinLines && !flushing) {
      joinedFrom.emplace_back(joined.size(), from);
      joined.append(o.text);
      return;
    }
    unsure.push_back(from);
    ++linesOut;
    try {
      if (o.kind == LineStages::Output::Unchanged && raw) {
        out.WriteRawLine(in.LastLineBytes(), in.LastLineLead());
      } else if (o.kind == LineStages::Output::Unchanged) {
        out.WriteLine(line);
      } else {
        out.WriteLine(o.text);
      }
    } catch (const PlatformError& e) {
      if (e.kind() != PlatformError::Kind::Unencodable) {
        const std::int64_t at =
            out.LinesWritten() - (linesOut - static_cast<std::int64_t>(unsure.size()));
        if (at >= 0 && at < static_cast<std::int64_t>(unsure.size()))
          lineNo = unsure[static_cast<std::size_t>(at)];
      }
      throw;
    }
    const std::int64_t reached = out.LinesWritten();
    while (!unsure.empty() && linesOut - static_cast<std::int64_t>(unsure.size()) < reached) {
      unsure.pop_front();
    }
  };

  // Bytes read, told to the control every so many lines.
  const bool wide = encoding == TextEncoding::Utf16LE || encoding == TextEncoding::Utf16BE;
  const std::int64_t endBytes = (ends == LineEnds::CrLf ? 2 : 1) * (wide ? 2 : 1);
  std::int64_t unreported = 0;
  auto report = [&] {
    if (control != nullptr) control->Add(unreported);
    unreported = 0;
  };

  while (true) {
    step = RewriteStep::Read;
    StopIfCancelled(control);
    if (in.Eof()) break;
    ++lineNo;
    in.ReadLine(line);
    unreported +=
        static_cast<std::int64_t>(in.LastLineBytes().size() - in.LastLineLead()) + endBytes;
    if (lineNo % 256 == 0) report();
    step = RewriteStep::Convert;
    if (!tagDel) {
      write(stages.Convert(line), lineNo);
      continue;
    }
    if (pendingLines == 0) {
      pending.clear();
      pendingFrom = lineNo;
    }
    HtmlTagDelInto(line, inside, pending);
    ++pendingLines;
    if (inside) continue;  // the line end lies inside a tag and goes with it
    write(stages.Finish(pending, line, pendingLines == 1), pendingFrom);
    pendingLines = 0;
  }
  // Input that ends inside a tag still ends the line begun before the tag.
  if (pendingLines > 0 && !pending.empty()) {
    step = RewriteStep::Convert;
    write(stages.Finish(pending, line, pendingLines == 1), pendingFrom);
  }
  if (!joinedFrom.empty()) {
    flushing = true;
    try {
      write({LineStages::Output::Text, joined}, lineNo);
    } catch (const PlatformError& e) {
      if (e.kind() == PlatformError::Kind::Unencodable) {
        std::string bytes(codec::MaxLineBytes(to.encoding, joined.size()), '\0');
        const std::ptrdiff_t made = codec::EncodeLine(to.encoding, joined, bytes.data());
        if (made < 0) {
          const auto unit = static_cast<std::size_t>(-(made + 1));
          const auto at =
              std::upper_bound(joinedFrom.begin(), joinedFrom.end(), unit,
                               [](std::size_t u, const std::pair<std::size_t, std::int64_t>& p) {
                                 return u < p.first;
                               });
          if (at != joinedFrom.begin()) lineNo = at[-1].second;
        }
      }
      throw;
    }
  }
  report();
}

}  // namespace

void RewriteLines(const ConvSettings& s, std::int16_t tabWidth, TextReader& in, TextWriter& out,
                  RewriteStep& step, std::int64_t& lineNo, RunControl* control, RewriteKept* kept) {
  (void)kept;
  const TextFormat from{in.Encoding(), in.Ends()};
  const TextFormat to{out.Encoding(), out.Ends()};
  if (InBlocks(s, from, to)) {
    BlockRewrite(s, tabWidth, from.encoding, from.lineEnds, control).Run(in, out, step, lineNo);
  } else {
    Lines(s, tabWidth, from, to, in, out, step, lineNo, control);
  }
}

}  // namespace quindarel
