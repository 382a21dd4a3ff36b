// Dialog units to pixels, with the dialog font's base units at 96 dpi: Tahoma
// 8 and MS Sans Serif 8 both have 6 x 13, so x = units * 6 / 4 and
// y = units * 13 / 8, each edge of a rectangle rounded on its own as the
// platform's dialog manager does.
#pragma once

#include <QRect>

namespace quarry {

inline int du_to_px(int units, int base, int divisor)
{
    // Rounded to the nearest pixel, halves away from zero.
    const long long v = static_cast<long long>(units) * base;
    return static_cast<int>(v >= 0 ? (v + divisor / 2) / divisor : -((-v + divisor / 2) / divisor));
}
inline int du_x(int units) { return du_to_px(units, 6, 4); }
inline int du_y(int units) { return du_to_px(units, 13, 8); }

// The pixel rectangle of a control at (x, y) with size (w, h) in dialog units.
inline QRect du_rect(int x, int y, int w, int h)
{
    const int left = du_x(x), top = du_y(y);
    return QRect(left, top, du_x(x + w) - left, du_y(y + h) - top);
}

} // namespace quarry
