#include <SDL.h>
#include <gtest/gtest.h>

#include <functional>

#include "engine/input/input.h"
#include "engine/input/input_recording.h"
#include "engine/input/replay_file.h"

namespace kel {
namespace {

constexpr float kDt = 1.0f / 60.0f;

// One frame as the input service runs it.
void frame(Input& in, InputRecorder* rec, InputPlayback* play, double dt) {
    if (play) play->before_frame(in);
    if (rec) rec->frame(in, dt);
    in.begin_frame(static_cast<float>(dt));
    if (play) play->deliver(in);
}

SDL_Event key_event(Uint32 type, SDL_Keycode sym) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = sym;
    return e;
}

// What a race may see of a player over a few frames: keys from the keyboard and
// from an injecting driver, the mouse, a finger, a pad, tilt and an analog axis.
const std::vector<std::function<void(Input&)>>& script() {
    static const std::vector<std::function<void(Input&)>> steps = {
        [](Input& in) {
            in.handle_sdl_event(key_event(SDL_KEYDOWN, SDLK_UP));
            in.inject_key_down("up");  // held by two sources: a keyboard release keeps it
            in.set_virtual_axis("Horizontal", 0.4f);
        },
        [](Input& in) {
            SDL_Event m{};
            m.type = SDL_MOUSEMOTION;
            m.motion.x = 100;
            m.motion.y = 50;
            in.handle_sdl_event(m);
            m.type = SDL_MOUSEBUTTONDOWN;
            m.button.button = SDL_BUTTON_LEFT;
            m.button.x = 110;
            m.button.y = 60;
            in.handle_sdl_event(m);
            in.inject_touch_down({300, 200});
        },
        [](Input& in) {
            in.handle_sdl_event(key_event(SDL_KEYUP, SDLK_UP));
            in.inject_pad_axis(PadAxis::left_x, -0.8f);
            in.inject_pad_button(PadButton::dpad_left, true);
            in.inject_touch_move(0, {320, 210});
            in.set_acceleration({0.2f, 0, -0.98f});
        },
        [](Input& in) {
            SDL_Event f{};
            f.type = SDL_WINDOWEVENT;
            f.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
            in.handle_sdl_event(f);
            in.inject_touch_up(0);
            in.set_virtual_axis("Horizontal", -1.5f);  // beyond the range: held at −1
        },
        [](Input& in) {
            in.inject_key_up("up");
            in.inject_pad_button(PadButton::dpad_left, false);
        },
        [](Input&) {},
    };
    return steps;
}

TEST(Replay, PlayingARecordingRebuildsTheInputFrameByFrame) {
    Input live;
    live.set_window_size(800, 600);
    live.inject_key_down("space");  // before the recording: part of its starting state
    live.begin_frame(kDt);
    InputRecorder rec;
    rec.start();
    std::vector<InputEvent> seen;
    live.set_event_tap([&](const InputEvent& e) {
        seen.push_back(e);
        rec.event(e);
    });
    std::vector<InputState> states;
    std::vector<float> horizontal;
    for (size_t i = 0; i < script().size(); ++i) {
        frame(live, &rec, nullptr, i == 2 ? 0.05 : kDt);  // a slow frame among them
        script()[i](live);
        states.push_back(live.save_state());
        states.back().next_injected_finger = 0;  // the injector's handle count, not what was pressed
        horizontal.push_back(live.axis("Horizontal"));
    }
    std::vector<InputEvent> recorded = seen;

    replay::ReadResult r = replay::decode(replay::encode({{"race", 1}}, rec.body()));
    ASSERT_TRUE(r.replay) << r.error;
    EXPECT_EQ(r.replay->setup, nlohmann::json({{"race", 1}}));
    EXPECT_EQ(r.replay->events, recorded);
    ASSERT_EQ(r.replay->frames.size(), script().size());
    EXPECT_DOUBLE_EQ(r.replay->frames[2].dt, 0.05);

    Input again;
    again.set_window_size(800, 600);
    again.set_live_devices(false);
    again.handle_sdl_event(key_event(SDL_KEYDOWN, SDLK_DOWN));  // a live key during a replay counts for nothing
    InputPlayback play(std::move(*r.replay));
    for (size_t i = 0; i < states.size(); ++i) {
        ASSERT_FALSE(play.finished());
        frame(again, nullptr, &play, play.next_dt());
        EXPECT_EQ(again.save_state(), states[i]) << "frame " << i;
        EXPECT_FLOAT_EQ(again.axis("Horizontal"), horizontal[i]) << "frame " << i;
    }
    EXPECT_TRUE(play.finished());
    EXPECT_TRUE(again.key("space"));
    EXPECT_FALSE(again.key("down"));
}

// A small but complete file: every prefix and every changed byte is refused.
TEST(Replay, NoCutOrChangedByteIsEverRead) {
    InputRecorder rec;
    rec.start();
    Input in;
    in.set_event_tap([&](const InputEvent& e) { rec.event(e); });
    for (size_t i = 0; i < 3; ++i) {
        frame(in, &rec, nullptr, kDt);
        script()[i](in);
    }
    const std::vector<uint8_t> file = replay::encode({{"scene", "c1dia1"}}, rec.body());
    ASSERT_TRUE(replay::decode(file).replay);
    for (size_t n = 0; n < file.size(); ++n) {
        std::span<const uint8_t> cut(file.data(), n);
        EXPECT_FALSE(replay::decode(cut).replay) << "cut to " << n << " bytes";
    }
    for (size_t at = 0; at < file.size(); ++at) {
        std::vector<uint8_t> changed = file;
        changed[at] ^= 0x20;
        replay::ReadResult r = replay::decode(changed);
        EXPECT_FALSE(r.replay) << "byte " << at << " changed";
        EXPECT_FALSE(r.error.empty());
    }
    std::vector<uint8_t> longer = file;
    longer.push_back(0);
    EXPECT_EQ(replay::decode(longer).error, "1 unexpected bytes after the last frame");
}

TEST(Replay, AStartedRecorderTakesTheStateAtItsFirstFrame) {
    Input in;
    InputRecorder rec;
    EXPECT_TRUE(rec.empty());
    rec.start();
    in.set_event_tap([&](const InputEvent& e) { rec.event(e); });
    in.set_virtual_axis("Vertical", 1);  // between the start and the first frame
    frame(in, &rec, nullptr, kDt);
    rec.stop();
    frame(in, &rec, nullptr, kDt);  // stopped: not added
    replay::ReadResult r = replay::decode(replay::encode({}, rec.body()));
    ASSERT_TRUE(r.replay) << r.error;
    EXPECT_EQ(r.replay->frames.size(), 1u);
    EXPECT_TRUE(r.replay->events.empty());
    ASSERT_EQ(r.replay->start.virtual_axes.size(), 1u);
    EXPECT_EQ(r.replay->start.virtual_axes[0].value, 1);
}

}  // namespace
}  // namespace kel
