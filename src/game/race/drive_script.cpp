/*
 * Text is parsed into timed steps, and each frame the current step's keys are injected into the
 * input as key presses and releases. The clock runs only while the race controller reports
 * comienza; otherwise the keys are let go and the current step waits to start over. Each change of
 * step emits an event with the car's position and speed.
 */
#include "game/race/drive_script.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "engine/core/clock.h"
#include "engine/core/scene.h"
#include "engine/input/input.h"
#include "engine/physics/rigid_body.h"
#include "engine/platform/event_stream.h"
#include "game/race/principal.h"

namespace kel::game {

namespace {
const char* const kKeys[] = {"up", "down", "left", "right", "space"};
constexpr size_t kMaxSteps = 10000;
}  // namespace

std::vector<DriveStep> parse_drive_script(const std::string& text, std::string& error) {
    std::vector<DriveStep> steps;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return std::vector<DriveStep>{};
    };
    while (std::getline(in, line)) {
        ++number;
        // Without a '#', find() gives npos and substr() keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        DriveStep step;
        size_t used = 0;
        try {
            step.seconds = std::stod(first, &used);
        } catch (...) {
            used = 0;
        }
        // stod() stops at the first character it cannot use, so "2s" gives used = 1 against a size
        // of 2 and is refused. It also accepts "inf" and "nan", which the finite test catches.
        if (used != first.size() || !std::isfinite(step.seconds) || step.seconds <= 0)
            return fail("'" + first + "' is not a length in seconds above 0");
        for (std::string k; words >> k;) {
            if (std::find(std::begin(kKeys), std::end(kKeys), k) == std::end(kKeys))
                return fail("'" + k + "' is not one of up, down, left, right, space");
            step.keys.push_back(k);
        }
        if (steps.size() == kMaxSteps) return fail("more than 10000 steps");
        steps.push_back(std::move(step));
    }
    if (steps.empty()) error = "no steps";
    return steps;
}

// Only differences are injected: going from up and left to up and right releases left, presses
// right and leaves up held without a new press.
void DriveScript::hold(const std::vector<std::string>& keys) {
    Input& in = input();
    for (const auto& k : held_)
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) in.inject_key_up(k);
    for (const auto& k : keys)
        if (std::find(held_.begin(), held_.end(), k) == held_.end()) in.inject_key_down(k);
    held_ = keys;
}

void DriveScript::begin_frame(Engine& engine) {
    if (finished()) return;
    Scene* scene = engine.scene();
    if (!race_object_ && scene) race_object_ = scene->find("zzMain");
    auto* race = race_object_ ? race_object_->get<principal>() : nullptr;
    if (!race || !race->comienza) {
        hold({});
        // step_ is kept, so after a stop the script resumes at the interrupted step with its full
        // length, not at the first one.
        step_ends_ = -1;
        return;
    }
    const double now = game_time();
    if (step_ends_ < 0) step_ends_ = now + steps_[step_].seconds;
    const size_t was = step_;
    while (!finished() && now >= step_ends_) {
        // The next end is counted from the previous end, not from now, so late frames do not add
        // up. With steps of 1 and 0.5 s begun at 10, a frame at 11.02 still ends the second at
        // 11.5, and a frame at 11.6 passes both.
        if (++step_ < steps_.size()) step_ends_ += steps_[step_].seconds;
    }
    if (step_ != was || !begun_) {
        begun_ = true;
        // Where each step finds the car, so a script's effect can be checked.
        nlohmann::json fields = {{"step", step_}};
        if (!finished()) fields["keys"] = steps_[step_].keys;
        if (Object* car = scene->find("PlayerCar")) {
            Vec3 p = car->position();
            fields["position"] = {p.x, p.y, p.z};
            if (auto* rb = car->get<RigidBody>()) fields["speed"] = magnitude(rb->velocity());
        }
        events::emit("drive_step", fields);
    }
    // Once the last step is over this releases everything, which must happen now because later
    // frames return at the top.
    hold(finished() ? std::vector<std::string>{} : steps_[step_].keys);
}

}  // namespace kel::game
