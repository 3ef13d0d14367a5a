// Reads the event streams of every device of one network race (run with
// --events-net) and measures how far each device showed the other players' cars
// from where their owners had them. The owner's "pos" events give the truth on
// its own clock; a copy's "pos_view" events give the position shown and the
// owner's time it stands for. Samples are counted while the true car moves.
// The streams are lined up by the machine's monotonic clock: the copy against
// where its owner was at that same instant, network delay included, is the
// figure that passes or fails; the owner's time a copy stands for gives a
// second figure (how well the path is drawn) and how far behind it is.
//
//   pos_compare [--metres M] [--share S] DEVICE.jsonl...
// Exits 1 when a device showed fewer than S of its samples within M metres.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(double k, V3 a) { return {k * a.x, k * a.y, k * a.z}; }
double dist(V3 a, V3 b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }
double len(V3 a) { return std::hypot(a.x, a.y, a.z); }

struct Truth {
    double clock, wall;
    V3 p, v;
};
struct Shown {
    double clock, wall;
    V3 p;
};

V3 v3(const nlohmann::json& a) { return {a.at(0).get<double>(), a.at(1).get<double>(), a.at(2).get<double>()}; }

// The owner's position at `t` (its clock or the wall clock), cubic through the
// sent velocities; nothing where the track has a gap or does not reach.
bool truth_at(const std::vector<Truth>& track, double t, bool by_wall, V3& p, V3& v) {
    auto key = [by_wall](const Truth& s) { return by_wall ? s.wall : s.clock; };
    auto it = std::lower_bound(track.begin(), track.end(), t, [&](const Truth& s, double x) { return key(s) < x; });
    if (it == track.begin() || it == track.end()) return false;
    const Truth& a = *(it - 1);
    const Truth& b = *it;
    double h = key(b) - key(a);
    if (h <= 0 || h > 0.6) return false;
    double u = (t - key(a)) / h, u2 = u * u, u3 = u2 * u;
    // The velocities are per second of the owner's clock; the wall runs at the same rate.
    p = (2 * u3 - 3 * u2 + 1) * a.p + (u3 - 2 * u2 + u) * h * a.v + (-2 * u3 + 3 * u2) * b.p + (u3 - u2) * h * b.v;
    v = (1 - u) * a.v + u * b.v;
    return true;
}

struct Figures {
    std::vector<double> err;
    double share_within(double m) const {
        if (err.empty()) return 0;
        return double(std::count_if(err.begin(), err.end(), [m](double e) { return e <= m; })) / double(err.size());
    }
    double quantile(double q) {
        if (err.empty()) return 0;
        std::sort(err.begin(), err.end());
        return err[std::min(err.size() - 1, size_t(q * double(err.size())))];
    }
};

}  // namespace

int main(int argc, char** argv) {
    double metres = 3, share = 0.95;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--metres" && i + 1 < argc) metres = std::atof(argv[++i]);
        else if (a == "--share" && i + 1 < argc) share = std::atof(argv[++i]);
        else files.push_back(a);
    }
    if (files.size() < 2) {
        std::fprintf(stderr, "usage: pos_compare [--metres M] [--share S] DEVICE.jsonl...\n");
        return 2;
    }
    std::map<std::string, std::vector<Truth>> truth;                // by view
    std::vector<std::map<std::string, std::vector<Shown>>> shown(files.size());  // by device, then view
    for (size_t d = 0; d < files.size(); ++d) {
        std::ifstream in(files[d]);
        if (!in) {
            std::fprintf(stderr, "pos_compare: cannot read %s\n", files[d].c_str());
            return 2;
        }
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("\"pos") == std::string::npos) continue;
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            if (j.is_discarded() || !j.contains("event")) continue;
            std::string e = j["event"].get<std::string>();
            if (e == "pos")
                truth[j["view"].get<std::string>()].push_back(
                    {j["clock"].get<double>(), j["wall"].get<double>(), v3(j["p"]), v3(j["v"])});
            else if (e == "pos_view")
                shown[d][j["view"].get<std::string>()].push_back(
                    {j["clock"].get<double>(), j["wall"].get<double>(), v3(j["p"])});
        }
    }
    for (auto& [view, track] : truth)
        std::sort(track.begin(), track.end(), [](const Truth& a, const Truth& b) { return a.clock < b.clock; });

    bool ok = true;
    for (size_t d = 0; d < files.size(); ++d) {
        Figures same_time, same_instant, behind;
        for (const auto& [view, samples] : shown[d]) {
            auto t = truth.find(view);
            if (t == truth.end()) continue;
            std::vector<Truth> by_wall = t->second;
            std::sort(by_wall.begin(), by_wall.end(), [](const Truth& a, const Truth& b) { return a.wall < b.wall; });
            for (const Shown& s : samples) {
                V3 p, v;
                if (!truth_at(t->second, s.clock, false, p, v) || len(v) < 1) continue;
                same_time.err.push_back(dist(s.p, p));
                // How long ago, by the machine's clock, the owner was where this shows it.
                auto it = std::lower_bound(t->second.begin(), t->second.end(), s.clock,
                                           [](const Truth& a, double x) { return a.clock < x; });
                const Truth &a = *(it - 1), &b = *it;
                behind.err.push_back(s.wall - (a.wall + (b.wall - a.wall) * (s.clock - a.clock) / (b.clock - a.clock)));
                if (truth_at(by_wall, s.wall, true, p, v)) same_instant.err.push_back(dist(s.p, p));
            }
        }
        // The measure that counts: where the owner was at the same instant.
        double within = same_instant.share_within(metres);
        size_t n = same_instant.err.size();
        std::printf("%s: %zu samples of the other cars moving; %.1f %% within %.1f m of the owner's position at the "
                    "same instant (median %.2f m, 95th %.2f m); against the owner's time shown: median %.2f m, 95th "
                    "%.2f m, that time %.3f s behind (median)\n",
                    files[d].c_str(), n, 100 * within, metres, same_instant.quantile(0.5), same_instant.quantile(0.95),
                    same_time.quantile(0.5), same_time.quantile(0.95), behind.quantile(0.5));
        if (n < 20 || within < share) ok = false;
    }
    if (!ok)
        std::printf("FAIL: a device showed the other cars less well than %.0f %% within %.1f m\n", 100 * share, metres);
    return ok ? 0 : 1;
}
