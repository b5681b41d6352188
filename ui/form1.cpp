#include "ui/form1.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <climits>
#include <exception>
#include <new>
#include <stdexcept>

#include "engine/file_convert.h"
#include "engine/text_convert.h"
#include "platform/line_index.h"
#include "ui/app_icon.h"
#include "ui/busy_guard.h"
#include "ui/frm_about.h"
#include "ui/help_file.h"
#include "ui/line_delegate.h"
#include "ui/line_list_model.h"
#include "ui/spin_text.h"

namespace quindarel {

namespace {

const QString kCaption = QStringLiteral("Quindarel");
const QString kBusyCaption = QStringLiteral("Quindarel - ファイル読み込み中...");
const QString kRunCaption = QStringLiteral("Quindarel - ファイル変換中...");
const QString kFileEntry = QStringLiteral("ファイル");
const QString kClipboardEntry = QStringLiteral("クリップボード");
const QString kNoClipboardData = QStringLiteral("クリップボードにデータなし");
constexpr std::u16string_view kOpenFilter =
    u"All Files(*.*)|*.*|Text Files(*.txt)|*.txt|CSV Files(*.csv)|*.csv";
constexpr std::u16string_view kDeletePrompt =
    u"クリップボードの内容を削除します。\rよろしいですか？";
constexpr std::u16string_view kFileNotFound = u"指定されたファイルが見つかりません。";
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

// "1.5 MB": sizes as the progress dialog shows them.
QString SizeText(qint64 bytes) {
  constexpr double kKb = 1024.0;
  if (bytes < 1024) return QStringLiteral("%1 バイト").arg(bytes);
  if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg(double(bytes) / kKb, 0, 'f', 1);
  if (bytes < qint64{1024} * 1024 * 1024)
    return QStringLiteral("%1 MB").arg(double(bytes) / (kKb * kKb), 0, 'f', 1);
  return QStringLiteral("%1 GB").arg(double(bytes) / (kKb * kKb * kKb), 0, 'f', 2);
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
  // Fixed border: minimize and close, no maximize.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  c_ = BuildForm1Controls(this);
  c_.list1->setModel(list1Model_);
  c_.list1->setItemDelegate(new LineDelegate(list1Model_, c_.list1));
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  setAcceptDrops(true);
  // Turning the wheel over the closed source list would pick "ファイル" and pop up the open
  // dialog just because the pointer passed by; the list changes only when opened or typed at.
  c_.combo1->installEventFilter(this);
  // Up and Down in the width box step it as the spinner's arrows do.
  c_.text1->installEventFilter(this);
  progressDelay_.setSingleShot(true);
  progressDelay_.setInterval(500);

  Wire();
  FormLoad();

  adjustSize();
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
  connect(c_.mnuExit, &QAction::triggered, this, &Form1::MnuExitClick);
  connect(c_.mnuReload, &QAction::triggered, this, &Form1::MnuReloadClick);
  connect(c_.mnuClpDel, &QAction::triggered, this, &Form1::MnuClpDelClick);
  connect(c_.mnuShowHelp, &QAction::triggered, this, &Form1::MnuShowHelpClick);
  connect(c_.mnuAbout, &QAction::triggered, this, &Form1::MnuAboutClick);
  connect(c_.combo1, &QComboBox::currentIndexChanged, this, &Form1::ShowSourceTip);
  connect(&controller_, &RunController::progress, this, &Form1::OnProgress);
  connect(&controller_, &RunController::asking, this, [this](bool shown) {
    // The dialog waits while the work waits for an answer.
    if (shown) {
      progressDelay_.stop();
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
  };
  auto outcome = std::make_shared<Outcome>();
  LineListModel* model = list1Model_;
  RunJob(
      kBusyCaption, QStringLiteral("ファイル[%1]を読み込んでいます。").arg(ToQString(name)),
      [model, name, outcome, watch = loadWatch_](RunControl& control) {
        try {
          auto index = std::make_shared<LineIndex>(std::filesystem::path(name));
          control.total.store(index->Size());
          // The list shows the lines as they are found, the top of the file at once.
          QMetaObject::invokeMethod(
              model, [model, index] { model->Show(index); }, Qt::QueuedConnection);
          const bool whole = index->Build(control.cancel, control.done, [model, &watch] {
            model->UpdateSoon();
            if (watch) watch();
          });
          if (!whole) outcome->cancelled = true;
        } catch (const std::exception& e) {
          outcome->failure = ReadFailedMessage(name, e);
        }
      },
      [this, outcome] {
        if (outcome->cancelled || !outcome->failure.empty()) {
          // Nothing whole was loaded, so there is nothing to convert either.
          list1Model_->Clear();
          c_.command2->setEnabled(false);
          if (!outcome->failure.empty()) platform_.MessageBox(outcome->failure, Buttons::Ok);
          return;
        }
        list1Model_->Update();
        c_.command2->setEnabled(true);
      },
      false);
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
    platform_.MessageBox(kFileNotFound, Buttons::Ok);
    return;
  }
  // Selecting the path loads it; loading it a second time would show the same lines.
  RebuildSourceList();
}

void Form1::RebuildSourceList() {
  const QString path = ToQString(strInfile_);
  c_.combo1->clear();
  // A long path loses its middle, never the file's name.
  AddSource(c_.combo1,
            c_.combo1->fontMetrics().elidedText(path, Qt::ElideMiddle, LabelWidth(c_.combo1)),
            static_cast<int>(SourceKind::File), path);
  AddSource(c_.combo1, kClipboardEntry, static_cast<int>(SourceKind::Clipboard));
  c_.combo1->setCurrentIndex(0);
  ShowSourceTip();  // the first entry was current before its path was set
  Combo1Click();
}

void Form1::ShowClipboardText(const std::u16string& text) {
  c_.list1->hide();
  c_.text2->show();
  c_.text2->setPlainText(text.empty() ? kNoClipboardData : ToQString(text));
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
  dialog->TakeOverCancel([this] { CancelJob(); });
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
  if (total <= 0) {
    progress_->setRange(0, 0);
    progress_->setLabelText(progressWhat_ + u'\n' + SizeText(done));
    return;
  }
  done = std::min(done, total);
  progress_->setRange(0, 1000);
  progress_->setValue(static_cast<int>(done * 1000 / total));
  progress_->setLabelText(progressWhat_ + u'\n' + SizeText(done) + QStringLiteral(" / ") +
                          SizeText(total));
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
  c_.text2->setPlainText(ToQString(*result));
}

void Form1::FileRun(const ConvSettings& settings) {
  const std::u16string path = strInfile_;
  struct Outcome {
    bool done = false;
    bool failed = false;
  };
  auto outcome = std::make_shared<Outcome>();
  RunJob(
      kRunCaption, QStringLiteral("ファイル[%1]を変換しています。").arg(ToQString(path)),
      [this, path, settings, outcome](RunControl& control) {
        try {
          outcome->done = FileConvert(platform_, path, settings, &control);
        } catch (const std::exception&) {
          outcome->failed = true;
        }
      },
      [this, path, outcome] {
        if (outcome->failed) {
          platform_.MessageBox(ConvertFailedMessage(path), Buttons::Ok);
          return;
        }
        if (!outcome->done) return;
        c_.combo3->setCurrentIndex(0);
        c_.combo2->setCurrentIndex(0);
        TurnOn(c_.option14);
        TurnOn(c_.option10);
        strInfile_ = path;
        RebuildSourceList();
      });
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

void Form1::MnuShowHelpClick() {
  for (const std::filesystem::path& path : HelpFileCandidates(platform_.ApplicationFolder())) {
    if (!platform_.FileExists(path)) continue;
    try {
      platform_.OpenInTextEditor(path);
    } catch (const std::exception&) {
      // Named, so the user can still open it by hand.
      platform_.MessageBox(std::u16string(kEditorFailed) + u"ファイル[" + path.u16string() +
                               u"]をテキストエディターで開いてください。",
                           Buttons::Ok);
    }
    return;
  }
  platform_.MessageBox(kHelpMissing, Buttons::Ok);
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
  try {
    platform_.CloseAll();
  } catch (const std::exception&) {
    // Ending anyway: the only files open are previews being read, never a converted file.
  }
  platform_.EndProgram();
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == c_.combo1 && event->type() == QEvent::Wheel) return true;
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
