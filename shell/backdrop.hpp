// The scan overlay's backdrop: a picture of the page, blurred and tinted once
// when a scan starts. The page shows it in place of blurring itself live: a
// live blur is repainted with every frame of the particle field above it,
// which without a GPU costs a third of each frame.
//
// blur_and_tint is plain arithmetic on pixels (tested without a display):
// a Gaussian blur approximated by three box blurs on a copy scaled down by
// about sigma / 3, scaled back up bilinearly, then the tint laid over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shell {

struct Tint {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  double alpha = 0;  // 0 leaves the picture, 1 gives the plain tint
};

// `pixels`: cairo's ARGB32 layout (one native-endian 0xAARRGGBB word per
// pixel, rows `stride` bytes apart) of an opaque picture. Returns RGB, three
// bytes per pixel, rows packed. `sigma` is in pixels of the picture.
std::vector<std::uint8_t> blur_and_tint(const std::uint8_t* pixels, int width, int height,
                                        int stride, double sigma, Tint tint);

// A data: URL of the RGB picture as a JPEG (a blurred picture has no edges
// for the format to smear); empty when encoding fails.
std::string jpeg_data_url(const std::vector<std::uint8_t>& rgb, int width, int height);

}  // namespace shell
