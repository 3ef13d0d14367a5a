#pragma once
// The track map's pieces and the two small behaviours that keep it readable at
// every orthographic size and viewport shape.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/handle.h"
#include "engine/core/scene.h"
#include "engine/render/camera.h"
#include "engine/render/effects.h"

namespace kel::content::menu_world {

// Height of the map viewport (normalised): the menu animates x, y and width only.
inline constexpr float kMapViewportHeight = 0.5f;

struct TrackMap {
    Object* mapa = nullptr;
    Object* mar_mapa = nullptr;
    Camera* minimapcamera = nullptr;  // on the object "minimapcamera"
    Object* mascara = nullptr;
    LineRenderer* linea = nullptr;
};
TrackMap build_track_map(Scene& s);

// The checkpoint marker of the map: a glowing disc facing up.
Object& build_map_marker(Scene& s);
inline constexpr const char* kMapMarkerTemplate = "chek_mapa";

// On the frame: fits its bars to the map camera's aspect, which changes as the
// menu widens the viewport (the menu scales the frame with the orthographic size).
class MapFrame : public Behaviour {
public:
    void add_bar(Object* bar) { bars_.push_back(bar); }
    void late_update() override;
    void start() override { late_update(); }

private:
    std::vector<Object*> bars_;
    float aspect_ = -1;
};

// On a marker: grows with the map's orthographic size so it keeps its size on screen.
class MapMarker : public Behaviour {
public:
    void start() override;
    void late_update() override;

private:
    Ref<Object> camera_;
};

}  // namespace kel::content::menu_world
