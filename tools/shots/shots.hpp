// quarry-shots: renders named screenshots of the program's windows and
// widgets into a folder (scripts/screenshots.sh runs it under Xvfb).
//
// A shot is a function that builds what is to be seen and returns its
// picture. Every tools/shots/*.cpp is part of the program; a file adds its
// shots with QUARRY_SHOT:
//
//   QUARRY_SHOT("main-window", "the main window after start-up") {
//     MainWindow window;
//     return quarry::shots::ShowAndGrab(window);
//   }
#pragma once

#include <QImage>
#include <QString>

#include <functional>

class QWidget;

namespace quarry::shots {

using TakeShot = std::function<QImage()>;

// Registers a shot; returns true so it can initialise a static.
bool Register(const char *name, const char *description, TakeShot take);

// Lets the event loop run for `ms` milliseconds (timers, paints, threads).
void Settle(int ms);
// Shows `widget` as a window, lets it settle and returns its picture.
QImage ShowAndGrab(QWidget &widget, int settleMs = 300);
// The picture of a rectangle of the screen (windows that overlap included).
QImage GrabScreen(const QRect &rect);

}  // namespace quarry::shots

#define QUARRY_SHOT_CAT2(a, b) a##b
#define QUARRY_SHOT_CAT(a, b) QUARRY_SHOT_CAT2(a, b)
#define QUARRY_SHOT(name, description)                                                          \
  static QImage QUARRY_SHOT_CAT(quarry_shot_, __LINE__)();                                      \
  static const bool QUARRY_SHOT_CAT(quarry_shot_registered_, __LINE__) =                        \
      quarry::shots::Register(name, description, &QUARRY_SHOT_CAT(quarry_shot_, __LINE__));    \
  static QImage QUARRY_SHOT_CAT(quarry_shot_, __LINE__)()
