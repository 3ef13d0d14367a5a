#include "game/frontend/boot.h"

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/platform/event_stream.h"
#include "engine/platform/settings_store.h"
#include "engine/render/screen.h"
#include "game/frontend/scene_names.h"
#include "game/state/shared_state.h"
#include "game/state/stored_settings.h"

namespace kel::game {

namespace {

// The query of this process, and where its answer came from.
std::unique_ptr<ConsentQuery> g_query;
const char* g_source = "error";

ConsentQuery& query() {
    if (!g_query) g_query = std::make_unique<ConsentQuery>(settings().get_text(kAdServiceHostKey));
    return *g_query;
}

void keep(const ConsentAnswer& a) {
    loading::m_isGDPRApplicable = a.needed;
    g_source = a.source;
}

void load(const std::string& name) {
    if (Engine* e = Engine::current()) e->load_scene(name);
}

}  // namespace

// ---- loading ---------------------------------------------------------------------

std::string loading::EU_QUERY_URL() {
    std::string host = settings().get_text(kAdServiceHostKey);
    return host.empty() ? std::string() : "http://" + host + kConsentQueryPath;
}

bool loading::IsGDPRApplicable() {
    if (!m_isGDPRApplicable) keep(query().wait());
    return *m_isGDPRApplicable;
}

void loading::forget_answer() {
    m_isGDPRApplicable.reset();
    g_query.reset();
    g_source = "error";
}

void loading::start() {
    if (settings().get_int("result_gdpr") != 0) {
        decide(false, "stored");
        return;
    }
    waiting_ = true;
    update();
}

// The screen keeps drawing while the answer is on its way.
void loading::update() {
    if (!waiting_) return;
    if (!m_isGDPRApplicable) {
        std::optional<ConsentAnswer> a = query().poll();
        if (!a) return;
        keep(*a);
    }
    waiting_ = false;
    decide(*m_isGDPRApplicable, g_source);
}

void loading::decide(bool needed, const char* source) {
    events::emit("consent", {{"needed", needed}, {"source", source}});
    load(needed ? std::string(kConsentScene) : escena);
}

// ---- loadLevel -------------------------------------------------------------------

// On a desktop the window stays as it is: only the 3D picture drops to half
// size, scaled up to the window, and the screen texts keep the window's pixels.
bool half_resolution_on(const SettingsStore& store) { return store.get_int(kHalfResolutionKey, 1) != 0; }

void apply_loading_resolution(const SettingsStore& store) {
    int w = screen::width(), h = screen::height();
    bool half = half_resolution_on(store);
    if (half && w >= kHalfResolutionFromWidth) {
        screen::set_resolution(w / 2, h / 2, screen::fullscreen());
    } else if (!half && (screen::render_width() != w || screen::render_height() != h)) {
        screen::set_resolution(w, h, screen::fullscreen());
    }
}

void loadLevel::start() { start_sequence("carga", carga()); }

Sequence loadLevel::carga() {
    apply_loading_resolution(settings());
    co_await wait_seconds(1);
    load(qnivel == kCityTarget ? std::string(city_scene(home_static::denoche)) : qnivel);
}

}  // namespace kel::game
