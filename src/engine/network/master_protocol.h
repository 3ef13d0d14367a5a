#pragma once
// The master server's own few messages, over ENet: a host registers (game type,
// name, comment, its game port), refreshes by registering again, unregisters;
// anyone asks for a game type's host list. The address of a host is the one the
// master sees its messages come from; nothing in a message names an address.
//
// Byte form: one type byte, then the fields in order; texts are a length byte and
// that many bytes of clean UTF-8 without control characters, each under its cap;
// ports are 16 bits, little-endian. The reader fails closed: a message that does
// not parse exactly, trailing bytes included, is refused whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kel::master {

constexpr uint32_t kProtocol = 0x4B4D0001;  // ENet connect data: other programs are turned away
constexpr size_t kMaxGameType = 32;
constexpr size_t kMaxGameName = 64;
constexpr size_t kMaxComment = 128;
constexpr size_t kMaxAddress = 15;          // dotted IPv4
constexpr size_t kMaxEntries = 32;          // per host-list reply
constexpr size_t kMaxPacket = 8192;         // a full reply fits with room to spare
constexpr uint16_t kDefaultPort = 23466;

enum class MsgType : uint8_t {
    register_host = 1,
    unregister_host = 2,
    request_hosts = 3,
    registered = 16,
    host_list = 17,
    refused = 18,
};

// Why the master turned a registration down.
enum class Refusal : uint8_t { too_many_types = 1, too_many_hosts = 2 };
const char* refusal_name(Refusal r);

// One host as a list names it.
struct HostData {
    std::string address;  // as the master saw it
    uint16_t port = 0;    // the game port the host registered
    std::string game_name;
    std::string comment;
    friend bool operator==(const HostData&, const HostData&) = default;
};

struct Register {
    std::string game_type, game_name, comment;
    uint16_t port = 0;
    friend bool operator==(const Register&, const Register&) = default;
};
struct Unregister {
    friend bool operator==(const Unregister&, const Unregister&) = default;
};
struct Request {
    std::string game_type;
    friend bool operator==(const Request&, const Request&) = default;
};
struct Registered {
    friend bool operator==(const Registered&, const Registered&) = default;
};
struct HostList {
    std::string game_type;
    std::vector<HostData> hosts;  // at most kMaxEntries
    friend bool operator==(const HostList&, const HostList&) = default;
};
struct Refused {
    Refusal why = Refusal::too_many_hosts;
    friend bool operator==(const Refused&, const Refused&) = default;
};

using Message = std::variant<Register, Unregister, Request, Registered, HostList, Refused>;

// Texts over their caps are cut (at a character boundary) when written; a list
// longer than kMaxEntries is cut too.
std::vector<uint8_t> encode(const Message& m);
std::optional<Message> decode(std::span<const uint8_t> bytes);

// Clean UTF-8 without control characters.
bool clean_text(std::string_view s);

}  // namespace kel::master
