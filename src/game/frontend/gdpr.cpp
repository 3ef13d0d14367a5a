/*
 * Shows the consent question in Spanish or English and turns the reply into two stored integers
 * and a scene change. start() fills the texts once; afterwards the buttons call the handlers by
 * name. Yes and No both pass through answer(), which stores before it leaves, while closing goes
 * straight to leave().
 */
#include "game/frontend/gdpr.h"

#include "engine/core/engine.h"
#include "engine/platform/settings_store.h"
#include "engine/platform/system.h"
#include "engine/ui/screen_ui.h"

namespace kel::game {

namespace {

struct ConsentTexts {
    std::string title, main, yes, no;
};

ConsentTexts english(const std::string& name) {
    return {"Personalize Your Ad Experience",
            "We care about your privacy and data security. We keep this app free by showing ads.\n"
            "Can we continue to use your data to tailor ads for you?"
            "\n\nYou can change your choice anytime for " + name +
                " in the app settings. Our partners will collect data and use a unique identifier on your device to "
                "show you ads."
                "\n\n<color=blue> <b> Learn how " + name + " and our partners collect and use data</b> </color> ",
            "Yes, continue to see relevant ads", "No, see ads that are less relevant"};
}

ConsentTexts spanish(const std::string& name) {
    return {"Personalice su experiencia publicitaria",
            "Nos preocupamos por su privacidad y seguridad de datos. Mantenemos esta aplicación gratuita mostrando "
            "anuncios.\n¿Podemos seguir usando sus datos para personalizar los anuncios para usted?"
            "\n\nPuede cambiar su elección en cualquier momento para " + name +
                " en la configuración de la aplicación. Nuestros socios recopilarán datos y utilizarán un "
                "identificador único en su dispositivo para mostrarle anuncios."
                "\n\n<color=blue> <b> Aprenda como " + name +
                " y nuestros socios guardamos y usamos los datos</b> </color> ",
            "Sí, continuar viendo anuncios relevantes", "No, ver anuncios menos relevantes"};
}

// A text element that the scene leaves unset is skipped.
void put(const Ref<ScreenText>& t, const std::string& text) {
    if (t) t->text = text;
}

}  // namespace

void GDPR::describe_methods(MethodTable& t) {
    t.add("onYesClick", &GDPR::onYesClick);
    t.add("onNoClick", &GDPR::onNoClick);
    t.add("onCloseClick", &GDPR::onCloseClick);
    t.add("onPLClick", &GDPR::onPLClick);
}

void GDPR::start() {
    // Spanish needs the exact code "es"; other languages fall back to English. Both texts carry
    // their own form of the game's name.
    ConsentTexts t = system::system_language().code == "es" ? spanish(app_esp) : english(app);
    put(titulo, t.title);
    put(mainText, t.main);
    put(tex_yex, t.yes);
    put(tex_no, t.no);
}

// `result_gdpr` says that an answer exists, `result_gdpr_sdk` which one: No stores 1 and 0.
// loading::start() tests the first for non-zero, so after either answer the boot goes straight to
// its next scene.
void GDPR::answer(int personalised) {
    SettingsStore& s = settings();
    s.set_int("result_gdpr", 1);
    s.set_int("result_gdpr_sdk", personalised);
    // Flushed before the scene change, so that keeping the answer does not hang on a later flush.
    s.flush();
    leave();
}

void GDPR::onYesClick() { answer(1); }
void GDPR::onNoClick() { answer(0); }
// Nothing is stored: the screen comes back at the next launch.
void GDPR::onCloseClick() { leave(); }
// The question stays open: no answer is stored and the scene does not change.
void GDPR::onPLClick() { system::open_url(URL); }

void GDPR::leave() {
    if (Engine* e = Engine::current()) e->load_scene(escena);
}

}  // namespace kel::game
