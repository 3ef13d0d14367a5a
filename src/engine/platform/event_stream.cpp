/*
 * Turns game events into single lines of JSON on the stream given to enable(); emit_kind() only
 * adds a field and hands over to emit(), which writes the line and then calls the observer.
 */
#include "engine/platform/event_stream.h"

#include "engine/core/clock.h"

namespace kel::events {
namespace {
std::FILE* g_out = nullptr;
std::function<void(std::string_view)> g_observer;
}

void set_observer(std::function<void(std::string_view)> f) { g_observer = std::move(f); }

void enable(std::FILE* out) { g_out = out; }
bool enabled() { return g_out != nullptr; }

void emit_kind(std::string_view event, std::string_view kind, nlohmann::json fields) {
    if (!g_out) return;
    // Anything but an object is dropped, because indexing an array or a number by a string key
    // throws.
    if (!fields.is_object()) fields = nlohmann::json::object();
    fields["kind"] = kind;
    emit(event, std::move(fields));
}

void emit(std::string_view event, nlohmann::json fields) {
    if (!g_out) return;
    if (!fields.is_object()) fields = nlohmann::json::object();
    nlohmann::json line = nlohmann::json::object();
    line["event"] = event;
    line["t"] = kel::clock().game_time;
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    // Replace invalid UTF-8 rather than throw: names typed by players end up here.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fputs(text.c_str(), g_out);
    std::fputc('\n', g_out);
    // Flushed per line, so a script reading through a pipe sees each event at once.
    std::fflush(g_out);
    if (g_observer) g_observer(event);
}

}  // namespace kel::events
