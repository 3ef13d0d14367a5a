#pragma once
// A small window to draw into and read back, for the GL renderer's picture
// tests. Needs a display: ctest runs them under Xvfb (tests/cmake/gl_draws.cmake);
// without one they skip.
#include <gtest/gtest.h>
#include <epoxy/gl.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/core/scene.h"
#include "engine/render/gl_renderer.h"
#include "engine/render/window.h"

namespace kel {

class GlWindowTest : public ::testing::Test {
protected:
    static constexpr int kW = 160, kH = 90;

    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
        WindowOptions wo;
        wo.width = kW;
        wo.height = kH;
        wo.vsync = false;
        window_ = std::make_unique<Window>(wo);
    }

    // One frame of `scene`, read back as RGBA rows.
    static std::vector<unsigned char> draw_pixels(GlRenderer& r, Scene& scene) {
        r.render_scene(scene, 1 / 60.0f);
        std::vector<unsigned char> px(size_t(kW) * kH * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    }

    std::unique_ptr<Window> window_;
};

}  // namespace kel
