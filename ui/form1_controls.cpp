/*
 * Builds the menus and controls of the main window and hands them back as one struct of plain
 * pointers. The small helpers create, name and place a widget in one go. BuildForm1Controls uses
 * them to fill the menu bar first, then a client area that becomes the central widget, then the
 * frames and their contents. Places are written in twips and turned into pixels by one converter,
 * so the layout follows the dpi. Resize anchors and tab order come last, since they need widgets
 * that already exist. Qt's parent links own the widgets, and no signal is connected here.
 */
#include "ui/form1_controls.h"

#include <QMenuBar>

#include "ui/client_area.h"
#include "ui/frame_box.h"
#include "ui/preview_list.h"
#include "ui/rule_line.h"
#include "ui/twips.h"

namespace quindarel {

namespace {

// The parent goes last because Qt widget constructors take it there, after a caption or text. It
// owns the new widget, so callers must not delete the result.
template <class W, class... Args>
W* Make(QWidget* parent, const char* name, Args&&... args) {
  auto* w = new W(std::forward<Args>(args)..., parent);
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

// Captions are laid out for a narrow dialog font; with a wider one a control keeps its
// place and grows just enough that nothing of its caption is cut off.
void PlaceFitting(QWidget* w, const Twips& t, int left, int top, int width, int height) {
  // Height grows evenly about the middle of the design place, width only to the right. At 96 dpi
  // an option at top 240 and height 180 is 16 and 12 pixels; with a hint of 20 pixels, h is 20 and
  // y is 16 + (12 - 20) / 2 = 12. The limit at 0 keeps a tall control from starting above its
  // parent's top edge.
  const QRect design = t.Rect(left, top, width, height);
  const QSize hint = w->sizeHint();
  const int h = std::max(design.height(), hint.height());
  const int y = design.top() + (design.height() - h) / 2;
  w->setGeometry(design.left(), std::max(0, y), std::max(design.width(), hint.width()), h);
}

// A label takes the size of its caption, its top left corner at its place.
void PlaceLabel(QLabel* label, const Twips& t, int left, int top) {
  label->move(t.X(left), t.Y(top));
  label->adjustSize();
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, const Twips& t,
                  int left, int top) {
  auto* label = Make<QLabel>(parent, name, caption);
  PlaceLabel(label, t, left, top);
  return label;
}

QComboBox* MakeList(QWidget* parent, const char* name, const Twips& t, int left, int top, int width,
                    int height) {
  // The width is fixed by the design, not by the size hint, so long entries added later do not
  // widen the list.
  auto* combo = Make<QComboBox>(parent, name);
  combo->setEditable(false);
  combo->setGeometry(t.Rect(left, top, width, height));
  return combo;
}

QRadioButton* MakeOption(QWidget* parent, const char* name, const QString& caption, const Twips& t,
                         int left, int top, int width, int height) {
  auto* option = Make<QRadioButton>(parent, name, caption);
  // The design leaves little room after a caption (Option11 ends where Label2 begins), so the
  // gap between mark and caption is kept as narrow as the classic one.
  option->setStyleSheet(QStringLiteral("QRadioButton { spacing: %1px; }").arg(t.X(45)));
  // This has to follow the style sheet: the size hint counts the spacing, so measuring earlier
  // would give a width for the wrong gap.
  PlaceFitting(option, t, left, top, width, height);
  return option;
}

// Only place and length scale with the dpi; the rule stays one pixel thick. Its 8130 twips reach
// past the client area's design width of 8040, so it runs to the right edge.
RuleLine* MakeRule(QWidget* parent, const Twips& t, int top, QPalette::ColorRole role) {
  auto* line = new RuleLine(role, parent);
  line->setGeometry(0, t.Y(top), t.X(8130), 1);
  return line;
}

void SetupPreview(QAbstractScrollArea* preview) {
  // Previews are looked at, never typed in: they select nothing, but take the focus so that
  // the keys scroll them (and never reach the source list).
  preview->setFocusPolicy(Qt::StrongFocus);
  preview->setToolTip(QStringLiteral("Preview Window"));
}

// The menu owns the action. Any one of the keys triggers it, and an empty list leaves it without a
// shortcut.
QAction* AddItem(QMenu* menu, const char* name, const QString& caption,
                 const QList<QKeySequence>& keys = {}) {
  QAction* a = menu->addAction(caption);
  a->setObjectName(QString::fromLatin1(name));
  a->setShortcuts(keys);
  return a;
}

}  // namespace

// Meant to be called once per window: a second call would add the menus again and replace the
// central widget, which Qt then deletes, leaving the pointers from the first call dangling.
Form1Controls BuildForm1Controls(QMainWindow* window) {
  Form1Controls c{};
  const Twips t(window->logicalDpiX(), window->logicalDpiY());

  QMenuBar* bar = window->menuBar();
  c.mnuFile = bar->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
  c.mnuFile->setObjectName("mnuFile");
  c.mnuOpen = AddItem(c.mnuFile, "mnuOpen", QStringLiteral("ファイルを開く"), {QKeySequence::Open});
  // Qt tells the main Return key from the Enter key of the number pad, so both are listed.
  c.mnuExecute =
      AddItem(c.mnuFile, "mnuExecute", QStringLiteral("実行"),
              {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  c.mnuFile->addSeparator()->setObjectName("mnuSeparetor0");
  c.mnuExit =
      AddItem(c.mnuFile, "mnuExit", QStringLiteral("終了"), {QKeySequence(Qt::CTRL | Qt::Key_Q)});
  c.mnuEdit = bar->addMenu(QStringLiteral("編集(&E)"));
  c.mnuEdit->setObjectName("mnuEdit");
  // Puts back what the last file run of this session replaced; enabled for that file only.
  c.mnuUndo = AddItem(c.mnuEdit, "mnuUndo", QStringLiteral("元に戻す"), {QKeySequence::Undo});
  // A disabled action ignores its shortcut too, so the undo key does nothing until a handler
  // enables this.
  c.mnuUndo->setEnabled(false);
  c.mnuEdit->addSeparator()->setObjectName("mnuSeparator2");
  c.mnuReload = AddItem(c.mnuEdit, "mnuReload", QStringLiteral("クリップボードの内容の更新"),
                        {QKeySequence(Qt::Key_F5)});
  c.mnuClpDel = AddItem(c.mnuEdit, "mnuClpDel", QStringLiteral("クリップボードの内容の削除"));
  c.mnuView = bar->addMenu(QStringLiteral("表示(&V)"));
  c.mnuView->setObjectName("mnuView");
  c.mnuShowResult = AddItem(c.mnuView, "mnuShowResult", QStringLiteral("変換結果を表示"));
  c.mnuShowResult->setCheckable(true);
  c.mnuShowBlanks = AddItem(c.mnuView, "mnuShowBlanks", QStringLiteral("空白を表示"));
  c.mnuShowBlanks->setCheckable(true);
  c.mnuHelp = bar->addMenu(QStringLiteral("ﾍﾙﾌﾟ(&H)"));
  c.mnuHelp->setObjectName("mnuHelp");
  c.mnuShowHelp =
      AddItem(c.mnuHelp, "mnuShowHelp", QStringLiteral("ヘルプ"), {QKeySequence(Qt::Key_F1)});
  c.mnuHelp->addSeparator()->setObjectName("mnuSeparator1");
  c.mnuAbout = AddItem(c.mnuHelp, "mnuAbout", QStringLiteral("バージョン情報"));

  auto* client = new ClientArea(t.Size(8040, 4560), window);
  client->setObjectName("client");
  window->setCentralWidget(client);

  QList<QWidget*> rules;
  // Each dark rule has a light one 15 twips below, one pixel at 96 dpi, which together look like
  // an engraved groove. One pair lies under the menu bar, the other under the source row.
  rules << MakeRule(client, t, 0, QPalette::Dark) << MakeRule(client, t, 15, QPalette::Light)
        << MakeRule(client, t, 480, QPalette::Dark) << MakeRule(client, t, 495, QPalette::Light);

  c.label1 = MakeLabel(client, "Label1", QStringLiteral("加工の対象："), t, 120, 160);
  c.combo1 = MakeList(client, "Combo1", t, 1200, 120, 5175, 300);
  c.command2 = Make<QPushButton>(client, "Command2", QStringLiteral("実行"));
  c.command2->setGeometry(t.Rect(6600, 80, 1215, 375));
  c.command2->setEnabled(false);

  c.text2 = Make<QPlainTextEdit>(client, "Text2");
  c.text2->setGeometry(t.Rect(120, 600, 4815, 3840));
  c.text2->setReadOnly(true);
  // Read-only alone would still let the mouse select text; this takes that away as well.
  c.text2->setTextInteractionFlags(Qt::NoTextInteraction);
  c.text2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lines wrap at the widget's width, so nothing is lost by hiding the horizontal scroll bar.
  c.text2->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  SetupPreview(c.text2);

  c.list1 = Make<PreviewList>(client, "List1");
  // Exactly the place of Text2, so the two previews share one area and must be kept the same if
  // either is moved.
  c.list1->setGeometry(t.Rect(120, 600, 4815, 3840));
  c.list1->setSelectionMode(QAbstractItemView::NoSelection);
  c.list1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The default would cut a long line and end it with an ellipsis.
  c.list1->setTextElideMode(Qt::ElideNone);
  // Long lines are shown whole; the list scrolls sideways to them.
  c.list1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  c.list1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  SetupPreview(c.list1);
  c.list1->raise();  // the file preview lies above the clipboard preview

  c.label3 = MakeLabel(client, "Label3", QStringLiteral("空白："), t, 5400, 720);
  c.combo2 = MakeList(client, "Combo2", t, 5880, 720, 1935, 300);
  c.label4 = MakeLabel(client, "Label4", QStringLiteral("文字："), t, 5400, 1200);
  c.combo3 = MakeList(client, "Combo3", t, 5880, 1200, 1935, 300);
  c.label5 = MakeLabel(client, "Label5", QStringLiteral("改行："), t, 5400, 1680);
  c.combo4 = MakeList(client, "Combo4", t, 5880, 1680, 1935, 300);

  // Controls inside a frame are placed relative to it: Option14 at 240 lies at 5040 + 240 = 5280
  // in the client area. Radio buttons exclude each other among siblings, so the frame as parent
  // also keeps this group apart from the one in Frame3.
  c.frame5 = Make<FrameBox>(client, "Frame5", QStringLiteral("行頭・行末文字列付加："));
  c.frame5->setGeometry(t.Rect(5040, 2160, 2895, 1215));
  c.option14 = MakeOption(c.frame5, "Option14", QStringLiteral("なし"), t, 240, 360, 615, 180);
  c.option15 = MakeOption(c.frame5, "Option15", QStringLiteral("行頭"), t, 1080, 360, 735, 180);
  c.option1 = MakeOption(c.frame5, "Option1", QStringLiteral("行末"), t, 2040, 360, 735, 180);
  c.option14->setChecked(true);
  c.label6 = MakeLabel(c.frame5, "Label6", QStringLiteral("付加文字列："), t, 240, 720);
  c.text3 = Make<QLineEdit>(c.frame5, "Text3", QStringLiteral("> "));
  c.text3->setGeometry(t.Rect(1320, 720, 1455, 270));
  // Matches Option14, checked above: with nothing to be added, the text has no use yet.
  c.text3->setEnabled(false);

  c.frame3 = Make<FrameBox>(client, "Frame3", QStringLiteral("タブ："));
  c.frame3->setGeometry(t.Rect(5040, 3480, 2895, 975));
  c.option10 = MakeOption(c.frame3, "Option10", QStringLiteral("そのまま"), t, 240, 240, 1455, 180);
  c.option11 =
      MakeOption(c.frame3, "Option11", QStringLiteral("空白に変換"), t, 240, 600, 1215, 180);
  c.option10->setChecked(true);
  c.label2 = MakeLabel(c.frame3, "Label2", QStringLiteral("文字数"), t, 1440, 600);
  // The label, Text1 and UpDown1 start disabled together, because the count matters only when tabs
  // become blanks and Option10 leaves tabs as they are.
  c.label2->setEnabled(false);
  c.text1 = Make<QLineEdit>(c.frame3, "Text1", QStringLiteral("1"));
  c.text1->setGeometry(t.Rect(2040, 600, 495, 270));
  c.text1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  c.text1->setEnabled(false);
  c.upDown1 = Make<UpDown>(c.frame3, "UpDown1");
  // Text1 ends at 2040 + 495 = 2535, so the arrows overlap its edge by 15 twips and the two look
  // like one control.
  c.upDown1->setGeometry(t.Rect(2520, 600, 240, 255));
  c.upDown1->setEnabled(false);

  // A larger window gives its room to the previews; the choices keep to the right edge.
  for (QWidget* rule : rules) client->Follow(rule, ClientArea::Anchor::Width);
  client->Follow(c.combo1, ClientArea::Anchor::Width);
  client->Follow(c.text2, ClientArea::Anchor::Both);
  client->Follow(c.list1, ClientArea::Anchor::Both);
  // The element type is spelled out because the pointers differ in type. Controls within the
  // frames are not listed, as they move with their frame.
  for (QWidget* w :
       std::initializer_list<QWidget*>{c.command2, c.label3, c.combo2, c.label4, c.combo3, c.label5,
                                       c.combo4, c.frame5, c.frame3}) {
    client->Follow(w, ClientArea::Anchor::Right);
  }

  // Keyboard order: top to bottom, left to right, the previews included.
  const QList<QWidget*> order = {c.combo1, c.command2, c.list1,    c.text2,    c.combo2,
                                 c.combo3, c.combo4,   c.option14, c.option15, c.option1,
                                 c.text3,  c.option10, c.option11, c.text1};
  // Each call puts one widget right after the one before it, so the links must be made from front
  // to back: Combo1 to Command2, then Command2 to List1, and so on. Starting at 1 gives the first
  // link its predecessor.
  for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
  return c;
}

}  // namespace quindarel
