// CThemeHelper: the visual-style helper. It reaches the application's widget
// style (QStyle) when there is one and falls back where there is none:
// opening theme data gives no handle, closing reports failure, the parent's
// background is not drawn, drawing a part reports failure, and the
// application does not count as themed.
#pragma once

#include <QRect>
#include <QString>

class QPainter;
class QStyle;
class QWidget;

namespace quarry {

class CThemeHelper {
 public:
  // Theme parts and states of the class "BUTTON".
  static constexpr int kPushButton = 1;
  enum ButtonState { kNormal = 1, kHot = 2, kPressed = 3, kDisabled = 4, kDefaulted = 5 };

  // Opaque theme data: which style draws which class.
  struct ThemeData;
  using HTHEME = ThemeData *;

  // `useStyle` false gives the helper of a platform without visual styles.
  explicit CThemeHelper(bool useStyle = true);
  ~CThemeHelper();
  CThemeHelper(const CThemeHelper &) = delete;
  CThemeHelper &operator=(const CThemeHelper &) = delete;

  // Whether the style is there to draw with.
  bool IsThemeLibLoaded() const;
  bool IsAppThemed() const;

  // Theme data for a class ("BUTTON"); nullptr without a style or for a
  // class the helper does not know.
  HTHEME OpenThemeData(QWidget *widget, const QString &classList);
  bool CloseThemeData(HTHEME theme);
  // Draws a part in a state; false when it cannot.
  bool DrawThemeBackground(HTHEME theme, QPainter &painter, int part, int state, const QRect &rect,
                           const QWidget *widget = nullptr);
  // The parent's background under a control. Qt widgets that paint no
  // background of their own show their parent's already, so there is nothing
  // to draw; false without a style, as the fallback has it.
  bool DrawThemeParentBackground(QWidget *widget, QPainter &painter, const QRect &rect);

 private:
  QStyle *Style() const;
  bool use_style_;
};

}  // namespace quarry
