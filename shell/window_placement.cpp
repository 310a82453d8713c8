/*
 * Settles the size on both axes before the position, since the centring offset depends on it.
 */
#include "shell/window_placement.hpp"

#include <algorithm>

namespace shell {

Box place_in_work_area(const SizeWish& wish, const Box& area) {
  Box b;
  b.width = std::max(wish.min_width, std::min(wish.width, area.width));
  b.height = std::max(wish.min_height, std::min(wish.height, area.height));
  // An 800 wide window in an area 1000 wide starts 100 in.
  b.x = area.x + std::max(0, (area.width - b.width) / 2);
  b.y = area.y + std::max(0, (area.height - b.height) / 2);
  return b;
}

}  // namespace shell
