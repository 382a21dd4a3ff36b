// CDibImage: a background image prepared once at the size its window needs.
//
// Preparing renders the picture scaled to w x h and keeps its pixels as a
// 32-bit bottom-up image: the rendered top row becomes the first stored row,
// which is shown at the bottom. The picture therefore shows upside down, and
// the program's background bitmaps are stored upside down for that reason.
// The stored pixels are blue, green, red, 0xFF (little-endian machines), row
// after row (GetBits()), which is what CRippleEffect works on.
#pragma once

#include <QImage>
#include <QPoint>

class QPainter;

namespace quarry {

class CDibImage {
 public:
  CDibImage() = default;

  // Prepares from a picture or a bitmap resource at w x h. An empty picture
  // or size leaves the image empty (false).
  bool Create(const QImage &picture, int width, int height);
  bool Create(int bitmapId, int width, int height);
  void Destroy() { bits_ = QImage(); }

  // Draws the image at a point, at its own size.
  void Draw(QPainter &painter, const QPoint &at) const;

  bool IsEmpty() const { return bits_.isNull(); }
  int GetWidth() const { return bits_.width(); }
  int GetHeight() const { return bits_.height(); }
  int GetBitCount() const { return IsEmpty() ? 0 : 32; }
  // The stored rows, first stored (bottom) row first, 4 bytes a pixel.
  unsigned char *GetBits();
  const unsigned char *GetBits() const;
  // The stored rows as an image (row 0 is the first stored row).
  const QImage &StoredImage() const { return bits_; }
  // The image as it shows on the screen.
  QImage ShownImage() const;

 private:
  QImage bits_;
};

}  // namespace quarry
