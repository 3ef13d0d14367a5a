/*
 * Makes one blocking GET through cpp-httplib and turns each outcome into an HttpReply. http_get
 * first reduces the host to a bare authority and checks it and the path, so a bad argument costs
 * no connection. The body then arrives in pieces under the cap, and refusals, transport errors,
 * statuses outside 2xx and exceptions leave through failed, with ok false and an empty body.
 */
#include "engine/network/http.h"

#include <httplib.h>

#include <cctype>
#include <exception>

namespace kel::net {

namespace {

HttpReply failed(std::string why, int status = 0) {
    HttpReply r;
    r.status = status;
    r.error = std::move(why);
    return r;
}

// "name[:port]" with nothing that could smuggle a path, query or credentials in.
bool plain_authority(std::string_view a) {
    if (a.empty()) return false;
    for (char c : a)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '_'))
            return false;
    return true;
}

}  // namespace

HttpReply http_get(std::string_view host, std::string_view path, std::chrono::milliseconds timeout, size_t body_cap) {
    std::string_view authority = host;
    if (authority.starts_with("http://")) authority.remove_prefix(7);
    else if (authority.find("://") != std::string_view::npos) return failed("only plain http is supported");
    while (authority.ends_with('/')) authority.remove_suffix(1);
    // Runs after the scheme and trailing slashes are gone, since the check itself refuses '/'.
    if (!plain_authority(authority)) return failed("bad host '" + std::string(host) + "'");
    if (!path.starts_with('/')) return failed("bad path '" + std::string(path) + "'");
    try {
        httplib::Client client("http://" + std::string(authority));
        // The client takes whole seconds plus leftover microseconds: 1500 ms becomes 1 s and
        // 500000 µs.
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(timeout);
        auto usecs = std::chrono::duration_cast<std::chrono::microseconds>(timeout - secs);
        client.set_connection_timeout(secs.count(), usecs.count());
        client.set_read_timeout(secs.count(), usecs.count());
        client.set_write_timeout(secs.count(), usecs.count());
        // A redirect is not followed, so its 3xx status ends up as a failure below.
        client.set_follow_location(false);
        client.set_keep_alive(false);
        std::string body;
        bool too_big = false;
        auto res = client.Get(std::string(path), [&](const char* data, size_t n) {
            // Tested before appending, so body stays within body_cap even if one piece is huge;
            // returning false makes the library abandon the transfer.
            if (body.size() + n > body_cap) {
                too_big = true;
                return false;
            }
            body.append(data, n);
            return true;
        });
        // Comes before the look at res, because an abandoned transfer also shows up there as an
        // error and would hide the real reason.
        if (too_big) return failed("reply longer than " + std::to_string(body_cap) + " bytes");
        if (!res) return failed("request failed: " + httplib::to_string(res.error()));
        if (res->status < 200 || res->status > 299) return failed("status " + std::to_string(res->status), res->status);
        HttpReply r;
        r.ok = true;
        r.status = res->status;
        r.body = std::move(body);
        return r;
    } catch (const std::exception& e) {
        return failed(std::string("request failed: ") + e.what());
    }
}

}  // namespace kel::net
