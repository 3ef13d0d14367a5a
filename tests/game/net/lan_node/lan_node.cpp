// One LAN discovery device for the network-namespace tests: the real service
// on a real socket in a headless engine, its game clock advanced by fixed
// frames paced to real time. Everything it does and hears is one line on
// stdout, stamped with its game clock:
//   own ADDR | begin ROLE | sent PAYLOAD | heard ADDR PAYLOAD | status TEXT |
//   join ADDR | start-server | list ADDR READY (at the end) | end
// A device that wins the election announces, as the menu's host would.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/clock.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/object.h"
#include "engine/core/scene.h"
#include "game/net/lan_broadcast_service.h"

using namespace kel;
using namespace kel::game;

namespace {

constexpr double kFrame = 1.0 / 64.0;
std::mutex g_out;

void line(const std::string& text, double t) {
    std::lock_guard lock(g_out);
    std::printf("%s t=%.6f\n", log::one_line(text).c_str(), t);
    std::fflush(stdout);
}

// The real link, with every send and every datagram written out.
class PrintingLink : public LanLink {
public:
    PrintingLink(std::unique_ptr<LanLink> inner, const LANBroadcastService* svc) : inner_(std::move(inner)), svc_(svc) {}
    bool send(std::string_view payload) override {
        line("sent " + std::string(payload), kel::clock().game_time);
        return inner_->send(payload);
    }
    bool start_receiving(Receive r) override {
        const LANBroadcastService* svc = svc_;
        return inner_->start_receiving([r = std::move(r), svc](const std::string& from, std::string_view payload) {
            line("heard " + from + " " + std::string(payload.substr(0, kLanMaxDatagram)), svc->lastUpdateTime.load());
            return r(from, payload);
        });
    }

private:
    std::unique_ptr<LanLink> inner_;
    const LANBroadcastService* svc_;
};

int usage() {
    std::fprintf(stderr, "usage: kel_lan_node --role search|announce --broadcast ADDR [--port N] [--seconds S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string role, broadcast = "255.255.255.255";
    long port = 22043;
    double seconds = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--role") role = v;
        else if (k == "--broadcast") broadcast = v;
        else if (k == "--port") port = std::strtol(v.c_str(), nullptr, 10);
        else if (k == "--seconds") seconds = std::strtod(v.c_str(), nullptr);
        else return usage();
    }
    if ((role != "search" && role != "announce") || port <= 0 || port > 65535 || !(seconds > 0 && seconds < 120))
        return usage();
    log::set_console_to_stderr(true);

    Engine engine;
    SceneRegistry::add("lan-node", [&](Scene& s) {
        auto& svc = s.create("menu").add<LANBroadcastService>();
        svc.endpoint = {broadcast, static_cast<uint16_t>(port)};
        svc.open_link = [&svc](const LanEndpoint& at) -> std::unique_ptr<LanLink> {
            auto inner = open_udp_lan_link(at);
            if (!inner) return nullptr;
            return std::make_unique<PrintingLink>(std::move(inner), &svc);
        };
    });
    engine.load_scene("lan-node");
    auto* svc = engine.scene()->find_component<LANBroadcastService>();
    if (!svc) {
        std::fprintf(stderr, "kel_lan_node: the service is missing\n");
        return 1;
    }
    line("own " + svc->myIPAddress, kel::clock().game_time);

    auto pace = std::chrono::steady_clock::now();
    auto step = [&] {
        engine.frame(kFrame);
        pace += std::chrono::microseconds(static_cast<long>(kFrame * 1e6));
        std::this_thread::sleep_until(pace);
    };
    step();
    line("begin " + role, kel::clock().game_time);
    if (role == "announce") {
        svc->StartAnnounceBroadCasting();
    } else {
        svc->StartSearchBroadCasting([](const std::string& ip) { line("join " + ip, kel::clock().game_time); },
                                     [svc] {
                                         // Its status is replaced at once by announcing: written here.
                                         line("status " + svc->Message(), kel::clock().game_time);
                                         line("start-server", kel::clock().game_time);
                                         svc->StartAnnounceBroadCasting();
                                     });
    }
    std::string status = svc->Message();
    line("status " + status, kel::clock().game_time);
    const double end = kel::clock().game_time + seconds;
    while (kel::clock().game_time < end) {
        step();
        if (svc->Message() != status) {
            status = svc->Message();
            line("status " + status, kel::clock().game_time);
        }
    }
    for (const auto& m : svc->ReceivedMessages()) line("list " + m.strIP + (m.bIsReady ? " 1" : " 0"), m.fTime);
    svc->StopBroadCasting();
    line("end", kel::clock().game_time);
    return 0;
}
