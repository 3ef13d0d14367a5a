#pragma once
// Keeps the replay of the race being driven: the setup its scene was built from
// (the shared game state, the random generator and the clocks, taken just before
// the build) and, from the input recorder, every frame's input. And the other way
// round: a replay file's setup put back before its race is built.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/options.h"
#include "engine/core/engine.h"
#include "engine/input/input_recording.h"

namespace kel::app {

// The state a race scene is built from, as a replay's setup holds it.
nlohmann::json take_setup();
// Checks a replay's setup and puts its game state back; the options get the
// race's. Returns the scene to load, or empty with `error` set.
std::string restore_setup(const nlohmann::json& setup, Options& options, std::string& error);
// The random generator and the clocks of a checked setup, right before the load.
void restore_generator_and_clock(const nlohmann::json& setup);
// The options a replay file's setup names, applied before the window or the
// headless screen is made (size, tilt keys, police).
bool apply_setup_options(const nlohmann::json& setup, Options& options, std::string& error);

class RaceRecorder : public EngineService {
public:
    // Install it last, right before the first scene is loaded.
    RaceRecorder(InputRecorder& recorder, const Options& options);
    void scene_unloading(Engine&, Scene&) override { pending_ = take_setup(); }
    void scene_loaded(Engine&, Scene& scene) override;

    bool has_race() const { return !setup_.is_null() && !recorder_.empty(); }
    std::vector<uint8_t> file() const;
    bool save(const std::filesystem::path& path, std::string& error) const;

private:
    InputRecorder& recorder_;
    nlohmann::json options_;  // the run's own, added to each race's setup
    nlohmann::json pending_;  // taken before the scene now loading was built
    nlohmann::json setup_;    // of the race being recorded
};

// Where "Save Replay" puts a replay made at that time: the data directory's
// replays folder, named by date and time (UTC).
std::filesystem::path replay_path_for_now();

}  // namespace kel::app
