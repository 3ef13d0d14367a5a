// Small race objects: the checkpoint, the lamp light pool, the sparks, the
// guidance arrow and the race cameras.
#include "content/templates/mesh_kit.h"
#include "content/templates/parts.h"
#include "content/templates/race_templates.h"
#include "content/templates/templates.h"
#include "engine/audio/audio.h"
#include "engine/audio/sounds.h"
#include "engine/physics/collider.h"
#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"
#include "game/camera/cam_smooth_follow.h"
#include "game/race/checkpoints.h"

namespace kel::content {

namespace {
constexpr float kGateRadius = 5.5f;
constexpr float kGateHeight = 6.0f;
}  // namespace

// Created on the road (its route point 2.5 m lower) with no particular heading,
// so the gate is round: a glowing column and a ring on the road.
Object& build_checkpoint(Scene& s) {
    Object& o = s.create("chekpoint");
    o.layer = layers::ignore_raycast;
    auto& trigger = o.add<BoxCollider>();
    trigger.is_trigger = true;
    trigger.size = {2 * kGateRadius, kGateHeight, 2 * kGateRadius};
    trigger.center = {0, kGateHeight * 0.5f, 0};

    static std::shared_ptr<Mesh> column = [] {
        kit::MeshBuilder b;
        b.tube_y({0, 0, 0}, kGateRadius, kGateHeight, 28);
        return b.build("columna_chekpoint");
    }();
    o.add<MeshFilter>(column);
    auto& r = o.add<MeshRenderer>();
    auto marker = Material::create("Particles/Additive", "chekpoint");
    marker->set_color("_TintColor", Color(0.05f, 0.4f, 0.3f, 0.2f));
    r.set_shared_material(marker);
    r.cast_shadows = false;
    r.receive_shadows = false;

    auto& a = o.add<AudioSource>();
    a.set_clip(sounds().get(sound::checkpoint));
    a.spatial = false;

    o.add<game::chekpoint>();

    // The first child: hidden once the player has passed.
    static std::shared_ptr<Mesh> ring = [] {
        kit::MeshBuilder b;
        b.ring_y({0, 0.06f, 0}, kGateRadius - 0.6f, kGateRadius, 28);
        return b.build("aro_chekpoint");
    }();
    auto ring_mat = Material::create("Particles/Additive", "aro_chekpoint");
    ring_mat->set_color("_TintColor", Color(0.1f, 0.6f, 0.4f, 0.5f));
    Object& aro = parts::mesh_object(s, "aro", &o, ring, {ring_mat}, Vec3(0), layers::ignore_raycast);
    aro.get<MeshRenderer>()->cast_shadows = false;
    return o;
}

// The warm pool of light a street lamp throws on the road.
Object& build_light_pool(Scene& s) {
    static std::shared_ptr<Mesh> quad = Mesh::plane({7, 7}, 1);
    static std::shared_ptr<Material> mat = [] {
        auto m = Material::create("Particles/Additive", "luz_postes_abajo");
        m->set_main_texture(Texture::soft_dot());
        m->set_color("_TintColor", Color(0.55f, 0.45f, 0.25f, 0.5f));
        return m;
    }();
    Object& o = parts::mesh_object(s, "luz_postes_abajo", nullptr, quad, {mat}, Vec3(0), 0);
    auto* r = o.get<MeshRenderer>();
    r->cast_shadows = false;
    r->receive_shadows = false;
    return o;
}

// The sparks every car shares: the collision code moves this object to each
// impact and parks it far away afterwards, so it keeps emitting short-lived sparks.
Object& build_spark(Scene& s) {
    Object& o = s.create("spark");
    auto& p = o.add<ParticleSystem>();
    // Hot yellow-white streaks that cool to orange as gravity pulls them down.
    p.set_shared_material(soft_particle_material(ParticleLook::glow, "chispas"));
    p.min_emission = 80;
    p.max_emission = 140;
    p.min_energy = 0.25f;
    p.max_energy = 0.5f;
    p.min_size = 0.035f;
    p.max_size = 0.07f;
    p.stretch = 0.035f;
    p.local_velocity = {0, 2.5f, 0};
    p.random_velocity = {5, 3, 5};
    p.gravity = {0, -9.81f, 0};
    p.damping = 0.6f;
    p.colors = {Color(1, 1, 0.9f, 1), Color(1, 0.85f, 0.4f, 1), Color(1, 0.45f, 0.1f, 0.6f)};
    p.fade_in = 0;
    p.fade_out = 0.3f;
    p.random_rotation = false;
    p.max_particles = 300;
    p.cast_shadows = false;
    p.receive_shadows = false;
    return o;
}

Object& build_arrow_holder(Scene& s) {
    static std::shared_ptr<Mesh> arrow = [] {
        kit::MeshBuilder b;
        // Shaft and a wedge head, pointing along +Z.
        b.box({0, 0, -0.25f}, {0.28f, 0.14f, 0.9f});
        b.tapered_box({0, 0, 0.45f}, {0.8f, 0.14f, 0.5f}, {0.04f, 0.04f}, 0.23f);
        return b.build("flecha");
    }();
    Object& o = s.create("flecha_sostenedor");
    o.add<MeshFilter>(arrow);
    auto& r = o.add<MeshRenderer>();
    r.set_shared_material(Material::create("Unlit/Color", Color(0, 1, 0, 1), "flecha"));
    r.cast_shadows = false;
    o.add<game::flecha>();
    return o;
}

Object& build_minimap_camera(Scene& s) {
    Object& o = s.create("minimapCamera");
    o.set_euler_angles({90, 0, 0});  // straight down; the arrow turns it with the car
    auto& cam = o.add<Camera>();
    cam.orthographic = true;
    cam.orthographic_size = 70;
    cam.near_clip = 0.3f;
    cam.far_clip = 400;
    cam.depth = 1;
    cam.viewport = {0.76f, 0.66f, 0.22f, 0.32f};
    cam.clear = ClearMode::solid_color;
    cam.background = Color(0.08f, 0.1f, 0.12f, 1);
    return o;
}

Object& build_chase_camera(Scene& s, Object* arrow) {
    Object& o = s.create("Camara");
    o.tag = "MainCamera";
    auto& cam = o.add<Camera>();
    cam.field_of_view = 60;
    cam.near_clip = 0.3f;
    cam.far_clip = 1200;
    cam.depth = 0;
    o.add<AudioListener>();
    auto& follow = o.add<game::CamSmoothFollow>();
    if (arrow) follow.flecha2 = arrow->ref();
    return o;
}

RaceCameras build_race_cameras(Scene& s) {
    RaceCameras r;
    r.arrow = &build_arrow_holder(s);
    r.minimap = &build_minimap_camera(s);
    r.camara = &build_chase_camera(s, r.arrow);
    if (auto* f = r.arrow->get<game::flecha>()) f->minimapCamara = r.minimap->ref();
    return r;
}

}  // namespace kel::content
