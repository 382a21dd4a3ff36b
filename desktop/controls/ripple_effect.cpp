#include "controls/ripple_effect.hpp"

#include <algorithm>
#include <cstring>

namespace quarry {

void CRippleEffect::Create(int width, int height) {
  w_ = std::max(0, width);
  h_ = std::max(0, height);
  a_.assign(size_t(w_) * h_, 0);
  b_.assign(size_t(w_) * h_, 0);
  page_ = 0;
}

void CRippleEffect::Flatten() {
  std::fill(a_.begin(), a_.end(), 0);
  std::fill(b_.begin(), b_.end(), 0);
}

void CRippleEffect::Disturb(int x, int y, int radius, int strength) {
  if (w_ < 3 || h_ < 3) return;
  if (x < 0 || y < 0) {
    const int margin = radius + 1;
    if (w_ <= 2 * margin || h_ <= 2 * margin) return;  // no such place
    x = margin + int(random_() % unsigned(w_ - 2 * margin));
    y = margin + int(random_() % unsigned(h_ - 2 * margin));
  }
  std::vector<int> &field = page_ == 0 ? a_ : b_;
  for (int i = -radius; i <= radius; ++i) {
    for (int j = -radius; j <= radius; ++j) {
      if (i * i + j * j >= radius * radius) continue;
      const int px = x + j, py = y + i;
      if (px < 1 || px > w_ - 2 || py < 1 || py > h_ - 2) continue;  // inside the border only
      field[size_t(py) * w_ + px] += strength;
    }
  }
}

void CRippleEffect::Step(const uint32_t *source, uint32_t *target) {
  if (w_ < 3 || h_ < 3) return;
  Render(source, target);
  Propagate();
  page_ = 1 - page_;
}

void CRippleEffect::Render(const uint32_t *source, uint32_t *target) const {
  const int64_t count = int64_t(w_) * h_;
  for (int y = 1; y < h_ - 1; ++y) {
    for (int x = 1; x < w_ - 1; ++x) {
      const int64_t k = int64_t(y) * w_ + x;
      const int dx = a_[k] - a_[k + 1];
      const int dy = a_[k] - a_[k + w_];
      const int64_t from = k + int64_t(dy >> 3) * w_ + (dx >> 3);
      if (from < 0 || from >= count) continue;
      uint32_t pixel = source[from];
      if (lighting_) {
        unsigned char bytes[4];
        std::memcpy(bytes, &pixel, 4);
        for (int c = 0; c < 3; ++c) bytes[c] = (unsigned char)std::clamp(int(bytes[c]) - dx, 0, 255);
        std::memcpy(&pixel, bytes, 4);
      }
      target[k] = pixel;
    }
  }
}

void CRippleEffect::Propagate() {
  const std::vector<int> &p = page_ == 0 ? b_ : a_;
  std::vector<int> &q = page_ == 0 ? a_ : b_;
  const int w = w_;
  for (int y = 1; y < h_ - 1; ++y) {
    for (int x = 1; x < w_ - 1; ++x) {
      const size_t k = size_t(y) * w + x;
      const int sum = p[k - 1] + p[k + 1] + p[k - w] + p[k + w] + p[k - w - 1] + p[k - w + 1] +
                      p[k + w - 1] + p[k + w + 1];
      const int v = (sum >> 2) - q[k];
      q[k] = v - (v >> kDampingShift);
    }
  }
}

}  // namespace quarry
