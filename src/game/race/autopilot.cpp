#include "game/race/autopilot.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include "engine/core/clock.h"
#include "engine/input/input.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/collider.h"
#include "engine/physics/world.h"
#include "game/race/checkpoints.h"
#include "game/race/autopilot_plan.h"
#include "game/race/principal.h"
#include "game/vehicles/traffic_car.h"

namespace kel::game {

namespace {
// Buildings and walls, obstacles, street furniture: what stands still. Cars are watched apart.
constexpr uint32_t kObstacles = (1u << 13) | (1u << 14) | (1u << 15);
constexpr uint32_t kGround = 1u << 11;
constexpr float kGateReach = 4.5f;  // metres from a checkpoint's centre the car passes it within
constexpr float kCommitment = 6.0f;     // m/s of kept speed another line must add
constexpr double kChoicePeriod = 0.05;  // seconds between choices of line
constexpr float kOwnLane = 2.0f;  // metres right of the route line: the near lane of our way
constexpr float kShove = 10.0f;   // m/s to push a standing car aside at
constexpr float kPushReach = 5.5f;  // metres ahead of our centre a car touching the nose stands
// No more than this gained along the plan in that many seconds: wedged, or backing off in a loop.
constexpr float kGain = 3.0f;
constexpr double kNoProgress = 15.0;
constexpr float kRunUp = 30.0f;  // metres of plan behind the start

// Free distance along the lane the car's width sweeps from its nose toward `to`.
float free_distance(PhysicsWorld& world, Object& car, Vec3 to, float max) {
    Vec3 nose = car.position() + car.forward() * 2.4f + Vec3(0, 0.2f, 0);
    Vec3 dir = to - nose;
    dir.y = 0;
    Vec3 side = normalized(glm::cross(axis::up, dir));
    float best = max;
    for (float across : {-0.8f, 0.0f, 0.8f}) {
        const Vec3 from = nose + side * across;
        RaycastHit nearest;
        if (!world.ray_cast(from, dir, nearest, max, kObstacles, false)) continue;
        if (nearest.collider && !nearest.collider->object().is_child_of(&car)) {
            best = std::min(best, nearest.distance);
            continue;
        }
        // The car's own part is nearest: look past it.
        for (const RaycastHit& hit : world.ray_cast_all(from, dir, max, kObstacles, false))
            if (hit.collider && !hit.collider->object().is_child_of(&car)) {
                best = std::min(best, hit.distance);
                break;
            }
    }
    return best;
}
// The other cars within sight, each with where it may drive next, into `out`
// (its Movers and their routes reused, ways no longer needed kept in `spare`);
// returns how many.
size_t see_movers(const std::vector<Ref<Object>>& others, const Object& car, std::vector<autopilot::Mover>& out,
                  std::vector<std::vector<Vec3>>& spare) {
    size_t n = 0;
    for (const Ref<Object>& r : others) {
        Object* o = r.get();
        if (!o || !o->active() || sqr_magnitude(o->position() - car.position()) > 150 * 150) continue;
        if (n == out.size()) out.emplace_back();
        autopilot::Mover& m = out[n++];
        m.pos = o->position();
        m.vel = Vec3(0);
        m.facing = o->forward();
        m.facing.y = 0;
        if (sqr_magnitude(m.facing) > 1e-4f) m.facing = normalized(m.facing);
        size_t ways = 0;
        auto new_way = [&]() -> std::vector<Vec3>& {
            if (ways == m.routes.size()) {
                if (spare.empty()) {
                    m.routes.emplace_back();
                } else {
                    m.routes.push_back(std::move(spare.back()));
                    spare.pop_back();
                }
            }
            std::vector<Vec3>& way = m.routes[ways++];
            way.clear();
            return way;
        };
        auto* ai = o->get<ai_simple>();
        auto* body = o->get<RigidBody>();
        if (ai && !ai->apaga) {
            m.vel = o->forward() * float(ai->velocidad);
            // It steers for its next road node, then takes any of the ways on.
            if (adonde* next = ai->proximo.get(); next && ai->velocidad > 0) {
                const Vec3 head = next->object().position();
                for (const Ref<Object>& t : next->target) {
                    adonde* a = first_road_node(t.get());
                    if (!a) continue;
                    std::vector<Vec3>& way = new_way();
                    way.push_back(head);
                    way.push_back(a->object().position());
                    for (int k = 0; k < 2 && a && !a->target.empty(); ++k) {
                        a = first_road_node(a->target[0].get());
                        if (a) way.push_back(a->object().position());
                    }
                }
                if (ways == 0) new_way().push_back(head);
            }
        } else if (body && !body->is_kinematic()) {
            m.vel = body->velocity();
        }
        while (m.routes.size() > ways) {
            spare.push_back(std::move(m.routes.back()));
            m.routes.pop_back();
        }
        // A standing traffic car is loose, or the sensor makes it so at a touch.
        m.loose = ai && ai->apaga;
    }
    return n;
}
}  // namespace

// The pedals are the arrow keys, so releasing the brake releases it as a player's would.
void Autopilot::press(Pedal p) {
    if (p == pedal_) return;
    Input& in = input();
    if (pedal_ == Pedal::throttle) in.inject_key_up("up");
    if (pedal_ == Pedal::brake) in.inject_key_up("down");
    if (p == Pedal::throttle) in.inject_key_down("up");
    if (p == Pedal::brake) in.inject_key_down("down");
    pedal_ = p;
}

void Autopilot::back_off(float steer, double until) {
    reverse_steer_ = steer;
    reverse_until_ = until;
    stuck_since_ = -1;
}

void Autopilot::begin_frame(Engine& engine) {
    Scene* scene = engine.scene();
    Input& in = input();
    if (reset_held_) {
        in.inject_key_up("r");
        reset_held_ = false;
    }
    // Looked up again only when gone: a restart replaces the car, a scene load everything.
    auto lookup = [&](Ref<Object>& ref, const char* name) {
        if (!ref && scene) ref = scene->find(name);
        return ref.get();
    };
    Object* car = lookup(car_, "PlayerCar");
    Object* holder = lookup(arrow_holder_, "flecha_sostenedor");
    auto* arrow = holder ? holder->get<flecha>() : nullptr;
    Object* target = arrow ? arrow->tr.get() : nullptr;
    Object* main = lookup(race_object_, "zzMain");
    auto* race = main ? main->get<principal>() : nullptr;
    if (!car || !target || !race || !race->comienza) {
        in.set_virtual_axis("Horizontal", 0);
        press(Pedal::none);
        stuck_since_ = best_since_ = -1;
        return;
    }
    const double now = kel::clock().game_time;
    RigidBody* rb = car->get<RigidBody>();
    float speed = rb ? magnitude(rb->velocity()) : 0;
    if (race->llegue) {
        // Over (finished or out of time): pull up rather than drive on past the end.
        in.set_virtual_axis("Horizontal", 0);
        press(speed > 6 ? Pedal::brake : Pedal::none);
        return;
    }

    // Backing out of whatever stopped the car.
    if (now < reverse_until_) {
        in.set_virtual_axis("Horizontal", reverse_steer_);
        press(Pedal::brake);
        return;
    }
    if (speed < 1.0f) {
        if (stuck_since_ < 0) stuck_since_ = now;
        if (now - stuck_since_ > 1.5) {
            Vec3 local = car->inverse_transform_point(target->position());
            back_off(local.x > 0 ? -1.0f : 1.0f, now + 1.4);  // away from the way we want to turn
            return;
        }
    } else {
        stuck_since_ = -1;
    }

    // The plan runs from two route points back (or where the car started) through
    // the coming ones, so the bend just passed is still on it; rebuilt per leg.
    if (leg_target_.get() != target) {
        leg_target_ = target;
        best_since_ = -1;
        if (race->currentCheq == 0) start_ = car->position();
        std::vector<Vec3> route;
        int k = race->currentCheq;
        for (int i = k - 2; i < int(race->puntos.size()) && i < k + 8; ++i) {
            if (i == -2 && k == 0) {
                // Nothing lies behind the start: a straight run-up, so a car that
                // backs off past it is still found where it is.
                Vec3 back = start_ - target->position();
                back.y = 0;
                if (sqr_magnitude(back) > 1) route.push_back(start_ + normalized(back) * kRunUp);
                continue;
            }
            if (i < 0) {
                if (i == -1) route.push_back(start_);
                continue;
            }
            if (Object* p = race->puntos[size_t(i)].get()) route.push_back(p->position());
        }
        if (route.size() < 2) route = {car->position(), target->position()};
        plan_ = autopilot::build_plan(route, model_);
        progress_ = autopilot::locate(plan_, car->position(), 0, 600);
        gate_ = autopilot::locate(plan_, target->position(), 0, 1e9f);
    }
    // A reset puts the car back at the last checkpoint: find it on the plan afresh.
    const bool jumped = distance(car->position(), last_pos_) > 15 || now < relocate_until_;
    last_pos_ = car->position();
    progress_ = jumped ? autopilot::locate(plan_, car->position(), 0, 1e9f)
                       : autopilot::locate(plan_, car->position(), progress_.s, 150);
    const autopilot::Progress& at = progress_;
    // Backing off has not freed it for long: press the reset key, as a player
    // would, and start over from where the race puts the car.
    if (best_since_ < 0 || at.s > best_s_ + kGain) {
        best_s_ = at.s;
        best_since_ = now;
    } else if (now - best_since_ > kNoProgress) {
        in.set_virtual_axis("Horizontal", 0);
        press(Pedal::none);
        in.inject_key_down("r");
        reset_held_ = true;
        relocate_until_ = now + 0.5;
        best_since_ = -1;
        stuck_since_ = reverse_until_ = -1;
        return;
    }

    // Aim ahead along the path, moved over to pass what is in the way: the other
    // cars by where they will be, walls and street furniture by rays.
    float lead = std::clamp(speed * 0.8f, 7.0f, 30.0f);
    if (now >= movers_refresh_) {
        movers_refresh_ = now + 0.25;
        // Traffic first, then the robots, each in hierarchy order.
        others_.clear();
        for (const char* tag : {"car_fake", "Robot"}) {
            scene->active_with_tag(tag, robots_);
            for (Object* o : robots_)
                if (o != car) others_.push_back(o->ref());
        }
    }
    float lateral = autopilot::lateral_offset(plan_, at, car->position());
    // The line is chosen twenty times a second; steering and pedals follow every frame.
    if (now >= next_choice_) {
        next_choice_ = now + kChoicePeriod;
        mover_count_ = see_movers(others_, *car, movers_, spare_ways_);
        const std::span<const autopilot::Mover> movers(movers_.data(), mover_count_);
        // A loose car against our nose is pushed ahead, not shoved aside: fast, it
        // slews across the way, so no faster than a shove until it is off the nose.
        pushing_ = std::any_of(movers.begin(), movers.end(), [&](const autopilot::Mover& m) {
            Vec3 local = car->inverse_transform_point(m.pos);
            return m.loose && local.z > 0 && local.z < kPushReach && std::abs(local.x) < 1.8f;
        });
        blocked_ = false;
        conflict_ = {};
        PhysicsWorld* world = scene->find_service<PhysicsWorld>();
        // The carriageway's height under the line, to keep off pavements and the water.
        auto road_height = [&](Vec3 p) -> std::optional<float> {
            RaycastHit hit;
            if (!world->ray_cast(p + Vec3(0, 1, 0), -axis::up, hit, 8, kGround, false)) return std::nullopt;
            return hit.point.y;
        };
        // The carriageway's height under the route line is the same for every line:
        // looked up once a choice, at each distance ahead, when first needed.
        const float aheads[3] = {lead * 0.5f, lead, lead + 10};
        std::optional<float> centres[3];
        bool centre_known[3] = {false, false, false};
        auto on_road = [&](float offset) {
            for (int k = 0; k < 3; ++k) {
                const float ahead = aheads[k];
                if (!centre_known[k]) {
                    centres[k] = road_height(autopilot::point_at(plan_, at.s + ahead, 0));
                    centre_known[k] = true;
                }
                const std::optional<float>& centre = centres[k];
                if (!centre) continue;
                for (float side : {-1.1f, 1.1f}) {
                    auto y = road_height(autopilot::point_at(plan_, at.s + ahead, offset + side));
                    if (!y || std::abs(*y - *centre) > 0.08f) return false;
                }
            }
            return true;
        };
        // Near the gate only lines that still pass through it.
        auto through_gate = [&](float offset) {
            if (std::abs(gate_.s - at.s) > 40) return true;
            Vec3 p = autopilot::point_at(plan_, gate_.s, offset), g = target->position();
            return std::hypot(p.x - g.x, p.z - g.z) < kGateReach;
        };
        // On the carriageway and clear of walls and street furniture (through the gate asked apart).
        auto is_clear = [&](float offset) {
            if (!world) return true;
            if (offset != 0 && !on_road(offset)) return false;
            Vec3 p = autopilot::point_at(plan_, at.s + lead + 8, offset);
            p.y = car->position().y;
            float d = distance(p, car->position());
            return free_distance(*world, *car, p, d) >= d - 0.5f;
        };
        struct Option {
            float offset;
            autopilot::Conflict c;
            float cost;
        };
        std::optional<Option> best, current;
        bool predicted = false;
        bool first = true;
        // The lanes, and the lines between them that squeeze past a car standing askew.
        for (float o : {offset_, kOwnLane, 0.0f, 4.0f, -2.0f, -4.0f, 5.5f, -5.5f, 3.0f, -3.0f, 1.0f, -1.0f}) {
            // The line held now is tried first; met again in the list it gets the same answer.
            if (!first && o == offset_) continue;
            first = false;
            if (!through_gate(o)) continue;
            if (!predicted) {
                foresight_.predict(plan_, at, speed, movers);
                predicted = true;
            }
            Option opt{o, foresight_.first_conflict(lateral, o), 0};
            // The speed each line lets the car keep: behind a car going its way, its
            // speed or what the brake sheds in time; toward an oncoming one, little.
            float keep = model_.top_speed;
            if (opt.c.any()) {
                float shed = std::sqrt(2 * model_.braking * std::max(0.0f, speed * opt.c.time - 6));
                keep = opt.c.closing >= 0 ? std::max(opt.c.closing - 1, shed) : shed * 0.5f - 20;
                if (opt.c.loose) keep = std::max(keep, kShove);
            }
            // Traffic keeps right: the lanes left of the line are the oncoming ones.
            opt.cost = -keep + std::abs(o - offset_) * 0.3f + std::abs(o - kOwnLane) * 0.3f;
            const bool held = o == offset_ && !current;
            // A line that cannot beat the best so far, and is not the one held, is
            // not worth the rays that would look down it.
            const bool better = !best || opt.cost < best->cost;
            if (!better && !held) continue;
            if (!is_clear(o)) continue;
            if (better) best = opt;
            if (held) current = opt;
        }
        // Once moving over, the car sees it through unless another line is clearly better.
        if (best && current && current->cost < best->cost + kCommitment) best = current;
        if (best) {
            offset_ = best->offset;
            conflict_ = best->c;
        } else {
            blocked_ = true;
        }
        conflict_at_ = now;
    }
    const bool blocked = blocked_;
    autopilot::Conflict conflict = conflict_;
    if (conflict.any()) conflict.time = std::max(0.0f, conflict.time - float(now - conflict_at_));
    Vec3 aim = autopilot::point_at(plan_, at.s + lead, offset_);
    float steer = autopilot::pursuit_steer(car->position(), car->forward(), aim, model_);

    // A gate inside the full-lock circle cannot be reached by turning: back up.
    if (speed < 8 && distance(car->position(), target->position()) < 2 * model_.turn_radius() &&
        autopilot::inside_turning_circle(car->position(), car->forward(), target->position(), model_)) {
        Vec3 local = car->inverse_transform_point(target->position());
        back_off(local.x > 0 ? -1.0f : 1.0f, now + 1.6);
    }
    float wanted = autopilot::speed_limit(plan_, at, model_);
    // Still coming round (the bend at the leg's start is behind the plan): no
    // faster than full lock holds until the car points where it is going.
    Vec3 to_aim = aim - car->position(), ahead = car->forward();
    to_aim.y = ahead.y = 0;
    float heading_error = angle_between(ahead, to_aim);
    float turning = model_.bend_speed(model_.turn_radius());
    wanted = std::min(wanted, lerp(model_.top_speed, turning, (heading_error - 10) / 25));
    if (blocked) wanted = std::min(wanted, 8.0f);
    if (conflict.any() && conflict.time < 0.3f && std::abs(conflict.closing) < 1 && speed < 2) {
        // Nose to nose with a car that stands: too close to steer round it, so
        // back off with the wheels turned away from the side we will pass on.
        back_off(offset_ >= lateral ? -1.0f : 1.0f, now + 2.0);
    }
    if (conflict.any()) {
        // Stop short of it, or follow it when it drives our way.
        float room = std::max(0.0f, speed * conflict.time - 6);
        float stop = std::max(conflict.closing - 1, std::sqrt(2 * model_.braking * room));
        wanted = std::min(wanted, conflict.loose ? std::max(stop, kShove) : stop);
    }
    if (pushing_) wanted = std::min(wanted, kShove);
    in.set_virtual_axis("Horizontal", steer);
    // The brake key reverses a car that rolls backward: then only the throttle slows it.
    const float forward_speed = rb ? glm::dot(rb->velocity(), car->forward()) : 0;
    if (forward_speed < -1)
        press(Pedal::throttle);
    else if (forward_speed > wanted + 1 && forward_speed > 6)
        press(Pedal::brake);  // never so slow that the brake key would reverse
    else if (speed > wanted - 0.5f)
        press(Pedal::none);
    else
        press(Pedal::throttle);
}

}  // namespace kel::game
