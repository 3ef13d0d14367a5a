#pragma once
// What the master server answered, as behaviours hear it (the master-server
// client in engine/network delivers these; the lists themselves stay there).
#include <cstdint>

namespace kel {

enum class MasterServerEvent : uint8_t {
    registration_succeeded,
    registration_failed,  // refused by the master, or it could not be reached
    host_list_received,
};
inline const char* master_event_name(MasterServerEvent e) {
    switch (e) {
        case MasterServerEvent::registration_succeeded: return "registration succeeded";
        case MasterServerEvent::registration_failed: return "registration failed";
        case MasterServerEvent::host_list_received: return "host list received";
    }
    return "?";
}

}  // namespace kel
