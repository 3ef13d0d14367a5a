/*
 * Charges elapsed ticks to numbered slots through a stack of open scopes, and keeps a separate
 * table of behaviour hook times by type. frame_begin opens an "other" scope at the bottom of the
 * stack, begin and end nest further scopes above it, and frame_end closes whatever is left.
 * Closing a scope credits its slot with its own time and passes its whole time to the scope below.
 * The reading functions turn ticks into milliseconds with a rate measured since start-up.
 * Everything sits in one global state without locks, so the calls must come from one thread.
 */
#include "engine/core/profile.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace kel::profile {

// Set by frame_begin and cleared by frame_end, so a TypeScope opened between frames records
// nothing.
bool detail::sampling_now = false;

namespace {

// Indexed by slot number, so the order must match the Fixed enum: kRays is 4 and the fifth name
// here is "rays".
constexpr const char* kFixedNames[kFixedCount] = {
    "other",   "physics_step", "physics_sync", "rays_in_step", "rays",       "fixed_update",
    "update",  "sequences",    "late_update",  "scene_end",    "start",      "scene_load",
};
constexpr int kMaxDepth = 32;
// Frames are counted from 1, so the first one sampled is frame 64, then 128.
constexpr uint64_t kSampleEvery = 64;
// The probing in add_type_time wraps with a mask of kTypeSlots - 1, which works only for a power
// of two.
constexpr size_t kTypeSlots = 256;  // a power of two

// Times are kept in ticks (see ticks()) and turned into seconds when read.
struct Open {
    int slot;
    uint64_t start;
    uint64_t child;  // ticks spent in scopes opened inside this one
};

struct TypeTime {
    const std::type_info* type = nullptr;
    Hook hook{};
    uint64_t ticks = 0;
    uint64_t calls = 0;
};

struct State {
    std::array<uint64_t, kMaxSlots> ticks{};
    std::array<uint64_t, kMaxSlots> calls{};
    std::array<std::string, kMaxSlots> names;
    int used = kFixedCount;
    std::array<Open, kMaxDepth> stack{};
    int depth = 0;
    int lost = 0;  // scopes deeper than the stack: not timed, but kept balanced
    uint64_t frames = 0;
    uint64_t sampled = 0;
    uint64_t frame_start = 0;
    uint64_t frame_ticks = 0;
    bool keep_last = false;
    // The slot totals copied at frame_begin; last_frame_split subtracts them from the current
    // totals.
    std::array<uint64_t, kMaxSlots> ticks_at_begin{};
    uint64_t last_frame_ticks = 0;
    std::array<TypeTime, kTypeSlots> types{};
    // Where both clocks stood at start-up: the ticks' rate is measured from there.
    uint64_t tick_origin = 0;
    Tick clock_origin{};
    // The rate as last measured, and the frame count it was measured at.
    double rate = 0;
    uint64_t rate_frames = ~uint64_t(0);

    State() {
        for (int i = 0; i < kFixedCount; ++i) names[size_t(i)] = kFixedNames[i];
        read_both(tick_origin, clock_origin);
    }
    // Both clocks at one instant: the counter read on either side of the clock.
    static void read_both(uint64_t& t, Tick& c) {
        const uint64_t a = kel::profile::ticks();
        c = now();
        const uint64_t b = kel::profile::ticks();
        // The midpoint is the best guess for the moment the clock was read: readings of 100 and
        // 140 give 120.
        t = a + (b - a) / 2;
    }
};

State g_state;
inline State& st() { return g_state; }

// Seconds per tick over the time the process has run so far; one rate for all the
// figures read between two frames, so that they add up.
double tick_seconds() {
    State& s = st();
    // A rate of zero is not reused, so a read made too early to measure is tried again on the next
    // call.
    if (s.rate_frames == s.frames && s.rate > 0) return s.rate;
    uint64_t t;
    Tick c;
    State::read_both(t, c);
    const double seconds = std::chrono::duration<double>(c - s.clock_origin).count();
    // Without progress on both clocks the rate is 0, and figures read then come out as 0 instead
    // of dividing by zero.
    s.rate = t > s.tick_origin && seconds > 0 ? seconds / double(t - s.tick_origin) : 0.0;
    s.rate_frames = s.frames;
    return s.rate;
}

}  // namespace

std::string type_name(const std::type_info& t) {
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter. If it fails, the
    // raw name is used.
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
    std::string n = status == 0 && d ? d.get() : t.name();
    size_t colon = n.rfind("::");
    return colon == std::string::npos ? n : n.substr(colon + 2);
}

namespace {

const char* hook_name(Hook h) {
    switch (h) {
        case Hook::fixed_update: return "fixed_update";
        case Hook::update: return "update";
        case Hook::late_update: return "late_update";
    }
    return "?";
}

}  // namespace

// A linear search by name. When all slots are taken a new name gets kOther, so its time still
// counts, under "other".
int slot(const std::string& name) {
    State& s = st();
    for (int i = 0; i < s.used; ++i)
        if (s.names[size_t(i)] == name) return i;
    if (s.used == kMaxSlots) return kOther;
    s.names[size_t(s.used)] = name;
    return s.used++;
}

void begin(int slot) noexcept {
    State& s = st();
    // A begin that cannot be stored is only counted. end_at takes that count down before it
    // touches the stack, so begins and ends still match in number.
    if (s.depth == kMaxDepth || slot < 0 || slot >= kMaxSlots) {
        ++s.lost;
        return;
    }
    s.stack[size_t(s.depth++)] = {slot, ticks(), 0};
}

