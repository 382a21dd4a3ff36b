#include "controls/skin_button.hpp"

#include "controls/resources.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace quarry {

CSkinButton::CSkinButton(QWidget *parent) : CSkinButton(QString(), parent) {}

CSkinButton::CSkinButton(const QString &text, QWidget *parent) : QPushButton(text, parent) {
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  setAutoDefault(false);
  WatchOwner();
}

CSkinButton::~CSkinButton() = default;

void CSkinButton::WatchOwner() {
  // The owner's deactivation clears hover.
  QWidget *owner = window();
  if (owner == watched_owner_ || owner == this) return;
  if (watched_owner_) watched_owner_->removeEventFilter(this);
  watched_owner_ = owner;
  watched_owner_->installEventFilter(this);
}

bool CSkinButton::eventFilter(QObject *watched, QEvent *event) {
  if (watched == watched_owner_ && event->type() == QEvent::WindowDeactivate) SetHover(false);
  return QPushButton::eventFilter(watched, event);
}

void CSkinButton::SetThemeHelper(CThemeHelper *helper) {
  theme_ = helper;
  update();
}

void CSkinButton::SetIcon(int iconId) { SetIcon(resource_icon(iconId)); }

void CSkinButton::SetIcon(const QIcon &icon) {
  icon_ = icon;
  update();
}

void CSkinButton::SetHover(bool hover) {
  if (hover_ == hover) return;
  hover_ = hover;
  update();
}

void CSkinButton::enterEvent(QEnterEvent *event) {
  // A move with the left button held does not start hover.
  if (!(QApplication::mouseButtons() & Qt::LeftButton) || isDown()) SetHover(true);
  QPushButton::enterEvent(event);
}

void CSkinButton::leaveEvent(QEvent *event) {
  SetHover(false);
  QPushButton::leaveEvent(event);
}

void CSkinButton::mouseMoveEvent(QMouseEvent *event) {
  WatchOwner();
  if (!(event->buttons() & Qt::LeftButton) && rect().contains(event->position().toPoint()))
    SetHover(true);
  QPushButton::mouseMoveEvent(event);
}

void CSkinButton::mousePressEvent(QMouseEvent *event) {
  // The click takes the focus, then reaches the owner as a click.
  if (event->button() == Qt::LeftButton) setFocus(Qt::MouseFocusReason);
  QPushButton::mousePressEvent(event);
}

void CSkinButton::focusOutEvent(QFocusEvent *event) {
  SetHover(false);
  QPushButton::focusOutEvent(event);
}

void CSkinButton::changeEvent(QEvent *event) {
  if (event->type() == QEvent::EnabledChange && !isEnabled()) {
    // Being disabled hands the focus on to the owner's next tab stop.
    if (window()->focusWidget() == this) {
      QWidget *next = nextInFocusChain();
      while (next != this && !(next->isEnabled() && next->isVisibleTo(window()) &&
                               (next->focusPolicy() & Qt::TabFocus)))
        next = next->nextInFocusChain();
      if (next != this) next->setFocus(Qt::TabFocusReason);
      else window()->setFocus();
    }
    SetHover(false);
  } else if (event->type() == QEvent::ParentChange) {
    WatchOwner();
  }
  QPushButton::changeEvent(event);
}

int CSkinButton::ThemeState() const {
  if (!isEnabled()) return CThemeHelper::kDisabled;
  if (isDown()) return CThemeHelper::kPressed;
  if (hover_) return CThemeHelper::kHot;
  if (isDefault()) return CThemeHelper::kDefaulted;
  return CThemeHelper::kNormal;
}

QSize CSkinButton::sizeHint() const {
  const QSize caption =
      fontMetrics().size(Qt::TextShowMnemonic, text().isEmpty() ? QStringLiteral("M") : text());
  return QSize(kIconLeft + kIconSize + 8 + caption.width() + 8,
               std::max(kIconSize, caption.height()) + 10);
}

void CSkinButton::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  const QRect r = rect();
  const QPalette &pal = palette();
  bool themed = false;
  if (theme_ != nullptr && theme_->IsAppThemed()) {
    if (CThemeHelper::HTHEME theme = theme_->OpenThemeData(this, QStringLiteral("BUTTON"))) {
      theme_->DrawThemeParentBackground(this, painter, r);
      themed = theme_->DrawThemeBackground(theme, painter, CThemeHelper::kPushButton, ThemeState(), r, this);
      theme_->CloseThemeData(theme);
    }
  }
  if (!themed) {
    painter.fillRect(r, pal.color(QPalette::Button));
    const QColor light = pal.color(QPalette::Light);
    const QColor shadow = pal.color(QPalette::Dark);
    auto edge = [&](const QColor &topLeft, const QColor &bottomRight) {
      painter.setPen(topLeft);
      painter.drawLine(r.topLeft(), r.topRight());
      painter.drawLine(r.topLeft(), r.bottomLeft());
      painter.setPen(bottomRight);
      painter.drawLine(r.bottomLeft(), r.bottomRight());
      painter.drawLine(r.topRight(), r.bottomRight());
    };
    if (isEnabled() && isDown()) edge(shadow, light);
    else if (isEnabled() && hover_) edge(light, shadow);
  }

  const int offset = isDown() ? 1 : 0;
  const QString caption = text();
  int textLeft = 0;
  if (!icon_.isNull()) {
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    const QPixmap pixmap = icon_.pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF(), mode);
    const QSize size = pixmap.deviceIndependentSize().toSize();
    const int x = caption.isEmpty() ? (r.width() - size.width()) / 2 : kIconLeft;
    const int y = (r.height() - size.height()) / 2;
    painter.drawPixmap(x + offset, y + offset, pixmap);
    textLeft = kIconLeft + size.width();
  }
  if (!caption.isEmpty()) {
    const QRect space(textLeft, 0, r.width() - textLeft, r.height());
    const int flags = Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic;
    const QRect text = space.translated(offset, offset);
    painter.setFont(font());
    if (!isEnabled()) {
      painter.setPen(pal.color(QPalette::Light));
      painter.drawText(text.translated(1, 1), flags, caption);
      painter.setPen(pal.color(QPalette::Dark));
      painter.drawText(text, flags, caption);
    } else {
      painter.setPen(pal.color(QPalette::ButtonText));
      painter.drawText(text, flags, caption);
    }
  }
  // The keyboard focus shows as a dotted frame inside the edge.
  if (hasFocus()) {
    QPen pen(pal.color(QPalette::ButtonText));
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r.adjusted(3, 3, -4, -4));
  }
}

}  // namespace quarry
