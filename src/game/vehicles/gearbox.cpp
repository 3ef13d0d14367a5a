/*
 * Both searches return the first index that passes a strict comparison; an empty list gives back
 * `current`.
 */
#include "game/vehicles/gearbox.h"

namespace kel::game {

int upshift_gear(const std::vector<float>& ratios, float speed, int current, float max_rpm) {
    for (size_t i = 0; i < ratios.size(); ++i)
        if (speed * ratios[i] < max_rpm) return int(i);
    return current;
}

int downshift_gear(const std::vector<float>& ratios, float speed, int current, float min_rpm) {
    // The test precedes the decrement, so the unsigned index stops after 0 instead of wrapping.
    for (size_t j = ratios.size(); j-- > 0;)
        if (speed * ratios[j] > min_rpm) return int(j);
    return current;
}

}  // namespace kel::game
