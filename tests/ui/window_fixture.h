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
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/fake_platform.h"
#include "ui/form1.h"
#include "ui/up_down.h"

namespace quindarel {

// A FakePlatform that can also refuse the clipboard.
class ProbePlatform : public FakePlatform {
 public:
  bool refuseClipboardSet = false;

  void ClipboardSetText(std::u16string_view text) override {
    if (refuseClipboardSet) throw PlatformError(PlatformError::Kind::Io, {}, "clipboard busy");
    FakePlatform::ClipboardSetText(text);
  }
};

// Handles the window's events until cond holds; a test that would hang fails instead.
inline bool WaitUntil(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "gave up waiting";
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!cond()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Until the window's work (loads, runs, and what their ends start) is over.
inline bool WaitIdle(const Form1& window) {
  return WaitUntil([&] { return !window.Busy(); });
}

// Holds the worker at a platform call (a hook of FakePlatform::Before) until the test lets
// it go: a run or load that is under way for as long as the test needs, without timing.
class Gate {
 public:
  static std::shared_ptr<Gate> Make() { return std::make_shared<Gate>(); }
  static std::function<void()> Hook(const std::shared_ptr<Gate>& gate) {
    return [gate] { gate->Arrive(); };
  }
  bool WaitReached() {
    return WaitUntil([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      return reached_;
    });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    reached_ = true;
    changed_.wait(lock, [this] { return open_; });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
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
    WaitIdle(*form);
  }
  void ChooseClipboard() { Choose("Combo1", QStringLiteral("クリップボード")); }
  void Trigger(const char* action) {
    QAction* a = form->findChild<QAction*>(QString::fromLatin1(action));
    ASSERT_NE(a, nullptr) << action;
    a->trigger();
    WaitIdle(*form);
  }
  void Execute() {
    Get<QPushButton>("Command2")->click();
    WaitIdle(*form);
  }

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
