#pragma once
// Screen-space quads for the 2D pass (screen texts and images), in pixels with
// the origin at the bottom left, drawn in the order they were added.
#include <memory>
#include <vector>

#include "engine/render/screen.h"
#include "engine/render/texture.h"

namespace kel {

struct CanvasQuad {
    Rect rect;
    Rect uv{0, 0, 1, 1};  // v up
    Color color{1, 1, 1, 1};
    std::shared_ptr<Texture> texture;  // null: white
};

class Canvas {
public:
    void add(CanvasQuad q) { quads_.push_back(std::move(q)); }
    const std::vector<CanvasQuad>& quads() const { return quads_; }
    void clear() { quads_.clear(); }

private:
    std::vector<CanvasQuad> quads_;
};

}  // namespace kel
