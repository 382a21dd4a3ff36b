// CRippleEffect: the water ripple over the banner. Two integer height fields
// take turns: a step renders the pixels through the current field's slopes,
// then propagates the waves from one field into the other.
//
// Fields are indexed k = y * w + x; interior entries are those not on the
// outermost rows and columns. Pixels are 32-bit, 4 bytes each, the first
// three the colour bytes (CDibImage's stored rows).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace quarry {

class CRippleEffect {
 public:
  static constexpr int kDampingShift = 5;

  void Create(int width, int height);
  // Both fields still.
  void Flatten();
  // Raises a disk of `radius` round (x, y) by `strength` in the field that
  // the next step propagates into; a negative x or y picks a random place at
  // least radius + 1 from the edges.
  void Disturb(int x, int y, int radius, int strength);
  // Renders `source` through the field into `target` (both w x h pixels),
  // then moves the waves on one step.
  void Step(const uint32_t *source, uint32_t *target);

  void SetLighting(bool on) { lighting_ = on; }
  int width() const { return w_; }
  int height() const { return h_; }
  int page() const { return page_; }
  const std::vector<int> &field_a() const { return a_; }
  const std::vector<int> &field_b() const { return b_; }

 private:
  void Render(const uint32_t *source, uint32_t *target) const;
  void Propagate();

  int w_ = 0;
  int h_ = 0;
  std::vector<int> a_;
  std::vector<int> b_;
  int page_ = 0;
  bool lighting_ = true;
  std::minstd_rand random_{1971};
};

}  // namespace quarry
