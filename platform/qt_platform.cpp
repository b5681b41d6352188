#include "platform/qt_platform.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStringList>
#include <QStyle>
#include <QThread>
#include <QTreeView>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "platform/clipboard_text.h"
#include "platform/dialog_filter.h"
#include "platform/file_system.h"
#include "quindarel/version.h"

namespace quindarel {
namespace {

QString ToQString(std::u16string_view s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

QString PathToQString(const std::filesystem::path& p) {
#ifdef _WIN32
  return QString::fromStdWString(p.native());
#else
  return QFile::decodeName(QByteArray::fromStdString(p.native()));
#endif
}

std::filesystem::path ToPath(const QString& s) {
#ifdef _WIN32
  return std::filesystem::path(s.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(s).toStdString());
#endif
}

// The message box shows each CR (alone or before an LF) as one line break.
QString DisplayText(std::u16string_view prompt) {
  std::u16string out;
  out.reserve(prompt.size());
  for (size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] == u'\r') {
      out += u'\n';
      if (i + 1 < prompt.size() && prompt[i + 1] == u'\n') ++i;
    } else {
      out += prompt[i];
    }
  }
  return ToQString(out);
}

// The window manager draws the title between the window's icon and its buttons (minimize,
// maximize, close), often centred; a box only as wide as a short text would cut its title
// ("Qui…arel"). Room for the title in a bold title-bar font and five button widths, at most
// the screen's width.
int TitleBarWidth(const QWidget& box) {
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  const int title = QFontMetrics(font).horizontalAdvance(box.windowTitle());
  const int button = box.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &box);
  int width = title + 5 * button;
  if (const QScreen* screen = box.screen())
    width = std::min(width, screen->availableSize().width());
  return width;
}

// QMessageBox fixes its own size from its layout when shown, so a minimum width set on the
// box is overridden; a spacer across the layout's columns widens that layout instead.
void KeepTitleVisible(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  const QMargins outer = box.contentsMargins();
  const QMargins inner = grid->contentsMargins();
  const int width =
      TitleBarWidth(box) - outer.left() - outer.right() - inner.left() - inner.right();
  if (width <= 0) return;
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

QtPlatform::QtPlatform() = default;
QtPlatform::~QtPlatform() = default;

// ---- Clipboard ---------------------------------------------------------------------------------

std::u16string QtPlatform::ClipboardGetText() {
  QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
  return ClipboardFromNative(text.toStdU16String());
}

void QtPlatform::ClipboardSetText(std::u16string_view text) {
  QGuiApplication::clipboard()->setText(ToQString(ClipboardToNative(text)), QClipboard::Clipboard);
}

void QtPlatform::ClipboardClear() { QGuiApplication::clipboard()->clear(QClipboard::Clipboard); }

// ---- Message box -------------------------------------------------------------------------------

Answer QtPlatform::MessageBox(std::u16string_view prompt, Buttons buttons,
                              std::u16string_view title) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(ToQString(title));
  box.setIcon(QMessageBox::NoIcon);
  // Paths in a message may hold '<' or '&': never read the text as markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(DisplayText(prompt));
  if (buttons == Buttons::YesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
  }
  KeepTitleVisible(box);
  box.exec();
  if (buttons == Buttons::Ok) return Answer::Ok;
  return box.clickedButton() == box.button(QMessageBox::Yes) ? Answer::Yes : Answer::No;
}

std::optional<int> QtPlatform::AskChoice(std::u16string_view prompt,
                                         const std::vector<std::u16string>& choices) {
  QMessageBox box(QApplication::activeWindow());
  box.setWindowTitle(QStringLiteral("Quindarel"));
  box.setIcon(QMessageBox::NoIcon);
  box.setTextFormat(Qt::PlainText);
  box.setText(DisplayText(prompt));
  std::vector<QAbstractButton*> buttons;
  for (const std::u16string& c : choices) {
    buttons.push_back(box.addButton(ToQString(c), QMessageBox::AcceptRole));
  }
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  KeepTitleVisible(box);
  box.exec();
  for (std::size_t k = 0; k < buttons.size(); ++k) {
    if (box.clickedButton() == buttons[k]) return static_cast<int>(k);
  }
  return std::nullopt;
}

// ---- Dialog ------------------------------------------------------------------------------------

std::optional<std::filesystem::path> QtPlatform::OpenFileDialog(std::u16string_view filter,
                                                                int filterIndex,
                                                                std::u16string_view fileName) {
  QFileDialog dialog(QApplication::activeWindow());
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // The descriptions already name their patterns ("Text Files(*.txt)"); don't repeat them.
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  QStringList filters;
  for (const std::u16string& f : DialogNameFilters(filter)) filters << ToQString(f);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    if (filterIndex >= 1 && filterIndex <= filters.size())
      dialog.selectNameFilter(filters[filterIndex - 1]);
  }
  if (!fileName.empty()) dialog.selectFile(ToQString(fileName));
  // Wide enough that sizes and dates read whole ("20.5 KiB", not "20....KiB"): those
  // columns take what they hold, the name the rest.
  if (auto* view = dialog.findChild<QTreeView*>()) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  // The places on the left read whole as well ("コンピュータ").
  if (auto* places = dialog.findChild<QAbstractItemView*>(QStringLiteral("sidebar"))) {
    places->setMinimumWidth(places->sizeHintForColumn(0) + 2 * places->frameWidth() +
                            places->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  }
  dialog.resize(dialog.sizeHint().expandedTo(
      QSize(dialog.fontMetrics().averageCharWidth() * 100, dialog.fontMetrics().height() * 28)));
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return ToPath(QFileInfo(chosen.first()).absoluteFilePath());
}

// ---- Launch ------------------------------------------------------------------------------------

void QtPlatform::Launch(const std::filesystem::path& program,
                        const std::vector<std::u16string>& arguments) {
  QStringList args;
  for (const std::u16string& a : arguments) args << ToQString(a);
  // An argument list, never a command line: nothing in it is read by a shell.
  if (!QProcess::startDetached(PathToQString(program), args)) {
    throw PlatformError(PlatformError::Kind::LaunchFailed, program,
                        "cannot start '" + program.string() + "'");
  }
}

void QtPlatform::OpenInTextEditor(const std::filesystem::path& file) {
  if (!RegularFileExists(file)) {
    throw PlatformError(PlatformError::Kind::LaunchFailed, file,
                        "cannot show '" + file.string() + "': no such file");
  }
#ifdef _WIN32
  Launch("notepad.exe", {file.u16string()});
#else
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(PathToQString(file)))) {
    throw PlatformError(PlatformError::Kind::LaunchFailed, file,
                        "no program to show '" + file.string() + "'");
  }
#endif
}

// ---- Program -----------------------------------------------------------------------------------

std::filesystem::path QtPlatform::ApplicationFolder() {
  return ToPath(QCoreApplication::applicationDirPath());
}

Version QtPlatform::AppVersion() { return {kVersionMajor, kVersionMinor}; }

void QtPlatform::EndProgram() {
  if (QCoreApplication::instance() != nullptr && QThread::currentThread()->loopLevel() > 0) {
    QCoreApplication::quit();
  } else {
    std::exit(0);
  }
}

}  // namespace quindarel
