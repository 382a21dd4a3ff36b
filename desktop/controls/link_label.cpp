#include "controls/link_label.hpp"

#include <QCursor>
#include <QDesktopServices>
#include <QMouseEvent>

namespace quarry {

namespace {
CLinkLabel::Opener &opener() {
  static CLinkLabel::Opener open = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
  return open;
}
}  // namespace

CLinkLabel::Opener CLinkLabel::SetOpener(Opener replacement) {
  Opener old = opener();
  opener() = std::move(replacement);
  return old;
}

CLinkLabel::CLinkLabel(QWidget *parent) : CLinkLabel(QString(), parent) {}

CLinkLabel::CLinkLabel(const QString &text, QWidget *parent) : QLabel(text, parent) { Attach(); }

CLinkLabel::~CLinkLabel() { hover_timer_.stop(); }

void CLinkLabel::Attach() {
  setTextFormat(Qt::PlainText);
  if (target_.isEmpty()) target_ = text();
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  setCursor(Qt::PointingHandCursor);
  setToolTip(target_);
  connect(&hover_timer_, &QTimer::timeout, this, &CLinkLabel::CheckHover);
  hover_timer_.start(kHoverTimerMs);
  Repaint();
}

void CLinkLabel::SetLink(const QString &target) {
  target_ = target;
  if (text().isEmpty()) setText(target);
  setToolTip(target_);
  FitToText();
}

void CLinkLabel::SetVisited(bool visited) {
  visited_ = visited;
  Repaint();
}

void CLinkLabel::SetAutoSize(bool fit) {
  fit_ = fit;
  FitToText();
}

void CLinkLabel::FitToText() {
  if (!fit_ || parentWidget() == nullptr) return;
  // Keep the edge or the middle that the alignment names.
  const QRect old = geometry();
  const QSize size = fontMetrics().size(Qt::TextSingleLine, text()) + QSize(2, 2);
  QRect fitted(old.topLeft(), size);
  const Qt::Alignment align = alignment();
  if (align & Qt::AlignHCenter) fitted.moveLeft(old.left() + (old.width() - size.width()) / 2);
  else if (align & Qt::AlignRight) fitted.moveRight(old.right());
  if (align & Qt::AlignVCenter) fitted.moveTop(old.top() + (old.height() - size.height()) / 2);
  if (old.isValid()) setGeometry(fitted);
}

QColor CLinkLabel::TextColour() const {
  return hover_ ? hover_colour_ : visited_ ? visited_colour_ : link_;
}

void CLinkLabel::Repaint() {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, TextColour());
  setPalette(pal);
  update();
}

void CLinkLabel::CheckHover() {
  const bool inside = isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
  if (inside == hover_) return;
  hover_ = inside;
  Repaint();
}

void CLinkLabel::changeEvent(QEvent *event) {
  if (event->type() == QEvent::FontChange && !font().underline()) {
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
  }
  QLabel::changeEvent(event);
}

QUrl CLinkLabel::TargetUrl(const QString &target) {
  const QString t = target.trimmed();
  if (t.contains(QLatin1Char('@')) && !t.contains(QLatin1Char('/')) && !t.startsWith(QLatin1String("mailto:")))
    return QUrl(QStringLiteral("mailto:") + t);
  return QUrl::fromUserInput(t);
}

void CLinkLabel::mouseReleaseEvent(QMouseEvent *event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  SetVisited(true);
  const QUrl url = TargetUrl(target_);
  if (own_opener_) own_opener_(url);
  else opener()(url);
  emit opened(url);
}

}  // namespace quarry
