#include "engine/ui/gui_pass.h"

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <epoxy/gl.h>
#include <imgui.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "engine/core/clock.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/render/font.h"
#include "engine/render/gl_renderer.h"
#include "engine/render/screen.h"
#include "engine/render/window.h"
#include "engine/ui/gui.h"
#include "engine/ui/gui_fonts.h"
#include "engine/ui/screen_ui.h"

namespace kel {

namespace gui::fonts {
namespace {
constexpr float kSizes[] = {12, 14, 16, 18, 20, 24, 28, 32, 40, 48, 64};
struct Loaded {
    float size;
    bool bold;
    ImFont* font;
};
std::vector<Loaded> g_fonts;
bool g_pending = false;  // only the default face is baked until a face is picked
bool g_keep_pixels = false;  // windowed: the completed atlas still has to go up to the GPU
bool g_rebuilt = false;      // the atlas was built again during this pass

// Adds the faces in their fixed order (picks between equally near sizes take the first); with
// `only_default` just the 18 px regular one. A face baked already is kept, not added twice.
void add_faces(bool only_default) {
    ImGuiIO& io = ImGui::GetIO();
    ImFont* baked = g_fonts.size() == 1 ? g_fonts[0].font : nullptr;
    std::vector<Loaded> faces;
    ImFontConfig cfg;
    cfg.OversampleH = 2;
    static const ImWchar ranges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x2027, 0x20AC, 0x20AC, 0};
    for (bool bold : {false, true})
        for (float s : kSizes) {
            bool is_default = s == 18 && !bold;
            if (is_default && baked) {
                faces.push_back({s, bold, baked});
                continue;
            }
            if (only_default && !is_default) continue;
            std::string file = Font::font_dir() + (bold ? "/DejaVuSans-Bold.ttf" : "/DejaVuSans.ttf");
            if (ImFont* f = io.Fonts->AddFontFromFileTTF(file.c_str(), s, &cfg, ranges)) faces.push_back({s, bold, f});
        }
    g_fonts = std::move(faces);
    // The first font added is ImGui's default: 18 px regular is a better one.
    for (auto& l : g_fonts)
        if (l.size == 18 && !l.bold) io.FontDefault = l.font;
}

// Bakes the faces a lazy load left out, in the middle of a pass if need be; the default face
// is baked again to the same metrics. Headless nothing is drawn, so no texture has to follow;
// windowed, the pass uploads the new atlas once the frame's layout is done.
void complete() {
    g_pending = false;
    g_rebuilt = true;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const bool locked = atlas.Locked;
    atlas.Locked = false;
    add_faces(false);
    // Building clears the texture's name, which the frame's draw lists still hold.
    const ImTextureID tex = atlas.TexID;
    atlas.Build();
    atlas.SetTexID(tex);
    if (!g_keep_pixels) {
        atlas.ClearTexData();
        atlas.ClearInputData();
    }
    atlas.Locked = locked;
}

bool take_rebuilt() {
    bool r = g_rebuilt;
    g_rebuilt = false;
    return r;
}
}  // namespace

void load(bool lazy) {
    g_fonts.clear();
    g_pending = false;
    g_rebuilt = false;
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    // The packed glyphs fill a little over half of the power-of-two height: the texture
    // stops where they do (the same pixels, at half the memory).
    io.Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    if (!std::filesystem::exists(Font::font_dir() + "/DejaVuSans.ttf")) {
        log::warn("gui: DejaVu fonts missing, using the built-in font");
        g_fonts.push_back({13, false, io.Fonts->AddFontDefault()});
        return;
    }
    add_faces(lazy);
    g_pending = lazy;
}

ImFont* pick(float size, bool bold) {
    if (g_pending) complete();
    ImFont* best = nullptr;
    float diff = 1e9f;
    for (const auto& l : g_fonts) {
        if (l.bold != bold && g_fonts.size() > 1) continue;
        float d = std::abs(l.size - size);
        if (d < diff) {
            diff = d;
            best = l.font;
        }
    }
    return best;
}
}  // namespace gui::fonts

