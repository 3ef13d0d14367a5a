#pragma once
// Reacts to the game-networking events where the content places it: registers a
// started server with the master server, shows connection messages on its own
// screen text, cleans up after a player who leaves, and numbers a player's car
// on the remote call "actualiza".
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/handle.h"
#include "engine/network/master_protocol.h"

namespace kel {
class Object;
class ScreenText;
}  // namespace kel

namespace kel::game {

inline constexpr const char* kMasterGameType = "Kelvora";
inline constexpr const char* kMasterGameName = "My Game Instance";
inline constexpr const char* kMasterComment = "This is a comment and place to store data";
inline constexpr const char* kMasterRequestType = "revo";

class master : public Behaviour {
    KEL_METHODS(master)

public:
    static void describe_methods(MethodTable& t);

    bool haylista = false;
    int playerCount = 0;
    std::vector<::kel::master::HostData> data;
    // Content references no operation uses.
    Ref<Object> pos_server, pos_cliente, playerPrefab, playerinst, playerinst2;

    void on_server_initialized() override;
    void on_master_server_event(MasterServerEvent e) override;
    void on_connected_to_server() override;
    void on_player_connected(const NetPlayer& p) override;
    void on_player_disconnected(const NetPlayer& p) override;

    // The car of the view PlayerID gets the player number quiensoy (0–3, or 99).
    void actualiza(NetViewId PlayerID, int quiensoy, const RemoteInfo& info);

    uint64_t refused_calls() const { return refused_; }

private:
    void show(const std::string& text);
    uint64_t refused_ = 0;
    double last_refusal_log_ = -1e9;
};

}  // namespace kel::game
