/*
 * Checks the blur, the tint and the JPEG encoding of a window backdrop on small made-up pictures.
 * picture() builds a buffer of 32-bit pixels with a chosen stride, blur_and_tint turns it into RGB
 * bytes of the same width and height, and channel() reads one byte of that result. The blur and
 * the tint are tested apart, so a wrong value points to one of them.
 */
#include "shell/backdrop.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// An opaque ARGB32 picture, one colour per pixel from `colour(x, y)`.
template <typename F>
std::vector<std::uint8_t> picture(int w, int h, int stride, F colour) {
  // Padding at the end of a row keeps the value 0xEE, so reading it as pixels would spoil the
  // uniform colour.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(stride) * h, 0xEE);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t word = 0xff000000u | colour(x, y);
      // The word is stored in the host's byte order, so blue comes first on a little-endian
      // machine.
      std::memcpy(&px[static_cast<std::size_t>(y) * stride + 4 * x], &word, 4);
    }
  }
  return px;
}

int channel(const std::vector<std::uint8_t>& rgb, int w, int x, int y, int c) {
  // The result has three bytes a pixel and no padding between rows, so the width takes the place
  // of a stride.
  return rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c];
}

TEST(Backdrop, AUniformPictureKeepsItsColourInOrderRgb) {
  // Width and height not multiples of the scale-down; the stride has padding.
  const int w = 101, h = 37, stride = 4 * w + 12;
  const auto px = picture(w, h, stride, [](int, int) { return 0x204080u; });
  const auto rgb = shell::blur_and_tint(px.data(), w, h, stride, 12, {});
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(channel(rgb, w, x, y, 0), 0x20) << x << "," << y;
      ASSERT_EQ(channel(rgb, w, x, y, 1), 0x40) << x << "," << y;
      ASSERT_EQ(channel(rgb, w, x, y, 2), 0x80) << x << "," << y;
    }
  }
}

TEST(Backdrop, TheTintIsLaidOverByItsAlpha) {
  const int w = 40, h = 30;
  const auto px = picture(w, h, 4 * w, [](int, int) { return 0xffffffu; });
  // White leaves 51 in each channel. The tint adds 12.8, 20 and 27.2, which gives 63.8, 71 and
  // 78.2, rounded to 64, 71 and 78.
  const auto half = shell::blur_and_tint(px.data(), w, h, 4 * w, 12, {0x10, 0x19, 0x22, 0.8});
  // 255 * 0.2 + tint * 0.8
  EXPECT_EQ(channel(half, w, 5, 5, 0), 64);
  EXPECT_EQ(channel(half, w, 5, 5, 1), 71);
  EXPECT_EQ(channel(half, w, 5, 5, 2), 78);
  const auto full = shell::blur_and_tint(px.data(), w, h, 4 * w, 12, {0x10, 0x19, 0x22, 1.0});
  EXPECT_EQ(channel(full, w, 39, 29, 0), 0x10);
  EXPECT_EQ(channel(full, w, 39, 29, 2), 0x22);
}

TEST(Backdrop, AnEdgeIsSpreadLikeAGaussianOfSigma) {
  // Black left of x = 200, white from there: blurred, the value across the
  // edge follows the normal distribution's cumulative curve.
  const int w = 400, h = 16;
  const double sigma = 12;
  const auto px = picture(w, h, 4 * w, [](int x, int) { return x < 200 ? 0u : 0xffffffu; });
  const auto rgb = shell::blur_and_tint(px.data(), w, h, 4 * w, sigma, {});
  const auto at = [&](double offset) {
    return channel(rgb, w, static_cast<int>(200 + offset), h / 2, 1) / 255.0;
  };
  // The normal curve is at about 0.16 and 0.84 one sigma either side of its middle. The margins
  // leave room for an approximate blur and for pixel 200 being the first white one, not the edge
  // itself.
  EXPECT_NEAR(at(0), 0.5, 0.08);
  EXPECT_NEAR(at(-sigma), 0.16, 0.06);
  EXPECT_NEAR(at(sigma), 0.84, 0.06);
  EXPECT_LT(at(-3 * sigma), 0.02);
  EXPECT_GT(at(3 * sigma), 0.98);
  EXPECT_EQ(channel(rgb, w, 0, 0, 1), 0);  // far from the edge: unchanged
  EXPECT_EQ(channel(rgb, w, w - 1, 0, 1), 255);
  // Monotone: no ringing from the scaling.
  for (int x = 1; x < w; ++x) {
    ASSERT_GE(channel(rgb, w, x, h / 2, 1), channel(rgb, w, x - 1, h / 2, 1)) << x;
  }
}

TEST(Backdrop, NoBlurKeepsThePicture) {
  const int w = 9, h = 5;
  // Both products end at 160, so they fit their bytes; red then tells the column and blue the row.
  const auto px = picture(w, h, 4 * w, [](int x, int y) { return (x * 20u) << 16 | (y * 40u); });
  const auto rgb = shell::blur_and_tint(px.data(), w, h, 4 * w, 0, {});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(channel(rgb, w, x, y, 0), x * 20);
      ASSERT_EQ(channel(rgb, w, x, y, 2), y * 40);
    }
  }
}

TEST(Backdrop, EncodesAJpegDataUrl) {
  const int w = 64, h = 48;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 0x80);
  const auto url = shell::jpeg_data_url(rgb, w, h);
  // "/9j/" is base64 for FF D8 FF, the bytes a JPEG starts with.
  ASSERT_EQ(url.rfind("data:image/jpeg;base64,/9j/", 0), 0u) << url.substr(0, 40);
  EXPECT_TRUE(shell::jpeg_data_url(rgb, w, h + 1).empty());  // size does not match
}

}  // namespace
