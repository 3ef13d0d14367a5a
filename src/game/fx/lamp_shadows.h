#pragma once
// By night each car gets a planar shadow on the road from the nearest street
// lamp, beside the faint one the moon's shadow map gives. The lamp and the road
// under the car are picked a few times a second, not every frame.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/render/light.h"
#include "engine/render/material.h"
#include "game/fx/plane_shadows.h"

namespace kel::game {

class LampShadows : public Behaviour {
public:
    float refresh = 0.25f;     // game seconds between picks
    float reach = 1.1f;        // times the lamp's range: cars farther from every lamp cast none
    float darkness = 0.7f;     // the shadow's opacity right under a lamp
    // Cars are found by these tags; a car's caster is its child of this name
    // when it has one (a light shell), else the car's own mesh.
    std::vector<std::string> car_tags = {"jugador", "Robot", "car_fake"};
    std::string caster_child = "casco_sombra";

    void start() override;
    void update() override;
    void on_destroy() override;

    // Cars with a shadow now, and the lamp each one takes (for tests and tools).
    size_t casters() const { return casters_.size(); }
    const Light* lamp_of(const Object& car) const;

    static constexpr uint32_t kGroundMask = 1u << 11;

private:
    struct Caster {
        Ref<Object> car;
        Ref<Object> holder;  // the plane; carries the PlaneShadows
        Ref<PlaneShadows> shadow;
    };
    void pick();
    void find_lamps();
    Renderer* caster_of(Object& car) const;
    std::vector<Caster> casters_;
    std::vector<Ref<Light>> lamps_;
    std::vector<Object*> tagged_;
    std::shared_ptr<Material> base_;
    float wait_ = 0;
};

}  // namespace kel::game
