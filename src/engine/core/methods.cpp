/*
 * Looks up the operations a behaviour offers by name, and turns kinds and errors into words for
 * messages. Local methods and remote calls sit in separate maps, so find() can't return an entry
 * registered for the network, nor find_remote() a local one.
 */
#include "engine/core/methods.h"

namespace kel {

// Works because ArgKind's values follow the order of MethodArg's alternatives: a float is index 2,
// and real is 2. Change one and the other must follow.
ArgKind kind_of(const MethodArg& a) { return static_cast<ArgKind>(a.index()); }

const char* kind_name(ArgKind k) {
    switch (k) {
        case ArgKind::integer: return "int";
        case ArgKind::real: return "float";
        case ArgKind::text: return "text";
        default: return "no argument";
    }
}

const MethodTable::Entry* MethodTable::find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

const MethodTable::RemoteEntry* MethodTable::find_remote(std::string_view name) const {
    auto it = remotes_.find(name);
    return it == remotes_.end() ? nullptr : &it->second;
}

void MethodTable::put_remote(std::string name, RemoteEntry e) { remotes_[std::move(name)] = std::move(e); }

const char* kind_name(RemoteKind k) {
    switch (k) {
        case RemoteKind::integer: return "int";
        case RemoteKind::real: return "float";
        case RemoteKind::text: return "text";
        case RemoteKind::vec3: return "vector";
        case RemoteKind::view: return "view";
        default: return "no argument";
    }
}

const char* net_error_name(NetError e) {
    switch (e) {
        case NetError::none: return "none";
        case NetError::timed_out: return "timed_out";
        case NetError::server_full: return "server_full";
        case NetError::joins_closed: return "joins_closed";
        case NetError::bad_address: return "bad_address";
        case NetError::already_connected: return "already_connected";
        case NetError::protocol_mismatch: return "protocol_mismatch";
        case NetError::create_failed: return "create_failed";
    }
    return "unknown";
}

// Adding a name again replaces the earlier entry, which is how a derived type, describing its base
// first, overrides a base method.
void MethodTable::put(std::string name, ArgKind kind, std::function<void(Behaviour&, const MethodArg&)> call) {
    entries_[std::move(name)] = Entry{kind, std::move(call)};
}

}  // namespace kel
