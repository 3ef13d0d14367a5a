/*
 * Holds the one service pointer the game reaches its adverts through, and the builder steps, each
 * of which returns the builder so that calls chain into one expression.
 */
#include "engine/platform/advertising.h"

namespace kel::ads {

namespace {
Service* g_service = nullptr;
}  // namespace

std::string Request::extra(const std::string& key) const {
    for (const auto& [k, v] : extras)
        if (k == key) return v;
    return {};
}

RequestBuilder& RequestBuilder::add_test_device(std::string id) {
    r_.test_devices.push_back(std::move(id));
    return *this;
}

RequestBuilder& RequestBuilder::tag_for_child_directed_treatment(bool on) {
    r_.child_directed = on;
    return *this;
}

// The linear search keeps insertion order: adding npa=1, x=2, npa=0 leaves npa=0 first, then x=2.
RequestBuilder& RequestBuilder::add_extra(std::string key, std::string value) {
    for (auto& [k, v] : r_.extras)
        if (k == key) {
            v = std::move(value);
            return *this;
        }
    r_.extras.emplace_back(std::move(key), std::move(value));
    return *this;
}

Service* service() { return g_service; }
void install(Service* s) { g_service = s; }

}  // namespace kel::ads
