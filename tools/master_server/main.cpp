// kelvora-master: keeps the host lists that games register with and ask for.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "master_server.h"

namespace {

// The handler does nothing but set this flag, since little else is allowed inside a signal
// handler. The loop in main tests it between polls, so with no traffic a stop takes effect within
// about 100 ms.
volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: kelvora-master [--port N] [--timeout SECONDS] [--max-hosts N]\n"
                 "Keeps a host list per game type for the game's hosts and players (ENet, UDP).\n"
                 "  --port N           UDP port to listen on (default %u)\n"
                 "  --timeout SECONDS  drop a host that has not refreshed for this long (default 90)\n"
                 "  --max-hosts N      hosts kept per game type (default 128)\n"
                 "  --help             this text\n",
                 kel::master::kDefaultPort);
}

// Accepts only a whole decimal number within lo..hi and leaves out untouched on failure. "90s"
// fails because parsing stops at the s, and an empty string fails because end never moves.
bool number(const char* text, long lo, long hi, long& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end || end == text || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long port = kel::master::kDefaultPort;
    kel::master::Limits limits;
    // A missing or rejected value makes its whole condition false, so "--port 70000" falls through
    // to the last branch, which names the option and exits with 2.
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        long v = 0;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--port" && i + 1 < argc && number(argv[i + 1], 0, 65535, v)) {
            port = v;
            ++i;
        } else if (a == "--timeout" && i + 1 < argc && number(argv[i + 1], 1, 86400, v)) {
            limits.host_timeout = static_cast<double>(v);
            ++i;
        } else if (a == "--max-hosts" && i + 1 < argc && number(argv[i + 1], 1, 100000, v)) {
            limits.max_hosts_per_type = static_cast<size_t>(v);
            ++i;
        } else {
            std::fprintf(stderr, "kelvora-master: bad option '%s'\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    kel::master::MasterServer server(limits);
    if (!server.start(static_cast<uint16_t>(port))) return 1;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // Asks the server for the port because --port 0 lets the system choose one.
    std::printf("kelvora-master: listening on UDP port %u\n", server.port());
    // Piped output is usually buffered, and the loop below would otherwise hold this line back.
    std::fflush(stdout);
    while (!stop) server.poll(100);
    return 0;
}
