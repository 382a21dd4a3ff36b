// CLinkLabel: a label that opens its target (a web address or a mail
// address) when clicked. Blue, purple once visited, red while the pointer is
// over it; underlined; a hand cursor and a tooltip that shows the target.
#pragma once

#include <QColor>
#include <QLabel>
#include <QTimer>
#include <QUrl>

#include <functional>

namespace quarry {

class CLinkLabel : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kHoverTimerMs = 100;

  explicit CLinkLabel(QWidget *parent = nullptr);
  CLinkLabel(const QString &text, QWidget *parent = nullptr);
  ~CLinkLabel() override;

  // The target; an empty caption shows it.
  void SetLink(const QString &target);
  QString GetLink() const { return target_; }
  void SetVisited(bool visited = true);
  bool GetVisited() const { return visited_; }
  bool IsHover() const { return hover_; }
  void SetLinkColour(const QColor &c) { link_ = c; Repaint(); }
  void SetVisitedColour(const QColor &c) { visited_colour_ = c; Repaint(); }
  void SetHoverColour(const QColor &c) { hover_colour_ = c; Repaint(); }
  // Whether the label fits itself to its text (on by default).
  void SetAutoSize(bool fit = true);
  // Fits the label to its text, keeping the edge or middle its alignment
  // names (done by SetLink and SetAutoSize).
  void FitToText();
  // The colour the text has now.
  QColor TextColour() const;

  // The address the target opens: "mailto:" for a mail address, else the
  // target as a web address.
  static QUrl TargetUrl(const QString &target);
  // Who opens targets: QDesktopServices::openUrl unless replaced (tests and
  // screenshots replace it). Returns the one it replaced.
  using Opener = std::function<bool(const QUrl &)>;
  static Opener SetOpener(Opener opener);
  // This label's own way to open its target (a window of the program, for a
  // guide that comes with it); when set it is used instead of the opener.
  void SetOwnOpener(Opener opener) { own_opener_ = std::move(opener); }

 signals:
  void opened(const QUrl &url);

 protected:
  void mouseReleaseEvent(QMouseEvent *event) override;
  void changeEvent(QEvent *event) override;

 private:
  Opener own_opener_;
  void Attach();
  void CheckHover();
  void Repaint();

  QString target_;
  QColor link_{0, 0, 255};
  QColor visited_colour_{85, 26, 139};
  QColor hover_colour_{255, 0, 0};
  bool visited_ = false;
  bool hover_ = false;
  bool fit_ = true;
  QTimer hover_timer_;
};

}  // namespace quarry
