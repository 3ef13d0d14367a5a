/*
 * Feeds touches, keys, pad input, mouse input and SDL events into the shared input() object and
 * checks what a game frame would read back. Injected input is held until the next begin_frame(),
 * while handle_sdl_event() takes effect at once. Edges such as key_down and phases such as began
 * last one frame, so tests call frame() between a change and its check. The fixture restores the
 * shared settings before and after each test.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include "engine/input/input.h"
#include "engine/input/input_service.h"
#include "support/world.h"

namespace kel {
namespace {

// A 60 Hz frame; a held key moves a smoothed axis by kAxisSensitivity * kDt in each.
constexpr float kDt = 1.0f / 60.0f;

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        input().reset();
        input().set_tilt_keys(false);
        input().set_mouse_touches(false);
        // Window and screen have equal sizes, so positions are not scaled unless a test changes
        // one of them.
        input().set_window_size(800, 600);
        input().set_screen_size(800, 600);
    }
    // The input object outlives the fixture, so the same reset on the way out keeps settings from
    // reaching tests that do not use it.
    void TearDown() override { SetUp(); }
    static void frame() { input().begin_frame(kDt); }
};

TEST_F(InputTest, TouchHeldStillGoesBeganStationaryEndedThroughTheEngineFrame) {
    test::World w;  // its input service runs the per-frame reset
    input().inject_touch_down({600, 100});
    std::vector<TouchPhase> seen;
    for (int i = 0; i < 3; ++i) {
        // Id 0 because the first finger gets the lowest free id. Released before the third frame,
        // the touch ends in that one.
        if (i == 2) input().inject_touch_up(0);
        w.frame();
        // An ended touch is still listed for the frame that reports it and is gone in the next.
        ASSERT_EQ(input().touch_count(), 1u) << "frame " << i;
        seen.push_back(input().touch(0)->phase);
        EXPECT_EQ(input().touch(0)->position, Vec2(600, 100));
        EXPECT_EQ(input().touch(0)->delta, Vec2(0));
    }
    EXPECT_EQ(seen, (std::vector<TouchPhase>{TouchPhase::began, TouchPhase::stationary, TouchPhase::ended}));
    w.frame();
    EXPECT_EQ(input().touch_count(), 0u);
}

TEST_F(InputTest, TouchMovesReportDeltaPerFrameAndIdsAreReused) {
    int a = input().inject_touch_down({100, 100});
    int b = input().inject_touch_down({700, 100});
    frame();
    ASSERT_EQ(input().touch_count(), 2u);
    EXPECT_EQ(input().touch(0)->id, 0);
    EXPECT_EQ(input().touch(1)->id, 1);

    // Two moves in one frame add up; the other finger stays put.
    input().inject_touch_move(a, {110, 105});
    input().inject_touch_move(a, {130, 110});
    frame();
    EXPECT_EQ(input().touch(0)->phase, TouchPhase::moved);
    // Measured from the last frame's position: (130, 110) − (100, 100), not just the final hop of
    // (20, 5).
    EXPECT_EQ(input().touch(0)->delta, Vec2(30, 10));
    EXPECT_EQ(input().touch(1)->phase, TouchPhase::stationary);
    frame();
    EXPECT_EQ(input().touch(0)->phase, TouchPhase::stationary);
    EXPECT_EQ(input().touch(0)->delta, Vec2(0));

    // The first finger lifts and is canceled; a new one takes the free id 0.
    input().inject_touch_up(a, true);
    frame();
    EXPECT_EQ(input().touch(0)->phase, TouchPhase::canceled);
    input().inject_touch_down({50, 50});
    frame();
    // The canceled touch has left the list, so these are b and the new finger. The list goes by
    // age and not by id, which puts id 1 ahead of id 0.
    ASSERT_EQ(input().touch_count(), 2u);
    EXPECT_EQ(input().touch(0)->id, 1);
    EXPECT_EQ(input().touch(1)->id, 0);
    EXPECT_EQ(input().touch(1)->phase, TouchPhase::began);
    input().inject_touch_up(b);
}

TEST_F(InputTest, TapWithinOneFrameStillShowsBeganThenEnded) {
    int f = input().inject_touch_down({10, 10});
    // Both halves of the tap arrive before one frame. The release is held back a frame, so code
    // that polls once per frame still sees the press.
    input().inject_touch_up(f);
    frame();
    ASSERT_EQ(input().touch_count(), 1u);
    EXPECT_EQ(input().touch(0)->phase, TouchPhase::began);
    frame();
    ASSERT_EQ(input().touch_count(), 1u);
    EXPECT_EQ(input().touch(0)->phase, TouchPhase::ended);
    frame();
    EXPECT_EQ(input().touch_count(), 0u);
}

TEST_F(InputTest, KeyEdgesLastOneFrameAndNamesIgnoreCase) {
    input().inject_key_down("Space");
    EXPECT_FALSE(input().key("space")) << "injected input arrives with the next frame";
    frame();
    EXPECT_TRUE(input().key_down("space"));
    EXPECT_TRUE(input().key("SPACE"));
    frame();
    EXPECT_FALSE(input().key_down("space"));
    EXPECT_TRUE(input().key("space"));
    input().inject_key_up("space");
    frame();
    EXPECT_TRUE(input().key_up("space"));
    EXPECT_FALSE(input().key("space"));
    frame();
    EXPECT_FALSE(input().key_up("space"));
    // An unknown name reads as not pressed.
    EXPECT_FALSE(input().key("no such key"));
}

TEST_F(InputTest, HorizontalRisesWhileRightIsHeldAndReturnsToZero) {
    input().inject_key_down("right");
    float prev = 0;
    int frames_to_full = 0;
    for (int i = 0; i < 40; ++i) {
        frame();
        float h = input().axis("Horizontal");
        EXPECT_GE(h, prev);
        EXPECT_LE(h, 1.0f);
        // Ends up as the number of the last frame still below full, about one short of the frame
        // that reaches it; the tolerance of two frames below allows for that.
        if (h < 1.0f) frames_to_full = i + 1;
        prev = h;
    }
    // Exact, because the axis stops at 1 and does not overshoot.
    EXPECT_EQ(prev, 1.0f);
    EXPECT_NEAR(frames_to_full * kDt, 1.0f / Input::kAxisSensitivity, 2 * kDt);
    // The raw axis skips the smoothing and gives the key's full value.
    EXPECT_EQ(input().axis_raw("Horizontal"), 1.0f);

    input().inject_key_up("right");
    frame();
    EXPECT_LT(input().axis("Horizontal"), 1.0f);
    EXPECT_GT(input().axis("Horizontal"), 0.0f);
    // Half a second is enough to fall back, and the value must land on exactly zero and not swing
    // around it.
    for (int i = 0; i < 30; ++i) frame();
    EXPECT_EQ(input().axis("Horizontal"), 0.0f);
}

TEST_F(InputTest, AxesCombineKeysSticksAndVirtualSources) {
    // Reversing from full right snaps through zero instead of crawling back.
    input().inject_key_down("d");
    for (int i = 0; i < 30; ++i) frame();
    input().inject_key_up("d");
    input().inject_key_down("a");
    frame();
    // Counted from 0 and not from 1: the first frame after the reversal already shows one step to
    // the negative side.
    EXPECT_NEAR(input().axis("Horizontal"), -Input::kAxisSensitivity * kDt, 1e-5f);
    input().inject_key_up("a");

    // "Vertical": w and s cancel out; the stick points up with negative SDL y.
    input().inject_key_down("w");
    input().inject_key_down("s");
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(input().axis("Vertical"), 0.0f);
    input().inject_key_up("w");
    input().inject_key_up("s");
    input().inject_pad_axis(PadAxis::left_y, -1.0f);
    frame();
    // Injecting a pad axis is enough for a gamepad to be counted as present.
    EXPECT_EQ(input().gamepad_count(), 1u);
    EXPECT_EQ(input().axis("Vertical"), 1.0f) << "a stick is not smoothed";
    input().inject_pad_axis(PadAxis::left_y, 0.1f);  // inside the dead zone
    input().inject_pad_axis(PadAxis::trigger_left, 1.0f);
    frame();
    // The stick's 0.1 adds nothing, so the trigger alone decides the value.
    EXPECT_EQ(input().axis("Vertical"), -1.0f) << "the brake trigger pulls Vertical down";
    input().inject_pad_axis(PadAxis::trigger_left, 0);

    input().set_virtual_axis("Horizontal", -0.4f);
    frame();
    EXPECT_FLOAT_EQ(input().axis("Horizontal"), -0.4f);
    EXPECT_EQ(input().axis("Throttle"), 0.0f);
}

TEST_F(InputTest, GamepadButtonsPressTheirKeyNames) {
    input().inject_pad_button(PadButton::dpad_right, true);
    input().inject_pad_button(PadButton::back, true);
    frame();
    EXPECT_TRUE(input().key_down("right"));
    EXPECT_TRUE(input().back_pressed());
    EXPECT_TRUE(input().key("joystick button 14"));
    // The d-pad moves the axis through the key name it presses, so it is smoothed like the
    // keyboard.
    EXPECT_GT(input().axis("Horizontal"), 0.0f);
    // Two sources hold "right": letting go of one is no release.
    input().inject_key_down("right");
    input().inject_pad_button(PadButton::dpad_right, false);
    frame();
    // A key counts as held while at least one source holds it, so the release edge comes when the
    // last one lets go.
    EXPECT_FALSE(input().key_up("right"));
    EXPECT_TRUE(input().key("right"));
    input().inject_key_up("right");
    frame();
    EXPECT_TRUE(input().key_up("right"));
}

TEST_F(InputTest, SdlEventsAreFlippedToABottomLeftOrigin) {
    input().set_window_size(400, 300);  // the game renders at twice the window size
    frame();
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = 100;
    e.motion.y = 50;
    input().handle_sdl_event(e);
    // The y axis is flipped in window units and then doubled: x = 100 × 2 and y = (300 − 50) × 2.
    EXPECT_EQ(input().mouse_position(), Vec2(200, 500));

    e = {};
    e.type = SDL_FINGERDOWN;
    e.tfinger.touchId = 7;
    e.tfinger.fingerId = 3;
    e.tfinger.x = 0.25f;
    e.tfinger.y = 0.25f;
    input().handle_sdl_event(e);
    ASSERT_EQ(input().touch_count(), 1u);
    // SDL gives finger positions as fractions of the window with y downwards: 0.25 × 800 = 200 and
    // (1 − 0.25) × 600 = 450.
    EXPECT_EQ(input().touch(0)->position, Vec2(200, 450));

    frame();
    // Reuses the same event, so both ids and y stay as they were and the motion belongs to the
    // finger already down.
    e.type = SDL_FINGERMOTION;
    e.tfinger.x = 0.5f;
    input().handle_sdl_event(e);
    EXPECT_EQ(input().touch(0)->phase, TouchPhase::moved);
    // (0.5 − 0.25) × 800 = 200.
    EXPECT_EQ(input().touch(0)->delta, Vec2(200, 0));

    e = {};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_LEFT;
    input().handle_sdl_event(e);
    // SDL reports Android's back button under this key code.
    e.key.keysym.sym = SDLK_AC_BACK;
    input().handle_sdl_event(e);
    e.key.keysym.sym = SDLK_a;
    e.key.repeat = 1;  // auto-repeat is not a new press
    input().handle_sdl_event(e);
    EXPECT_TRUE(input().key_down("left"));
    EXPECT_TRUE(input().back_pressed());
    EXPECT_FALSE(input().key("a"));

    // Focus lost: held keys let go, so the car does not drive on by itself.
    e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    // Steps past the frame in which "left" went down, so the release seen below comes from the
    // focus event.
    frame();
    input().handle_sdl_event(e);
    EXPECT_TRUE(input().key_up("left"));
    EXPECT_FALSE(input().key("left"));
}

TEST_F(InputTest, TiltKeysEmulateAnAccelerometerAndMouseTouches) {
    EXPECT_FALSE(input().has_accelerometer());
    input().set_tilt_keys(true);
    input().set_mouse_touches(true);
    EXPECT_TRUE(input().has_accelerometer());
    // At rest the emulated device reads one unit of gravity along −Z.
    EXPECT_EQ(input().acceleration(), Vec3(0, 0, -1));
    input().inject_key_down("left");
    for (int i = 0; i < 60; ++i) frame();
    Vec3 a = input().acceleration();
    EXPECT_FLOAT_EQ(a.x, -Input::kTiltKeyMax);
    // Tilting turns the gravity vector and does not add to it, so the length stays 1 while x
    // grows.
    EXPECT_NEAR(glm::length(a), 1.0f, 1e-5f);
    input().inject_key_up("left");
    for (int i = 0; i < 60; ++i) frame();
    EXPECT_EQ(input().acceleration().x, 0.0f);

    input().inject_mouse_move({700, 20});
    // With mouse touches on, the left button acts as a finger at the cursor and still reports as a
    // mouse button.
    input().inject_mouse_button(MouseButton::left, true);
    frame();
    ASSERT_EQ(input().touch_count(), 1u);
    EXPECT_EQ(input().touch(0)->phase, TouchPhase::began);
    EXPECT_EQ(input().touch(0)->position, Vec2(700, 20));
    EXPECT_TRUE(input().mouse_button_down(MouseButton::left));
    frame();
    EXPECT_EQ(input().touch(0)->phase, TouchPhase::stationary);
    input().inject_mouse_button(MouseButton::left, false);
    frame();
    EXPECT_EQ(input().touch(0)->phase, TouchPhase::ended);
    EXPECT_TRUE(input().mouse_button_up(MouseButton::left));
}

}  // namespace
}  // namespace kel
