/*
 * Moves a networked object on the peer that owns it and shows it on the others. On the owner,
 * update() measures velocity and sends snapshots from take_state() through the session at a
 * limited rate. On other peers, receive() only queues snapshots in buffer_, and update() samples
 * that buffer each frame and writes the result to the object. Which path runs is decided each
 * frame by the view's is_mine(), and without a view or session update() does nothing.
 */
#include "engine/network/net_sync.h"

#include <algorithm>
#include <chrono>

#include "engine/core/clock.h"
#include "engine/core/object.h"
#include "engine/network/net_session.h"
#include "engine/network/net_view.h"
#include "engine/physics/rigid_body.h"
#include "engine/platform/event_stream.h"

namespace kel {

void NetSync::start() {
    last_position_ = object().position();
    if (auto* v = object().get<NetView>(); v && !v->is_mine()) become_copy();
}

void NetSync::become_copy() {
    // Latched because update() calls this every frame on a copy; the body is switched over once,
    // so physics stops competing with the sampled positions.
    if (copy_ready_) return;
    copy_ready_ = true;
    if (auto* rb = object().get<RigidBody>()) {
        rb->set_kinematic(true);
        rb->set_use_gravity(false);
    }
}

net::State NetSync::take_state() const {
    net::State s;
    if (auto* v = object().get<NetView>()) s.view = v->id();
    s.time = real_time();
    s.position = object().position();
    s.rotation = glm::normalize(object().rotation());
    s.velocity = velocity_;
    s.steer = steer;
    s.spin = spin;
    s.flags = flags;
    return s;
}

void NetSync::update() {
    auto* view = object().get<NetView>();
    NetSession* session = view ? view->session() : nullptr;
    if (!session) return;
    double now = real_time();
    if (view->is_mine()) {
        if (auto* rb = object().get<RigidBody>(); rb && !rb->is_kinematic()) {
            velocity_ = rb->velocity();
        } else if (last_time_ >= 0 && now > last_time_) {
            // Without a simulated body, velocity is displacement over elapsed time: 0.5 units in
            // 0.02 s gives 25 units/s. The guard skips a negative last_time_ and a zero interval,
            // which would divide by zero.
            velocity_ = (object().position() - last_position_) / static_cast<float>(now - last_time_);
        }
        last_position_ = object().position();
        last_time_ = now;
        if (now + 1e-9 >= next_send_) {
            // Rates below 1 count as 1, so a send_rate of 0 still sends about once a second
            // instead of dividing by zero.
            double period = 1.0 / std::max(1.0f, send_rate);
            // Due times advance by the period, without piling up after a stall.
            next_send_ = std::max(next_send_ + period, now);
            session->send_state(take_state());
        }
        position_event(true, now);
        return;
    }
    become_copy();
    buffer_.lead = buffer_.delay + session->one_way_seconds(view->id().owner);
    std::optional<NetSample> s = buffer_.sample(now);
    // With no sample the object keeps its current pose, and no position event is emitted.
    if (!s) return;
    object().set_position_and_rotation(s->position, s->rotation);
    velocity_ = s->velocity;
    steer = s->steer;
    spin = s->spin;
    flags = s->flags;
    position_event(false, now);
}

void NetSync::position_event(bool mine, double now) {
    if (position_events <= 0 || now + 1e-9 < next_event_ || !events::enabled()) return;
    next_event_ = std::max(next_event_ + position_events, now);
    auto* view = object().get<NetView>();
    if (!view) return;
    // The machine's monotonic clock is the same in every process on it: a test
    // running all the peers on one machine can line their events up by it.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    Vec3 p = object().position();
    nlohmann::json f = {{"view", std::to_string(view->id().owner) + ":" + std::to_string(view->id().number)},
                        {"clock", mine ? now : buffer_.shown_time(now)},
                        {"wall", wall},
                        {"p", {p.x, p.y, p.z}}};
    if (mine) f["v"] = {velocity_.x, velocity_.y, velocity_.z};
    events::emit(mine ? "pos" : "pos_view", std::move(f));
}

void NetSync::receive(const net::State& s, double now) {
    buffer_.push({s.time, s.position, glm::normalize(s.rotation), s.velocity, s.steer, s.spin, s.flags}, now);
}

}  // namespace kel
