// The animated effects: the ripple's integer arithmetic, the GIF walk and the
// busy picture's thread, the outline animation's frames.
#include "controls/animated_picture.hpp"
#include "controls/outline_animation.hpp"
#include "controls/ripple_effect.hpp"
#include "gif_writer.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <gtest/gtest.h>

#include <map>

using namespace quarry;

namespace {

// Field entries by (x, y) of a 5 x 5 field; every other entry is 0.
using Entries = std::map<std::pair<int, int>, int>;

void expect_field(const std::vector<int> &field, const Entries &entries, const char *what) {
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) {
      const auto found = entries.find({x, y});
      EXPECT_EQ(field[y * 5 + x], found == entries.end() ? 0 : found->second)
          << what << " at " << x << "," << y;
    }
}

uint32_t pixel(uint8_t b, uint8_t g, uint8_t r) { return b | (g << 8) | (r << 16) | 0xFF000000u; }

}  // namespace

TEST(RippleEffect, StepsOfASmallFieldByHand) {
  CRippleEffect ripple;
  ripple.Create(5, 5);
  ripple.Disturb(2, 2, 1, 64);  // radius 1: only the centre
  expect_field(ripple.field_a(), {{{2, 2}, 64}}, "disturbed A");

  std::vector<uint32_t> source(25), target(25, 0xDEADBEEF);
  for (int k = 0; k < 25; ++k) source[k] = pixel(uint8_t(10 * k), 100, 250);

  ripple.Step(source.data(), target.data());
  // Render: (2,2) has dx = dy = 64, its source lies 8 rows and 8 columns on,
  // outside the field: kept. (1,2) has dx = -64: source k - 8 = 3, lightened
  // by 64 and clamped. (2,1) has dy = -64: 8 rows up, outside: kept. The rest
  // copy their own pixel.
  EXPECT_EQ(target[12], 0xDEADBEEF);
  EXPECT_EQ(target[11], pixel(30 + 64, 164, 255));
  EXPECT_EQ(target[7], 0xDEADBEEF);
  EXPECT_EQ(target[13], source[13]);
  EXPECT_EQ(target[18], source[18]);
  EXPECT_EQ(target[0], 0xDEADBEEF) << "the border is not rendered";
  // Propagate from B (still) into A: v = 0 - 64, A = v - (v >> 5) = -64 + 2.
  expect_field(ripple.field_a(), {{{2, 2}, -62}}, "A after step 1");
  EXPECT_EQ(ripple.page(), 1);

  std::fill(target.begin(), target.end(), 0xDEADBEEF);
  ripple.Step(source.data(), target.data());
  // Render reads A: (1,2) has dx = 62, source k + 7 = 18, darkened by 62.
  EXPECT_EQ(target[11], pixel(180 - 62, 100 - 62, 250 - 62));
  // Propagate from A into B: the eight neighbours of (2,2) get
  // (-62 >> 2) = -16, less -16 >> 5 = -1: -15.
  expect_field(ripple.field_b(),
               {{{1, 1}, -15}, {{2, 1}, -15}, {{3, 1}, -15}, {{1, 2}, -15}, {{3, 2}, -15},
                {{1, 3}, -15}, {{2, 3}, -15}, {{3, 3}, -15}},
               "B after step 2");
  EXPECT_EQ(ripple.page(), 0);

  ripple.Step(source.data(), target.data());
  // Propagate from B into A: the centre sees 8 * -15 = -120 >> 2 = -30, less
  // its old -62: 32, damped to 31; a corner (1,1) sees -30 >> 2 = -8: -7;
  // an edge middle (2,1) sees -60 >> 2 = -15: -14.
  expect_field(ripple.field_a(),
               {{{2, 2}, 31}, {{1, 1}, -7}, {{3, 1}, -7}, {{1, 3}, -7}, {{3, 3}, -7},
                {{2, 1}, -14}, {{1, 2}, -14}, {{3, 2}, -14}, {{2, 3}, -14}},
               "A after step 3");

  ripple.Flatten();
  expect_field(ripple.field_a(), {}, "flat A");
  expect_field(ripple.field_b(), {}, "flat B");
}

