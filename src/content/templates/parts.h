#pragma once
// Pieces shared by the race cars and the traffic cars: materials, wheels,
// the ground shadow, glowing lamps.
#include <memory>
#include <string>

#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "engine/render/material.h"
#include "engine/render/mesh.h"

namespace kel::content::parts {

// Shared materials, made once.
std::shared_ptr<Material> glass();
std::shared_ptr<Material> trim();
std::shared_ptr<Material> chrome();
std::shared_ptr<Material> tail_lens();
std::shared_ptr<Material> tyre();
std::shared_ptr<Material> rim();
std::shared_ptr<Material> glow(Color c, const std::string& name);  // unlit lamp face, one per colour name
std::shared_ptr<Material> shadow();
std::shared_ptr<Material> highlight();

// A wheel mesh along X: tyre (submesh 0) and rim with spokes (submesh 1).
std::shared_ptr<Mesh> wheel_mesh(float radius, float width);

// An object with a mesh and its materials.
Object& mesh_object(Scene& s, const std::string& name, Object* parent, std::shared_ptr<Mesh> mesh,
                    std::vector<std::shared_ptr<Material>> mats, Vec3 local_pos = Vec3(0), int layer = 10);

// A flat soft shadow lying on the ground under a car of this footprint.
Object& ground_shadow(Scene& s, Object& car, Vec2 footprint, Vec3 local_pos);

// A glowing lamp: one or more boxes (centre, size) around the lamp object's own
// origin, with a lamp material; the object sits at `local_pos` in its parent.
Object& lamp(Scene& s, const std::string& name, Object& parent, std::vector<std::pair<Vec3, Vec3>> boxes,
             std::shared_ptr<Material> mat, bool on, Vec3 local_pos = Vec3(0));

}  // namespace kel::content::parts
