#include "ui/form1.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <exception>
#include <new>
#include <stdexcept>

#include "engine/file_convert.h"
#include "engine/file_undo.h"
#include "engine/outcome_text.h"
#include "engine/text_convert.h"
#include "textio/line_index.h"
#include "textio/text_file.h"
#include "ui/app_icon.h"
#include "ui/busy_guard.h"
#include "ui/frm_about.h"
#include "ui/help_file.h"
#include "ui/help_viewer.h"
#include "ui/line_delegate.h"
#include "ui/line_list_model.h"
#include "ui/preview_font.h"
#include "ui/size_text.h"
#include "ui/spin_text.h"

namespace quindarel {

namespace {

const QString kCaption = QStringLiteral("Quindarel");
const QString kBusyCaption = QStringLiteral("Quindarel - ファイル読み込み中...");
const QString kRunCaption = QStringLiteral("Quindarel - ファイル変換中...");
const QString kUndoCaption = QStringLiteral("Quindarel - 元に戻しています...");
const QString kFileEntry = QStringLiteral("ファイル");
const QString kClipboardEntry = QStringLiteral("クリップボード");
const QString kNoClipboardData = QStringLiteral("クリップボードにデータなし");
constexpr std::u16string_view kOpenFilter =
    u"すべてのファイル(*.*)|*.*|テキスト ファイル(*.txt)|*.txt|CSV ファイル(*.csv)|*.csv";
constexpr std::u16string_view kDeletePrompt =
    u"クリップボードの内容を削除します。\rよろしいですか？";
constexpr std::u16string_view kHelpMissing = u"ヘルプファイルが見つかりません。";
constexpr std::u16string_view kEditorFailed =
    u"ヘルプファイルを開くアプリケーションを起動できませんでした。\r";
constexpr std::u16string_view kTooLargeResult =
    u"変換結果が大きすぎるため、変換できませんでした。\r"
    u"クリップボードの内容は変更されていません。";
constexpr std::u16string_view kClipboardWriteFailed =
    u"クリップボードに書き込めませんでした。\r"
    u"ほかのアプリケーションがクリップボードを使用している可能性があります。";

std::filesystem::path ToPath(const QString& text) {
  return std::filesystem::path(text.toStdU16String());
}

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Where the source list keeps an entry's kind and, for a file, its full path; the entry's
// text is only its label, shortened to fit.
constexpr int kKindRole = Qt::UserRole;
constexpr int kPathRole = Qt::UserRole + 1;

std::u16string ReadFailedMessage(const std::u16string& path, const std::exception& error) {
  std::u16string reason = u"読み込み中にエラーが発生しました。";
  if (const auto* platformError = dynamic_cast<const PlatformError*>(&error)) {
    switch (platformError->kind()) {
      case PlatformError::Kind::NotFound:
        reason = u"ファイルが見つかりません。";
        break;
      case PlatformError::Kind::AccessDenied:
        reason = u"ファイルを読む権限がありません。";
        break;
      case PlatformError::Kind::Undecodable:
        reason = u"文字コードを判別できないファイルです。";
        break;
      case PlatformError::Kind::Changed:
        reason = u"読み込み中にファイルが変更されました。";
        break;
      default:
        break;
    }
  } else if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    reason = u"メモリが足りないため、プレビューを表示できません。";
  }
  return u"ファイル[" + path + u"]を読み込めませんでした。\r" + reason;
}

std::u16string FileNotFoundMessage(const std::u16string& path) {
  return u"指定されたファイル[" + path + u"]が見つかりません。";
}

// The file's name and format as the title shows them: "memo.txt（UTF-8, LF）".
QString FileTitle(const std::u16string& path, const std::optional<TextFormat>& format) {
  QString title = QFileInfo(ToQString(path)).fileName();
  if (format) {
    title +=
        QStringLiteral("（%1, %2）")
            .arg(ToQString(EncodingName(format->encoding)),
                 format->lineEnds == LineEnds::Lf ? QStringLiteral("LF") : QStringLiteral("CR LF"));
  }
  return title;
}

std::u16string ConvertFailedMessage(const std::u16string& path) {
  return u"ファイル[" + path + u"]の加工中にエラーが発生しました。";
}

void AddSource(QComboBox* combo, const QString& label, int kind, const QString& path = {}) {
  combo->addItem(label);
  const int i = combo->count() - 1;
  combo->setItemData(i, kind, kKindRole);
  if (!path.isEmpty()) {
    combo->setItemData(i, path, kPathRole);
    combo->setItemData(i, path, Qt::ToolTipRole);
  }
}

// The room for the selected entry's text in a closed list.
int LabelWidth(const QComboBox* combo) {
  QStyleOptionComboBox opt;
  opt.initFrom(combo);
  opt.editable = false;
  opt.frame = true;
  const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &opt,
                                                     QStyle::SC_ComboBoxEditField, combo);
  return std::max(1, field.width() - 4);
}

