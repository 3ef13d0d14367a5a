#pragma once
// Machine-readable race events: with --headless, one JSON object per line on
// stdout, each with "event" and "t" (the game clock), so scripts can follow a run.
#include <cstdio>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kel::events {

void enable(std::FILE* out);  // null switches the stream off
bool enabled();
// Adds "event" and "t" to `fields` and writes the line.
void emit(std::string_view event, nlohmann::json fields = nlohmann::json::object());
// The same with a "kind" field, for events that come in several kinds ("net").
void emit_kind(std::string_view event, std::string_view kind, nlohmann::json fields = nlohmann::json::object());
// Told the name of every event emitted while the stream is on (null to stop).
void set_observer(std::function<void(std::string_view event)> f);

}  // namespace kel::events
