// The progress bar: its positions, and what its full and incremental repaints
// leave in the paint buffer.
#include "progress/image_progress_ctrl.hpp"
#include "controls/resources.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

using quarry::CImageProgressCtrl;

namespace {

// A skin strip whose nine cells are plain colours, each its own, so that a
// pixel tells which cell was drawn there last.
QColor cell_colour(int cell) { return QColor::fromHsv(cell * 40, 200, 100 + cell * 15); }

QImage test_strip(int cell_width = 10, int height = 16) {
  QImage strip(9 * cell_width, height, QImage::Format_RGB32);
  for (int c = 0; c < 9; ++c)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < cell_width; ++x) strip.setPixel(c * cell_width + x, y, cell_colour(c).rgb());
  return strip;
}

struct Window {
  Window(int anchor_width, int anchor_height = 18) {
    parent = std::make_unique<QWidget>();
    parent->resize(anchor_width + 40, anchor_height + 40);
    anchor = new QLabel(parent.get());
    anchor->setGeometry(10, 10, anchor_width, anchor_height);
    parent->show();
  }
  std::unique_ptr<QWidget> parent;
  QLabel *anchor;
};

// Which cell the bar shows at column x, by the bar's picture: the end cap at
// the bar end over everything, the start cap at the left, the right end, the
// cell after the end cap, the marker at half the bar end, then the filled part
// up to the bar end and the empty track beyond, in cell-wide tiles.
int expected_cell(int x, int length, int a, int E) {
  const int R = length - a;
  if (x >= E && x < E + a) return CImageProgressCtrl::kBarEnd;
  if (x < a) return CImageProgressCtrl::kBarStart;
  if (x >= R) return CImageProgressCtrl::kTrackRight;
  if (E < R - a && x >= E + a && x < E + 2 * a) return CImageProgressCtrl::kAfterBar;
  if (x >= E / 2 && x < E / 2 + a) return CImageProgressCtrl::kBarMarker;
  return (x / a) * a > E ? CImageProgressCtrl::kTrack : CImageProgressCtrl::kBarFill;
}

// Compares every column of the paint buffer with the picture above; returns
// the first column that differs, or -1.
int first_wrong_column(const CImageProgressCtrl &bar) {
  const QImage &buffer = bar.paint_buffer();
  const int E = bar.ComputePositions().bar_end;
  for (int x = 0; x < buffer.width(); ++x) {
    const int cell = expected_cell(x, buffer.width(), bar.cell_width(), E);
    for (int y = 0; y < buffer.height(); ++y)
      if (buffer.pixel(x, y) != cell_colour(cell).rgb()) return x;
  }
  return -1;
}

}  // namespace

TEST(ProgressBar, PositionsFollowValueAndRange) {
  struct Case {
    int anchor_width, upper, steps, right_end, bar_end;
  };
  // Client length = anchor width - 2, one cell = 10 pixels.
  const Case cases[] = {
      {102, 4, 0, 90, 10},         // nothing done yet: the bar is one cell long
      {102, 4, 1, 90, 30},         // 10 + 1 * 80 / 4
      {102, 4, 2, 90, 50},
      {102, 4, 4, 90, 90},         // done: the bar end reaches the right end
      {102, 4, 9, 90, 90},         // stepping beyond the range keeps it full
      {102, 1, 1, 90, 90},         // one item fills the bar at the first step
      {102, 3, 1, 90, 36},         // 10 + 80 / 3, truncated
      {470, 3, 2, 458, 308},       // 10 + 2 * 448 / 3
      {102, INT_MAX, 3, 90, 10},   // a product beyond 32 bits
      {102, 0, 0, 90, 10},         // empty range: shown empty, no division
      {102, 0, 3, 90, 10},
      {102, -5, 2, 90, 10},
  };
  for (const Case &c : cases) {
    Window w(c.anchor_width);
    CImageProgressCtrl bar;
    ASSERT_TRUE(bar.Create(w.anchor, c.upper, test_strip()));
    for (int i = 0; i < c.steps; ++i) bar.StepIt(true);
    const auto p = bar.ComputePositions();
    EXPECT_EQ(p.right_end, c.right_end) << c.anchor_width << " " << c.upper << " " << c.steps;
    EXPECT_EQ(p.bar_end, c.bar_end) << c.anchor_width << " " << c.upper << " " << c.steps;
    int lower, upper;
    bar.GetRange(lower, upper);
    EXPECT_GE(bar.GetPos(), lower);
    EXPECT_LE(bar.GetPos(), std::max(lower, upper));
  }
}

TEST(ProgressBar, StepItReturnsThePreviousValueAndStopsAtTheUpperBound) {
  Window w(102);
  CImageProgressCtrl bar;
  ASSERT_TRUE(bar.Create(w.anchor, 2, test_strip()));
  EXPECT_EQ(bar.StepIt(true), 0);
  EXPECT_EQ(bar.StepIt(true), 1);
  EXPECT_EQ(bar.StepIt(true), 2);
  EXPECT_EQ(bar.GetPos(), 2);
}

