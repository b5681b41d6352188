#pragma once

#include <QDialog>

#include "platform/platform.h"
#include "ui/credits_scroll.h"
#include "ui/twips.h"

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace quindarel {

// The version window: green credits with the application icon scroll up a black panel
// without end; a click on the panel pauses or resumes them, OK (Enter, Escape) closes.
// Modal; each opening starts the credits anew below the panel.
class frmAbout : public QDialog {
  Q_OBJECT

 public:
  explicit frmAbout(Platform& platform, QWidget* parent = nullptr);
  ~frmAbout() override;

  // Top of the credits block inside the panel, in 1/1440 inch.
  float BlockTopUnits() const { return scroll_.Top(); }
  float BlockHeightUnits() const { return blockHeightUnits_; }
  float InnerHeightUnits() const { return innerHeightUnits_; }
  bool Scrolling() const;

 public slots:
  // One step of the credits; the timer calls it every 10 ms.
  void Tick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlaceBlock();

  double dpiX_;
  double dpiY_;
  Twips twips_;
  QFrame* picture1_;
  QWidget* inner_;  // Picture1's client area: clips the block at the border
  QLabel* picture2_;
  QLabel* picIcon_;
  QPushButton* cmdOK_;
  QTimer* timer1_;
  float innerHeightUnits_ = 0;
  float blockHeightUnits_ = 0;
  CreditsScroll scroll_{0, 0};
  QObject* pressed_ = nullptr;
};

}  // namespace quindarel
