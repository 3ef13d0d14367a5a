#pragma once
// A UDP port on 127.0.0.1 that was free a moment ago: tests that run side by
// side then never meet on a fixed port.
#include <cstdint>

#include "engine/network/udp_socket.h"

namespace kel::test {

inline uint16_t free_udp_port() {
    net::UdpSocket s;
    if (!s.open(0, "127.0.0.1")) return 0;
    return s.local_port();
}

}  // namespace kel::test
