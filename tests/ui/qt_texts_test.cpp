#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <functional>
#include <memory>

#include "platform/qt_platform.h"
#include "ui/qt_texts.h"

namespace quindarel {
namespace {

// Runs check on the modal widget of type W once it is shown (from inside its event loop).
template <typename W>
void WhenShown(std::function<void(W*)> check) {
  // On the heap because the timer calls it after WhenShown has returned, and it has to hand itself
  // to the timer again every 10 ms until a W is the active modal widget.
  auto attempt = std::make_shared<std::function<void()>>();
  *attempt = [check, attempt] {
    if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
      check(w);
    } else {
      QTimer::singleShot(10, *attempt);
    }
  };
  QTimer::singleShot(0, *attempt);
}

// A button's text as it reads on screen: "はい(&Y)" reads "はい(Y)".
QString Shown(const QAbstractButton* button) {
  return button == nullptr ? QString() : QString(button->text()).remove(QChar(u'&'));
}

TEST(QtJapanese, MessageBoxesDialogsAndMenusReadJapanese) {
  QTranslator translator;
  ASSERT_TRUE(InstallQtJapanese(translator));
  QtPlatform p;

  QStringList yesNo;
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    yesNo << Shown(box->button(QMessageBox::Yes)) << Shown(box->button(QMessageBox::No));
    box->button(QMessageBox::No)->click();
  });
  p.MessageBox(u"よろしいですか？", Buttons::YesNo);
  EXPECT_EQ(yesNo, QStringList({"はい(Y)", "いいえ(N)"}));

  QString ok;
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    ok = Shown(box->button(QMessageBox::Ok));
    box->button(QMessageBox::Ok)->click();
  });
  p.MessageBox(u"中断", Buttons::Ok);
  EXPECT_EQ(ok, "OK");

  QString cancel;
  QList<QHeaderView::ResizeMode> columns;
  WhenShown<QFileDialog>([&](QFileDialog* dialog) {
    const auto* buttons = dialog->findChild<QDialogButtonBox*>();
    if (buttons != nullptr) cancel = Shown(buttons->button(QDialogButtonBox::Cancel));
    if (const auto* view = dialog->findChild<QTreeView*>()) {
      for (int c = 0; c < view->header()->count(); ++c)
        columns << view->header()->sectionResizeMode(c);
    }
    dialog->reject();
  });
  p.OpenFileDialog(u"すべてのファイル(*.*)|*.*", 1, u"");
  EXPECT_EQ(cancel, "キャンセル");
  // The name takes the room the size, kind and date columns leave; those are never cut.
  ASSERT_GE(columns.size(), 2);
  EXPECT_EQ(columns[0], QHeaderView::Stretch);
  for (int c = 1; c < columns.size(); ++c) EXPECT_EQ(columns[c], QHeaderView::ResizeToContents);

  QLineEdit edit;
  const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  QStringList actions;
  for (const QAction* action : menu->actions()) {
    // "コピー(&C)\tCtrl+C": the text before its shortcut.
    if (!action->isSeparator()) actions << action->text().section(u'\t', 0, 0).remove(u'&');
  }
  EXPECT_TRUE(actions.contains("コピー(C)")) << actions.join(u',').toStdString();
}

}  // namespace
}  // namespace quindarel
