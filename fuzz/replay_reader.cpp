// A replay file as a disk or a download may hold it: whatever the bytes, reading
// never crashes; what is read plays into an input without harm, and writes back
// to a file that reads the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/input/input_recording.h"
#include "engine/input/replay_file.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "replay round trip changed %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kel::log::set_quiet(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kel::replay::ReadResult r = kel::replay::decode(std::span<const uint8_t>(data, size));
    if (!r.replay) {
        check(!r.error.empty(), "nothing: a refusal without a reason");
        return 0;
    }
    const kel::replay::Replay& got = *r.replay;
    kel::replay::BodyWriter body;
    body.state(got.start);
    for (const auto& f : got.frames) {
        body.frame(f.dt);
        for (uint32_t i = 0; i < f.events; ++i) body.event(got.events[f.first_event + i]);
    }
    kel::replay::ReadResult again = kel::replay::decode(kel::replay::encode(got.setup, body));
    check(again.replay.has_value(), "a readable file into a refused one");
    check(again.replay->setup == got.setup, "the setup");
    check(again.replay->start == got.start, "the starting state");
    check(again.replay->events == got.events, "the events");
    check(again.replay->frames.size() == got.frames.size(), "the frame count");

    kel::Input in;
    in.set_live_devices(false);
    kel::InputPlayback play(std::move(*r.replay));
    while (!play.finished()) {
        play.before_frame(in);
        float dt = static_cast<float>(play.next_dt());
        in.begin_frame(dt);
        play.deliver(in);
        (void)in.axis("Horizontal");
        (void)in.acceleration();
    }
    return 0;
}