TEST(RippleEffect, DisturbStaysInsideTheBorder) {
  CRippleEffect ripple;
  ripple.Create(5, 5);
  ripple.Disturb(1, 1, 2, 7);  // the disk reaches the border: only its inner part
  expect_field(ripple.field_a(), {{{1, 1}, 7}, {{2, 1}, 7}, {{1, 2}, 7}, {{2, 2}, 7}}, "A");
  ripple.Disturb(-1, -1, 3, 5);  // no place 4 from every edge of a 5 x 5 field
  ripple.Disturb(40, 40, 2, 5);  // outside the field
  expect_field(ripple.field_a(), {{{1, 1}, 7}, {{2, 1}, 7}, {{1, 2}, 7}, {{2, 2}, 7}}, "A");

  CRippleEffect wide;
  wide.Create(575, 40);
  wide.Disturb(-1, -1, 5, 50);
  int total = 0;
  for (size_t k = 0; k < wide.field_a().size(); ++k) {
    const int v = wide.field_a()[k];
    total += v;
    if (v == 0) continue;
    const int x = int(k % 575), y = int(k / 575);
    EXPECT_GE(x, 2);
    EXPECT_LE(x, 572);
    EXPECT_GE(y, 2);
    EXPECT_LE(y, 37);
  }
  EXPECT_EQ(total, 69 * 50);  // the 69 points of a radius-5 disk
}

namespace {

QImage solid(int w, int h, QColor c) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(c);
  return image;
}

// Three frames on a 12 x 8 screen: red (kept), green (disposed to the
// background), blue.
QByteArray three_frame_gif() {
  return artwork::WriteGif(QSize(12, 8),
                           {{solid(4, 8, Qt::red), QPoint(0, 0), 20, 1},
                            {solid(4, 8, Qt::green), QPoint(4, 0), 30, 2},
                            {solid(4, 4, Qt::blue), QPoint(8, 2), 150, 1}},
                           "made by the test");
}

