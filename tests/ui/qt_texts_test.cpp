/*
 * Checks that the texts Qt supplies for its own widgets read as expected once InstallQtJapanese
 * has set up the translator. The message boxes and the file dialog block in an event loop of their
 * own, so each check is queued with WhenShown before the blocking call and closes the dialog
 * itself. Texts are compared without the & marks of their access keys.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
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
    // Ends the box's event loop; without a click MessageBox would not return.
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
  WhenShown<QFileDialog>([&](QFileDialog* dialog) {
    // With no button box to find, cancel stays empty and the comparison below fails.
    const auto* buttons = dialog->findChild<QDialogButtonBox*>();
    if (buttons != nullptr) cancel = Shown(buttons->button(QDialogButtonBox::Cancel));
    dialog->reject();
  });
  p.OpenFileDialog(u"All Files(*.*)|*.*", 1, u"");
  EXPECT_EQ(cancel, "キャンセル");

  QLineEdit edit;
  // The caller owns this menu, and being declared after edit it is destroyed first.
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
