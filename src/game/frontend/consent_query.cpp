#include "game/frontend/consent_query.h"

#include <system_error>
#include <thread>

#include "engine/core/log.h"
#include "engine/network/http.h"

namespace kel::game {

bool consent_needed_from_reply(std::string_view reply) {
    static constexpr std::string_view key = "is_request_in_eea_or_unknown\":";
    static_assert(key.size() == 30);
    size_t p = reply.find(key);
    if (p == std::string_view::npos) return true;
    if (p + key.size() >= reply.size()) return true;
    std::string_view rest = reply.substr(p + key.size());
    size_t first = rest.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return true;
    return !rest.substr(first).starts_with("false");
}

namespace {

// The worker outlives the query if the boot stops waiting: it owns its promise,
// and a future from a promise does not wait for it when dropped. It touches no
// globals (the log among them): it may still run while they are destroyed at exit.
void ask(std::promise<std::pair<ConsentAnswer, std::string>> out, std::string host, std::chrono::milliseconds limit) {
    ConsentAnswer a;
    std::string problem;
    try {
        net::HttpReply r = net::http_get(host, kConsentQueryPath, limit);
        if (r.ok)
            a = {consent_needed_from_reply(r.body), "service"};
        else
            problem = r.error;
    } catch (const std::exception& e) {
        problem = e.what();
    }
    out.set_value({a, std::move(problem)});
}

}  // namespace

ConsentQuery::ConsentQuery(std::string host, std::chrono::milliseconds wait)
    : deadline_(std::chrono::steady_clock::now() + wait) {
    if (host.empty()) {
        answer_ = ConsentAnswer{true, "no-service"};
        return;
    }
    std::promise<std::pair<ConsentAnswer, std::string>> p;
    reply_ = p.get_future();
    // The request's own limits only end the worker; the boot gives up first.
    auto limit = wait + std::chrono::milliseconds(2000);
    try {
        std::thread(ask, std::move(p), std::move(host), limit).detach();
    } catch (const std::system_error& e) {
        log::warn(std::string("consent query: no worker thread: ") + e.what());
        answer_ = ConsentAnswer{true, "error"};
    }
}

std::optional<ConsentAnswer> ConsentQuery::poll() {
    if (answer_) return answer_;
    if (reply_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        take_reply();
    } else if (std::chrono::steady_clock::now() >= deadline_) {
        log::info("consent query: no answer in time");
        answer_ = ConsentAnswer{true, "timeout"};
    }
    return answer_;
}

void ConsentQuery::take_reply() {
    auto [a, problem] = reply_.get();
    if (!problem.empty()) log::info("consent query: " + problem);
    answer_ = a;
}

ConsentAnswer ConsentQuery::wait() {
    if (!answer_ && reply_.valid() && reply_.wait_until(deadline_) == std::future_status::ready) take_reply();
    return *poll();
}

}  // namespace kel::game
