#pragma once
// What the menu's lobby shares with the app and its tests: the game's ports and
// view number, and the rules for player names that arrive from other devices.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kel::game {

inline constexpr uint16_t kGamePort = 22079;
// The menu controller's network view. The race's "zzMain" has a number of its
// own, so a call meant for the race waits for the race scene.
inline constexpr int kMenuViewNumber = 10;
inline constexpr int kRaceViewNumber = 20;
// The grid has four slots: the host and three clients.
inline constexpr int kLobbyPlayers = 4;

// Where the lobby listens and announces; the command line may move both (a
// test keeps its datagrams off the real network).
struct lobby_net {
    static inline uint16_t game_port = kGamePort;
    static inline std::string lan_broadcast = "255.255.255.255";
    static inline uint16_t lan_port = 22043;
};

// A name as another device sent it, made safe to list and show: no control
// characters, no '<' or '>' (the screen text would read them as marks), no
// surrounding blanks, at most 13 characters; empty when nothing is left.
std::string clean_player_name(std::string_view raw);

// The names of a list (one per line, each followed by a line break).
std::vector<std::string> split_name_list(std::string_view list);
// The clients a list counts: its pieces when split at line breaks, minus two.
int clients_in_list(std::string_view list);

}  // namespace kel::game
