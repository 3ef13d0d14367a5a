#pragma once
// The advertising service against the stand-in advert server, both in this
// process: the server on a free port of 127.0.0.1, the settings pointing at it,
// and frames run until the worker's answer has come back (real time).
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "advert_service.h"
#include "engine/platform/advertising.h"
#include "engine/platform/advertising_http.h"
#include "engine/platform/settings_store.h"
#include "support/world.h"

namespace kel::test {

struct AdvertServerRun {
    explicit AdvertServerRun(advert_service::Mode mode = advert_service::Mode::serve) : server(mode) {
        server.start(0);
    }
    // The settings a configured game has.
    void configure(SettingsStore& store) const {
        store.set_text(ads::kServiceAddressKey, "127.0.0.1:" + std::to_string(server.port()));
        store.set_text(ads::kAppIdKey, "app-1");
        store.set_text(ads::kInterstitialUnitKey, "unit-i");
        store.set_text(ads::kBannerUnitKey, "unit-b");
    }
    size_t count() const { return server.requests().size(); }
    advert_service::AdvertServer server;
};

// Installs the service on a world (after its input, whose frame reset comes first).
inline ads::HttpAdvertising& add_advertising(World& w, std::chrono::milliseconds timeout = std::chrono::milliseconds(400)) {
    ads::HttpSetup setup;
    setup.timeout = timeout;
    return w.engine.add_service(std::make_unique<ads::HttpAdvertising>(setup));
}

// Frames, with the worker given real time between them, until `done` or `seconds` of wall time.
template <class F>
bool pump_until(World& w, F done, double seconds = 3.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        w.frame();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace kel::test