namespace {
// The atlas is coverage only, so it goes up as one channel read as white with that alpha (what the
// backend's RGBA copy holds, at a quarter of the memory).
unsigned upload_coverage_atlas() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&px, &w, &h);
    GLint last_texture = 0, last_alignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &last_alignment);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, px);
    glPixelStorei(GL_UNPACK_ALIGNMENT, last_alignment);
    glBindTexture(GL_TEXTURE_2D, GLuint(last_texture));
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(intptr_t(tex)));
    return tex;
}

// Once built, the fonts need neither the atlas pixels nor a copy of the TTF file per size (the
// atlas is never built again).
void drop_font_inputs() {
    ImGui::GetIO().Fonts->ClearTexData();
    ImGui::GetIO().Fonts->ClearInputData();
}
}  // namespace

GuiPass::GuiPass(Window* window) : window_(window) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    if (window_) {
        ImGui_ImplSDL2_InitForOpenGL(window_->sdl_window(), window_->gl_context());
        ImGui_ImplOpenGL3_Init("#version 330 core");
        // The backend makes its GL objects with an RGBA texture of the atlas: it makes them now,
        // around ImGui's small built-in font, and the game's fonts replace that texture.
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        // A race draws no ImGui control: its atlas holds the default face alone, and the
        // first control picked anywhere has the whole atlas built and uploaded.
        gui::fonts::load(true);
        gui::fonts::g_keep_pixels = true;
        font_texture_ = upload_coverage_atlas();
        ImGui::GetIO().Fonts->ClearTexData();  // the TTF inputs stay for the rest of the faces
        listener_ = window_->add_event_listener([](const SDL_Event& e) { ImGui_ImplSDL2_ProcessEvent(&e); });
    } else {
        // Nothing is drawn headless: the default face for ImGui's own layout, the others once
        // a control picks one (many runs never do).
        gui::fonts::load(true);
        gui::fonts::g_keep_pixels = false;
        io.Fonts->Build();
        io.Fonts->ClearTexData();
        io.Fonts->SetTexID(nullptr);
    }
}

GuiPass::~GuiPass() {
    if (window_) {
        if (font_texture_) {
            GLuint tex = font_texture_;
            glDeleteTextures(1, &tex);
        }
        window_->remove_event_listener(listener_);
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
    }
    ImGui::DestroyContext();
}

void GuiPass::render(Engine&, Scene& scene) {
    // Headless with no behaviour to lay out, an ImGui frame would only build nothing.
    if (!window_ && !scene.has_gui()) {
        gui::detail::empty_pass();
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    if (window_) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
    } else {
        io.DisplaySize = ImVec2(float(screen::width()), float(screen::height()));
        io.DeltaTime = float(clock().real_delta > 0 ? clock().real_delta : 1.0 / 60.0);
        // Headless, the mouse comes from the input module, where tests inject it.
        const Input& in = input();
        Vec2 m = in.mouse_position();
        io.MousePos = ImVec2(m.x, float(screen::height()) - m.y);
        for (int b = 0; b < 3; ++b) io.MouseDown[b] = in.mouse_button(MouseButton(b));
    }
    ImGui::NewFrame();
    gui::detail::begin_pass(io.DisplaySize.x, io.DisplaySize.y);
    scene.gui();
    gui::detail::end_pass();
    ImGui::Render();
    if (!window_) return;
    if (gui::fonts::take_rebuilt()) {
        // What this frame laid out before the atlas grew points at the old glyph places:
        // the new atlas goes up and the controls show from the next frame on.
        GLuint old = font_texture_;
        glDeleteTextures(1, &old);
        font_texture_ = upload_coverage_atlas();
        drop_font_inputs();
        return;
    }
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void install_screen_ui(GlRenderer& renderer) {
    renderer.add_overlay([](Engine&, Scene& scene, Canvas& canvas) {
        if (auto* ui = scene.find_service<ScreenUi>()) ui->draw(canvas);
    });
}

}  // namespace kel