// The lines of a text and how each ended: CR LF or a lone CR, LF, or not at all (the last).
std::vector<std::pair<QString, RowEnd>> SplitRows(const QString& text) {
  std::vector<std::pair<QString, RowEnd>> rows;
  qsizetype from = 0;
  while (from < text.size()) {
    qsizetype end = from;
    while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') ++end;
    RowEnd rowEnd = RowEnd::None;
    qsizetype next = end;
    if (end < text.size()) {
      rowEnd = text[end] == u'\n' ? RowEnd::Lf : RowEnd::CrLf;
      const bool pair = text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n';
      next = end + (pair ? 2 : 1);
    }
    rows.emplace_back(text.mid(from, end - from), rowEnd);
    from = next;
  }
  return rows;
}

// The clipboard preview drawn row by row: with blanks, its blanks and line ends as faint
// marks; with before (the text it was converted from), the rows that differ from before's at
// the same place tinted, or every row when the conversion changed the number of lines.
void ShowRows(QPlainTextEdit* edit, const QString& text, const QString* before, bool blanks) {
  edit->clear();
  QTextCursor cursor(edit->document());
  const QPalette& palette = edit->palette();
  QTextCharFormat plain;
  QTextCharFormat mark;
  mark.setForeground(MarkColor(palette.color(QPalette::Text), palette.color(QPalette::Base)));
  QColor tint = palette.color(QPalette::Highlight);
  tint.setAlpha(48);
  QTextBlockFormat unchanged;
  QTextBlockFormat changed;
  changed.setBackground(tint);
  const auto rows = SplitRows(text);
  std::vector<std::pair<QString, RowEnd>> old;
  if (before != nullptr) old = SplitRows(*before);
  const bool sameCount = old.size() == rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [line, end] = rows[i];
    bool differs = false;
    if (before != nullptr) differs = sameCount ? old[i].first != line : text != *before;
    if (i > 0) cursor.insertBlock();
    cursor.setBlockFormat(differs ? changed : unchanged);
    for (const RowPiece& piece : RowPieces(line, blanks, end)) {
      cursor.insertText(piece.text, piece.mark ? mark : plain);
    }
  }
  edit->moveCursor(QTextCursor::Start);
}

template <class E>
E Chosen(const QComboBox* combo) {
  return FromLabel<E>(combo->currentText().toStdU16String()).value_or(E{});
}

template <class E>
void FillList(QComboBox* combo) {
  combo->clear();
  for (std::u16string_view label : Labels<E>()) combo->addItem(ToQString(label));
  combo->setCurrentIndex(0);
}

}  // namespace

// A progress dialog whose Cancel, Escape and close box only ask the work to stop: it stays
// until the work has stopped (the stock dialog hides at once), so what the work says at its
// end has the dialog to stand on.
class ProgressBox : public QProgressDialog {
 public:
  using QProgressDialog::QProgressDialog;
  // Once the cancel button is set up: the button, Escape and the close box call onCancel,
  // and nothing of the stock cancel (which hides the dialog) runs.
  void TakeOverCancel(std::function<void()> onCancel) {
    onCancel_ = std::move(onCancel);
    for (QShortcut* stock : findChildren<QShortcut*>()) stock->setEnabled(false);
    auto* escape = new QShortcut(QKeySequence::Cancel, this);
    connect(escape, &QShortcut::activated, this, [this] { onCancel_(); });
    if (auto* button = findChild<QPushButton*>()) {
      button->disconnect();
      connect(button, &QPushButton::clicked, this, [this] { onCancel_(); });
    }
  }
  void reject() override {
    if (onCancel_) onCancel_();
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (onCancel_) onCancel_();
  }

 private:
  std::function<void()> onCancel_;
};

// The entries a run may reset, kept so a run whose result cannot be delivered changes nothing.
struct Form1::Choices {
  int combo2;
  int combo3;
  int combo4;
  QRadioButton* affix;
  QRadioButton* tab;
};

Form1::Form1(Platform& platform, QWidget* parent)
    : QMainWindow(parent), platform_(platform, controller_), list1Model_(new LineListModel(this)) {
  setWindowTitle(kCaption);
  setWindowIcon(AppIcon());
  c_ = BuildForm1Controls(this);
  c_.list1->setModel(list1Model_);
  list1Delegate_ = new LineDelegate(list1Model_, c_.list1);
  c_.list1->setItemDelegate(list1Delegate_);
  // Every row in one family, half-width kana included.
  c_.list1->setFont(PreviewFont(c_.list1->font()));
  c_.text2->setFont(PreviewFont(c_.text2->font()));
  setAcceptDrops(true);
  doneSign_.setSingleShot(true);
  doneSign_.setInterval(4000);
  connect(&doneSign_, &QTimer::timeout, this, &Form1::ShowTitle);
  // Turning the wheel over the closed source list would pick "ファイル" and pop up the open
  // dialog just because the pointer passed by; the list changes only when opened or typed at.
  c_.combo1->installEventFilter(this);
  // Up and Down in the width box step it as the spinner's arrows do.
  c_.text1->installEventFilter(this);
  // Home and End in the clipboard preview go to its top and its end.
  c_.text2->installEventFilter(this);
  progressDelay_.setSingleShot(true);
  progressDelay_.setInterval(500);

  Wire();
  FormLoad();

  adjustSize();
  // The design size is the least the window takes; any larger goes to the previews.
  setMinimumSize(size());
  if (const QScreen* s = screen()) {
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
  }
  c_.combo1->setFocus();
  // Once the window is up: a conversion cut short last time is offered to be undone.
  QTimer::singleShot(0, this, &Form1::StartupOffer);
}

