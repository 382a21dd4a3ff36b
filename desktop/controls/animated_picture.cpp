#include "controls/animated_picture.hpp"

#include "controls/resources.hpp"

#include <QFile>
#include <QMetaObject>
#include <QPainter>

#include <chrono>

namespace quarry {

namespace {

int le16(const QByteArray &d, qsizetype at) {
  return (unsigned char)d[at] | ((unsigned char)d[at + 1] << 8);
}

// Skips data sub-blocks from `at`; the position after the terminator, or -1
// when the data ends first.
qsizetype skip_sub_blocks(const QByteArray &d, qsizetype at) {
  while (at < d.size()) {
    const int length = (unsigned char)d[at];
    at += 1;
    if (length == 0) return at;
    at += length;
  }
  return -1;
}

qsizetype colour_table_size(int packed) { return (packed & 0x80) ? 3 * (qsizetype(2) << (packed & 7)) : 0; }

}  // namespace

GifWalk WalkGif(const QByteArray &d) {
  GifWalk walk;
  if (d.size() < 13 || !d.startsWith("GIF") || (d.mid(3, 3) != "87a" && d.mid(3, 3) != "89a"))
    return walk;
  walk.is_gif = true;
  walk.screen_width = le16(d, 6);
  walk.screen_height = le16(d, 8);
  qsizetype at = 13 + colour_table_size((unsigned char)d[10]);
  if (at > d.size()) return walk;
  walk.head = d.left(at);
  QByteArray control;
  while (at < d.size()) {
    const unsigned char kind = (unsigned char)d[at];
    if (kind == 0x3B) {
      walk.complete = true;
      break;
    }
    if (kind == 0x21) {  // extension: plain text, graphic control, comment, application
      if (at + 2 > d.size()) break;
      const unsigned char label = (unsigned char)d[at + 1];
      const qsizetype end = skip_sub_blocks(d, at + 2);
      if (end < 0) break;
      if (label == 0xF9) {
        if (end - at < 8) break;  // too short for delay and disposal
        control = d.mid(at, end - at);
      }
      at = end;
      continue;
    }
    if (kind == 0x2C) {  // image descriptor, local colour table, image data
      if (at + 10 > d.size()) break;
      GifWalk::Image image;
      image.left = le16(d, at + 1);
      image.top = le16(d, at + 3);
      image.width = le16(d, at + 5);
      image.height = le16(d, at + 7);
      const qsizetype data = at + 10 + colour_table_size((unsigned char)d[at + 9]);
      if (data + 1 > d.size()) break;
      const qsizetype end = skip_sub_blocks(d, data + 1);  // after the LZW code size
      if (end < 0) break;
      if (!control.isEmpty()) {
        image.delay = le16(control, 4);
        image.disposal = ((unsigned char)control[3] >> 2) & 7;
      }
      image.control = control;
      image.blocks = d.mid(at, end - at);
      walk.images.push_back(image);
      control.clear();
      at = end;
      continue;
    }
    break;  // not a block of a GIF: damaged
  }
  return walk;
}

QByteArray SingleImageGif(const GifWalk &walk, size_t i) {
  const GifWalk::Image &image = walk.images.at(i);
  return walk.head + image.control + image.blocks + QByteArray(1, char(0x3B));
}

CAnimatedPicture::CAnimatedPicture(QWidget *parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  background_ = palette().color(QPalette::Button);
}

CAnimatedPicture::~CAnimatedPicture() { UnLoad(); }

bool CAnimatedPicture::Load(int resourceId, const char *type) {
  if (qstricmp(type, "GIF") != 0) {
    UnLoad();
    return false;
  }
  QFile file(resource_path(resourceId));
  if (!file.open(QIODevice::ReadOnly)) {
    UnLoad();
    return false;
  }
  return Load(file.readAll());
}

bool CAnimatedPicture::Load(const QByteArray &data) {
  UnLoad();
  const GifWalk walk = WalkGif(data);
  if (walk.images.size() > 1) {
    for (size_t i = 0; i < walk.images.size(); ++i) {
      const GifWalk::Image &image = walk.images[i];
      Frame frame;
      frame.picture = QImage::fromData(SingleImageGif(walk, i), "GIF");
      if (frame.picture.isNull()) continue;  // a frame that does not decode is left out
      // The decoder gives the whole logical screen; the frame is its own part.
      if (frame.picture.size() != QSize(image.width, image.height) &&
          frame.picture.rect().contains(QRect(image.left, image.top, image.width, image.height)))
        frame.picture = frame.picture.copy(image.left, image.top, image.width, image.height);
      frame.picture = frame.picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
      frame.left = image.left;
      frame.top = image.top;
      frame.width = image.width;
      frame.height = image.height;
      frame.delay = image.delay;
      frame.disposal = image.disposal;
      frames_.push_back(frame);
    }
    screen_ = QSize(walk.screen_width, walk.screen_height);
  }
  if (frames_.empty()) {
    // One image, or not a GIF: the whole data is one picture.
    Frame frame;
    frame.picture = QImage::fromData(data);
    if (frame.picture.isNull()) return false;
    frame.width = frame.picture.width();
    frame.height = frame.picture.height();
    frames_.push_back(frame);
    screen_ = walk.is_gif && walk.screen_width > 0 && walk.screen_height > 0
                  ? QSize(walk.screen_width, walk.screen_height)
                  : frame.picture.size();
  }
  if (screen_.isEmpty()) screen_ = frames_.front().picture.size();
  PrepareScreen();
  return true;
}

void CAnimatedPicture::PrepareScreen() {
  resize(screen_);
  background_ = palette().color(QPalette::Button);
  std::lock_guard<std::mutex> lock(image_lock_);
  offscreen_ = QImage(screen_, QImage::Format_ARGB32_Premultiplied);
  offscreen_.fill(background_);
}

bool CAnimatedPicture::Draw() {
  if (frames_.empty()) return false;
  if (IsPlaying()) return true;
  if (frames_.size() == 1) {
    {
      std::lock_guard<std::mutex> lock(image_lock_);
      QPainter painter(&offscreen_);
      painter.drawImage(frames_[0].left, frames_[0].top, frames_[0].picture);
    }
    update();
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(event_lock_);
    stop_ = false;
    event_signalled_ = false;
  }
  current_ = 0;
  drawn_ = 0;
  thread_ = std::thread(&CAnimatedPicture::ThreadMain, this);
  return true;
}

bool CAnimatedPicture::WaitEvent(int milliseconds) {
  std::unique_lock<std::mutex> lock(event_lock_);
  event_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return event_signalled_; });
  return event_signalled_;
}

