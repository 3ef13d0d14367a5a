// Fixed headless races, each for a set simulated time: how many simulated
// seconds the game runs per wall second, and where a frame's time goes.
// Launches the game binary so every race starts from a fresh process.
//   race_bench [--seconds N] [--repeat N] [--game PATH]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Race {
    const char* name;
    const char* args;
};

// A Countdown race with traffic, a Be the First race with three opponents,
// traffic and the police, both driven by the autopilot, and a free drive by a
// drive script (a free drive has no route for the autopilot to follow).
const Race kRaces[] = {
    {"countdown", "--race 1:6 --autopilot --seed 6"},
    {"be_the_first+police", "--race 2:6 --autopilot --police 5 --seed 6"},
    {"free_drive", "--race 0:6 --seed 6 --drive-script " KEL_BENCH_DIR "/race_bench_drive.txt"},
};

struct Run {
    double ratio = 0, simulated = 0, wall = 0, frame_ms = 0;
    nlohmann::json split, types;
};

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The run's `perf` event, or nothing when the game failed.
bool run_once(const std::string& game, const std::string& data, const Race& race, double seconds, Run& out) {
    std::string cmd = quoted(game) + " --headless --data-dir " + quoted(data) + " --seconds " + std::to_string(seconds) +
                      " " + race.args + " 2>/dev/null";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::string line, perf;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        line += buf;
        if (line.back() != '\n') continue;
        if (line.find("\"event\":\"perf\"") != std::string::npos) perf = line;
        line.clear();
    }
    if (pclose(p) != 0 || perf.empty()) return false;
    auto j = nlohmann::json::parse(perf, nullptr, false);
    if (j.is_discarded()) return false;
    out.ratio = j.value("ratio", 0.0);
    out.simulated = j.value("simulated_seconds", 0.0);
    out.wall = j.value("wall_seconds", 0.0);
    out.frame_ms = j.value("frame_ms", 0.0);
    out.split = j.value("split_ms", nlohmann::json::array());
    out.types = j.value("top_behaviours_ms", nlohmann::json::array());
    return true;
}

void print_parts(const char* title, const nlohmann::json& parts, size_t most) {
    std::printf("    %s:", title);
    size_t shown = 0;
    for (const auto& p : parts) {
        if (shown++ == most) break;
        if (!p.is_array() || p.size() < 2) continue;
        std::printf("%s %s %.3f", shown > 1 ? "," : "", p[0].get<std::string>().c_str(), p[1].get<double>());
    }
    std::printf("\n");
}

int usage() {
    std::fputs("usage: race_bench [--seconds N] [--repeat N] [--game PATH]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 30;
    int repeat = 3;
    std::string game = KEL_GAME_BINARY;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--seconds") seconds = std::atof(argv[++i]);
        else if (a == "--repeat") repeat = std::atoi(argv[++i]);
        else if (a == "--game") game = argv[++i];
        else return usage();
    }
    if (!(seconds > 0) || repeat < 1) return usage();
    std::printf("%s\n%g simulated s per race, median of %d runs; split in ms per frame (own time of each part)\n",
                game.c_str(), seconds, repeat);
    // Settings a race writes stay out of the player's own.
    char dir[] = "/tmp/race_bench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    int failed = 0;
    for (const Race& race : kRaces) {
        std::vector<Run> runs;
        for (int r = 0; r < repeat; ++r) {
            Run run;
            if (run_once(game, dir, race, seconds, run)) runs.push_back(std::move(run));
        }
        if (runs.empty()) {
            std::printf("%-20s failed\n", race.name);
            ++failed;
            continue;
        }
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ratio < b.ratio; });
        const Run& m = runs[runs.size() / 2];
        std::printf("%-20s %7.1f sim s / wall s  (wall %.2f s, %.3f ms a frame; %s)\n", race.name, m.ratio, m.wall,
                    m.frame_ms, race.args);
        print_parts("split", m.split, 14);
        print_parts("behaviours", m.types, 6);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return failed ? 1 : 0;
}
