// What a user sees of the source list, the preview rows, the width box and the help.
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QScrollBar>

#include "ui/line_delegate.h"
#include "window_fixture.h"

namespace quindarel {
namespace {

class DetailsTest : public WindowTest {};

TEST_F(DetailsTest, FileNamedLikeTheClipboardEntryIsStillAFile) {
  // The clipboard and the file hold different text, so the preview and the bytes checked below
  // show which of the two was read and converted.
  platform.clipboard = u"from the clipboard";
  const auto path = platform.MakeFile("クリップボード", "in the file\r\n");
  // A name given relative to the working folder is shown as given.
  const QString before = QDir::currentPath();
  // The working folder belongs to the whole process, so it is put back at the end. A failed EXPECT
  // does not end the test, so the restore still runs after one.
  QDir::setCurrent(Q(platform.Root()));
  Open(std::filesystem::path(u"クリップボード"));
  EXPECT_EQ(Combo("Combo1")->currentText(), "クリップボード");
  EXPECT_TRUE(W("List1")->isVisible());
  EXPECT_EQ(PreviewLines(), QStringList({"in the file"}));
  // findText gives -1 for a missing entry, which would leave the box with nothing selected. The
  // entry turns lower case into upper case.
  Get<QComboBox>("Combo3")->setCurrentIndex(Combo("Combo3")->findText("小文字→大文字"));
  Execute();
  EXPECT_EQ(FakePlatform::ReadBytes(path), "IN THE FILE\r\n");
  EXPECT_EQ(platform.clipboard, u"from the clipboard");
  QDir::setCurrent(before);
}

TEST_F(DetailsTest, LongPathIsShortenedInTheMiddleAndNamedWholeInItsTooltip) {
  std::string folder;
  // Ten folder names of 28 characters and two of 29, slashes included, put 338 characters before
  // the file name.
  for (int i = 0; i < 12; ++i) folder += "a-rather-long-folder-name-" + std::to_string(i) + "/";
  const auto path = platform.MakeFile(folder + "the-file.txt", "x\r\n");
  const QString full = Q(path);
  Open(path);
  const QString label = Combo("Combo1")->currentText();
  EXPECT_NE(label, full);
  // U+2026 is the ellipsis. With the two checks below it places the cut between the path's start
  // and its file name.
  EXPECT_TRUE(label.contains(QChar(0x2026))) << label.toStdString();
  EXPECT_TRUE(label.endsWith("the-file.txt")) << label.toStdString();
  EXPECT_TRUE(label.startsWith(full.left(5))) << label.toStdString();
  EXPECT_EQ(Combo("Combo1")->toolTip(), full);
  EXPECT_EQ(Combo("Combo1")->itemData(0, Qt::ToolTipRole).toString(), full);
  // Every use of the source still has the whole path.
  EXPECT_EQ(PreviewLines(), QStringList({"x"}));
  Get<QComboBox>("Combo3")->setCurrentIndex(Combo("Combo3")->findText("小文字→大文字"));
  Execute();
  EXPECT_EQ(FakePlatform::ReadBytes(path), "X\r\n");
  EXPECT_TRUE(platform.messages.empty());
  // Picking the entry by its shortened label must still reach the file: the preview now shows the
  // converted "X".
  Choose("Combo1", label);
  EXPECT_EQ(PreviewLines(), QStringList({"X"}));
  ChooseClipboard();
  EXPECT_TRUE(Combo("Combo1")->toolTip().isEmpty());
}

TEST_F(DetailsTest, RowsShowLineFeedsAsMarksAndLongRowsScrollSideways) {
  const struct {
    QString line;
    // The bool is true for a mark. Each LF is a piece of its own, with no empty text piece between
    // neighbours, and an empty row has no pieces.
    std::vector<std::pair<QString, bool>> pieces;
  } cases[] = {
      {"abc", {{"abc", false}}},
      {"a\nb", {{"a", false}, {QString(QChar(kLineFeedMark)), true}, {"b", false}}},
      {"\n\n", {{QString(QChar(kLineFeedMark)), true}, {QString(QChar(kLineFeedMark)), true}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<QString, bool>> got;
    for (const RowPiece& p : RowPieces(c.line)) got.emplace_back(p.text, p.mark);
    EXPECT_EQ(got, c.pieces) << c.line.toStdString();
  }

  // The wide row is not the first: the list still scrolls far enough to show all of it.
  const std::string wide = "start\n" + std::string(400, 'w') + "end";
  // Since the file has CRs, the lone LF after "start" stays inside the second row.
  Open(platform.MakeFile("lf.txt", "short\r\n" + wide + "\r\nlast\r\n"));
  EXPECT_EQ(PreviewLines(), QStringList({"short", QString::fromStdString(wide), "last"}));
  auto* list = Get<QListView>("List1");
  // Lays the rows out now, so that the scroll bar's range is current when it is read below.
  list->doItemsLayout();
  const QFontMetrics fm(list->font());
  const int needed = LineDelegate::TextWidth(fm, QString::fromStdString(wide));
  // The largest scroll offset plus the visible width is the rightmost point the user can reach.
  EXPECT_GE(list->horizontalScrollBar()->maximum() + list->viewport()->width(), needed);
  EXPECT_GT(list->horizontalScrollBar()->maximum(), 0);
}

TEST_F(DetailsTest, ARowOfLineFeedsOnlyIsDrawnAsMarks) {
  Open(platform.MakeFile("marks.txt", "x\r\n\n\n\n\n\n\n\r\n"));
  auto* list = Get<QListView>("List1");
  list->resize(list->size());  // laid out before the picture is taken
  const QImage picture = list->viewport()->grab().toImage();
  const QRect row = list->visualRect(list->model()->index(1, 0));
  ASSERT_TRUE(row.isValid());
  // Sampled at the right edge halfway down the row, which the marks must not reach for this to be
  // the background.
  const QRgb background = picture.pixel(picture.width() - 1, row.center().y());
  int drawn = 0;
  // QRect's bottom is its last row of pixels, hence the <=.
  for (int y = row.top(); y <= row.bottom(); ++y) {
    for (int x = row.left(); x < picture.width(); ++x) drawn += picture.pixel(x, y) != background;
  }
  EXPECT_GT(drawn, 0) << "the marks of the row's LFs";
}

TEST_F(DetailsTest, UpAndDownInTheWidthBoxStepIt) {
  Option("Option11")->click();
  auto* text1 = Get<QLineEdit>("Text1");
  auto press = [&](Qt::Key key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    // sendEvent delivers before it returns and does not take ownership, so the event can live on
    // the stack.
    QApplication::sendEvent(text1, &down);
  };
  press(Qt::Key_Up);
  press(Qt::Key_Up);
  // Two steps up end at 3, so the box starts at 1. Down then gives 2, 1 and, at the bound, 1
  // again.
  EXPECT_EQ(text1->text(), "3");
  press(Qt::Key_Down);
  EXPECT_EQ(text1->text(), "2");
  press(Qt::Key_Down);
  press(Qt::Key_Down);
  EXPECT_EQ(text1->text(), "1") << "the bound holds from the keyboard too";
}

}  // namespace
}  // namespace quindarel
