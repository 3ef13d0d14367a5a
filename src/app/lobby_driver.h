#pragma once
// A LAN game played from the command line: presses the menu's lobby buttons in
// order, as a player would. The host hosts, picks the level, opens its lobby,
// waits for the other players and presses start; a client joins (an address,
// or the first host heard announcing) and waits for the host.
#include <string>

#include "engine/core/engine.h"

namespace kel::app {

class LobbyDriver : public EngineService {
public:
    LobbyDriver(bool host, int players, std::string join_address, int level);
    void end_frame(Engine& e) override;

private:
    enum class Step { menu, lobby, waiting, done };
    bool host_;
    int players_;
    std::string address_;
    int level_;
    Step step_ = Step::menu;
};

}  // namespace kel::app
