#include "app/lanczos_resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace morvanta {

namespace {

// The kernel's lobes on each side of its centre: Lanczos-3.
constexpr int kLobes = 3;
constexpr int kChannels = 4;
constexpr float kMaxLevel = 255.0F;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double lanczos(double x) { return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0; }

// The source pixels that make one output pixel along an axis, and their weights (which add
// up to 1).
struct Taps {
  std::vector<int> index;
  std::vector<float> weight;
};

// Returns the taps of each of `out` output pixels from `in` source pixels along one axis.
std::vector<Taps> taps_for(int in, int out) {
  const double scale = static_cast<double>(out) / in;
  // Shrinking widens the kernel over as many source pixels as make one output pixel.
  const double stretch = std::max(1.0, 1.0 / scale);
  const double support = kLobes * stretch;
  std::vector<Taps> all(static_cast<std::size_t>(out));
  for (int o = 0; o < out; ++o) {
    const double centre = (o + 0.5) / scale;  // in source coordinates, pixel i spans [i, i+1)
    const int first = static_cast<int>(std::floor(centre - support));
    const int last = static_cast<int>(std::ceil(centre + support));
    Taps& taps = all[static_cast<std::size_t>(o)];
    std::vector<double> weights;
    double sum = 0.0;
    for (int i = first; i <= last; ++i) {
      const double w = lanczos((i + 0.5 - centre) / stretch);
      if (w == 0.0) continue;
      taps.index.push_back(std::clamp(i, 0, in - 1));
      weights.push_back(w);
      sum += w;
    }
    for (const double w : weights) taps.weight.push_back(static_cast<float>(w / sum));
  }
  return all;
}

uchar level(float value) {
  return static_cast<uchar>(std::lround(std::clamp(value, 0.0F, kMaxLevel)));
}

std::size_t at(int x, int y, int width) {
  return (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
          static_cast<std::size_t>(x)) *
         kChannels;
}

}  // namespace

QImage lanczos3_resize(const QImage& image, QSize size) {
  if (image.isNull() || size.isEmpty())
    throw std::invalid_argument("lanczos3_resize: empty image or size");
  const QImage source = image.convertToFormat(QImage::Format_RGBA8888);
  const int in_w = source.width();
  const int in_h = source.height();
  const int out_w = size.width();
  const int out_h = size.height();

  // Premultiplied colour and alpha, 0 to 255.
  std::vector<float> pixels(at(0, in_h, in_w));
  for (int y = 0; y < in_h; ++y) {
    const uchar* row = source.constScanLine(y);
    for (int x = 0; x < in_w; ++x) {
      const uchar* p = row + static_cast<std::ptrdiff_t>(x) * kChannels;
      const float alpha = p[3];
      float* q = &pixels[at(x, y, in_w)];
      for (int c = 0; c < 3; ++c) q[c] = static_cast<float>(p[c]) * alpha / kMaxLevel;
      q[3] = alpha;
    }
  }

  const std::vector<Taps> across = taps_for(in_w, out_w);
  std::vector<float> wide(at(0, in_h, out_w));
  for (int y = 0; y < in_h; ++y) {
    for (int x = 0; x < out_w; ++x) {
      const Taps& taps = across[static_cast<std::size_t>(x)];
      float sum[kChannels] = {};
      for (std::size_t t = 0; t < taps.index.size(); ++t) {
        const float* p = &pixels[at(taps.index[t], y, in_w)];
        for (int c = 0; c < kChannels; ++c) sum[c] += p[c] * taps.weight[t];
      }
      std::copy(sum, sum + kChannels, &wide[at(x, y, out_w)]);
    }
  }

  const std::vector<Taps> down = taps_for(in_h, out_h);
  QImage result(size, QImage::Format_RGBA8888);
  for (int y = 0; y < out_h; ++y) {
    const Taps& taps = down[static_cast<std::size_t>(y)];
    uchar* row = result.scanLine(y);
    for (int x = 0; x < out_w; ++x) {
      float sum[kChannels] = {};
      for (std::size_t t = 0; t < taps.index.size(); ++t) {
        const float* p = &wide[at(x, taps.index[t], out_w)];
        for (int c = 0; c < kChannels; ++c) sum[c] += p[c] * taps.weight[t];
      }
      // The kernel's negative lobes overshoot at sharp edges, in colour and alpha alike:
      // the colour is divided by the alpha as filtered, so that the overshoot keeps its hue,
      // and only then is each level held within 0 to 255.
      uchar* q = row + static_cast<std::ptrdiff_t>(x) * kChannels;
      const float alpha = sum[3];
      for (int c = 0; c < 3; ++c) {
        const float colour = alpha > 0.0F ? sum[c] * kMaxLevel / alpha : 0.0F;
        q[c] = level(colour);
      }
      q[3] = level(alpha);
    }
  }
  return result;
}

}  // namespace morvanta
