/*
 * Moves the player's choices and progress between the settings store and the shared statics of
 * `home_static`. The menu's start loads everything and may write first-run values and the launch
 * count; a direct race start reads a smaller set and writes nothing. Both pass indices, paint and
 * name through the same range checks, and both take a stored name as the sign that the other
 * choices are worth reading. Level locks and the menu's opening level are worked out from stored
 * win times.
 */
#include "game/state/stored_settings.h"

#include <algorithm>
#include <array>

#include "engine/core/log.h"

namespace kel::game {

void home_static::reset_to_process_start() {
    unidades = true;
    auto_rotate = true;
    sombras = true;
    force_sombras = false;
    musica = true;
    sound_fx = true;
    denoche = true;
    tipo_juego = 0;
    stringToEdit = "Guest";
    current_level = 0;
    current_carro = 0;
    current_color = Color(0, 0, 0, 0);
    numjugadores = 0;
    principal_static::total_checks = 0;
}

// The top bits of a lead byte give the length of its character: 0xC3 shifted right by 5 is 6, so
// two bytes. A byte that fits no pattern counts as one character, so the loop keeps moving, and
// the `min` stops a sequence cut short at the end of the text from running past it.
std::string utf8_prefix(const std::string& s, size_t n) {
    size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i = std::min(s.size(), i + len);
        ++count;
    }
    return s.substr(0, i);
}

namespace {
// A hand-edited or foreign file may hold any number: an index outside its list
// would leave the race without a car or a level, so it falls back to the default.
int stored_index(const SettingsStore& store, const char* key, int count) {
    if (!store.has(key)) return 0;
    // The fallback of -1 fails the range test below, so it ends as 0 with a warning like a bad
    // number does.
    int v = store.get_int(key, -1);
    if (v >= 0 && v < count) return v;
    std::string shown = store.value(key).dump();
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
    log::warn(std::string("stored ") + key + " " + shown + " is out of range; using 0");
    return 0;
}

// A car the garage never painted has no "red": alpha 0 leaves its template's paint.
Color stored_paint(const SettingsStore& store) {
    if (!store.has("red")) return Color(0, 0, 0, 0);
    auto component = [&](const char* key) {
        float v = store.get_float(key);
        if (v >= 0 && v <= 1) return v;
        log::warn(std::string("stored colour ") + key + " " + std::to_string(v) + " is out of range; clamped");
        return std::clamp(v, 0.0f, 1.0f);
    };
    // Alpha 1 marks the paint as chosen, in contrast to the alpha 0 returned when "red" is absent.
    return Color(component("red"), component("green"), component("blue"), 1.0f);
}

// The garage never stores more than this; a longer name is cut on reading.
std::string stored_name(const SettingsStore& store) {
    std::string name = store.get_text("Player_Name");
    // A text has at least as many bytes as characters, so a byte length within the limit needs no
    // counting.
    if (name.size() <= size_t(kPlayerNameMax)) return name;
    std::string cut = utf8_prefix(name, size_t(kPlayerNameMax));
    // Multi-byte letters can exceed the limit in bytes yet fit it in characters; such a name comes
    // back whole and without a warning.
    if (cut.size() < name.size())
        log::warn("stored Player_Name is " + std::to_string(name.size()) + " bytes long; cut to " +
                  std::to_string(kPlayerNameMax) + " characters");
    return cut;
}

struct Switch {
    const char* key;
    bool* flag;
};
// The flags are pointers to the statics themselves, so writing through an entry changes the shared
// state at once. Loading, first-run defaults and the direct race start all walk this table.
std::array<Switch, 6> switches() {
    using h = home_static;
    return {{{"sound_fx", &h::sound_fx},
             {"musica", &h::musica},
             {"unidades", &h::unidades},
             {"sombras", &h::sombras},
             {"force_sombras", &h::force_sombras},
             {"auto_rotate", &h::auto_rotate}}};
}
}  // namespace