Form1::~Form1() {
  // The work must not outlive what it uses; a question it is waiting on is answered No.
  controller_.Shutdown();
}

void Form1::StartupOffer() {
  if (Busy()) {
    WhenIdle([this] { StartupOffer(); });
    return;
  }
  offering_ = true;
  InterruptedRunsOffer(platform_);
  offering_ = false;
  JobEnded();  // what waited for the offer
}

void Form1::Wire() {
  // activated and clicked come from the user only, so handlers that code runs explicitly
  // never run twice; activated also fires when the same entry is chosen again.
  connect(c_.combo1, &QComboBox::activated, this, &Form1::Combo1Click);
  connect(c_.command2, &QPushButton::clicked, this, &Form1::Command2Click);
  for (QRadioButton* option : {c_.option14, c_.option15, c_.option1, c_.option10, c_.option11}) {
    connect(option, &QRadioButton::clicked, this, [this, option] { OptionClick(option); });
  }
  connect(c_.upDown1, &UpDown::downClicked, this, &Form1::UpDown1DownClick);
  connect(c_.upDown1, &UpDown::upClicked, this, &Form1::UpDown1UpClick);
  connect(c_.mnuOpen, &QAction::triggered, this, &Form1::MnuOpenClick);
  connect(c_.mnuExecute, &QAction::triggered, this, &Form1::MnuExecuteClick);
  connect(c_.mnuShowResult, &QAction::toggled, this, &Form1::PreviewModeChanged);
  connect(c_.mnuShowBlanks, &QAction::toggled, this, &Form1::PreviewModeChanged);
  // The result preview follows every change of a choice, however it was made.
  for (QComboBox* combo : {c_.combo2, c_.combo3, c_.combo4}) {
    connect(combo, &QComboBox::currentIndexChanged, this, &Form1::PreviewModeChanged);
  }
  for (QRadioButton* option : {c_.option14, c_.option15, c_.option1, c_.option10, c_.option11}) {
    connect(option, &QRadioButton::toggled, this, &Form1::PreviewModeChanged);
  }
  for (QLineEdit* edit : {c_.text3, c_.text1}) {
    connect(edit, &QLineEdit::textChanged, this, &Form1::PreviewModeChanged);
  }
  connect(c_.mnuExit, &QAction::triggered, this, &Form1::MnuExitClick);
  connect(c_.mnuReload, &QAction::triggered, this, &Form1::MnuReloadClick);
  connect(c_.mnuClpDel, &QAction::triggered, this, &Form1::MnuClpDelClick);
  connect(c_.mnuUndo, &QAction::triggered, this, &Form1::MnuUndoClick);
  connect(c_.mnuShowHelp, &QAction::triggered, this, &Form1::MnuShowHelpClick);
  connect(c_.mnuAbout, &QAction::triggered, this, &Form1::MnuAboutClick);
  connect(c_.combo1, &QComboBox::currentIndexChanged, this, &Form1::ShowSourceTip);
  connect(&controller_, &RunController::progress, this, &Form1::OnProgress);
  connect(&controller_, &RunController::asking, this, [this](bool shown) {
    // The dialog gives way to a question or a message of the work, so that none is left
    // behind it once the work has ended; it comes back if the work goes on.
    if (shown) {
      ++asked_;
      progressDelay_.stop();
      if (progress_) progress_->hide();
    } else if (progress_ && !progress_->isVisible()) {
      progressDelay_.start();
    }
  });
  connect(&progressDelay_, &QTimer::timeout, this, &Form1::ShowProgress);
}

void Form1::FormLoad() {
  c_.combo1->clear();
  AddSource(c_.combo1, kFileEntry, static_cast<int>(SourceKind::Choose));
  AddSource(c_.combo1, kClipboardEntry, static_cast<int>(SourceKind::Clipboard));
  c_.combo1->setCurrentIndex(-1);
  FillList<SpaceConv>(c_.combo2);
  FillList<CharConv>(c_.combo3);
  FillList<BreakConv>(c_.combo4);
}

// ---- Source selection and preview ----

Form1::SourceKind Form1::CurrentKind() const {
  const QVariant kind = c_.combo1->currentData(kKindRole);
  return kind.isValid() ? static_cast<SourceKind>(kind.toInt()) : SourceKind::None;
}

std::u16string Form1::CurrentPath() const {
  return c_.combo1->currentData(kPathRole).toString().toStdU16String();
}

void Form1::ShowSourceTip() {
  // A label shortened to fit still names the whole path when the pointer rests on it.
  c_.combo1->setToolTip(CurrentKind() == SourceKind::File ? ToQString(CurrentPath()) : QString());
}

