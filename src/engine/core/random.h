#pragma once
// One seedable generator for the whole game, so a run with the same seed repeats.
#include <cstdint>
#include <random>

namespace kel::random {

void seed(uint64_t s);
uint64_t current_seed();
int range(int min_inclusive, int max_exclusive);  // empty range returns min
float range(float min_inclusive, float max_inclusive);
float value();  // 0…1
std::mt19937_64& generator();

}  // namespace kel::random
