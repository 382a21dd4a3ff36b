// CSkinButton: a flat push button with an icon left of its caption. With the
// visual-style helper it draws through the widget style (normal, hot,
// pressed, disabled, defaulted); without it, it fills its face and shows a
// raised edge while hovered and a sunken one while pressed. Icon and caption
// move one pixel right and down while pressed; no focus rectangle is drawn.
#pragma once

#include "controls/theme_helper.hpp"

#include <QIcon>
#include <QPushButton>

namespace quarry {

class CSkinButton : public QPushButton {
  Q_OBJECT

 public:
  static constexpr int kIconLeft = 3;  // pixels from the left edge
  static constexpr int kIconSize = 16;

  explicit CSkinButton(QWidget *parent = nullptr);
  CSkinButton(const QString &text, QWidget *parent = nullptr);
  ~CSkinButton() override;

  // The helper the button draws with (not owned; nullptr: no visual styles).
  void SetThemeHelper(CThemeHelper *helper);
  // The icon by resource number (desktop/controls/resources.hpp), or directly.
  void SetIcon(int iconId);
  void SetIcon(const QIcon &icon);

  bool IsHover() const { return hover_; }
  // Whether the button answers as the dialog's default button.
  bool IsDefault() const { return isDefault(); }
  // The theme state the button would be drawn in now.
  int ThemeState() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void SetHover(bool hover);
  void WatchOwner();

  bool hover_ = false;
  QIcon icon_;
  CThemeHelper *theme_ = nullptr;
  QWidget *watched_owner_ = nullptr;
};

}  // namespace quarry