void Form1::Combo1Click() {
  if (Busy()) {
    // A preview being loaded gives way to the new choice; other work is waited for.
    if (loading_) CancelJob();
    if (!choicePending_) {
      // However often the choice changed meanwhile, the entry chosen last is handled once.
      choicePending_ = true;
      WhenIdle([this] {
        choicePending_ = false;
        Combo1Click();
      });
    }
    return;
  }
  switch (CurrentKind()) {
    case SourceKind::Clipboard: {
      const std::u16string text = platform_.ClipboardGetText();
      ShowClipboardText(text);
      ShowTitle();
      if (text.empty()) {
        c_.command2->setEnabled(false);
        return;
      }
      c_.command2->setEnabled(true);
      c_.label5->setEnabled(true);
      c_.combo4->setEnabled(true);
      break;
    }
    case SourceKind::Choose:
      MnuOpenClick();
      c_.label5->setEnabled(false);
      c_.combo4->setEnabled(false);
      break;
    case SourceKind::File: {
      const std::u16string path = CurrentPath();
      if (!path.empty() && platform_.FileExists(std::filesystem::path(path))) {
        FileRead();
        c_.label5->setEnabled(false);
        c_.combo4->setEnabled(false);
      }
      break;
    }
    case SourceKind::None:
      break;
  }
}

void Form1::FileRead() {
  if (Busy()) {
    if (loading_) CancelJob();
    WhenIdle([this] { FileRead(); });
    return;
  }
  c_.text2->hide();
  list1Model_->Clear();
  c_.list1->show();
  // Nothing to convert until the whole file is known to be text.
  c_.command2->setEnabled(false);
  const std::u16string name = CurrentPath();
  struct Outcome {
    std::u16string failure;
    bool cancelled = false;
    std::vector<TextEncoding> readings;  // the bytes read in each of these alike
  };
  auto outcome = std::make_shared<Outcome>();
  LineListModel* model = list1Model_;
  const std::optional<TextEncoding> given = ReadAs(name);
  RunJob(
      kBusyCaption, QStringLiteral("ファイル[%1]を読み込んでいます。").arg(ToQString(name)),
      [model, name, given, outcome, watch = loadWatch_](RunControl& control) {
        try {
          auto index = std::make_shared<LineIndex>(std::filesystem::path(name), given);
          control.total.store(index->Size());
          // The list shows the lines as they are found, the top of the file at once.
          QMetaObject::invokeMethod(
              model, [model, index] { model->Show(index); }, Qt::QueuedConnection);
          const bool whole = index->Build(control.cancel, control.done, [model, &watch] {
            model->UpdateSoon();
            if (watch) watch();
          });
          if (!whole) outcome->cancelled = true;
        } catch (const PlatformError& e) {
          if (e.readings().empty()) {
            outcome->failure = ReadFailedMessage(name, e);
          } else {
            outcome->readings = e.readings();
          }
        } catch (const std::exception& e) {
          outcome->failure = ReadFailedMessage(name, e);
        }
      },
      [this, outcome, name] {
        if (!outcome->readings.empty()) {
          list1Model_->Clear();
          c_.command2->setEnabled(false);
          ShowTitle();
          if (AskReading(name, outcome->readings)) WhenIdle([this] { FileRead(); });
          return;
        }
        if (outcome->cancelled || !outcome->failure.empty()) {
          // Nothing whole was loaded, so there is nothing to convert either.
          list1Model_->Clear();
          c_.command2->setEnabled(false);
          ShowTitle();
          if (!outcome->failure.empty()) {
            platform_.MessageBox(outcome->failure, Buttons::Ok);
          } else if (userCancel_) {
            platform_.MessageBox(u"ファイル[" + name + u"]の読み込みを取り消しました。",
                                 Buttons::Ok);
          }
          return;
        }
        list1Model_->Update();
        c_.command2->setEnabled(true);
        ShowTitle();
      },
      false);
}

std::optional<TextEncoding> Form1::ReadAs(const std::u16string& path) const {
  if (path != readAsPath_) return std::nullopt;
  return readAs_;
}

bool Form1::AskReading(const std::u16string& path, const std::vector<TextEncoding>& readings) {
  DifferingLine differing;
  try {
    differing = FirstDifferingLine(std::filesystem::path(path), readings);
  } catch (const std::exception&) {
  }
  std::vector<std::u16string> choices;
  for (std::size_t k = 0; k < readings.size(); ++k) {
    std::u16string choice(EncodingName(readings[k]));
    if (differing.line > 0) {
      const std::optional<std::u16string>& text = differing.readings[k];
      if (text) {
        // A long line shows its start, and nothing that would break the button's text.
        std::u16string shown;
        for (const char16_t c : *text) {
          if (shown.size() >= 30) {
            shown += u"…";
            break;
          }
          shown += c < 0x20 ? u' ' : c;
        }
        choice += u"：「" + shown + u"」";
      } else {
        choice += u"：（この行は読めません）";
      }
    }
    choices.push_back(std::move(choice));
  }
  std::u16string prompt =
      u"ファイル[" + path +
      u"]は、次のどの文字コードとしても読めます。\r正しく読めるものを選んでください";
  if (differing.line > 0) prompt += u"（" + Decimal(differing.line) + u"行目の読み方です）";
  prompt += u"。";
  const std::optional<int> chosen = platform_.AskChoice(prompt, choices);
  if (!chosen || *chosen < 0 || static_cast<std::size_t>(*chosen) >= readings.size()) {
    platform_.MessageBox(
        u"ファイル[" + path + u"]は、文字コードが決まらないため読み込みませんでした。",
        Buttons::Ok);
    return false;
  }
  readAsPath_ = path;
  readAs_ = readings[static_cast<std::size_t>(*chosen)];
  return true;
}

