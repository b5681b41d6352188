// The 表示 menu: the previews showing each line as the current choices would convert it, and
// blanks and line ends as marks.
#include <QAction>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QRawFont>
#include <QTextBlock>
#include <QTextDocument>

#include "ui/line_delegate.h"
#include "window_fixture.h"

namespace quindarel {
namespace {

QString Mark(char16_t c) { return QString(QChar(c)); }

TEST(RowPiecesTest, BlanksAndLineEndsBecomeMarksOnlyWhenAsked) {
  using Pieces = std::vector<std::pair<QString, bool>>;
  const QString tab = Mark(kTabMark), wide = Mark(kIdeographicSpaceMark), blank = Mark(kBlankMark),
                nbsp = Mark(kNbspMark), zero = Mark(kZeroWidthMark), crlf = Mark(kLineFeedMark),
                lf = Mark(kLfMark);
  const struct {
    QString line;
    bool blanks;
    RowEnd end;
    Pieces pieces;
  } cases[] = {
      // Off: the line as it is, an LF inside it still a mark, no line end.
      {"a\tb c ", false, RowEnd::CrLf, {{"a\tb c ", false}}},
      {"a\nb", false, RowEnd::Lf, {{"a", false}, {crlf, true}, {"b", false}}},
      // On: only spaces at the end are marked; one mark a character.
      {"a\tb c  ",
       true,
       RowEnd::None,
       {{"a", false}, {tab, true}, {"b c", false}, {blank, true}, {blank, true}}},
      {u"x\u3000y\u00A0z\u200B"_qs,
       true,
       RowEnd::CrLf,
       {{"x", false},
        {wide, true},
        {"y", false},
        {nbsp, true},
        {"z", false},
        {zero, true},
        {crlf, true}}},
      {"   ", true, RowEnd::Lf, {{blank, true}, {blank, true}, {blank, true}, {lf, true}}},
      {"a\nb", true, RowEnd::CrLf, {{"a", false}, {lf, true}, {"b", false}, {crlf, true}}},
      {"", true, RowEnd::Lf, {{lf, true}}},
      {"", true, RowEnd::None, {}},
  };
  for (const auto& c : cases) {
    Pieces got;
    for (const RowPiece& p : RowPieces(c.line, c.blanks, c.end)) got.emplace_back(p.text, p.mark);
    EXPECT_EQ(got, c.pieces) << c.line.toStdString() << (c.blanks ? " with blanks" : "");
  }
}

class PreviewModeTest : public WindowTest {
 protected:
  void Toggle(const char* action, bool on) {
    auto* a = form->findChild<QAction*>(action);
    ASSERT_NE(a, nullptr);
    a->setChecked(on);
  }
  const LineDelegate* Delegate() const {
    return static_cast<const LineDelegate*>(Get<QListView>("List1")->itemDelegate());
  }
  QString ShownRow(int row) const { return Delegate()->Shown(PreviewLines()[row]); }
  // Whether the row is drawn on a background other than the list's own, past its text.
  bool Tinted(int row) const {
    auto* list = Get<QListView>("List1");
    list->viewport()->update();
    const QImage picture = list->viewport()->grab().toImage();
    const QRect r = list->visualRect(list->model()->index(row, 0));
    const QColor base = list->palette().color(QPalette::Base);
    return QColor(picture.pixel(picture.width() - 3, r.center().y())) != base;
  }
};

TEST_F(PreviewModeTest, FileRowsShowTheResultOfTheChoicesAtOnceAndTheChangedOnesAreTinted) {
  Open(platform.MakeFile("memo.txt", "ひらがな\r\nabc\r\n漢字\r\n"));
  auto* list = Get<QListView>("List1");
  list->resize(list->size());
  EXPECT_EQ(ShownRow(0), "ひらがな");  // off at start
  Choose("Combo3", "かな→カナ");
  EXPECT_EQ(ShownRow(0), "ひらがな");
  Toggle("mnuShowResult", true);
  EXPECT_EQ(ShownRow(0), "ヒラガナ");
  EXPECT_EQ(ShownRow(1), "abc");
  EXPECT_TRUE(Tinted(0));
  EXPECT_FALSE(Tinted(1));

  // Every choice counts, the affix's text as it is typed.
  Option("Option15")->click();
  EXPECT_EQ(ShownRow(1), "> abc");
  Get<QLineEdit>("Text3")->setText("# ");
  EXPECT_EQ(ShownRow(2), "# 漢字");
  EXPECT_TRUE(Tinted(1));
  Option("Option14")->click();
  Choose("Combo3", "小文字→大文字");
  EXPECT_EQ(ShownRow(0), "ひらがな");
  EXPECT_EQ(ShownRow(1), "ABC");
  EXPECT_FALSE(Tinted(0));
  EXPECT_TRUE(Tinted(1));

  // A file run would write these very rows.
  Toggle("mnuShowResult", false);
  EXPECT_EQ(ShownRow(1), "abc");
  EXPECT_FALSE(Tinted(1));
  EXPECT_EQ(PreviewLines(), QStringList({"ひらがな", "abc", "漢字"}));  // the model is untouched
}

TEST_F(PreviewModeTest, TabsBecomeSpacesInTheResultOnlyWithAUsableWidth) {
  Open(platform.MakeFile("tabs.txt", "a\tb\n"));
  Toggle("mnuShowResult", true);
  Option("Option11")->click();
  Get<QLineEdit>("Text1")->setText("3");
  EXPECT_EQ(ShownRow(0), "a   b");
  Get<QLineEdit>("Text1")->setText("-1");  // a run would refuse it; the row stays as it is
  EXPECT_EQ(ShownRow(0), "a\tb");
  EXPECT_TRUE(platform.messages.empty());
}

TEST_F(PreviewModeTest, TheClipboardPreviewShowsTheResultAndTheMarksAlike) {
  platform.clipboard = u"ひらがな\tx\u3000end  \r\nnext\nlast";
  ChooseClipboard();
  const QString original = Text2();
  Choose("Combo3", "かな→カナ");
  EXPECT_EQ(Text2(), original);
  Toggle("mnuShowResult", true);
  EXPECT_EQ(Text2().section(u'\n', 0, 0), u"ヒラガナ\tx\u3000end  "_qs);
  // Only the first line changes, and only it is tinted.
  const QTextDocument* doc = Get<QPlainTextEdit>("Text2")->document();
  ASSERT_EQ(doc->blockCount(), 3);
  EXPECT_NE(doc->findBlockByNumber(0).blockFormat().background().style(), Qt::NoBrush);
  EXPECT_EQ(doc->findBlockByNumber(1).blockFormat().background().style(), Qt::NoBrush);
  EXPECT_EQ(doc->findBlockByNumber(2).blockFormat().background().style(), Qt::NoBrush);
  Toggle("mnuShowBlanks", true);
  const QString tab = Mark(kTabMark), wide = Mark(kIdeographicSpaceMark), blank = Mark(kBlankMark),
                crlf = Mark(kLineFeedMark), lf = Mark(kLfMark);
  // The line ends the clipboard run leaves, each as it is.
  EXPECT_EQ(Text2(), "ヒラガナ" + tab + "x" + wide + "end" + blank + blank + crlf + "\nnext" + lf +
                         "\nlast");
  Toggle("mnuShowResult", false);
  EXPECT_EQ(Text2(), "ひらがな" + tab + "x" + wide + "end" + blank + blank + crlf + "\nnext" + lf +
                         "\nlast");
  Toggle("mnuShowBlanks", false);
  EXPECT_EQ(Text2(), original);
  EXPECT_EQ(platform.clipboard, u"ひらがな\tx\u3000end  \r\nnext\nlast");  // only shown
}

TEST_F(PreviewModeTest, FileRowsMarkTheirLineEndsAsTheFileHasThem) {
  for (const auto& [bytes, end] : {std::pair<std::string, RowEnd>{"a \r\n", RowEnd::CrLf},
                                   std::pair<std::string, RowEnd>{"a \n", RowEnd::Lf}}) {
    Open(platform.MakeFile(end == RowEnd::Lf ? "lf.txt" : "crlf.txt", bytes));
    Toggle("mnuShowBlanks", true);
    std::vector<QString> marks;
    for (const RowPiece& p : RowPieces(PreviewLines()[0], true, end)) marks.push_back(p.text);
    EXPECT_EQ(marks,
              (std::vector<QString>{"a", QString(QChar(kBlankMark)),
                                    QString(QChar(end == RowEnd::Lf ? kLfMark : kLineFeedMark))}));
    EXPECT_EQ(form->windowTitle(), end == RowEnd::Lf ? "lf.txt（UTF-8, LF）- Quindarel"
                                                     : "crlf.txt（UTF-8, CR LF）- Quindarel");
  }
}

TEST_F(PreviewModeTest, EveryRowIsDrawnInOneFamilyThatHasHalfWidthKana) {
  const QFont font = Get<QListView>("List1")->font();
  EXPECT_EQ(Get<QPlainTextEdit>("Text2")->font(), font);
  if (QFontDatabase::families(QFontDatabase::Japanese).isEmpty()) GTEST_SKIP() << "no font";
  // Not merged from another family: the row's own has ">", " ", Latin and half-width kana.
  QFont only = font;
  only.setStyleStrategy(QFont::NoFontMerging);
  const QRawFont raw = QRawFont::fromFont(only, QFontDatabase::Japanese);
  ASSERT_TRUE(raw.isValid());
  for (char16_t c : {u'>', u' ', u'A', u'\uFF71', u'\uFF9E', u'\u3042', u'\u6F22'}) {
    EXPECT_TRUE(raw.supportsCharacter(QChar(c))) << static_cast<int>(c);
  }
  EXPECT_EQ(QFontInfo(font).family(), font.families().value(0));
}

}  // namespace
}  // namespace quindarel
