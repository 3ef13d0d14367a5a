#pragma once
// The replay file: what a race read from the input, frame by frame, with what
// the game needs to set the same race up again.
//
//   8 bytes   "KELRPLAY"
//   u32       format version
//   u32       header length N
//   N bytes   header: JSON text (the game's setup, and the body's length, frame
//             count and checksum)
//   u32       CRC-32 of the version, the length and the header
//   body      the input's state at the start, then a stream of records: a frame
//             mark (with its delta time when it changed) or an event of that frame
//
// Numbers are little-endian. A file is either read whole or refused with a
// reason; nothing of a damaged file is used.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/input/input_event.h"

namespace kel::replay {

inline constexpr uint32_t kFormatVersion = 1;
inline constexpr char kMagic[8] = {'K', 'E', 'L', 'R', 'P', 'L', 'A', 'Y'};
inline constexpr const char* kExtension = ".kelreplay";

struct Frame {
    double dt = 0;
    uint32_t first_event = 0, events = 0;
};

struct Replay {
    nlohmann::json setup = nlohmann::json::object();  // the game's own: options, seed, clocks
    InputState start;
    std::vector<Frame> frames;
    std::vector<InputEvent> events;  // every frame's, in order
};

// Builds a body as the frames come: amortised growth only.
class BodyWriter {
public:
    void clear();
    void state(const InputState& s);  // once, first
    void frame(double dt);
    void event(const InputEvent& e);
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    uint64_t frames() const { return frames_; }

private:
    void name(const std::string& n);
    std::vector<std::string> names_;  // seen so far: later uses are their index
    std::vector<uint8_t> bytes_;
    uint64_t frames_ = 0;
    double last_dt_ = -1;
};

// The whole file.
std::vector<uint8_t> encode(const nlohmann::json& setup, const BodyWriter& body);

struct ReadResult {
    std::optional<Replay> replay;
    std::string error;  // why it was refused, a phrase for "replay FILE: ..."
};
ReadResult decode(std::span<const uint8_t> file);
ReadResult read(const std::filesystem::path& path);
// Written whole to a temporary file beside it, then moved into place.
bool write(const std::filesystem::path& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace kel::replay
