#include "ui/frm_about.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <cmath>

#include "ui/app_icon.h"
#include "ui/credits_image.h"
#include "ui/credits_text.h"

namespace quindarel {

namespace {

const QColor kBlack(0, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kPaleBlue(192, 192, 255);

const QScreen* ScreenOf(const QWidget* parent) {
  if (parent != nullptr && parent->screen() != nullptr) return parent->screen();
  return QGuiApplication::primaryScreen();
}

double DpiX(const QWidget* parent) {
  const QScreen* s = ScreenOf(parent);
  return s != nullptr ? s->logicalDotsPerInchX() : 96.0;
}

double DpiY(const QWidget* parent) {
  const QScreen* s = ScreenOf(parent);
  return s != nullptr ? s->logicalDotsPerInchY() : 96.0;
}

float ToUnits(int pixels, double dpi) { return static_cast<float>(pixels * 1440.0 / dpi); }

void PaintBlack(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, kBlack);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

}  // namespace

frmAbout::frmAbout(Platform& platform, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      dpiX_(DpiX(parent)),
      dpiY_(DpiY(parent)),
      twips_(dpiX_, dpiY_),
      picture1_(new QFrame(this)),
      inner_(new QWidget(picture1_)),
      picture2_(new QLabel(inner_)),
      picIcon_(new QLabel(inner_)),
      cmdOK_(new QPushButton(QStringLiteral("OK"), this)),
      timer1_(new QTimer(this)) {
  setWindowTitle(QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報"));
  setWindowIcon(AppIcon());
  setModal(true);
  setFixedSize(twips_.Size(4215, 1935));

  picture1_->setObjectName(QStringLiteral("Picture1"));
  picture2_->setObjectName(QStringLiteral("Picture2"));
  picIcon_->setObjectName(QStringLiteral("picIcon"));
  cmdOK_->setObjectName(QStringLiteral("cmdOK"));
  timer1_->setObjectName(QStringLiteral("Timer1"));

  // The panel: black, with the usual two-pixel sunken border.
  picture1_->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  picture1_->setGeometry(twips_.Rect(0, 0, 4215, 1935));
  PaintBlack(picture1_);
  // The credits show above OK only: they never scroll under the button.
  const QRect okRect = twips_.Rect(1440, 1440, 1380, 345);
  QRect inside = picture1_->contentsRect();
  inside.setBottom(std::min(inside.bottom(), okRect.top() - 3));
  inner_->setGeometry(inside);

  // The icon, its transparent parts on the same black, above the block.
  PaintBlack(picIcon_);
  picIcon_->setGeometry(twips_.Rect(240, 240, 480, 480));
  picIcon_->setPixmap(AppIcon().pixmap(picIcon_->size(), devicePixelRatioF()));
  picIcon_->setAlignment(Qt::AlignCenter);

  // The block: green bold 12 pt in the default face, painted once.
  PaintBlack(picture2_);
  QFont font = picture2_->font();
  font.setBold(true);
  font.setPointSize(12);
  picture2_->setFont(font);
  picture2_->hide();
  timer1_->stop();
  timer1_->setInterval(10);
  timer1_->setTimerType(Qt::PreciseTimer);

  const CreditsImage credits(CreditsText(platform.AppVersion()), font);
  // A default face with a taller line or wider letters than the layout was drawn for would
  // cut the last line off; the block then grows to hold every printed line.
  const QSize blockSize = twips_.Size(3615, 1215).expandedTo(credits.TextExtent());
  picture2_->resize(blockSize);
  picture2_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picture2_->setPixmap(credits.Render(blockSize, devicePixelRatioF(), kGreen, kBlack));

  // Centred across the panel, starting just below its visible part.
  const float blockLeft = (ToUnits(inner_->width(), dpiX_) - ToUnits(blockSize.width(), dpiX_)) / 2;
  innerHeightUnits_ = ToUnits(inner_->height(), dpiY_);
  blockHeightUnits_ = ToUnits(blockSize.height(), dpiY_);
  scroll_ = CreditsScroll(innerHeightUnits_, blockHeightUnits_);
  const int leftPixels = static_cast<int>(std::lround(blockLeft * dpiX_ / 1440.0));
  picture2_->move(leftPixels, scroll_.TopPixels(dpiY_));
  picIcon_->move(leftPixels, picIcon_->y());
  picIcon_->raise();

  // OK lies above the panel; Enter presses it and Escape closes the box as well.
  cmdOK_->setGeometry(okRect);
  QPalette okPalette = cmdOK_->palette();
  okPalette.setColor(QPalette::Button, kPaleBlue);
  cmdOK_->setPalette(okPalette);
  cmdOK_->setDefault(true);
  cmdOK_->raise();
  cmdOK_->setFocus();
  connect(cmdOK_, &QPushButton::clicked, this, &QDialog::accept);

  for (QWidget* w : {static_cast<QWidget*>(picture1_), inner_, static_cast<QWidget*>(picture2_),
                     static_cast<QWidget*>(picIcon_)}) {
    w->installEventFilter(this);
  }
  connect(timer1_, &QTimer::timeout, this, &frmAbout::Tick);

  if (const QScreen* s = ScreenOf(parent)) {
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
  }

  picture2_->show();
  timer1_->start();
}

frmAbout::~frmAbout() = default;

bool frmAbout::Scrolling() const { return timer1_->isActive(); }

void frmAbout::Tick() {
  scroll_.Step();
  PlaceBlock();
}

void frmAbout::PlaceBlock() {
  const int top = scroll_.TopPixels(dpiY_);
  picture2_->move(picture2_->x(), top);
  picIcon_->move(picIcon_->x(), top);
}

bool frmAbout::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
      type != QEvent::MouseButtonRelease) {
    return QDialog::eventFilter(watched, event);
  }
  // The icon takes its clicks and does nothing with them, so they never reach the panel.
  if (watched == picIcon_) return true;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return true;
  if (type != QEvent::MouseButtonRelease) {
    pressed_ = watched;
    return true;
  }
  // A click is a press and a release over the same part of the panel.
  const auto* widget = static_cast<QWidget*>(watched);
  if (pressed_ == watched && widget->rect().contains(mouse->position().toPoint())) {
    if (timer1_->isActive()) {
      timer1_->stop();
    } else {
      timer1_->start();
    }
  }
  pressed_ = nullptr;
  return true;
}

}  // namespace quindarel
