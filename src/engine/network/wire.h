#pragma once
// The game's network messages and their byte form. Every message comes from
// another machine, so the reader fails closed: each read checks length, type and
// range, texts are capped and must be clean UTF-8, and a message that does not
// parse exactly, trailing bytes included, is refused whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/remote.h"

namespace kel::net {

constexpr int kMaxPlayers = 8;           // the host included; also the cap on the connection limit
constexpr size_t kMaxName = 32;          // method and template names
constexpr size_t kMaxText = 256;         // a text argument (a name list of 20 names fits)
constexpr size_t kMaxReason = 64;
constexpr size_t kMaxArgs = 8;
constexpr int kMaxViewNumber = 1 << 20;
constexpr int kMaxGroup = 31;
constexpr size_t kMaxPacket = 4096;      // larger than any message the writer makes
constexpr uint32_t kProtocol = 0x4B4C0001;

enum class MsgType : uint8_t { welcome = 1, refuse, call, create, destroy, state };

// Who a remote call goes to. "all" includes the sender; buffered calls are kept
// by the host and replayed, in order, to players who join later.
enum class Target : uint8_t { server = 0, one, others, all, all_buffered, others_buffered };
constexpr uint8_t kTargetCount = 6;
inline bool buffered(Target t) { return t == Target::all_buffered || t == Target::others_buffered; }

struct Welcome {
    uint8_t player = 0;
    friend bool operator==(const Welcome&, const Welcome&) = default;
};
struct Refuse {
    NetError error = NetError::none;
    std::string reason;
    friend bool operator==(const Refuse&, const Refuse&) = default;
};
// `sender` is written by the host when it relays; what a client puts there is ignored.
struct Call {
    uint8_t sender = 0;
    Target target = Target::all;
    uint8_t to = 0;  // Target::one only
    NetViewId view;
    std::string method;
    std::vector<RemoteArg> args;
    friend bool operator==(const Call&, const Call&) = default;
};
struct Create {
    uint8_t sender = 0;
    NetViewId view;
    std::string template_name;
    uint8_t group = 0;
    Vec3 position{0};
    Quat rotation{1, 0, 0, 0};
    friend bool operator==(const Create&, const Create&) = default;
};
struct Destroy {
    uint8_t sender = 0;
    NetViewId view;
    friend bool operator==(const Destroy&, const Destroy&) = default;
};
// A network-created object's movement, sent unreliably by its owner.
struct State {
    uint8_t sender = 0;
    NetViewId view;
    double time = 0;  // the owner's real time when it was taken
    Vec3 position{0};
    Quat rotation{1, 0, 0, 0};
    Vec3 velocity{0};
    float steer = 0;  // wheel state: steer angle (degrees) and spin (rpm)
    float spin = 0;
    uint8_t flags = 0;  // lights and the like, the owner's meaning
    friend bool operator==(const State&, const State&) = default;
};

using Message = std::variant<Welcome, Refuse, Call, Create, Destroy, State>;

void encode(const Message& m, std::vector<uint8_t>& out);  // replaces out's content
std::vector<uint8_t> encode(const Message& m);
std::optional<Message> decode(std::span<const uint8_t> bytes);

// Setting the sender of an encoded message in place (the host stamps relayed ones).
// Every message type but welcome and refuse keeps it in the byte after the type.
bool has_sender(std::span<const uint8_t> bytes);
void stamp_sender(std::span<uint8_t> bytes, uint8_t player);

// Text rules, shared with whoever builds messages: names are 1…kMaxName of
// [A-Za-z0-9_]; texts are UTF-8 without control characters other than line
// break and tab.
bool valid_name(std::string_view s);
bool valid_text(std::string_view s, size_t max_bytes);

bool valid_view(const NetViewId& v);

}  // namespace kel::net
