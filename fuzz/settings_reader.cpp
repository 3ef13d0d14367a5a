// The settings file as a player's disk may hold it: whatever the bytes, reading
// never crashes, and what was read survives a write and a second read unchanged.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/log.h"
#include "engine/platform/settings_store.h"
#include "layout_input.h"
#include "scratch_dir.h"

namespace {

// Keys the game reads, and a few the seeds use for other kinds of value.
const char* const kKeys[] = {"current_carro", "nombre", "volumen", "nivel3", "x", "y", "flag", "big"};

struct Seen {
    bool has;
    int i;
    float f;
    std::string t;
};

Seen look(const kel::SettingsStore& s, const char* key) {
    return {s.has(key), s.get_int(key, -7), s.get_float(key, -7.5f), s.get_text(key, "-")};
}

bool same_float(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

void check(bool ok, const char* what, const char* key) {
    if (ok) return;
    std::fprintf(stderr, "settings round trip changed %s of '%s'\n", what, key);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kel::log::set_quiet(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto dir = kel::fuzz::fresh_dir("settings");
    auto file = dir / "settings.json";
    kel::fuzz::write_file(file, {reinterpret_cast<const char*>(data), size});

    Seen before[std::size(kKeys)];
    {
        kel::SettingsStore s(file);
        for (size_t k = 0; k < std::size(kKeys); ++k) before[k] = look(s, kKeys[k]);
        s.set_int("fuzz_marker", 1);  // forces a write of everything that was read
        s.flush();
    }
    kel::SettingsStore again(file);
    check(again.get_int("fuzz_marker") == 1, "the value", "fuzz_marker");
    for (size_t k = 0; k < std::size(kKeys); ++k) {
        Seen now = look(again, kKeys[k]);
        check(now.has == before[k].has, "the presence", kKeys[k]);
        check(now.i == before[k].i, "the int", kKeys[k]);
        check(same_float(now.f, before[k].f), "the float", kKeys[k]);
        check(now.t == before[k].t, "the text", kKeys[k]);
    }
    return 0;
}
