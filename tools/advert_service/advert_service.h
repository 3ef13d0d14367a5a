#pragma once
// A stand-in advert server for trying and testing the game's adverts: plain HTTP
// on 127.0.0.1, serving a drawn PNG to
//   GET /interstitial?app=APP&unit=UNIT&npa=0|1&children=0|1&test_device=ID...
//   GET /banner?...the same keys...
// and recording every request it sees. Switches make it refuse (503), stall
// (answer nothing until the client gives up) or answer with garbage.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace kel::advert_service {

enum class Mode { serve, refuse, stall, garbage };
// "serve", "refuse", "stall", "garbage"; false for anything else.
bool parse_mode(const std::string& text, Mode& out);

// PNG bytes of a drawn advert: a full-screen one, or a banner strip.
std::string draw_advert(int width, int height, const std::string& caption);

class AdvertServer {
public:
    explicit AdvertServer(Mode mode = Mode::serve);
    ~AdvertServer();
    AdvertServer(const AdvertServer&) = delete;
    AdvertServer& operator=(const AdvertServer&) = delete;

    // Listens on 127.0.0.1 at `port` (0: any free port) on a thread of its own.
    bool start(int port);
    int port() const { return port_; }
    void stop();

    void set_mode(Mode m);
    // Each request as {"path", "params": {key: value or [values]}, "remote"}.
    std::vector<nlohmann::json> requests() const;
    // Told of each request as it comes (the program prints them).
    std::function<void(const nlohmann::json&)> on_request;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stalls_;
    bool stopping_ = false;
    Mode mode_;
    std::vector<nlohmann::json> requests_;
    std::string interstitial_png_, banner_png_;
};

}  // namespace kel::advert_service
