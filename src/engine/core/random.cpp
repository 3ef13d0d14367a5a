/*
 * Draws its numbers from one 64-bit Mersenne Twister, which starts from seed 1 until seed()
 * restarts it.
 */
#include "engine/core/random.h"

namespace kel::random {
namespace {
uint64_t g_seed = 1;
std::mt19937_64 g_gen{g_seed};
}  // namespace

void seed(uint64_t s) {
    g_seed = s;
    g_gen.seed(s);
}
uint64_t current_seed() { return g_seed; }
std::mt19937_64& generator() { return g_gen; }

int range(int lo, int hi) {
    if (hi <= lo) return lo;
    // The distribution includes both bounds, hence hi - 1: range(0, 3) gives 0, 1 or 2.
    return std::uniform_int_distribution<int>(lo, hi - 1)(g_gen);
}

float range(float lo, float hi) {
    if (hi <= lo) return lo;
    return lo + (hi - lo) * value();
}

float value() { return std::uniform_real_distribution<float>(0.0f, 1.0f)(g_gen); }

}  // namespace kel::random
