#pragma once
// The 3D world of the menu scene: the sea, the harbour skyline by night above
// the sea and by day hanging below it, the garage raft with its two seats, the
// paint palette, and the level choice's track map on its own camera and layer.
// The menu controller moves these objects; build_menu_world only makes them.
#include <functional>
#include <memory>
#include <string>

#include "engine/core/scene.h"
#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/render/material.h"
#include "engine/render/texture.h"

namespace kel::content {

struct MenuWorld {
    Object* cam = nullptr;        // "cam": the rig the menu raises, lowers and rolls (90 m by night, −90 m rolled 180° by day)
    Camera* camera = nullptr;     // "Main Camera", child of cam, looking along cam's +Z at the raft
    Object* target = nullptr;     // "target": pivot of camera dragging, where the raft rests
    Object* mar = nullptr;        // "mar": the sea surface
    std::shared_ptr<Material> mar_dia, mar_noche;
    Object* balsa = nullptr;      // "balsa": the raft, child of cam; its MeshRenderer is on the object itself
    Object* car_points[2] = {};   // "car_point0" and "car_point1", children of balsa on opposite faces
    std::shared_ptr<Texture> palette;  // 64 × 256, stored inverse (the car gets 1 − texel)
    // Track map: all on kTrackMapLayer, seen only by minimapcamera.
    Object* mapa = nullptr;        // "mapa": parent of the checkpoint markers
    Object* mar_mapa = nullptr;    // "mar_mapa": the chart of the city under the markers
    Camera* minimapcamera = nullptr;  // on "minimapcamera": orthographic, straight down, depth 1
    Object* mascara = nullptr;     // "mascara": frames an orthographic size of 200 at scale 1
    LineRenderer* linea = nullptr; // on "linea": the route line, lying flat for the map camera
    std::string chek_prefab;       // template of the map's checkpoint marker
    // Lights, sky, fog, ambient, clear mode and sea material of the night side
    // (above the sea) or the day side (below it).
    std::function<void(bool night)> apply_side;
};

inline constexpr int kTrackMapLayer = 18;

MenuWorld build_menu_world(Scene& s);

// Registers the map marker template.
void register_menu_templates();
// Registers the showcase scenes "menu-world" (night), "menu-world-day" and
// "menu-world-map" (night, with level 1's route on the track map).
void register_menu_world_scenes();

// The palette as the car shows it (1 − texel, opaque), for a picker image.
std::shared_ptr<Texture> palette_as_painted(const Texture& palette);

}  // namespace kel::content
