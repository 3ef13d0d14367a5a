#pragma once
// A scripted driver: holds keys for set lengths of time from "go", one step
// after another, through the same input the player's keyboard writes. Scripts
// crash cars into walls on purpose, which the route-following autopilot never does.
#include <optional>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/object.h"

namespace kel::game {

struct DriveStep {
    double seconds = 0;
    std::vector<std::string> keys;  // held for the whole step; none: coast
};

// One step per line: a length in seconds, then the keys held ("up", "down",
// "left", "right", "space"). Blank lines and text after '#' are ignored.
// Empty with `error` set when a line does not read.
std::vector<DriveStep> parse_drive_script(const std::string& text, std::string& error);

class DriveScript : public EngineService {
public:
    explicit DriveScript(std::vector<DriveStep> steps) : steps_(std::move(steps)) {}
    void begin_frame(Engine& engine) override;
    bool finished() const { return step_ >= steps_.size(); }

private:
    void hold(const std::vector<std::string>& keys);
    std::vector<DriveStep> steps_;
    std::vector<std::string> held_;
    size_t step_ = 0;
    bool begun_ = false;
    double step_ends_ = -1;  // game time; −1 until the race says "go"
    Ref<Object> race_object_;
};

}  // namespace kel::game
