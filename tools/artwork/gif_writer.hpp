// A small GIF writer for the artwork and the tests: frames of one logical
// screen with one global colour table, each with its place, delay and
// disposal method, looping forever. Pixels with alpha below 128 become the
// transparent colour.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QString>

#include <vector>

namespace quarry::artwork {

struct GifFrame {
  QImage image;        // any format; its size is the frame's size
  QPoint at;           // left, top on the logical screen
  int delay = 10;      // hundredths of a second
  int disposal = 1;    // 0 to 3
};

// `comment`, when given, goes into a comment extension after the loop block.
QByteArray WriteGif(QSize screen, const std::vector<GifFrame> &frames, const QString &comment = {});

}  // namespace quarry::artwork
