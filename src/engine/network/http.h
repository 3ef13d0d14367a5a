#pragma once
// A small blocking HTTP GET: plain HTTP only, with connection and read
// time-outs and a cap on the body, for services whose replies are short.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kel::net {

struct HttpReply {
    bool ok = false;     // a 2xx status and a body within the cap
    int status = 0;      // 0 when no reply came
    std::string body;    // empty unless ok
    std::string error;   // why not ok
};

inline constexpr size_t kHttpBodyCap = 64 * 1024;

// `host` is "name", "name:port" or "http://name[:port]"; `path` starts with '/'.
// Both time-outs are `timeout`. Never throws.
HttpReply http_get(std::string_view host, std::string_view path, std::chrono::milliseconds timeout,
                   size_t body_cap = kHttpBodyCap);

}  // namespace kel::net
