#pragma once
// A tiny frame profiler: named slots with fixed storage, timed by scopes on the
// main thread. Nested scopes count once: each slot gets its own time only (a ray
// cast from a behaviour's update counts as rays, not as update), so the slots of
// a frame add up to the frame. Behaviour types are timed one frame in 64.
#include <chrono>
#include <cstdint>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif
#include <string>
#include <typeinfo>
#include <vector>

namespace kel::profile {

using Tick = std::chrono::steady_clock::time_point;
inline Tick now() { return std::chrono::steady_clock::now(); }

// What the scopes read: the processor's time-stamp counter where there is one (a
// clock read costs several times as much, and a frame opens about fifty scopes),
// turned into seconds against the steady clock when the figures are read.
#if defined(__x86_64__) || defined(__i386__)
inline uint64_t ticks() noexcept { return __rdtsc(); }
#else
inline uint64_t ticks() noexcept {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count());
}
#endif

// Slots every run has; services and other parts add their own by name.
enum Fixed : int {
    kOther,          // inside a frame but in no timed part
    kPhysicsStep,    // the physics step itself (Bullet, wheels, contact events)
    kPhysicsSync,    // moved objects brought into the physics world before the frame's work
    kRaysInStep,     // ray and overlap queries made in a physics step (per-step hooks, contacts)
    kRays,           // ray and overlap queries made anywhere else
    kFixedUpdate,    // behaviours' per-step hooks
    kUpdate,         // behaviours' per-frame hooks
    kSequences,      // timed sequences
    kLateUpdate,     // behaviours' late hooks
    kSceneEnd,       // end of frame: scene services and destruction
    kStart,          // behaviours' start hooks
    kSceneLoad,      // building a scene
    kFixedCount
};
constexpr int kMaxSlots = 96;  // three for each service, besides the fixed ones

// The slot of a name, made on first use (kept for the process). Not for a
// per-frame path: call it once and keep the number.
int slot(const std::string& name);

void begin(int slot) noexcept;
void end() noexcept;

class Scope {
public:
    explicit Scope(int s) noexcept { begin(s); }
    ~Scope() { end(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// A type's name without its namespaces ("Autopilot").
std::string type_name(const std::type_info& type);

// Behaviour hooks by type, only in sampled frames (one in 64).
enum class Hook : uint8_t { fixed_update, update, late_update };
namespace detail {
extern bool sampling_now;  // read for every behaviour call: a plain flag, no call
}
inline bool sampling() noexcept { return detail::sampling_now; }
void add_type_time(const std::type_info& type, Hook hook, uint64_t ticks) noexcept;

class TypeScope {
public:
    TypeScope(const std::type_info& t, Hook h) noexcept : type_(sampling() ? &t : nullptr), hook_(h) {
        if (type_) start_ = ticks();
    }
    ~TypeScope() {
        if (type_) add_type_time(*type_, hook_, ticks() - start_);
    }
    TypeScope(const TypeScope&) = delete;
    TypeScope& operator=(const TypeScope&) = delete;

private:
    const std::type_info* type_;
    Hook hook_;
    uint64_t start_ = 0;
};

// Frames: the engine marks each one; sampling follows the frame count.
void frame_begin() noexcept;
void frame_end() noexcept;

struct Entry {
    std::string name;
    double ms_per_frame = 0;
    uint64_t calls = 0;
};
uint64_t frames();
double frame_ms();  // mean wall milliseconds of a frame
// Slots with any time, largest first.
std::vector<Entry> split();
// The costliest behaviour hooks by type ("car_controller.update"), estimated
// from the sampled frames, largest first.
std::vector<Entry> top_types(size_t n);

// The frame just ended, for a log of long frames: its wall milliseconds, and its
// parts (own time by slot, largest first; allocates, so read it only for a frame
// worth telling). Kept only while switched on.
void keep_last_frame(bool on);
double last_frame_ms();
std::vector<Entry> last_frame_split();

// Back to nothing measured; for tests and for runs that time one part only.
void reset();

}  // namespace kel::profile
