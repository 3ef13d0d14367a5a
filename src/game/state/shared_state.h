#pragma once
// Process-wide game state: written by the menu, read by the race. Plain statics
// that outlive scene loads; the menu and race controllers inherit them by name.
#include <string>

#include "engine/math/math.h"

namespace kel::game {

// Static fields of the menu controller `home`, with their values at process start.
struct home_static {
    static inline bool unidades = true;       // true: " MPH", false: " kmh"
    static inline bool auto_rotate = true;    // camera rolls with the tilt
    static inline bool sombras = true;
    static inline bool force_sombras = false;
    static inline bool musica = true;
    static inline bool sound_fx = true;
    static inline bool denoche = true;        // night city
    static inline int tipo_juego = 0;         // 0 free drive, 1 Countdown, 2 Be the First, 3 network
    static inline std::string stringToEdit = "Guest";
    static inline int current_level = 0;
    static inline int current_carro = 0;
    static inline Color current_color{0, 0, 0, 0};
    static inline int numjugadores = 0;

    // Back to process-start values (tests).
    static void reset_to_process_start();
};

// Static field of the race controller `principal`.
struct principal_static {
    static inline int total_checks = 0;
};

namespace mode {
constexpr int free_drive = 0;
constexpr int countdown = 1;
constexpr int be_the_first = 2;
constexpr int network = 3;
}  // namespace mode

constexpr int kLevelCount = 24;
constexpr int kPlayerNameMax = 13;
constexpr int kCarCount = 7;  // car templates the garage offers (index 7 of the race's list is the police car)

}  // namespace kel::game
