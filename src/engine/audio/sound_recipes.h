#pragma once
// The makers of every built-in sound, by name (used by the sound bank).
#include <vector>

#include "engine/audio/clip.h"

namespace kel::recipes {

struct Recipe {
    const char* name;
    ClipPtr (*make)(double seconds);
    double seconds;  // the length it makes, known before making it
    int channels;
};

const std::vector<Recipe>& effects();  // short clips and loops, made at start-up
const std::vector<Recipe>& music();    // longer loops, made on first use

}  // namespace kel::recipes
