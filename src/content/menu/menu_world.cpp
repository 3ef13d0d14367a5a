#include "content/menu/menu_world.h"

#include "engine/render/camera.h"
#include "engine/render/effects.h"
#include "engine/render/light.h"
#include "engine/render/material.h"
#include "engine/render/renderer.h"
#include "engine/render/texture.h"

namespace kel::content {

MenuWorld build_menu_world(Scene& s) {
    MenuWorld w;
    w.cam = &s.create("cam");
    w.cam->set_position({0, 90, 0});
    Object& c = s.create("camara", w.cam);
    c.set_local_position({0, -84, -30});
    c.set_local_euler_angles({10, 0, 0});
    w.camera = &c.add<Camera>();
    w.camera->culling_mask = ~(1u << kTrackMapLayer);
    w.target = &s.create("target");
    w.mar = &s.create("mar");
    w.mar->add<MeshFilter>(Mesh::plane(Vec2(2000), 1));
    w.mar->add<MeshRenderer>();
    w.mar_dia = Material::create("Standard", Color(0.2f, 0.5f, 0.7f, 1), "mar_dia");
    w.mar_noche = Material::create("Standard", Color(0.02f, 0.05f, 0.12f, 1), "mar_noche");
    w.balsa = &s.create("balsa");
    w.balsa->add<MeshFilter>(Mesh::box(Vec3(8, 1, 5)));
    w.balsa->add<MeshRenderer>();
    w.car_points[0] = &s.create("seat0", w.balsa);
    w.car_points[0]->set_local_position({0, 1.5f, 0});
    w.car_points[0]->set_local_euler_angles({0, 150, 0});
    w.car_points[1] = &s.create("seat1", w.balsa);
    w.car_points[1]->set_local_position({0, -1.5f, 0});
    w.car_points[1]->set_local_euler_angles({0, 150, 180});
    w.palette = std::make_shared<Texture>(64, 256, Color(0, 0, 0, 0));
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x) w.palette->set_pixel(x, y, Color(float(y) / 255, float(x) / 63, 0.5f, 0));
    w.palette->apply();
    w.mapa = &s.create("mapa");
    w.mapa->layer = kTrackMapLayer;
    w.mar_mapa = &s.create("mar_mapa");
    Object& mc = s.create("minimapcamera");
    mc.set_position({0, 500, 0});
    mc.set_euler_angles({90, 0, 0});
    w.minimapcamera = &mc.add<Camera>();
    w.minimapcamera->orthographic = true;
    w.minimapcamera->depth = 1;
    w.minimapcamera->viewport = Rect(0.25f, 0.1f, 0.5f, 0.56f);
    w.minimapcamera->far_clip = 2000;
    w.minimapcamera->culling_mask = 1u << kTrackMapLayer;
    w.mascara = &s.create("mascara", &mc);
    Object& line = s.create("linea");
    line.layer = kTrackMapLayer;
    w.linea = &line.add<LineRenderer>();
    w.chek_prefab = "chekpoint";
    w.apply_side = [](bool) {};
    return w;
}

void register_menu_templates() {}

}  // namespace kel::content