// Every step painted incrementally leaves the same picture as a full repaint
// of that state, for bars whose length is and is not a multiple of the cell.
TEST(ProgressBar, FullAndIncrementalRepaintsShowTheState) {
  struct Case {
    int anchor_width, upper;
  };
  const Case cases[] = {{102, 4}, {102, 1}, {97, 7}, {314, 10}, {470, 37}, {45, 3}, {25, 5}, {102, 0}};
  for (const Case &c : cases) {
    Window w(c.anchor_width);
    CImageProgressCtrl bar;
    ASSERT_TRUE(bar.Create(w.anchor, c.upper, test_strip()));
    EXPECT_TRUE(bar.PaintBuffer()) << "the first paint is a full repaint";
    EXPECT_EQ(first_wrong_column(bar), -1) << c.anchor_width << "/" << c.upper << " at start";
    for (int step = 1; step <= c.upper + 1; ++step) {
      bar.StepIt(true);
      EXPECT_FALSE(bar.PaintBuffer());
      EXPECT_EQ(first_wrong_column(bar), -1) << c.anchor_width << "/" << c.upper << " step " << step;
      // A second paint of the same state changes nothing.
      const QImage before = bar.paint_buffer().copy();
      bar.PaintBuffer();
      EXPECT_EQ(before, bar.paint_buffer());
    }
  }
}

TEST(ProgressBar, FollowsItsAnchorWithinOneRefreshPeriodAndRepaintsInFull) {
  Window w(102);
  CImageProgressCtrl bar;
  ASSERT_TRUE(bar.Create(w.anchor, 4, test_strip()));
  EXPECT_EQ(bar.window()->geometry(), w.anchor->geometry());
  bar.PaintBuffer();
  bar.StepIt(true);

  w.anchor->setGeometry(20, 15, 202, 18);  // the window's layout stretched it
  QElapsedTimer clock;
  clock.start();
  while (bar.window()->geometry() != w.anchor->geometry() && clock.elapsed() < 2000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(bar.window()->geometry(), QRect(20, 15, 202, 18));
  EXPECT_LE(clock.elapsed(), CImageProgressCtrl::kRefreshMs + 300);

  // The buffer is made anew for the new size and painted in full.
  bar.PaintBuffer();
  EXPECT_EQ(bar.paint_buffer().size(), QSize(200, 16));
  EXPECT_EQ(bar.ComputePositions().bar_end, 10 + 180 / 4);
  EXPECT_EQ(first_wrong_column(bar), -1);

  // Too small a rectangle is not followed.
  w.anchor->setGeometry(20, 15, 2, 18);
  bar.Refresh();
  EXPECT_EQ(bar.window()->geometry(), QRect(20, 15, 202, 18));
}

TEST(ProgressBar, TheWindowShowsThePaintBufferInsideItsEdge) {
  Window w(102);
  CImageProgressCtrl bar;
  ASSERT_TRUE(bar.Create(w.anchor, 2, test_strip()));
  bar.StepIt(true);
  const QImage shown = bar.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), QSize(102, 18));
  EXPECT_EQ(shown.copy(1, 1, 100, 16), bar.paint_buffer());
  EXPECT_EQ(bar.paint_buffer().pixel(5, 5), cell_colour(CImageProgressCtrl::kBarStart).rgb());
}

TEST(ProgressBar, TheStripIsStretchedToTheClientHeight) {
  Window w(102, 26);
  CImageProgressCtrl bar;
  ASSERT_TRUE(bar.Create(w.anchor, 2, test_strip()));
  EXPECT_EQ(bar.cell_width(), 10);
  EXPECT_EQ(bar.cell_height(), 24);
  bar.PaintBuffer();
  EXPECT_EQ(first_wrong_column(bar), -1);
}

TEST(ProgressBar, DestructionRemovesTheBarAndShowsTheAnchor) {
  Window w(102);
  QPointer<QWidget> window;
  {
    CImageProgressCtrl bar;
    ASSERT_TRUE(bar.Create(w.anchor, 3, test_strip()));
    window = bar.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->parentWidget(), w.parent.get());
  }
  EXPECT_FALSE(window);
  EXPECT_TRUE(w.anchor->isVisible());
}

TEST(ProgressBar, WithoutAUsableStripTheOperationRunsWithoutABar) {
  struct Case {
    const char *what;
    QImage strip;
    int anchor_height;
  };
  const Case cases[] = {
      {"no picture", QImage(), 18},
      {"narrower than nine cells", test_strip().copy(0, 0, 8, 16), 18},
      {"anchor without a client area", test_strip(), 2},
  };
  for (const Case &c : cases) {
    Window w(102, c.anchor_height);
    CImageProgressCtrl bar;
    EXPECT_FALSE(bar.Create(w.anchor, 3, c.strip)) << c.what;
    EXPECT_EQ(bar.window(), nullptr) << c.what;
    EXPECT_EQ(bar.StepIt(true), 0) << c.what;
    bar.Refresh();
    EXPECT_FALSE(bar.PaintBuffer()) << c.what;
  }
  CImageProgressCtrl unanchored;
  EXPECT_FALSE(unanchored.Create(nullptr, 3, test_strip()));
}
