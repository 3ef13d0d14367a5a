/*
 * Keeps one clock, built on first use; resetting assigns over it, so references stay valid.
 */
#include "engine/core/clock.h"

namespace kel {

Clock& clock() {
    static Clock c;
    return c;
}

void set_time_scale(double s) { clock().time_scale = s < 0 ? 0 : s; }

}  // namespace kel

namespace kel {
void reset_clock() { clock() = Clock{}; }
}  // namespace kel