MenuStartState load_menu_state(SettingsStore& store) {
    using h = home_static;
    MenuStartState s;
    h::stringToEdit = stored_name(store);
    if (!h::stringToEdit.empty()) {
        s.primera_vez = false;
        h::current_carro = stored_index(store, "current_carro", kCarCount);
        h::current_color = stored_paint(store);
        h::current_level = stored_index(store, "current_level", kLevelCount);
        // `stored_index` takes a count, so the + 1 keeps `mode::network` itself a valid value.
        h::tipo_juego = stored_index(store, "tipo_juego", mode::network + 1);
        s.sentido_mundo = float(store.get_int("sentido_mundo"));
        for (const Switch& sw : switches()) *sw.flag = store.get_int(sw.key) == 1;
        s.brate = store.get_int("rate");
        // A negative count means the player chose to rate and stays as it is. Otherwise each load
        // adds one: a stored 5 becomes 6, the first value for which `rating_prompt_due` is true.
        if (s.brate >= 0) {
            ++s.brate;
            store.set_int("rate", s.brate);
        }
    } else {
        s.primera_vez = true;
        h::stringToEdit = "Guest";
        h::current_carro = 0;
        h::current_level = 0;
        h::tipo_juego = 0;
        s.sentido_mundo = 1;
        store.set_int("sentido_mundo", 1);
        // Until the garage is left once every launch is a first run; a switch the
        // player turned off must survive it, so only absent keys get their default.
        for (const Switch& sw : switches()) {
            if (store.has(sw.key))
                *sw.flag = store.get_int(sw.key) == 1;
            else
                store.set_int(sw.key, 1);
        }
        store.set_int("rate", 0);
        s.brate = 0;
    }
    // Night is switched off here but not on: any other orientation leaves `denoche` as it was.
    if (s.sentido_mundo == -1) h::denoche = false;
    return s;
}

// Without a stored name the car and colour keep their current values, but the switches and the
// orientation are still read. The level and game mode are left alone either way.
void read_stored_choices(const SettingsStore& store) {
    using h = home_static;
    std::string name = stored_name(store);
    if (!name.empty()) {
        h::stringToEdit = name;
        h::current_carro = stored_index(store, "current_carro", kCarCount);
        h::current_color = stored_paint(store);
    }
    for (const Switch& sw : switches())
        if (store.has(sw.key)) *sw.flag = store.get_int(sw.key) == 1;
    if (store.get_int("sentido_mundo") == -1) h::denoche = false;
}

// Stores q as given, while the flag is true for exactly 1. The write goes to the global
// `settings()`, not to a store passed in.
static void apply_switch(const char* key, bool& flag, int q) {
    settings().set_int(key, q);
    flag = q == 1;
}
static void refresh() {
    // Calling an empty std::function throws, so the hook is tested first; it may be unset when no
    // settings screen is there to redraw.
    if (SettingsSwitches::refresh) SettingsSwitches::refresh();
}

void act_sound_fx(int q) {
    apply_switch("sound_fx", home_static::sound_fx, q);
    refresh();
}
void act_musica(int q) {
    apply_switch("musica", home_static::musica, q);
    refresh();
    // Runs after the flag has changed, because the hook is handed the new value.
    if (SettingsSwitches::menu_music) SettingsSwitches::menu_music(home_static::musica);
}
void act_unidades(int q) {
    apply_switch("unidades", home_static::unidades, q);
    refresh();
}
void act_sombras(int q) {
    apply_switch("sombras", home_static::sombras, q);
    // One button drives both shadow switches, so they are stored and changed together.
    apply_switch("force_sombras", home_static::force_sombras, q);
    refresh();
}
void act_auto_rotate(int q) {
    apply_switch("auto_rotate", home_static::auto_rotate, q);
    refresh();
}

void rate_now(SettingsStore& store, int& brate) {
    store.set_int("rate", -1);
    brate = -1;
}

std::string level_key(int mode, int level) { return "level" + std::to_string(mode) + "_" + std::to_string(level); }

void store_win(SettingsStore& store, int mode, int level, const std::string& time_text) {
    store.set_text(level_key(mode, level), time_text);
}

// In the two modes with locks, level 0 is open and any later level needs a stored time for the one
// before it in the same mode. An empty time text counts as no win.
bool level_locked(const SettingsStore& store, int mode, int level) {
    if (mode != mode::countdown && mode != mode::be_the_first) return false;
    if (level <= 0) return false;
    return store.get_text(level_key(mode, level - 1)).empty();
}

int level_menu_entry(const SettingsStore& store, int mode, int current_level) {
    if (mode == mode::free_drive) return current_level;
    // Scans down for the highest level whose predecessor has a stored time: with wins on levels 0
    // to 2 it stops at 3. The last level's own win is not looked at, as it opens nothing further.
    for (int j = kLevelCount - 1; j >= 0; --j)
        if (!store.get_text(level_key(mode, j - 1)).empty()) return j;
    return current_level;
}

// Levels count from 0 but are shown from 1, so level 0 reads "Track 1".
std::string level_panel_label(const SettingsStore& store, int mode, int level) {
    std::string label = "Track " + std::to_string(level + 1);
    if (level_locked(store, mode, level)) label += "\nLocked";
    return label;
}

void set_night(bool night, float& sentido_mundo) {
    home_static::denoche = night;
    sentido_mundo = night ? 1.0f : -1.0f;
}

void store_orientation(SettingsStore& store, float sentido_mundo) {
    // Reduces the orientation to its sign; 0 is stored as 1, the night side.
    store.set_int("sentido_mundo", sentido_mundo < 0 ? -1 : 1);
}

}  // namespace kel::game