void Form1::MnuOpenClick() {
  // The dialog starts with an empty file name every time.
  const auto chosen = platform_.OpenFileDialog(kOpenFilter, 2, u"");
  strInfile_ = chosen ? chosen->u16string() : std::u16string();
  if (strInfile_.empty()) return;
  MakeFileSource();
}

void Form1::OpenFile(const std::filesystem::path& path) {
  if ((Busy() && !loading_) || offering_) {
    WhenIdle([this, path] { OpenFile(path); });
    return;
  }
  strInfile_ = path.u16string();
  if (strInfile_.empty()) return;
  MakeFileSource();
}

void Form1::MakeFileSource() {
  // A file that went away after it was chosen leaves the window as it was.
  if (!platform_.FileExists(std::filesystem::path(strInfile_))) {
    platform_.MessageBox(FileNotFoundMessage(strInfile_), Buttons::Ok);
    return;
  }
  // Selecting the path loads it; loading it a second time would show the same lines.
  RebuildSourceList();
}

void Form1::RebuildSourceList() {
  const QString path = ToQString(strInfile_);
  c_.combo1->clear();
  AddSource(c_.combo1, path, static_cast<int>(SourceKind::File), path);
  FitSourceLabel();
  AddSource(c_.combo1, kClipboardEntry, static_cast<int>(SourceKind::Clipboard));
  c_.combo1->setCurrentIndex(0);
  ShowSourceTip();  // the first entry was current before its path was set
  Combo1Click();
}

void Form1::FitSourceLabel() {
  const int file = c_.combo1->findData(static_cast<int>(SourceKind::File), kKindRole);
  if (file < 0) return;
  // A long path loses its middle, never the file's name.
  const QString path = c_.combo1->itemData(file, kPathRole).toString();
  c_.combo1->setItemText(
      file, c_.combo1->fontMetrics().elidedText(path, Qt::ElideMiddle, LabelWidth(c_.combo1)));
}

void Form1::ShowTitle() {
  if (busy_) return;  // the work's caption stays until it has ended
  UndoEnable();       // like the title, it follows the source shown
  QString source;
  switch (CurrentKind()) {
    case SourceKind::File:
      source = FileTitle(CurrentPath(), list1Model_->Format());
      break;
    case SourceKind::Clipboard:
      source = kClipboardEntry;
      break;
    default:
      break;
  }
  QString title = kCaption;
  if (!source.isEmpty()) {
    // "memo.txt（UTF-8, LF）- Quindarel": the closing bracket gives the space's room.
    title =
        source + (source.endsWith(u'）') ? QStringLiteral("- ") : QStringLiteral(" - ")) + kCaption;
  }
  if (doneSign_.isActive()) title = QStringLiteral("変換しました - ") + title;
  setWindowTitle(title);
}

void Form1::ShowDone() {
  doneSign_.start();
  ShowTitle();
}