void CAnimatedPicture::ThreadMain() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(event_lock_);
      if (stop_) break;
    }
    const Frame &frame = frames_[current_];
    const QRect area(frame.left, frame.top, frame.width, frame.height);
    QImage saved;
    {
      std::lock_guard<std::mutex> lock(image_lock_);
      if (frame.disposal == 3) saved = offscreen_.copy(area);
      QPainter painter(&offscreen_);
      painter.drawImage(frame.left, frame.top, frame.picture);
      ++drawn_;
    }
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    if (WaitEvent(frame.delay > 4 ? frame.delay * 10 : 100)) break;
    {
      std::lock_guard<std::mutex> lock(image_lock_);
      QPainter painter(&offscreen_);
      if (frame.disposal == 2) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(area, background_);
      } else if (frame.disposal == 3 && !saved.isNull()) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(area.topLeft(), saved);
      }
      if (++current_ >= int(frames_.size())) {
        current_ = 0;
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(offscreen_.rect(), background_);
      }
    }
  }
}

void CAnimatedPicture::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(event_lock_);
    stop_ = true;
    event_signalled_ = true;
  }
  event_.notify_all();
  // The thread ends at its next check of the flag; it draws into this
  // object, so it is waited for to the end rather than left running.
  thread_.join();
  std::lock_guard<std::mutex> lock(event_lock_);
  event_signalled_ = false;
  stop_ = false;
}

void CAnimatedPicture::UnLoad() {
  Stop();
  frames_.clear();
  std::lock_guard<std::mutex> lock(image_lock_);
  offscreen_ = QImage();
}

QImage CAnimatedPicture::Snapshot() const {
  std::lock_guard<std::mutex> lock(image_lock_);
  return offscreen_.copy();
}

int CAnimatedPicture::DrawnFrames() const {
  std::lock_guard<std::mutex> lock(image_lock_);
  return drawn_;
}

void CAnimatedPicture::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  std::lock_guard<std::mutex> lock(image_lock_);
  if (offscreen_.isNull()) painter.fillRect(rect(), palette().color(QPalette::Button));
  else painter.drawImage(QPoint(0, 0), offscreen_);
}

}  // namespace quarry
