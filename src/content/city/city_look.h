#pragma once
#include <cmath>
#include <cstdint>
// The city's materials and their procedural textures, by day and by night.
// Textures are made once per process and shared; materials are made per scene
// so that a scene's changes (a knocked-down post's material) stay in it.
#include <memory>
#include <string>
#include <vector>

#include "engine/render/material.h"

namespace kel::content::city {

enum CityMat : int {
    m_asphalt,
    m_marking,
    m_marking_yellow,
    m_pavement,
    m_kerb,
    m_plaza,
    m_grass,
    m_courtyard,
    m_quay,
    m_quay_wall,
    m_pier_deck,
    m_pile,
    m_city_wall,
    m_roof,
    m_tunnel_wall,
    m_tunnel_ceiling,
    m_concrete,
    m_water,
    m_seabed,
    m_land,
    m_trunk,
    m_crown,
    m_tunnel_lamp,
    m_facade_first,  // one per facade style, in kFacadeStyles order
    m_count = m_facade_first + 6
};

inline constexpr const char* kFacadeStyles[] = {"stucco", "brick", "warehouse", "concrete", "tower", "glass"};
// Index into kFacadeStyles; unknown styles draw as concrete.
int facade_style(const std::string& style);

// Facade texture layout: cells of this size in metres, kFacadeCells of them across the texture each way.
inline constexpr float kFacadeCellWidth = 3.5f;
inline constexpr float kFacadeCellHeight = 3.2f;
inline constexpr int kFacadeCells = 8;

// How a building's walls take the facade texture: whole window cells along each
// wall, the pattern shifted per building so neighbours do not repeat each other.
struct FacadeUv {
    float uoff, voff, along = 0;
    explicit FacadeUv(uint32_t seed)
        : uoff(float(seed % kFacadeCells) / kFacadeCells), voff(float((seed / 7) % kFacadeCells) / kFacadeCells) {}
    // The next wall's u range and the top v for a building `height` tall; moves along.
    struct Wall {
        float u0, u1, v0, v1;
    };
    Wall next_wall(float len, float height) {
        const float U = kFacadeCellWidth * kFacadeCells, V = kFacadeCellHeight * kFacadeCells;
        Wall w{uoff + along / U, uoff + (along + len) / U, voff, voff + height / V};
        along += std::round(len / kFacadeCellWidth) * kFacadeCellWidth;
        return w;
    }
};

struct CityLook {
    bool night = false;
    std::vector<std::shared_ptr<Material>> city;  // by CityMat
    // Street furniture.
    std::shared_ptr<Material> post;        // the lamp posts' own material (principal.mat_postes)
    std::shared_ptr<Material> post_knocked;  // what a post knocked loose shows
    std::shared_ptr<Material> lamp_head;   // the lamp housing (glowing by night)
    std::shared_ptr<Material> lamp_glow;   // additive glow round a light point
    std::shared_ptr<Material> light_pool;  // additive spot on the ground under a lamp
    std::shared_ptr<Material> bench, bin, cone, kennel, hydrant, fountain;
    std::shared_ptr<Material> hull, cabin, buoy, beacon;
};

CityLook make_city_look(bool night);

}  // namespace kel::content::city
