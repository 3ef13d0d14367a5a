// kelvora-advert-service: a stand-in advert server on 127.0.0.1 for trying the
// game's adverts. Prints {"port": N} once listening, then each request as a JSON line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "advert_service.h"

namespace {

// The handler does nothing but set this flag, because a signal handler may do very little.
// `volatile std::sig_atomic_t` is the type the standard lets it write, and main's wait loop looks
// at it every 100 ms.
volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: kelvora-advert-service [--port N] [--refuse | --stall | --garbage] [--log FILE]\n"
                 "A stand-in advert server on 127.0.0.1 (plain HTTP): GET /interstitial and /banner\n"
                 "answer with a drawn PNG.\n"
                 "  --port N     port to listen on; 0 (the default) takes any free port\n"
                 "  --refuse     answer every request with 503\n"
                 "  --stall      answer nothing, until the client gives up\n"
                 "  --garbage    answer with bytes that are no PNG\n"
                 "  --log FILE   write the requests there instead of to stdout\n"
                 "Prints {\"port\": N} when listening, then one JSON line per request.\n");
}

}  // namespace

int main(int argc, char** argv) {
    using kel::advert_service::Mode;
    long port = 0;
    Mode mode = Mode::serve;
    std::string log_file;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--port" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            // `end` stops at the first character that is no digit, so "80x" leaves `*end` set and
            // is refused, as are "-1" and "70000".
            if (!end || *end || port < 0 || port > 65535) {
                std::fprintf(stderr, "kelvora-advert-service: bad port '%s'\n", argv[i]);
                return 2;
            }
        } else if (a == "--refuse" || a == "--stall" || a == "--garbage") {
            // Dropping the two dashes turns "--stall" into "stall", the spelling parse_mode reads.
            // The last of these switches wins.
            kel::advert_service::parse_mode(std::string(a.substr(2)), mode);
        } else if (a == "--log" && i + 1 < argc) {
            log_file = argv[++i];
        } else {
            std::fprintf(stderr, "kelvora-advert-service: bad option '%s'\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    std::ofstream log;
    if (!log_file.empty()) {
        // Appending keeps the lines of earlier runs.
        log.open(log_file, std::ios::app);
        if (!log) {
            std::fprintf(stderr, "kelvora-advert-service: cannot write %s\n", log_file.c_str());
            return 2;
        }
    }
    kel::advert_service::AdvertServer server(mode);
    // The callback runs while main sleeps, so the lock keeps lines whole. It is set before start()
    // so that no request comes too early to be recorded.
    std::mutex out;
    server.on_request = [&](const nlohmann::json& r) {
        std::lock_guard lock(out);
        if (log.is_open()) log << r.dump() << std::endl;
        else std::printf("%s\n", r.dump().c_str()), std::fflush(stdout);
    };
    if (!server.start(int(port))) {
        std::fprintf(stderr, "kelvora-advert-service: cannot listen on 127.0.0.1:%ld\n", port);
        return 1;
    }
    // With port 0 the number is known only after start(). The line goes to stdout even with --log,
    // and is flushed because a pipe would otherwise hold it back.
    std::printf("{\"port\": %d}\n", server.port());
    std::fflush(stdout);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    return 0;
}
