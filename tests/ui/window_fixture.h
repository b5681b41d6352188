#pragma once

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

#include "platform/fake_platform.h"
#include "ui/form1.h"
#include "ui/up_down.h"

namespace quindarel {

// A FakePlatform that can also refuse the clipboard and watch the window while lines load.
class ProbePlatform : public FakePlatform {
 public:
  bool refuseClipboardSet = false;
  std::function<void()> onReadLine;

  void ClipboardSetText(std::u16string_view text) override {
    if (refuseClipboardSet) throw PlatformError(PlatformError::Kind::Io, {}, "clipboard busy");
    FakePlatform::ClipboardSetText(text);
  }
  void ReadLine(int channel, std::u16string& line) override {
    if (onReadLine) onReadLine();
    FakePlatform::ReadLine(channel, line);
  }
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<Form1>(platform);
    form->show();
  }

  template <class W>
  W* Get(const char* name) const {
    W* w = form->findChild<W*>(QString::fromLatin1(name));
    if (w == nullptr) ADD_FAILURE() << "no control " << name;
    return w;
  }
  QComboBox* Combo(const char* name) const { return Get<QComboBox>(name); }
  QRadioButton* Option(const char* name) const { return Get<QRadioButton>(name); }
  QWidget* W(const char* name) const { return Get<QWidget>(name); }

  // What the user does when picking an entry of a list.
  void Choose(const char* combo, const QString& entry) {
    QComboBox* box = Combo(combo);
    const int index = box->findText(entry);
    ASSERT_GE(index, 0) << entry.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
  }
  void ChooseClipboard() { Choose("Combo1", QStringLiteral("クリップボード")); }
  void Trigger(const char* action) {
    QAction* a = form->findChild<QAction*>(QString::fromLatin1(action));
    ASSERT_NE(a, nullptr) << action;
    a->trigger();
  }
  void Execute() { Get<QPushButton>("Command2")->click(); }

  // Opens path through the File menu's dialog.
  void Open(const std::filesystem::path& path) {
    platform.dialogResult = path;
    Trigger("mnuOpen");
  }

  static QStringList Items(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    return items;
  }
  QStringList PreviewLines() const {
    const QAbstractItemModel* model = Get<QListView>("List1")->model();
    QStringList lines;
    for (int row = 0; row < model->rowCount(); ++row) {
      lines << model->data(model->index(row, 0)).toString();
    }
    return lines;
  }
  QString Text2() const { return Get<QPlainTextEdit>("Text2")->toPlainText(); }
  std::u16string LastMessage() const {
    return platform.messages.empty() ? std::u16string() : platform.messages.back().text;
  }
  static QString Q(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
  }

  ProbePlatform platform;
  std::unique_ptr<Form1> form;
};

}  // namespace quindarel
