#pragma once
// The pieces the menu world is assembled from. By night the camera looks over
// the sea from above; by day it hangs upside down below it. The day world is the
// night world turned half a turn about the Z axis through the raft, so each
// piece is modelled upright once and the day copy sits under a turned parent.
#include <memory>

#include "engine/core/scene.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"

namespace kel::content::menu_world {

// Where the day copy of an upright direction points.
inline Vec3 day_direction(Vec3 d) { return {-d.x, -d.y, d.z}; }
inline Quat day_turn() { return euler(0, 0, 180); }

// "Kelvora/Sea" (the sea surface, both sides) and "Kelvora/Unlit Vertex Colour"
// (sky dome, map backdrop, marker cores: no light, no fog). Idempotent.
void register_world_shaders();
inline constexpr const char* kFlatShader = "Kelvora/Unlit Vertex Colour";

// The sea's two looks: from above by night, from below by day.
std::shared_ptr<Material> sea_material(bool night);
// "mar": the plane y = 0 out to the horizon, drawn with `look`; its clock drives the waves.
Object& build_sea(Scene& s, std::shared_ptr<Material> look);
// The day sky: a dome round the raft, upright (its parent turns it below the sea).
Object& build_day_sky(Scene& s, Object& parent);
// Colours of the day sky the fog and the clear colour match.
inline const Color kDayHorizon{0.74f, 0.84f, 0.93f, 1};
inline const Color kNightHorizon{0.05f, 0.07f, 0.13f, 1};

// The harbour skyline across the water ahead of the raft, upright, lit for night or day.
void build_skyline(Scene& s, Object& parent, bool night);

// "balsa" with its renderer and the seats "car_point0" and "car_point1".
struct Raft {
    Object* balsa = nullptr;
    Object* seats[2] = {};
};
Raft build_raft(Scene& s, Object* parent);
// Deck top above the raft's origin; a seat stands a car's ride height over it.
inline constexpr float kDeckTop = 1.9f;

// 64 × 256 paint palette, each texel the inverse of the colour it paints.
std::shared_ptr<Texture> make_palette();

}  // namespace kel::content::menu_world
