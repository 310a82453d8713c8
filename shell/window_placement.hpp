// Where a window goes on screen: its wanted size, made smaller where the
// monitor's work area is smaller (never below its minimum), centred in the
// work area. Plain arithmetic, so it is tested without a display.
#pragma once

namespace shell {

struct Box {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Box&) const = default;
};

struct SizeWish {
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// A window larger than the area even at its minimum keeps its top-left
// corner in the area, so its title and first controls stay on screen.
Box place_in_work_area(const SizeWish& wish, const Box& area);

}  // namespace shell
