/*
 * Turns 32-bit pixels into a blurred, tinted RGB image and packs such an image as a JPEG data URL.
 * blur_and_tint() averages blocks of pixels into float planes, blurs these with three box passes,
 * then scales them back up while mixing in the tint. Its output, three bytes a pixel without row
 * padding, is the layout jpeg_data_url() requires. An empty result stands for unusable dimensions
 * or a failed encoding.
 */
#include "shell/backdrop.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace shell {

namespace {

// Three planes of floats, one per colour channel.
struct Planes {
  int w = 0;
  int h = 0;
  std::array<std::vector<float>, 3> c;
  Planes(int width, int height) : w(width), h(height) {
    for (auto& p : c) p.assign(static_cast<std::size_t>(w) * h, 0.f);
  }
};

// Box widths whose three passes make a Gaussian of `sigma` (Kovesi's rule).
std::array<int, 3> gauss_boxes(double sigma) {
  // Widths are odd so that a box has a centre pixel. For sigma 3 the ideal is sqrt(37), about
  // 6.08, so lower is 5 and upper 7; m_ideal is -36 / -24 = 1.5, rounded to 2, which gives 5, 5,
  // 7.
  constexpr int n = 3;
  const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const double m_ideal =
      (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
  const int m = static_cast<int>(std::lround(m_ideal));
  std::array<int, 3> sizes{};
  for (int i = 0; i < n; ++i) sizes[i] = i < m ? lower : upper;
  return sizes;
}

// One pass of a box of radius r along a line of n values `step` apart; the
// edges repeat their last value.
void box_line(const float* in, float* out, int n, std::ptrdiff_t step, int r) {
  // A box of width 1 changes nothing, but the values must still reach out.
  if (r <= 0) {
    for (int i = 0; i < n; ++i) out[i * step] = in[i * step];
    return;
  }
  const auto at = [&](int i) { return in[std::clamp(i, 0, n - 1) * step]; };
  const float scale = 1.f / static_cast<float>(2 * r + 1);
  double sum = 0;
  // A running sum makes the cost independent of r. With 3, 6, 9 and r = 1 it starts at 3+3+6 = 12,
  // then 18 and 24, giving 4, 6, 8. Values behind i are read again, so in and out must not
  // overlap.
  for (int i = -r; i <= r; ++i) sum += at(i);
  for (int i = 0; i < n; ++i) {
    out[i * step] = static_cast<float>(sum) * scale;
    sum += at(i + r + 1) - at(i - r);
  }
}

// Rows go into tmp and columns come back into the plane, so a pass ends where it began.
void box_blur(Planes& p, int r) {
  std::vector<float> tmp(p.c[0].size());
  for (auto& plane : p.c) {
    for (int y = 0; y < p.h; ++y) {
      box_line(plane.data() + static_cast<std::ptrdiff_t>(y) * p.w,
               tmp.data() + static_cast<std::ptrdiff_t>(y) * p.w, p.w, 1, r);
    }
    for (int x = 0; x < p.w; ++x) box_line(tmp.data() + x, plane.data() + x, p.h, p.w, r);
  }
}

}  // namespace

// stride is in bytes and may exceed 4 * width. Each pixel is a host-order word with red in bits 16
// to 23, then green and blue; the top byte is ignored.
std::vector<std::uint8_t> blur_and_tint(const std::uint8_t* pixels, int width, int height,
                                        int stride, double sigma, Tint tint) {
  if (width <= 0 || height <= 0) return {};
  // The blur removes all detail finer than sigma, so it runs on a copy a few
  // times smaller; scaling back up adds no visible edge.
  const int f = std::clamp(static_cast<int>(sigma / 3), 1, 8);
  // Rounded up: 100 pixels at f = 8 make 13 columns, the last averaging only 4. Hence the count
  // per cell, which is at least 1 and so can be divided by.
  Planes small((width + f - 1) / f, (height + f - 1) / f);
  std::vector<float> count(static_cast<std::size_t>(small.w) * small.h, 0.f);
  for (int y = 0; y < height; ++y) {
    const auto* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    const std::size_t base = static_cast<std::size_t>(y / f) * small.w;
    for (int x = 0; x < width; ++x) {
      std::uint32_t word;
      std::memcpy(&word, row + 4 * static_cast<std::ptrdiff_t>(x), 4);
      const std::size_t i = base + x / f;
      small.c[0][i] += static_cast<float>((word >> 16) & 0xff);
      small.c[1][i] += static_cast<float>((word >> 8) & 0xff);
      small.c[2][i] += static_cast<float>(word & 0xff);
      count[i] += 1.f;
    }
  }
  for (auto& plane : small.c) {
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] /= count[i];
  }
  if (sigma > 0) {
    // Sigma shrinks with the image: 24 at f = 8 becomes 3, so the radii are 2, 2 and 3.
    for (int box : gauss_boxes(sigma / f)) box_blur(small, (box - 1) / 2);
  }

  // Bilinear back to full size, sampling at the small pixels' centres.
  std::vector<int> x0(width), x1(width);
  std::vector<float> fx(width);
  for (int x = 0; x < width; ++x) {
    // With f = 8, x = 12 maps to 12.5/8 - 0.5 = 1.0625: column 1 with a 0.0625 share of column 2.
    // Clamping makes the borders repeat the edge cell.
    const float sx = std::clamp((x + 0.5f) / f - 0.5f, 0.f, static_cast<float>(small.w - 1));
    x0[x] = static_cast<int>(sx);
    x1[x] = std::min(x0[x] + 1, small.w - 1);
    fx[x] = sx - static_cast<float>(x0[x]);
  }
  const float a = static_cast<float>(std::clamp(tint.alpha, 0.0, 1.0));
  // Multiplied by alpha once, ahead of the loop. At alpha 0.25 a blurred 100 under a tint of 200
  // gives 75 + 50 = 125.
  const std::array<float, 3> tinted{a * tint.r, a * tint.g, a * tint.b};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    const float sy = std::clamp((y + 0.5f) / f - 0.5f, 0.f, static_cast<float>(small.h - 1));
    const int y0 = static_cast<int>(sy);
    const int y1 = std::min(y0 + 1, small.h - 1);
    const float fy = sy - static_cast<float>(y0);
    auto* o = out.data() + static_cast<std::size_t>(y) * width * 3;
    for (int x = 0; x < width; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        const auto& p = small.c[ch];
        const float top = p[y0 * small.w + x0[x]] * (1 - fx[x]) + p[y0 * small.w + x1[x]] * fx[x];
        const float bottom =
            p[y1 * small.w + x0[x]] * (1 - fx[x]) + p[y1 * small.w + x1[x]] * fx[x];
        const float v = (top * (1 - fy) + bottom * fy) * (1 - a) + tinted[ch];
        *o++ = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return out;
}

std::string jpeg_data_url(const std::vector<std::uint8_t>& rgb, int width, int height) {
  // The pixbuf reads rgb in place without copying, so a wrong length would send it past the end;
  // rgb must also outlive pb.
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3) {
    return {};
  }
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                           width * 3, nullptr, nullptr);
  gchar* buf = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  const bool ok =
      gdk_pixbuf_save_to_buffer(pb, &buf, &size, "jpeg", &err, "quality", "90", nullptr);
  g_object_unref(pb);
  if (!ok) {
    if (err) g_error_free(err);
    return {};
  }
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(buf), size);
  std::string url = std::string("data:image/jpeg;base64,") + b64;
  g_free(b64);
  g_free(buf);
  return url;
}

}  // namespace shell
