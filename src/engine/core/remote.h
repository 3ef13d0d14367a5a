#pragma once
// The vocabulary behaviours use for remote calls and connection events. The
// network layer (engine/network) moves these over the wire; behaviours only
// declare what they accept (MethodTable::remote) and implement the hooks.
#include <cstdint>
#include <string>
#include <variant>

#include "engine/math/math.h"

namespace kel {

// Names a network view on every peer: the player that created it and a number.
// Scene objects that talk over the network have fixed scene identifiers.
struct NetViewId {
    static constexpr int kScene = -1;  // owner of the scene's own views
    int owner = kScene;
    int number = 0;

    static NetViewId scene(int number) { return {kScene, number}; }
    bool is_scene() const { return owner == kScene; }
    bool valid() const { return number > 0; }
    friend bool operator==(const NetViewId&, const NetViewId&) = default;
};

// The argument types a remote call may carry, several per call.
using RemoteArg = std::variant<std::monostate, int, float, std::string, Vec3, NetViewId>;
enum class RemoteKind : uint8_t { none = 0, integer = 1, real = 2, text = 3, vec3 = 4, view = 5 };
inline RemoteKind kind_of(const RemoteArg& a) { return static_cast<RemoteKind>(a.index()); }
const char* kind_name(RemoteKind k);

// Who may send a remote call.
enum class RemoteFrom : uint8_t {
    host,    // only the host (a client's call is dropped, relayed or not)
    owner,   // only the player that owns the view it arrives through (the host for scene views)
    anyone,
};

// What a handler may learn about the call it runs for.
struct RemoteInfo {
    int sender = 0;         // player id; the host is 0
    bool from_host = false;
    NetViewId view;         // the view it arrived through
    double time = 0;        // local real time of delivery
};

// A peer as connection events name it.
struct NetPlayer {
    int id = -1;
    std::string address;
    uint16_t port = 0;
};

// Why a connection attempt failed; the names are what the info line shows.
enum class NetError : uint8_t {
    none,
    timed_out,
    server_full,
    joins_closed,
    bad_address,
    already_connected,
    protocol_mismatch,
    create_failed,
};
const char* net_error_name(NetError e);

}  // namespace kel
