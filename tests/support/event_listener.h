#pragma once
// Hears the race's event stream for the length of a test: each event's name as
// it is emitted (the lines themselves go to a scratch file).
#include <cstdio>
#include <functional>
#include <string_view>

#include "engine/platform/event_stream.h"

namespace kel::test {

struct EventListener {
    explicit EventListener(std::function<void(std::string_view)> heard) : sink(std::tmpfile()) {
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

    std::FILE* sink;
};

}  // namespace kel::test