void Form1::ShowClipboardText(const std::u16string& text, bool placeholder) {
  c_.list1->hide();
  c_.text2->show();
  clipboardShown_ = text;
  if (text.empty() && placeholder) {
    c_.text2->setPlainText(kNoClipboardData);
    return;
  }
  const PreviewMode& mode = list1Delegate_->Mode();
  if (!mode.result && !mode.blanks) {
    c_.text2->setPlainText(ToQString(text));
    return;
  }
  std::u16string shown = text;
  if (mode.result) {
    // The whole text, as a clipboard run converts it; an unusable width shows it as it is.
    try {
      if (auto converted = TextConvert(text, *mode.result)) shown = std::move(*converted);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }
  const QString before = ToQString(text);
  ShowRows(c_.text2, ToQString(shown), mode.result ? &before : nullptr, mode.blanks);
}

void Form1::PreviewModeChanged() {
  PreviewMode mode;
  if (c_.mnuShowResult->isChecked()) mode.result = ReadSettings();
  mode.blanks = c_.mnuShowBlanks->isChecked();
  list1Delegate_->SetMode(std::move(mode));
  // Rows are converted as they are drawn: the list only has to draw again.
  c_.list1->doItemsLayout();
  c_.list1->viewport()->update();
  if (c_.text2->isVisible() && CurrentKind() == SourceKind::Clipboard) {
    const int top = c_.text2->verticalScrollBar()->value();
    ShowClipboardText(clipboardShown_);
    c_.text2->verticalScrollBar()->setValue(top);
  }
}

void Form1::MnuReloadClick() {
  // Runs the source handling even when the clipboard was already chosen, so Execute follows
  // what the clipboard holds now; that handling also shows the clipboard text, so nothing is
  // left to show here.
  c_.combo1->setCurrentIndex(
      c_.combo1->findData(static_cast<int>(SourceKind::Clipboard), kKindRole));
  Combo1Click();
}

void Form1::MnuClpDelClick() {
  if (platform_.MessageBox(kDeletePrompt, Buttons::YesNo) != Answer::Yes) return;
  platform_.ClipboardClear();
  MnuReloadClick();
}

// ---- Work on the worker thread ----

void Form1::RunJob(const QString& caption, const QString& what,
                   std::function<void(RunControl&)> job, std::function<void()> done,
                   bool holdWindow) {
  if (holdWindow) {
    centralWidget()->setEnabled(false);
    menuBar()->setEnabled(false);
  }
  loading_ = !holdWindow;
  userCancel_ = false;
  asked_ = 0;
  if (holdWindow) doneSign_.stop();  // a run's sign outlives the reload that follows it
  busy_.emplace(this, caption, holdWindow ? Qt::WaitCursor : Qt::BusyCursor);
  progressWhat_ = what;
  auto* dialog = new ProgressBox(this);
  // Work the window goes on with meanwhile leaves the keyboard with the window.
  dialog->setAttribute(Qt::WA_ShowWithoutActivating, !holdWindow);
  dialog->setWindowTitle(kCaption);
  // A small fixed box: closing it cancels, nothing to minimise or enlarge.
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint);
  dialog->setWindowModality(Qt::NonModal);
  dialog->setLabelText(what);
  dialog->setCancelButtonText(QStringLiteral("キャンセル"));
  dialog->TakeOverCancel([this] {
    userCancel_ = true;
    CancelJob();
  });
  // Shown by progressDelay_ only, and kept up after Cancel until the work has stopped.
  dialog->setMinimumDuration(INT_MAX);
  dialog->setAutoClose(false);
  dialog->setAutoReset(false);
  dialog->setRange(0, 0);
  progress_ = dialog;
  progressDelay_.start();
  controller_.Start(std::move(job), [this, done = std::move(done)] {
    progressDelay_.stop();
    if (progress_) {
      progress_->hide();
      progress_->deleteLater();
    }
    progress_ = nullptr;
    busy_.reset();
    loading_ = false;
    centralWidget()->setEnabled(true);
    menuBar()->setEnabled(true);
    ShowTitle();
    if (!closing_) done();
    JobEnded();
  });
}

void Form1::JobEnded() {
  if (Busy() || offering_) return;
  if (closing_) {
    EndProgram();
    return;
  }
  while (!whenIdle_.empty() && !Busy()) {
    std::function<void()> next = std::move(whenIdle_.front());
    whenIdle_.erase(whenIdle_.begin());
    next();
  }
}

void Form1::WhenIdle(std::function<void()> fn) { whenIdle_.push_back(std::move(fn)); }

void Form1::ShowProgress() {
  if (!progress_ || !Busy()) return;
  if (controller_.Asking()) return;  // shown once the question is answered
  progress_->show();
}

void Form1::OnProgress(qint64 done, qint64 total) {
  if (!progress_ || controller_.CancelRequested()) return;
  // The bar and the figures from the one pair of counts.
  if (total <= 0) {
    progress_->setRange(0, 0);
  } else {
    progress_->setRange(0, 1000);
    progress_->setValue(ProgressPerMille(done, total));
  }
  progress_->setLabelText(progressWhat_ + u'\n' + ProgressFigures(done, total));
}

void Form1::CancelJob() {
  controller_.Cancel();
  if (progress_) {
    progress_->setLabelText(QStringLiteral("処理を取り消しています..."));
    if (auto* button = progress_->findChild<QPushButton*>()) button->setEnabled(false);
  }
}

// ---- Execute and the option controls ----

void Form1::Command2Click() {
  if (Busy()) {
    // Never on a file only partly read: the load is waited for, with its progress and
    // Cancel in view, and the run follows only if it loaded whole.
    if (loading_) {
      progressDelay_.stop();
      ShowProgress();
      WhenIdle([this] {
        if (c_.command2->isEnabled()) Command2Click();
      });
    }
    return;
  }
  const SourceKind kind = CurrentKind();
  const ConvSettings settings = ReadSettings();
  // A width that cannot be honoured refuses the run before anything changes.
  if (settings.tabConv == TabConv::TabToSpace && !TabWidth(settings)) {
    platform_.MessageBox(TabWidthUnusableMessage(), Buttons::Ok);
    return;
  }
  if (kind == SourceKind::Clipboard) {
    ClipboardRun(settings);
  } else if (kind == SourceKind::File) {
    strInfile_ = CurrentPath();
    FileRun(settings);
  }
  // "ファイル" is a request to choose a file, not a file's name: nothing to convert.
}