bool wait_for(const std::function<bool()> &condition, int ms = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace

TEST(GifWalk, FindsEveryImageWithItsPlaceDelayAndDisposal) {
  const QByteArray gif = three_frame_gif();
  const GifWalk walk = WalkGif(gif);
  ASSERT_TRUE(walk.is_gif);
  EXPECT_TRUE(walk.complete);
  EXPECT_EQ(walk.screen_width, 12);
  EXPECT_EQ(walk.screen_height, 8);
  ASSERT_EQ(walk.images.size(), 3u);
  struct Expected {
    int left, top, width, height, delay, disposal;
    QColor colour;
  };
  const Expected expected[] = {{0, 0, 4, 8, 20, 1, Qt::red}, {4, 0, 4, 8, 30, 2, Qt::green},
                               {8, 2, 4, 4, 150, 1, Qt::blue}};
  for (size_t i = 0; i < 3; ++i) {
    const GifWalk::Image &image = walk.images[i];
    const Expected &e = expected[i];
    EXPECT_EQ(image.left, e.left) << i;
    EXPECT_EQ(image.top, e.top) << i;
    EXPECT_EQ(image.width, e.width) << i;
    EXPECT_EQ(image.height, e.height) << i;
    EXPECT_EQ(image.delay, e.delay) << i;
    EXPECT_EQ(image.disposal, e.disposal) << i;
    // Each image on its own decodes to its colour, at its place.
    const QImage decoded = QImage::fromData(SingleImageGif(walk, i), "GIF");
    ASSERT_FALSE(decoded.isNull()) << i;
    EXPECT_EQ(decoded.pixelColor(e.left + 1, e.top + 1), e.colour) << i;
  }
}

TEST(GifWalk, DamagedOrForeignData) {
  const QByteArray gif = three_frame_gif();
  struct Case {
    const char *what;
    QByteArray data;
    bool is_gif;
    size_t images;
  };
  const Case cases[] = {
      {"cut inside the third image", gif.left(gif.size() - 6), true, 2},
      {"cut inside the header", gif.left(10), false, 0},
      {"cut inside the colour table", gif.left(200), true, 0},
      {"a stray byte between blocks", gif.left(gif.size() - 1) + "\x77\x3B", true, 3},
      {"not a GIF", QByteArray("\x89PNG\r\n\x1a\n0000000000000"), false, 0},
      {"GIF of another version", QByteArray("GIF88a") + gif.mid(6), false, 0},
      {"nothing", QByteArray(), false, 0},
  };
  for (const Case &c : cases) {
    const GifWalk walk = WalkGif(c.data);
    EXPECT_EQ(walk.is_gif, c.is_gif) << c.what;
    EXPECT_EQ(walk.images.size(), c.images) << c.what;
    EXPECT_FALSE(walk.complete && c.images < 3) << c.what;
  }
  CAnimatedPicture picture;
  EXPECT_FALSE(picture.Load(QByteArray("not a picture at all")));
  EXPECT_TRUE(picture.Load(gif.left(gif.size() - 6)));  // the two whole frames
  EXPECT_EQ(picture.GetFrameCount(), 2);
}

TEST(AnimatedPicture, ThreadDrawsFramesDisposesAndStopsAtOnce) {
  CAnimatedPicture picture;
  ASSERT_TRUE(picture.Load(three_frame_gif()));
  EXPECT_TRUE(picture.IsAnimatedGIF());
  EXPECT_EQ(picture.GetFrameCount(), 3);
  EXPECT_EQ(picture.size(), QSize(12, 8));
  ASSERT_TRUE(picture.Draw());
  EXPECT_TRUE(picture.IsPlaying());

  // The third frame stays for 1.5 s: by then the first is kept, the second
  // disposed to the background.
  ASSERT_TRUE(wait_for([&] { return picture.DrawnFrames() >= 3; }));
  const QImage shown = picture.Snapshot();
  EXPECT_EQ(shown.pixelColor(1, 1), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(5, 1), picture.background());
  EXPECT_EQ(shown.pixelColor(9, 3), QColor(Qt::blue));
  EXPECT_EQ(shown.pixelColor(9, 0), picture.background());

  QElapsedTimer clock;
  clock.start();
  picture.Stop();
  EXPECT_LT(clock.elapsed(), 500) << "the event ends the wait";
  EXPECT_FALSE(picture.IsPlaying());
  const int drawn = picture.DrawnFrames();
  QApplication::processEvents();
  EXPECT_EQ(picture.DrawnFrames(), drawn);

  // Drawing again, and unloading while the thread runs.
  ASSERT_TRUE(picture.Draw());
  ASSERT_TRUE(wait_for([&] { return picture.DrawnFrames() >= 1; }));
  picture.UnLoad();
  EXPECT_FALSE(picture.IsPlaying());
  EXPECT_EQ(picture.GetFrameCount(), 0);
}

TEST(AnimatedPicture, OnePictureIsDrawnOnceWithoutAThread) {
  const QByteArray one = artwork::WriteGif(QSize(6, 6), {{solid(6, 6, Qt::yellow), QPoint(0, 0), 10, 1}});
  CAnimatedPicture picture;
  ASSERT_TRUE(picture.Load(one));
  EXPECT_FALSE(picture.IsAnimatedGIF());
  ASSERT_TRUE(picture.Draw());
  EXPECT_FALSE(picture.IsPlaying());
  EXPECT_EQ(picture.Snapshot().pixelColor(3, 3), QColor(Qt::yellow));
  // The paint handler shows the off-screen image.
  EXPECT_EQ(picture.grab().toImage().pixelColor(3, 3), QColor(Qt::yellow));
}

TEST(OutlineAnimation, PlaysEveryFrameTwiceAndEndsWithNothingShown) {
  const QRect rect(100, 100, 575, 430);
  for (bool opening : {true, false}) {
    COutlineAnimation animation;
    animation.SetKind(3);
    if (opening) animation.PlayOpening(rect);
    else animation.PlayClosing(rect);
    EXPECT_TRUE(animation.ShownFrames().empty());
    EXPECT_EQ(animation.Drawings(), 2 * COutlineAnimation::kFrames);
  }
}

TEST(OutlineAnimation, TrianglesGatherFromTheirParkingPlaces) {
  const QRect rect(0, 0, 400, 200);
  // Frame 0: every triangle shrunk to a point at its parking place, on a
  // circle of 4/5 * (200 - 100) = 80 round the centre.
  for (const QPolygon &triangle : COutlineAnimation::FrameTriangles(rect, 0)) {
    ASSERT_EQ(triangle.size(), 3);
    EXPECT_EQ(triangle[0], triangle[1]);
    const QPoint d = triangle[0] - QPoint(200, 100);
    EXPECT_NEAR(std::hypot(d.x(), d.y()), 80, 1.5);
  }
  // The last frame: nearly the rectangle's own triangles (scaled by 49/50,
  // 4 % of the way still to go).
  const auto last = COutlineAnimation::FrameTriangles(rect, COutlineAnimation::kFrames - 1);
  ASSERT_EQ(last.size(), 16u);
  EXPECT_NEAR(last[0][1].x(), 0, 8);   // the top-left corner
  EXPECT_NEAR(last[0][1].y(), 0, 8);
  EXPECT_NEAR(last[4][1].x(), 400, 8);  // the top-right corner
  EXPECT_NEAR(last[8][1].y(), 200, 8);  // the bottom-right corner
  for (const QPolygon &triangle : last) EXPECT_NEAR(triangle[0].x(), 200, 8);
}