namespace {
// Say an outer scope opens at 100, an inner one runs from 120 to 150, and the outer closes at 180.
// The inner slot gets 30; the outer took 80, of which 30 is its child's, so its slot gets 50.
void end_at(uint64_t t) noexcept {
    State& s = st();
    if (s.lost > 0) {
        --s.lost;
        return;
    }
    // An end with nothing open is ignored, as for a scope that was still open when reset() emptied
    // the stack.
    if (s.depth == 0) return;
    const Open& o = s.stack[size_t(--s.depth)];
    const uint64_t took = t - o.start;
    // Unsigned subtraction would wrap to a huge value if the children's sum came out above the
    // whole, so it is held at 0.
    s.ticks[size_t(o.slot)] += took > o.child ? took - o.child : 0;
    ++s.calls[size_t(o.slot)];
    if (s.depth > 0) s.stack[size_t(s.depth - 1)].child += took;
}
}  // namespace

void end() noexcept { end_at(ticks()); }


// An open-addressed table keyed by the type_info's address and the hook. A type's three hooks
// start probing at three neighbouring places. Entries are not removed one by one, so the first
// empty place means the key is new. When the table is full, a new key's time is dropped.
void add_type_time(const std::type_info& type, Hook hook, uint64_t ticks) noexcept {
    State& s = st();
    size_t h = (std::hash<const void*>{}(&type) * 3 + size_t(hook)) & (kTypeSlots - 1);
    for (size_t probe = 0; probe < kTypeSlots; ++probe, h = (h + 1) & (kTypeSlots - 1)) {
        TypeTime& t = s.types[h];
        if (!t.type) {
            t.type = &type;
            t.hook = hook;
        }
        if (t.type == &type && t.hook == hook) {
            t.ticks += ticks;
            ++t.calls;
            return;
        }
    }
}

void frame_begin() noexcept {
    State& s = st();
    ++s.frames;
    detail::sampling_now = s.frames % kSampleEvery == 0;
    if (detail::sampling_now) ++s.sampled;
    // The frame's whole time is the open "other" scope's: the parts add up to it.
    while (s.depth > 0 || s.lost > 0) end();  // a scope left open by the last frame
    // Taken after leftover scopes are closed, so their time does not show up as part of this
    // frame.
    if (s.keep_last) s.ticks_at_begin = s.ticks;
    s.frame_start = ticks();
    // The stack is empty here, so no depth check is needed. Using the same start as frame_start
    // makes the "other" scope span exactly the frame.
    s.stack[size_t(s.depth++)] = {kOther, s.frame_start, 0};
}

void frame_end() noexcept {
    State& s = st();
    // One reading closes all the scopes still open and measures the frame, so the parts and the
    // total end at the same instant.
    const uint64_t t = ticks();
    while (s.depth > 1 || s.lost > 0) end_at(t);
    end_at(t);
    detail::sampling_now = false;
    s.frame_ticks += t - s.frame_start;
    s.last_frame_ticks = t - s.frame_start;
}

uint64_t frames() { return st().frames; }

// A frame is counted when it begins but adds its ticks when it ends, so read this between frames.
double frame_ms() {
    return st().frames ? double(st().frame_ticks) * tick_seconds() * 1000.0 / double(st().frames) : 0.0;
}

// Means over all frames. Scopes opened outside a frame charge their slots too, and their time is
// spread over the frames here.
std::vector<Entry> split() {
    State& s = st();
    std::vector<Entry> out;
    double per = s.frames ? tick_seconds() * 1000.0 / double(s.frames) : 0.0;
    for (int i = 0; i < s.used; ++i)
        if (s.calls[size_t(i)] > 0)
            out.push_back({s.names[size_t(i)], double(s.ticks[size_t(i)]) * per, s.calls[size_t(i)]});
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.ms_per_frame > b.ms_per_frame; });
    return out;
}

std::vector<Entry> top_types(size_t n) {
    State& s = st();
    std::vector<Entry> out;
    // Divided by the sampled frames, not all of them: after 640 frames the table holds the time of
    // 10.
    double per = s.sampled ? tick_seconds() * 1000.0 / double(s.sampled) : 0.0;
    for (const TypeTime& t : s.types)
        if (t.type) out.push_back({type_name(*t.type) + "." + hook_name(t.hook), double(t.ticks) * per, t.calls});
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.ms_per_frame > b.ms_per_frame; });
    if (out.size() > n) out.resize(n);
    return out;
}

// Switch it on before the frame_begin of the frame to be read, since the starting totals are
// copied there.
void keep_last_frame(bool on) { st().keep_last = on; }

double last_frame_ms() { return double(st().last_frame_ticks) * tick_seconds() * 1000.0; }

std::vector<Entry> last_frame_split() {
    State& s = st();
    std::vector<Entry> out;
    const double ms = tick_seconds() * 1000.0;
    if (!s.keep_last) return out;
    for (int i = 0; i < s.used; ++i) {
        const uint64_t d = s.ticks[size_t(i)] - s.ticks_at_begin[size_t(i)];
        // Calls are not tracked by frame, so each part reports 1.
        if (d > 0) out.push_back({s.names[size_t(i)], double(d) * ms, 1});
    }
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.ms_per_frame > b.ms_per_frame; });
    return out;
}

// Slot names and numbers survive, so numbers that callers have stored stay valid. The start-up
// clock readings and the keep_last switch stay as well.
void reset() {
    State& s = st();
    s.ticks.fill(0);
    s.calls.fill(0);
    s.types.fill({});
    s.depth = s.lost = 0;
    s.frames = s.sampled = 0;
    detail::sampling_now = false;
    s.frame_ticks = 0;
}

}  // namespace kel::profile
