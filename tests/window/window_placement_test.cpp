// The window's size and place in the monitor's work area.
#include "shell/window_placement.hpp"

#include <gtest/gtest.h>

namespace {

using shell::Box;
using shell::place_in_work_area;
using shell::SizeWish;

TEST(WindowPlacement, FitsAndCentresInTheWorkArea) {
  // Boxes read x, y, width, height. Offsets are relative to the area's own corner: on the second
  // monitor x is 1920 + (1280 - 1200) / 2 = 1960.
  struct Case {
    const char* what;
    Box area;
    Box got;
  } cases[] = {
      {"roomy monitor: full size, centred", {0, 0, 1920, 1080}, {360, 140, 1200, 800}},
      {"work area exactly the size", {0, 0, 1200, 800}, {0, 0, 1200, 800}},
      {"smaller monitor: shrunk to it", {0, 0, 1024, 700}, {0, 0, 1024, 700}},
      {"panel at the top: the work area starts below it", {0, 32, 1000, 736}, {0, 32, 1000, 736}},
      {"second monitor to the right", {1920, 0, 1280, 1024}, {1960, 112, 1200, 800}},
      {"below the minimum: the minimum, corner kept in the area",
       {0, 0, 640, 480},
       {0, 0, 800, 600}},
      {"one side short only", {0, 0, 1600, 700}, {200, 0, 1200, 700}},
  };
  for (const auto& c : cases) {
    // Every row wishes for 1200x800 with a minimum of 800x600, so only the area varies. In 640x480
    // the minimum wins and the box overhangs right and bottom, instead of centring at -80,-60.
    const Box b = place_in_work_area(SizeWish{1200, 800, 800, 600}, c.area);
    EXPECT_EQ(b, c.got) << c.what << ": got " << b.x << "," << b.y << " " << b.width << "x"
                        << b.height;
  }
}

}  // namespace
