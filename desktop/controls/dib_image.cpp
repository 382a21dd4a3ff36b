#include "controls/dib_image.hpp"

#include "controls/resources.hpp"

#include <QPainter>

namespace quarry {

bool CDibImage::Create(int bitmapId, int width, int height) {
  return Create(resource_image(bitmapId), width, height);
}

bool CDibImage::Create(const QImage &picture, int width, int height) {
  bits_ = QImage();
  if (picture.isNull() || width <= 0 || height <= 0) return false;
  QImage rendered(width, height, QImage::Format_RGB32);
  if (rendered.isNull()) return false;  // no memory for it
  rendered.fill(Qt::white);
  QPainter painter(&rendered);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(0, 0, width, height), picture);
  painter.end();
  // Format_RGB32 keeps each pixel as the bytes blue, green, red, 0xFF on a
  // little-endian machine.
  bits_ = rendered;
  return true;
}

unsigned char *CDibImage::GetBits() { return IsEmpty() ? nullptr : bits_.bits(); }
const unsigned char *CDibImage::GetBits() const { return IsEmpty() ? nullptr : bits_.constBits(); }

QImage CDibImage::ShownImage() const { return bits_.mirrored(false, true); }

void CDibImage::Draw(QPainter &painter, const QPoint &at) const {
  if (IsEmpty()) return;
  // Bottom-up: the first stored row is drawn lowest.
  painter.save();
  painter.translate(at.x(), at.y() + bits_.height());
  painter.scale(1, -1);
  painter.drawImage(QPoint(0, 0), bits_);
  painter.restore();
}

}  // namespace quarry
