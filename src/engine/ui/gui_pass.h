#pragma once
// The per-frame immediate-GUI pass: Dear ImGui frame around scene.gui(), drawn
// on top of everything. Headless, the same pass runs without drawing, so
// on_gui() behaves as it does with a window.
#include "engine/core/engine.h"
#include "engine/render/canvas.h"

namespace kel {

class Window;

class GuiPass : public EngineService {
public:
    explicit GuiPass(Window* window);  // null: headless
    ~GuiPass() override;
    void render(Engine& engine, Scene& scene) override;

private:
    Window* window_;
    int listener_ = 0;
    unsigned font_texture_ = 0;  // GL name of the font atlas, windowed
};

// Adds the screen texts and images to the GL renderer's 2D pass (after the 3D pass).
class GlRenderer;
void install_screen_ui(GlRenderer& renderer);

}  // namespace kel
