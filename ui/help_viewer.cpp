/*
 * Builds a read-only text window with two buttons and fills it from a UTF-8 file. The constructor
 * lays out the widgets and then calls Load, which can be called again later to read the file anew.
 */
#include "ui/help_viewer.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quindarel {

HelpViewer::HelpViewer(const std::filesystem::path& file, std::function<void()> openExternally,
                       QWidget* parent)
    : QDialog(parent), file_(file), text_(new QPlainTextEdit(this)) {
  setObjectName(QStringLiteral("HelpViewer"));
  setWindowTitle(QStringLiteral("ヘルプ - Quindarel"));
  // This replaces the whole set of flags. Qt::Window keeps it a separate window even with a
  // parent.
  setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
  text_->setObjectName(QStringLiteral("HelpText"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* editor =
      buttons->addButton(QStringLiteral("テキストエディターで開く"), QDialogButtonBox::ActionRole);
  editor->setObjectName(QStringLiteral("HelpEditor"));
  // Push buttons in a dialog are auto-default, so Enter could press this one when it has the
  // focus; Enter is meant for the close button.
  editor->setAutoDefault(false);
  QPushButton* close = buttons->addButton(QStringLiteral("閉じる"), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("HelpClose"));
  close->setDefault(true);
  // The callback moves into the connection and lives as long as it does. Calling an empty
  // std::function would throw, hence the test.
  connect(editor, &QPushButton::clicked, this, [openExternally = std::move(openExternally)] {
    if (openExternally) openExternally();
  });
  // Only the close button has the reject role; the editor button's action role leaves the window
  // open.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  layout->addWidget(buttons);
  resize(fontMetrics().averageCharWidth() * 90, fontMetrics().height() * 32);
  // The result can be ignored, since a failure is shown in the text itself.
  Load();
}

bool HelpViewer::Load() {
  QFile f(QString::fromStdU16String(file_.u16string()));
  if (!f.open(QIODevice::ReadOnly)) {
    text_->setPlainText(QStringLiteral("ファイル[%1]を読み込めませんでした。")
                            .arg(QString::fromStdU16String(file_.u16string())));
    return false;
  }
  // Bytes that are not valid UTF-8 become replacement characters and do not make the load fail.
  text_->setPlainText(QString::fromUtf8(f.readAll()));
  return true;
}

QString HelpViewer::Text() const { return text_->toPlainText(); }

}  // namespace quindarel
