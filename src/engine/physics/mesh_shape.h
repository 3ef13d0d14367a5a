#pragma once
// Private to the physics layer: triangle mesh shapes with their seam data, kept
// on disk between runs. Building the tree and the seam data of a city-sized mesh
// takes tens of milliseconds; reading them back takes one.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/physics/bullet_glue.h"

namespace kel::physics_detail {

// The shape for `h.vertices` and `h.indices` (scaled already): read from the
// cache when a file there holds exactly these arrays, else built and stored.
// Safe on any thread; the same arrays give the same shape either way.
void make_mesh_shape(ShapeHolder& h);
// A trigger's shape: the tree alone, never cached. Nothing slides on a trigger,
// so it needs no seam data, and a trigger mesh may be rebuilt every frame (waves).
void make_trigger_mesh_shape(ShapeHolder& h);

// Cache files: `dir` / "mesh-<key>.bin". Empty: no cache (the default).
void set_mesh_cache_dir(std::filesystem::path dir);
std::filesystem::path mesh_cache_dir();
// The file that holds (or would hold) the shape of these arrays.
std::filesystem::path mesh_cache_file(const std::vector<btScalar>& vertices, const std::vector<int>& indices);

}  // namespace kel::physics_detail
