#pragma once
// Hears the race's event stream for the length of a test: each event's name as
// it is emitted (the lines themselves go to a scratch file).
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/event_stream.h"

namespace kel::test {

struct EventListener {
    explicit EventListener(std::function<void(std::string_view)> heard = {}) : sink(std::tmpfile()) {
        events::enable(sink);
        events::set_observer(std::move(heard));
    }
    ~EventListener() {
        events::set_observer(nullptr);
        events::enable(nullptr);
        std::fclose(sink);
    }
    EventListener(const EventListener&) = delete;
    EventListener& operator=(const EventListener&) = delete;

    // Every event written so far, parsed.
    std::vector<nlohmann::json> all() const {
        std::fflush(sink);
        std::rewind(sink);
        std::vector<nlohmann::json> out;
        char buf[4096];
        std::string line;
        while (std::fgets(buf, sizeof buf, sink)) {
            line += buf;
            if (line.back() != '\n') continue;
            out.push_back(nlohmann::json::parse(line, nullptr, false));
            line.clear();
        }
        std::fseek(sink, 0, SEEK_END);
        return out;
    }

    std::FILE* sink;
};

}  // namespace kel::test
