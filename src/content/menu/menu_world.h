#pragma once
// The menu's 3D world (stand-in until the real one lands).
#include <functional>
#include <memory>
#include <string>

#include "engine/core/scene.h"

namespace kel {
class Camera;
class LineRenderer;
class Material;
class Texture;
}  // namespace kel

namespace kel::content {
struct MenuWorld {
    Object* cam = nullptr;
    Camera* camera = nullptr;
    Object* target = nullptr;
    Object* mar = nullptr;
    std::shared_ptr<Material> mar_dia, mar_noche;
    Object* balsa = nullptr;
    Object* car_points[2] = {};
    std::shared_ptr<Texture> palette;
    Object* mapa = nullptr;
    Object* mar_mapa = nullptr;
    Camera* minimapcamera = nullptr;
    Object* mascara = nullptr;
    LineRenderer* linea = nullptr;
    std::string chek_prefab;
    std::function<void(bool night)> apply_side;
};
inline constexpr int kTrackMapLayer = 18;
MenuWorld build_menu_world(Scene& s);
void register_menu_templates();
}  // namespace kel::content