void Form1::ClipboardRun(const ConvSettings& settings) {
  const std::u16string text = platform_.ClipboardGetText();
  std::optional<std::u16string> result;
  try {
    result = TextConvert(text, settings);
  } catch (const std::bad_alloc&) {
    // A wide tab width over many tabs can ask for more memory than there is.
    platform_.MessageBox(kTooLargeResult, Buttons::Ok);
    return;
  } catch (const std::length_error&) {
    platform_.MessageBox(kTooLargeResult, Buttons::Ok);
    return;
  }
  if (!result) {
    platform_.MessageBox(TabWidthUnusableMessage(), Buttons::Ok);
    return;
  }
  const Choices before = SaveChoices();
  if (settings.charConv != CharConv::AsIs) c_.combo3->setCurrentIndex(0);
  if (settings.spaceConv != SpaceConv::AsIs) c_.combo2->setCurrentIndex(0);
  if (settings.affixPos != AffixPos::None) TurnOn(c_.option14);
  if (settings.tabConv == TabConv::TabToSpace) TurnOn(c_.option10);
  if (settings.breakConv == BreakConv::BreakDel) c_.combo4->setCurrentIndex(0);
  try {
    platform_.ClipboardSetText(*result);
  } catch (const std::exception&) {
    // The result went nowhere: keep the choices so the user can simply try again.
    RestoreChoices(before);
    platform_.MessageBox(kClipboardWriteFailed, Buttons::Ok);
    return;
  }
  ShowClipboardText(*result, false);  // the result, even when empty
  ShowDone();
}

void Form1::FileRun(const ConvSettings& settings) {
  const std::u16string path = strInfile_;
  struct Outcome {
    FileOutcome run;
    bool failed = false;
  };
  auto outcome = std::make_shared<Outcome>();
  const std::optional<TextEncoding> from = ReadAs(path);
  RunJob(
      kRunCaption, QStringLiteral("ファイル[%1]を変換しています。").arg(ToQString(path)),
      [this, path, settings, from, outcome](RunControl& control) {
        try {
          FileRunOptions options;
          options.from = from;
          MessageBoxQuestions questions(platform_);
          outcome->run = FileConvertRun(platform_, questions, std::filesystem::path(path), settings,
                                        &control, options);
          // A run that failed says so at once; one that converted the file tells what it
          // kept once the run is over.
          if (!outcome->run.Converted()) TellOutcome(platform_, outcome->run);
        } catch (const std::exception&) {
          outcome->failed = true;
        }
      },
      [this, path, outcome] {
        if (outcome->failed) {
          platform_.MessageBox(ConvertFailedMessage(path), Buttons::Ok);
          return;
        }
        if (!outcome->run.Converted()) {
          // A run stopped by Cancel has said so, unless it stopped before it began to write.
          if (userCancel_ && asked_ == 0) {
            platform_.MessageBox(u"ファイル[" + path +
                                     u"]の変換を取り消しました。\r"
                                     u"ファイルは変更されていません。",
                                 Buttons::Ok);
          }
          return;
        }
        if (outcome->run.keptChars > 0) platform_.MessageBox(KeptText(outcome->run), Buttons::Ok);
        if (userCancel_) {
          // Cancel came after the last byte was written: the run is whole, and says so.
          platform_.MessageBox(u"ファイル[" + path + u"]の変換は取り消す前に終わりました。",
                               Buttons::Ok);
        }
        c_.combo3->setCurrentIndex(0);
        c_.combo2->setCurrentIndex(0);
        TurnOn(c_.option14);
        TurnOn(c_.option10);
        strInfile_ = path;
        if (std::find(undoFiles_.begin(), undoFiles_.end(), path) == undoFiles_.end()) {
          undoFiles_.push_back(path);
        }
        RebuildSourceList();
        ShowDone();
      });
}

void Form1::UndoEnable() {
  const bool ran =
      CurrentKind() == SourceKind::File &&
      std::find(undoFiles_.begin(), undoFiles_.end(), CurrentPath()) != undoFiles_.end();
  c_.mnuUndo->setEnabled(ran);
}

void Form1::MnuUndoClick() {
  if (Busy() || offering_ || !c_.mnuUndo->isEnabled()) return;
  const std::u16string path = CurrentPath();
  UndoOutcome outcome;
  {
    // Two copies of the file at most: short enough to wait for, like the message after it.
    BusyGuard busy(this, kUndoCaption);
    outcome = FileUndo(platform_, path);
  }
  platform_.MessageBox(UndoOutcomeText(outcome), Buttons::Ok);
  if (!outcome.Done()) return;
  // The title no longer says the file was converted; the preview shows it as it is now.
  doneSign_.stop();
  strInfile_ = path;
  RebuildSourceList();
}

ConvSettings Form1::ReadSettings() const {
  ConvSettings s;
  s.charConv = Chosen<CharConv>(c_.combo3);
  s.spaceConv = Chosen<SpaceConv>(c_.combo2);
  s.breakConv = Chosen<BreakConv>(c_.combo4);
  if (c_.option15->isChecked()) {
    s.affixPos = AffixPos::LineHead;
  } else if (c_.option1->isChecked()) {
    s.affixPos = AffixPos::LineEnd;
  } else {
    s.affixPos = AffixPos::None;
  }
  s.affixText = c_.text3->text().toStdU16String();
  s.tabConv = c_.option11->isChecked() ? TabConv::TabToSpace : TabConv::AsIs;
  s.tabWidthText = c_.text1->text().toStdU16String();
  return s;
}

