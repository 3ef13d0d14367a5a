#pragma once
// What the menu loads from and writes to the settings store, and the rules on
// progress, level locks, the rating prompt and day or night.
#include <functional>
#include <string>

#include "engine/platform/settings_store.h"
#include "game/state/shared_state.h"

namespace kel::game {

// The menu object's own mirrors of stored values, filled at every menu start.
struct MenuStartState {
    float sentido_mundo = 1;  // 1 night side up, −1 day side up
    bool primera_vez = false;
    int brate = 0;            // rating-prompt counter; −1 once the player chose to rate
};

// The first step of the menu scene's start: reads the store into the shared state.
// A first run (no stored name) writes the first-run values, but a switch the player
// already set keeps its stored value.
MenuStartState load_menu_state(SettingsStore& store);

// What a race started straight from the command line takes from the store: the
// player's name, car, colour, day or night and the switches, without writing
// anything (the menu's start is what counts launches and stores first-run values).
void read_stored_choices(const SettingsStore& store);

// The first `n` characters of a UTF-8 text (never splitting a character).
std::string utf8_prefix(const std::string& s, size_t n);

// The settings screen's switches; q is 1 for on, 0 for off.
struct SettingsSwitches {
    static inline std::function<void()> refresh;              // redraws the on/off buttons
    static inline std::function<void(bool on)> menu_music;    // starts or stops the menu music
};
void act_sound_fx(int q);
void act_musica(int q);
void act_unidades(int q);
void act_sombras(int q);
void act_auto_rotate(int q);

// Rating prompt.
constexpr int kRatePromptAfter = 5;
inline bool rating_prompt_due(int brate) { return brate > kRatePromptAfter; }
void rate_now(SettingsStore& store, int& brate);  // the caller opens the store page

// Progress: "level" + mode + "_" + level holds the race time of the last win.
std::string level_key(int mode, int level);
void store_win(SettingsStore& store, int mode, int level, const std::string& time_text);
bool level_locked(const SettingsStore& store, int mode, int level);
// The level the level menu opens at: the highest open one in this mode.
int level_menu_entry(const SettingsStore& store, int mode, int current_level);
std::string level_panel_label(const SettingsStore& store, int mode, int level);

// Day and night.
inline const char* city_scene(bool denoche) { return denoche ? "c1noche9" : "c1dia1"; }
void set_night(bool night, float& sentido_mundo);  // flips `denoche` and the orientation together
void store_orientation(SettingsStore& store, float sentido_mundo);

}  // namespace kel::game
