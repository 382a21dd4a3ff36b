#include "controls/theme_helper.hpp"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace quarry {

struct CThemeHelper::ThemeData {
  QStyle *style;
};

CThemeHelper::CThemeHelper(bool useStyle) : use_style_(useStyle) {}
CThemeHelper::~CThemeHelper() = default;

QStyle *CThemeHelper::Style() const {
  if (!use_style_ || qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr)
    return nullptr;
  return QApplication::style();
}

bool CThemeHelper::IsThemeLibLoaded() const { return Style() != nullptr; }
bool CThemeHelper::IsAppThemed() const { return Style() != nullptr; }

CThemeHelper::HTHEME CThemeHelper::OpenThemeData(QWidget *widget, const QString &classList) {
  QStyle *style = Style();
  if (style == nullptr) return nullptr;
  if (classList.compare(QLatin1String("BUTTON"), Qt::CaseInsensitive) != 0) return nullptr;
  return new ThemeData{widget != nullptr ? widget->style() : style};
}

bool CThemeHelper::CloseThemeData(HTHEME theme) {
  if (theme == nullptr || Style() == nullptr) return false;
  delete theme;
  return true;
}

bool CThemeHelper::DrawThemeBackground(HTHEME theme, QPainter &painter, int part, int state,
                                       const QRect &rect, const QWidget *widget) {
  if (theme == nullptr || Style() == nullptr || part != kPushButton) return false;
  QStyleOptionButton option;
  if (widget != nullptr) option.initFrom(widget);
  option.rect = rect;
  option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_Enabled |
                    QStyle::State_HasFocus);
  option.state |= QStyle::State_Raised;
  switch (state) {
    case kHot:
      // Styles mark hover faintly; a lighter face makes it plain.
      option.state |= QStyle::State_Enabled | QStyle::State_MouseOver;
      option.palette.setColor(QPalette::Button, option.palette.color(QPalette::Button).lighter(112));
      break;
    case kPressed: option.state |= QStyle::State_Enabled | QStyle::State_Sunken; break;
    case kDisabled: break;
    case kDefaulted:
      option.state |= QStyle::State_Enabled;
      option.features |= QStyleOptionButton::DefaultButton;
      break;
    default: option.state |= QStyle::State_Enabled; break;
  }
  theme->style->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, widget);
  return true;
}

bool CThemeHelper::DrawThemeParentBackground(QWidget *, QPainter &, const QRect &) {
  return Style() != nullptr;
}

}  // namespace quarry
