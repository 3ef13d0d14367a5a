#pragma once
// Gear choice of the car controller. The ratios fall with the index (index 0 is
// the lowest gear); `speed` is whatever measure the controller variant shifts on.
#include <cstddef>
#include <vector>

namespace kel::game {

// Lowest gear whose speed × ratio stays under `max_rpm`, else the current one.
int upshift_gear(const std::vector<float>& ratios, float speed, int current, float max_rpm);
// Highest gear whose speed × ratio stays over `min_rpm`, else the current one.
int downshift_gear(const std::vector<float>& ratios, float speed, int current, float min_rpm);

}  // namespace kel::game
