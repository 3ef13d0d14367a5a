#pragma once
// Two test screens for the game networking on this device's loopback address:
// `client` connects to a game server there, `server` starts one.
#include <cstdint>
#include <string>

#include "engine/core/component.h"

namespace kel::game {

inline constexpr const char* kTestScreenAddress = "127.0.0.1";
inline constexpr uint16_t kTestScreenPort = 25000;

class client : public Behaviour {
public:
    std::string msg = "Without connection";
    uint16_t port = kTestScreenPort;

    void start() override;
    void on_gui() override;
};

class server : public Behaviour {
public:
    std::string msg = "Click to Start";
    uint16_t port = kTestScreenPort;

    void on_gui() override;
};

}  // namespace kel::game
