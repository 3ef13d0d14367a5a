#pragma once
// Movement of a network-created object. On the owner it sends position,
// rotation, velocity, wheel state and light flags unreliably `send_rate` times a
// second; on every other peer it shows the object through a SnapshotBuffer and
// drives it kinematically, so no local force fights the updates.
#include <cstdint>

#include "engine/core/component.h"
#include "engine/network/interpolation.h"
#include "engine/network/wire.h"

namespace kel {

class NetSync : public Behaviour {
public:
    float send_rate = 20;

    // When > 0, every network-created object tells the event stream that often
    // (seconds) where it is: the owner its true position on its own clock, every
    // copy what it shows and the owner's time that stands for. Lets a test
    // measure the copies against the truth; off in play.
    static inline double position_events = 0;

    // The owner's game code writes these; on a copy they read what the owner sent.
    float steer = 0;    // degrees
    float spin = 0;     // wheel rpm
    uint8_t flags = 0;  // lights and the like

    // The velocity last sent (owner) or shown (copy).
    Vec3 velocity() const { return velocity_; }
    SnapshotBuffer& buffer() { return buffer_; }

    void start() override;
    void update() override;
    void fixed_update() override {}
    void late_update() override {}
    void on_gui() override {}

    // A sample from the owner, through the session.
    void receive(const net::State& s, double now);
    // The sample this owner would send now.
    net::State take_state() const;

private:
    void become_copy();
    void position_event(bool mine, double now);
    SnapshotBuffer buffer_;
    Vec3 velocity_{0};
    Vec3 last_position_{0};
    double last_time_ = -1;
    double next_send_ = 0;
    double next_event_ = 0;
    bool copy_ready_ = false;
};

}  // namespace kel
