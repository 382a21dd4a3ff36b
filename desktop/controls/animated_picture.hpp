// CAnimatedPicture: the busy picture. A GIF is walked block by block here;
// each of its images becomes a one-image GIF of its own that QImage decodes.
// A worker thread draws the frames into an off-screen image, one after the
// other with their delays and disposal methods, until it is stopped through a
// flag and an event; the paint handler copies that image to the control. A
// lock serialises the two around the off-screen image.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quarry {

// The images of a GIF as its blocks give them.
struct GifWalk {
  struct Image {
    int left = 0, top = 0, width = 0, height = 0;
    int delay = 0;     // hundredths of a second
    int disposal = 0;  // 0 to 7
    QByteArray control;  // the graphic control extension before it, if any
    QByteArray blocks;   // image descriptor, local colour table, image data
  };
  bool is_gif = false;   // "GIF87a" or "GIF89a"
  bool complete = false;  // the walk reached the trailer
  int screen_width = 0, screen_height = 0;
  QByteArray head;  // the first 13 bytes and the global colour table
  std::vector<Image> images;
};
// Walks `data`; stops at the trailer, the end of the data or a damaged block
// (images before the damage stay).
GifWalk WalkGif(const QByteArray &data);
// A GIF holding only image `i` of the walk (with its graphic control).
QByteArray SingleImageGif(const GifWalk &walk, size_t i);

class CAnimatedPicture : public QWidget {
  Q_OBJECT

 public:
  struct Frame {
    QImage picture;
    int width = 0, height = 0, left = 0, top = 0;
    int delay = 0;  // hundredths of a second
    int disposal = 0;
  };

  explicit CAnimatedPicture(QWidget *parent = nullptr);
  ~CAnimatedPicture() override;

  // Loads a resource by number and type ("GIF": ":/res/<id>.gif"), or data.
  // False when nothing could be decoded.
  bool Load(int resourceId, const char *type = "GIF");
  bool Load(const QByteArray &data);
  // Starts showing: the thread for several frames, one drawing for one.
  bool Draw();
  void Stop();
  void UnLoad();

  bool IsAnimatedGIF() const { return frames_.size() > 1; }
  bool IsPlaying() const { return thread_.joinable(); }
  int GetFrameCount() const { return int(frames_.size()); }
  QSize GetSize() const { return screen_; }
  const std::vector<Frame> &frames() const { return frames_; }
  QColor background() const { return background_; }
  // A copy of the off-screen image, taken under the lock.
  QImage Snapshot() const;
  // How many frames the thread has drawn since Draw.
  int DrawnFrames() const;

  QSize sizeHint() const override { return screen_; }

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  void PrepareScreen();
  void ThreadMain();
  // Waits on the event; true when it was signalled (stop).
  bool WaitEvent(int milliseconds);

  std::vector<Frame> frames_;
  QSize screen_;
  QColor background_;
  QImage offscreen_;
  mutable std::mutex image_lock_;
  int current_ = 0;
  int drawn_ = 0;

  std::thread thread_;
  std::mutex event_lock_;
  std::condition_variable event_;
  bool event_signalled_ = false;  // manual reset
  bool stop_ = false;             // read under event_lock_
};

}  // namespace quarry