Form1::Choices Form1::SaveChoices() const {
  QRadioButton* affix = c_.option15->isChecked()  ? c_.option15
                        : c_.option1->isChecked() ? c_.option1
                                                  : c_.option14;
  QRadioButton* tab = c_.option11->isChecked() ? c_.option11 : c_.option10;
  return {c_.combo2->currentIndex(), c_.combo3->currentIndex(), c_.combo4->currentIndex(), affix,
          tab};
}

void Form1::RestoreChoices(const Choices& choices) {
  c_.combo2->setCurrentIndex(choices.combo2);
  c_.combo3->setCurrentIndex(choices.combo3);
  c_.combo4->setCurrentIndex(choices.combo4);
  TurnOn(choices.affix);
  TurnOn(choices.tab);
}

void Form1::TurnOn(QRadioButton* option) {
  // A button turned on from code does what a click on it does.
  option->setChecked(true);
  OptionClick(option);
}

void Form1::OptionClick(QRadioButton* option) {
  if (option == c_.option14 || option == c_.option15 || option == c_.option1) {
    c_.text3->setEnabled(option != c_.option14);
  } else {
    const bool on = option == c_.option11;
    c_.label2->setEnabled(on);
    c_.text1->setEnabled(on);
    c_.upDown1->setEnabled(on);
  }
}

void Form1::UpDown1DownClick() {
  if (const auto text = SpinDown(c_.text1->text().toStdU16String())) {
    c_.text1->setText(ToQString(*text));
  }
}

void Form1::UpDown1UpClick() {
  if (const auto text = SpinUp(c_.text1->text().toStdU16String())) {
    c_.text1->setText(ToQString(*text));
  }
}

void Form1::MnuExecuteClick() {
  // As the button does, and only when it could be pressed.
  if (c_.command2->isEnabled() && centralWidget()->isEnabled()) Command2Click();
}

void Form1::MnuShowHelpClick() {
  for (const std::filesystem::path& path : HelpFileCandidates(platform_.ApplicationFolder())) {
    if (!platform_.FileExists(path)) continue;
    // Shown in a window of our own: a desktop may have no program for text files, or one
    // that cannot run here; its editor is a button away.
    if (help_) help_->close();
    help_ = new HelpViewer(
        path, [this, path] { OpenHelpExternally(path); }, this);
    help_->setAttribute(Qt::WA_DeleteOnClose);
    help_->show();
    help_->raise();
    help_->activateWindow();
    return;
  }
  // Named where it was looked for.
  std::u16string message(kHelpMissing);
  for (const std::filesystem::path& path : HelpFileCandidates(platform_.ApplicationFolder())) {
    message += u"\r[" + path.u16string() + u"]";
  }
  platform_.MessageBox(message, Buttons::Ok);
}

void Form1::OpenHelpExternally(const std::filesystem::path& path) {
  try {
    platform_.OpenInTextEditor(path);
  } catch (const std::exception&) {
    // Named, so the user can still open it by hand.
    platform_.MessageBox(std::u16string(kEditorFailed) + u"ファイル[" + path.u16string() +
                             u"]をテキストエディターで開いてください。",
                         Buttons::Ok);
  }
}

void Form1::MnuAboutClick() {
  frmAbout dlg(platform_, this);
  dlg.exec();
}

void Form1::MnuExitClick() {
  if (Busy()) {
    // As closing the window does: the work stops first.
    closing_ = true;
    CancelJob();
    return;
  }
  EndProgram();
}

void Form1::EndProgram() {
  if (ending_) return;
  ending_ = true;
  platform_.EndProgram();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == c_.combo1 && event->type() == QEvent::Wheel) return true;
  if (watched == c_.combo1 && event->type() == QEvent::KeyPress) {
    // Enter opens the source list, so that the first key at start does something.
    const auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        key->modifiers() == Qt::NoModifier) {
      c_.combo1->showPopup();
      return true;
    }
  }
  if (watched == c_.text2 && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Home || key == Qt::Key_End) {
      QScrollBar* bar = c_.text2->verticalScrollBar();
      bar->setValue(key == Qt::Key_Home ? bar->minimum() : bar->maximum());
      return true;
    }
  }
  if (watched == c_.text1 && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up) {
      UpDown1UpClick();
      return true;
    }
    if (key == Qt::Key_Down) {
      UpDown1DownClick();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void Form1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  FitSourceLabel();
}

void Form1::closeEvent(QCloseEvent* event) {
  if (Busy()) {
    // The work stops first (a file run puts the file back); the program ends after it.
    closing_ = true;
    CancelJob();
    event->ignore();
    return;
  }
  EndProgram();
  event->accept();
}

// ---- Dropping a file ----

namespace {

std::optional<std::filesystem::path> DroppedFile(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = mime->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
  return ToPath(urls.front().toLocalFile());
}

}  // namespace

void Form1::dragEnterEvent(QDragEnterEvent* event) {
  const auto path = DroppedFile(event->mimeData());
  if ((!Busy() || loading_) && !offering_ && path && platform_.FileExists(*path)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void Form1::dropEvent(QDropEvent* event) {
  const auto path = DroppedFile(event->mimeData());
  if (!path || (Busy() && !loading_) || offering_) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  OpenFile(*path);
}

}  // namespace quindarel
