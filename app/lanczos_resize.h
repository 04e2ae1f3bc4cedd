#pragma once

#include <QImage>
#include <QSize>

namespace morvanta {

// Returns `image` resized to `size` (both sides at least 1) with a Lanczos kernel of three
// lobes, as 8-bit RGBA. The filter is separable and centred: output pixel x samples the
// source around (x + 0.5) * source width / output width, and when shrinking the kernel is
// widened by the factor, so every source pixel counts. Pixels beyond the edges repeat the
// edge. Colour is premultiplied by alpha while it is filtered, so transparent pixels do not
// bleed dark fringes into the edges. Throws std::bad_alloc when the memory runs out, and
// std::invalid_argument for an empty image or size.
QImage lanczos3_resize(const QImage& image, QSize size);

}  // namespace morvanta
