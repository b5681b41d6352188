#pragma once

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "ui/up_down.h"

namespace quindarel {

// Every control and menu item of the main window, each named as the handlers know it.
struct Form1Controls {
  QLabel* label1;
  QComboBox* combo1;
  QPushButton* command2;
  QListView* list1;
  QPlainTextEdit* text2;
  QLabel* label3;
  QComboBox* combo2;
  QLabel* label4;
  QComboBox* combo3;
  QLabel* label5;
  QComboBox* combo4;
  QGroupBox* frame5;
  QRadioButton* option14;
  QRadioButton* option15;
  QRadioButton* option1;
  QLabel* label6;
  QLineEdit* text3;
  QGroupBox* frame3;
  QRadioButton* option10;
  QRadioButton* option11;
  QLabel* label2;
  QLineEdit* text1;
  UpDown* upDown1;

  QMenu* mnuFile;
  QAction* mnuOpen;
  QAction* mnuExecute;
  QAction* mnuExit;
  QMenu* mnuEdit;
  QAction* mnuUndo;
  QAction* mnuReload;
  QAction* mnuClpDel;
  QMenu* mnuView;
  QAction* mnuShowResult;
  QAction* mnuShowBlanks;
  QMenu* mnuHelp;
  QAction* mnuShowHelp;
  QAction* mnuAbout;
};

// Builds the menus and the controls of the main window at their places (converted through
// the window's logical dpi), in their start-up state apart from the lists' entries, which the
// load handler adds. The client area has its design size, and that as its least.
Form1Controls BuildForm1Controls(QMainWindow* window);

}  // namespace quindarel
