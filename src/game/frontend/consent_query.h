#pragma once
// The consent-region query: one HTTP GET to the ad service, asked on a worker
// thread so the boot screen keeps drawing, and the reading of its reply.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kel::game {

inline constexpr const char* kConsentQueryPath = "/getconfig/pubvendors";
// Setting that names the ad service's host ("name" or "name:port"); empty: no query.
inline constexpr const char* kAdServiceHostKey = "ad_service_host";
// How long the boot waits for the answer before it counts as "consent needed".
inline constexpr std::chrono::milliseconds kConsentAnswerWait{3000};

// True unless the reply says explicitly that the device is outside the consent region.
bool consent_needed_from_reply(std::string_view reply);

struct ConsentAnswer {
    bool needed = true;
    const char* source = "error";  // "service", "no-service", "timeout" or "error"
};

// One query in flight. poll() never blocks; once it has answered it keeps that answer.
class ConsentQuery {
public:
    // An empty host answers at once, without a request.
    explicit ConsentQuery(std::string host, std::chrono::milliseconds wait = kConsentAnswerWait);
    std::optional<ConsentAnswer> poll();
    // Blocks until the answer or the end of the wait.
    ConsentAnswer wait();

private:
    void take_reply();

    std::optional<ConsentAnswer> answer_;
    // The answer, and why the request failed when it did (logged here, not by the
    // worker, which may still run while the process exits).
    std::future<std::pair<ConsentAnswer, std::string>> reply_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace kel::game
