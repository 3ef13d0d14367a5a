/*
 * Simulates wheels as rays with a spring, a damper and tyre friction acting on the body above
 * them. Each step update_wheels groups the active wheels by body, casts their rays and works out
 * the spring loads from one body state, then solves bump stops, brakes and grip together in
 * repeated passes. The passes work on local copies of the body's velocity, and the difference is
 * added to the Bullet body at the end. Slips and wheel speed stay on the component for the next
 * step, where the friction curves and the solver read them. A sleeping body's wheels still report
 * ground contact but push on nothing.
 */
#include "engine/physics/wheel_collider.h"

#include <algorithm>
#include <cmath>

#include "engine/core/scene.h"
#include "engine/physics/bullet_glue.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"

namespace kel {

using namespace physics_detail;

// Full extremum value from zero slip up to extremum_slip, then a smooth fall to the asymptote.
// With 1.0 at slip 0.4 and 0.5 at slip 0.8, a slip of 0.6 gives t = 0.5 and a value of 0.75. The
// sign of the slip doesn't matter.
float WheelFrictionCurve::evaluate(float slip) const {
    float s = std::abs(slip);
    float v;
    // Slips in the wrong order or equal would divide by zero or less below, so the curve becomes a
    // plain step.
    if (s <= extremum_slip || asymptote_slip <= extremum_slip) {
        v = s <= extremum_slip ? extremum_value : asymptote_value;
    } else if (s >= asymptote_slip) {
        v = asymptote_value;
    } else {
        float t = (s - extremum_slip) / (asymptote_slip - extremum_slip);
        t = t * t * (3 - 2 * t);
        v = extremum_value + (asymptote_value - extremum_value) * t;
    }
    float r = v * stiffness;
    // A negative or non-finite result becomes zero, which the solver takes as no grip.
    return std::isfinite(r) ? std::max(0.0f, r) : 0.0f;
}

WheelCollider::~WheelCollider() = default;

void WheelCollider::on_attach() {
    world_ = &scene().service<PhysicsWorld>();
    world_->add(this);
}

void WheelCollider::on_detach() {
    if (world_) world_->remove(this);
    world_ = nullptr;
}

// Clears the contact at once, so get_ground_hit doesn't report old ground before the next step.
void WheelCollider::on_active_changed(bool active) {
    if (!active) {
        grounded_ = false;
        hit_ = WheelHit{};
    }
}

// Leaves out untouched when the wheel is in the air.
bool WheelCollider::get_ground_hit(WheelHit& out) const {
    if (!grounded_) return false;
    out = hit_;
    return true;
}

RigidBody* WheelCollider::attached_body() const { return object().get_in_parent<RigidBody>(); }

void WheelCollider::get_world_pose(Vec3& position, Quat& rotation) const {
    const Object& o = object();
    Vec3 up = o.rotation() * axis::up;
    // The wheel hangs below its centre by the travel not used: 0.3 m of suspension compressed by
    // 0.1 puts it 0.2 m down. The inner max keeps the clamp's upper bound from falling below its
    // lower one.
    float travel = std::clamp(suspension_distance - compression_, 0.0f, std::max(0.0f, suspension_distance));
    position = o.transform_point(center) - up * travel;
    // Spin is applied first and steering second, so the wheel turns about its steered axle.
    rotation = o.rotation() * euler(0, steer_angle, 0) * euler(spin_angle_, 0, 0);
}

namespace {

bool finite(float v) { return std::isfinite(v); }

}  // namespace

// Finds the body above a wheel and remembers the chain of objects climbed to reach it. The stored
// answer holds while the generation matches and each link is still the same object, so moving the
// wheel to another parent is noticed without a full search.
RigidBody* PhysicsWorld::wheel_body(WheelCollider& w) {
    const Object* o = &w.object();
    if (w.found_gen_ == bodies_gen_) {
        const Object* p = o;
        size_t i = 0;
        while (i < w.found_len_ && p == w.found_chain_[i]) {
            p = p->parent();
            ++i;
        }
        // With a body found, objects above it don't matter. With none, the chain must still end at
        // the root, since a parent added on top could bring a body.
        if (i == w.found_len_ && (w.found_body_ || !p)) return w.found_body_;
    }
    RigidBody* b = o->get_in_parent<RigidBody>();
    // One past the body's object, so that object is in the chain too; with no body the climb goes
    // on to the root.
    const Object* stop = b ? b->object().parent() : nullptr;
    size_t n = 0;
    for (const Object* p = o; p != stop && n <= WheelCollider::kChain; p = p->parent()) {
        if (n < WheelCollider::kChain) w.found_chain_[n] = p;
        ++n;
    }
    w.found_body_ = b;
    w.found_len_ = n;
    // Generation 0 stands for "nothing stored", which relies on bodies_gen_ not being 0.
    w.found_gen_ = n <= WheelCollider::kChain ? bodies_gen_ : 0;  // too deep: looked up each time
    return b;
}

void PhysicsWorld::update_wheels(float dt) {
    if (!wheel_scratch_) wheel_scratch_ = std::make_unique<WheelScratch>();
    // Wheels grouped by body, in registration order.
    std::vector<RigidBody*>& order = wheel_scratch_->order;
    std::vector<std::pair<RigidBody*, WheelCollider*>>& list = wheel_scratch_->list;
    order.clear();
    list.clear();
    for (WheelCollider* w : wheels_) {
        bool on = w->enabled() && w->object().active() && !w->object().destroy_pending();
        RigidBody* b = on ? wheel_body(*w) : nullptr;
        w->body_ = b;
        if (!b || !b->st_->in_world || b->kinematic_) {
            // Clearing the flag is enough: get_ground_hit doesn't hand out hit_ without it.
            w->grounded_ = false;
            continue;
        }
        if (std::find(order.begin(), order.end(), b) == order.end()) order.push_back(b);
        list.emplace_back(b, w);
    }
    std::vector<WheelWork>& work = wheel_scratch_->work;
    for (RigidBody* body : order) {
        btRigidBody* rb = body->st_->rb();
        const float inv_m = rb->getInvMass();
        // A body of infinite mass can't be moved by its wheels, and the sums below need a real
        // inverse mass.
        if (inv_m <= 0) continue;
        work.clear();
        bool input = false;
        for (auto& [b, w] : list)
            if (b == body) {
                work.push_back(WheelWork{});
                work.back().w = w;
                // Throttle, or any change of the controls, wakes a resting car.
                if (w->motor_torque != 0 || w->brake_torque != w->last_brake_ || w->steer_angle != w->last_steer_)
                    input = true;
                // Stored after the comparison. A brake held steady therefore wakes the car once,
                // while motor torque wakes it every step.
                w->last_brake_ = w->brake_torque;
                w->last_steer_ = w->steer_angle;
            }
        bool awake = rb->isActive();
        if (!awake && input) {
            rb->activate(true);
            awake = true;
        }
        const btMatrix3x3& inv_i = rb->getInvInertiaTensorWorld();
        const Vec3 com = vec(rb->getCenterOfMassPosition());
        Vec3 gravity = vec(rb->getGravity());
        // Solve against the velocity the body will have after this step's forces.
        Vec3 lin = vec(rb->getLinearVelocity()) + (gravity + vec(rb->getTotalForce()) * inv_m) * dt;
        Vec3 ang = vec(rb->getAngularVelocity()) + vec(inv_i * rb->getTotalTorque()) * dt;
        // The baseline for the end of the step: only what the wheels add to it goes to the body,
        // because Bullet still applies gravity and forces itself.
        const Vec3 lin0 = lin, ang0 = ang;
        // Applies impulse j at offset r from the centre of mass to the local velocities only, so
        // later wheels in a pass see what earlier ones did.
        auto apply = [&](Vec3 r, Vec3 j) {
            lin += j * inv_m;
            ang += vec(inv_i * bt(glm::cross(r, j)));
        };
        // Speed gained along d at offset r per unit of impulse along d, the inverse of the mass
        // felt there. With 0.001 from the mass and 0.0005 from rotation, 100 N·s changes the speed
        // by 0.15 m/s.
        auto k_of = [&](Vec3 r, Vec3 d) {
            Vec3 rd = glm::cross(r, d);
            return inv_m + glm::dot(rd, vec(inv_i * bt(rd)));
        };
        // Velocity of the contact point relative to the ground under it, which may be a moving
        // body.
        auto point_v = [&](const WheelWork& k) { return lin + glm::cross(ang, k.r) - k.ground_v; };
        // Each wheel's share of the weight, from where the wheels stand around the centre of mass.
        std::vector<float>& share = wheel_scratch_->share;
        share.assign(work.size(), 1.0f / static_cast<float>(std::max<size_t>(1, work.size())));
        {
            const Object& bo = body->object();
            Quat inv = glm::inverse(bo.rotation());
            std::vector<Vec2>& p = wheel_scratch_->points;
            p.clear();
            Vec2 mean(0);
            for (const WheelWork& k : work) {
                Vec3 l = inv * (k.w->object().transform_point(k.w->center) - bo.position());
                // Only the body's x and z count; z is held in the y of these vectors.
                p.push_back({l.x, l.z});
                mean += p.back();
            }
            if (!p.empty()) {
                mean /= static_cast<float>(p.size());
                Vec2 c = Vec2(body->center_of_mass().x, body->center_of_mass().z) - mean;
                float axx = 0, axz = 0, azz = 0;
                for (Vec2 q : p) {
                    Vec2 d = q - mean;
                    axx += d.x * d.x;
                    axz += d.x * d.y;
                    azz += d.y * d.y;
                }
                float det = axx * azz - axz * axz;
                // Minimum-norm weights that put the wheels' centre of load under the centre of mass.
                Vec2 a(0);
                // Wheels at x and z of ±1 with the centre of mass 0.25 ahead give sums of 4, a
                // determinant of 16 and a = (0, 0.0625): front wheels get 0.3125 each, rear ones
                // 0.1875. Wheels in one line or at one point have no usable determinant, so the
                // shares stay equal.
                if (std::abs(det) > 1e-6f) a = Vec2(azz * c.x - axz * c.y, -axz * c.x + axx * c.y) / det;
                float total = 0;
                for (size_t i = 0; i < p.size(); ++i) {
                    Vec2 d = p[i] - mean;
                    // A centre of mass outside the wheels would give some a negative share; those
                    // are cut to zero and the rest scaled so that all add up to 1.
                    share[i] = std::max(0.0f, share[i] + glm::dot(a, d));
                    total += share[i];
                }
                for (float& x : share) x = total > 0 ? x / total : 1.0f / static_cast<float>(share.size());
            }
        }

        for (size_t wi = 0; wi < work.size(); ++wi) {
            WheelWork& k = work[wi];
            WheelCollider& w = *k.w;
            const float sprung = body->mass_ * share[wi];
            w.sprung_mass_ = sprung;
            const Object& o = w.object();
            Quat rot = o.rotation();
            k.top = o.transform_point(w.center);
            k.up = rot * axis::up;
            k.fwd_raw = rot * (euler(0, w.steer_angle, 0) * axis::forward);
            float radius = std::max(0.01f, std::abs(w.radius));
            float travel = std::max(0.0f, w.suspension_distance);
            // A solid cylinder, half mass times radius squared: 20 kg at 0.3 m gives 0.9. The
            // floors on mass, radius and inertia keep the later divisions finite.
            k.inertia = std::max(1e-3f, 0.5f * std::max(0.1f, w.mass) * radius * radius);
            k.omega = finite(w.omega_) ? w.omega_ : 0.0f;
            float motor = finite(w.motor_torque) ? w.motor_torque : 0.0f;
            float brake = finite(w.brake_torque) ? std::max(0.0f, w.brake_torque) : 0.0f;
            float damping = finite(w.wheel_damping_rate) ? std::max(0.0f, w.wheel_damping_rate) : 0.0f;
            k.grounded = ray_internal(k.top, -k.up, travel + radius, w.layer_mask, false, &body->st_->proxy, &k.hit,
                                      nullptr, true);
            if (awake) {
                k.omega += motor / k.inertia * dt;
                // Dividing shrinks the spin towards zero for any damping; subtracting could carry
                // it past zero and reverse it.
                k.omega /= 1.0f + damping * dt / k.inertia;
            }
            if (!k.grounded) {
                // In the air only the brake holds the wheel, and it stops at zero instead of
                // driving it backwards.
                k.omega = move_towards(k.omega, 0, brake * dt / k.inertia);
                w.grounded_ = false;
                w.compression_ = 0;
                w.hit_ = WheelHit{};
                w.last_forward_slip_ = w.last_sideways_slip_ = 0;
                continue;
            }
            // With 0.3 m of travel and a radius of 0.35, a hit at 0.5 m means 0.15 m of
            // compression. A hit at 0.3 m gives 0.35, which is 0.05 more than the travel: the
            // spring stays at its full 0.3 and the bump stop takes the rest.
            k.compression = travel - (k.hit.distance - radius);
            if (k.compression > travel) {
                k.bottomed = true;
                k.depth = k.compression - travel;
            }
            float comp = std::clamp(k.compression, 0.0f, travel);
            // Forces act at this raised point, not at the contact. Moving it up towards the centre
            // of mass's height shortens the lever that rolls and pitches the body.
            Vec3 app = k.hit.point + k.up * w.force_app_point_distance;
            k.r = app - com;
            if (RigidBody* gb = k.hit.rigid_body(); gb && gb->st_->in_world) {
                k.ground = gb->st_->rb();
                // Must be set before point_v is used below, or slip and damping would be measured
                // against still ground.
                k.ground_v = vec(k.ground->getVelocityInLocalPoint(bt(k.hit.point) - k.ground->getCenterOfMassPosition()));
            }
            // Spring and damper, plus the wheel's share of the weight so the rest point is the target.
            // The damper sees how fast the body closes on the ground (along the ground's normal,
            // not the car's up: a pitched car at speed is not compressing) and the velocity the
            // body has, not the one gravity is about to add.
            Vec3 closing = point_v(k) - (lin0 - vec(rb->getLinearVelocity()));
            // Turns closing speed along the normal into speed along the suspension. The floor of
            // 0.2 limits the gain to five times on steep ground.
            float v_comp = -glm::dot(closing, k.hit.normal) / std::max(0.2f, glm::dot(k.hit.normal, k.up));
            float weight = sprung * std::max(0.0f, glm::dot(-gravity, k.up));
            float target = travel * std::clamp(w.suspension_spring.target_position, 0.0f, 1.0f);
            // At the target and at rest the force equals the weight share. For 375 kg under 9.8
            // m/s² that is 3675 N; 0.02 m past the target with a spring of 35000 adds 700.
            float force = weight + w.suspension_spring.spring * (comp - target) + w.suspension_spring.damper * v_comp;
            // A spring can push but not pull the car down, and the upper limit keeps one hard hit
            // from throwing it. A non-finite force counts as zero.
            force = finite(force) ? std::clamp(force, 0.0f, 50.0f * std::max(weight, 1.0f)) : 0.0f;
            k.load = force;

            k.n = k.hit.normal;
            // Heading laid flat on the ground. When the wheel points straight along the normal
            // almost nothing is left, so the direction comes from the axle instead.
            Vec3 f = k.fwd_raw - k.n * glm::dot(k.fwd_raw, k.n);
            if (glm::length(f) < 1e-4f) f = glm::cross(rot * axis::right, k.n);
            k.f = glm::normalize(f);
            k.s = glm::cross(k.n, k.f);
            // Along the wheel's heading the contact also gives way by the wheel spinning, hence
            // the extra term; across it and along the normal only the body moves.
            k.kf = k_of(k.r, k.f) + radius * radius / k.inertia;
            k.ks = k_of(k.r, k.s);
            k.kn = k_of(k.r, k.n);
            // Uses the slips left at the end of the last step, since this step's are known only
            // after the solve.
            k.mu_f = w.forward_friction.evaluate(w.last_forward_slip_);
            k.mu_s = w.sideways_friction.evaluate(w.last_sideways_slip_);
            // Sideways slip before springs and tyres act, kept for the reported hit because the
            // solve removes much of it.
            k.side_slip0 = glm::dot(point_v(k), k.s);
        }

        if (awake) {
            // Springs first, all from the same body state.
            for (WheelWork& k : work)
                if (k.grounded) apply(k.r, k.up * (k.load * dt));
            // Spin before any tyre impulse. Each pass works out omega anew from this value, so it
            // must not change during the passes.
            for (WheelWork& k : work) k.momentum = k.omega * k.inertia;
            // Effect on a wheel's contact point of an impulse there.
            auto response = [&](const WheelWork& k, Vec3 j) {
                return j * inv_m + glm::cross(vec(inv_i * bt(glm::cross(k.r, j))), k.r);
            };
            // Wheels affect each other through the body, so each is solved in turn several times.
            // lx, ly and lbump hold totals for the step, and a pass applies only the change in
            // them.
            for (int it = 0; it < 8; ++it) {
                for (WheelWork& k : work) {
                    if (!k.grounded) continue;
                    WheelCollider& w = *k.w;
                    float radius = std::max(0.01f, std::abs(w.radius));
                    // Bump stop: the body rests on the wheel once the travel is used up.
                    if (k.bottomed) {
                        float vn = glm::dot(point_v(k), k.n);
                        // Pushes out a fifth of the excess depth per step, at no more than 2 m/s:
                        // 0.05 m deep with dt 0.02 asks for 0.5 m/s.
                        float want = std::min(k.depth * 0.2f / dt, 2.0f);
                        // The total is clamped, not the change, so a later pass can take back too
                        // much push while the sum never pulls.
                        float nl = std::max(0.0f, k.lbump + (want - vn) / k.kn);
                        apply(k.r, k.n * (nl - k.lbump));
                        k.lbump = nl;
                    }
                    float load_impulse = k.load * dt + k.lbump;
                    // Each pass solves this tyre outright against the rest of the car.
                    Vec3 v = point_v(k) - response(k, k.f * k.lx + k.s * k.ly);
                    float vf = glm::dot(v, k.f), vs = glm::dot(v, k.s);
                    float kb = k.kf - radius * radius / k.inertia;  // body alone
                    float kfs = glm::dot(response(k, k.s), k.f);    // along and across couple through rotation
                    float brake = finite(w.brake_torque) ? std::max(0.0f, w.brake_torque) : 0.0f;
                    float roll = std::max(0.0f, w.rolling_resistance) * (load_impulse / dt) * radius;
                    // The largest turning impulse brake and rolling resistance can give in this
                    // step, in either direction.
                    float cap = (brake + roll) * dt;
                    // Finds the impulses x along and y across that give a forward speed change of
                    // rf and a sideways one of -vs, with kfs linking the two. If the determinant
                    // is almost zero, each direction is solved alone.
                    auto solve = [&](float kff, float rf, float& x, float& y) {
                        float det = kff * k.ks - kfs * kfs;
                        if (std::abs(det) < 1e-12f) {
                            x = rf / kff;
                            y = -vs / k.ks;
                            return;
                        }
                        x = (rf * k.ks + vs * kfs) / det;
                        y = (-vs * kff - kfs * rf) / det;
                    };
                    // Brakes and rolling resistance hold the wheel still if they can ...
                    float x, y;
                    // First assumes a locked wheel: only the body gives way, and the forward speed
                    // has to go to zero.
                    solve(kb, -vf, x, y);
                    // Braking impulse that would bring the wheel's spin to exactly zero while the
                    // road turns it with x times radius.
                    float need = x * radius - k.momentum;
                    float b = need;
                    if (std::abs(need) > cap) {
                        // ... else they slip and the wheel rolls with what is left.
                        b = cap * (need > 0 ? 1.0f : -1.0f);
                        // Now the aim is rolling: wheel surface speed equal to ground speed, with
                        // kf letting wheel and body share the change.
                        solve(k.kf, (k.momentum + b) * radius / k.inertia - vf, x, y);
                    }
                    // Within the friction ellipse.
                    float cx = k.mu_f * load_impulse, cy = k.mu_s * load_impulse;
                    if (cx <= 0 || cy <= 0) {
                        x = y = 0;
                    } else {
                        float e = (x / cx) * (x / cx) + (y / cy) * (y / cy);
                        if (e > 1) {
                            // Scales both parts alike, so the direction of the grip stays. With
                            // limits of 100, (120, 160) gives e = 4 and becomes (60, 80).
                            float sc = 1.0f / std::sqrt(e);
                            x *= sc;
                            y *= sc;
                        }
                    }
                    // Worked out again because the ellipse may have cut x, and the braking needed
                    // to hold the wheel changes with it.
                    b = std::clamp(x * radius - k.momentum, -cap, cap);
                    // Applies just the difference from the previous pass, so this has to come
                    // before lx and ly are overwritten.
                    apply(k.r, k.f * (x - k.lx) + k.s * (y - k.ly));
                    k.lx = x;
                    k.ly = y;
                    k.lb = b;
                    k.omega = (k.momentum - x * radius + b) / k.inertia;
                }
            }
        }

        for (WheelWork& k : work) {
            WheelCollider& w = *k.w;
            float radius = std::max(0.01f, std::abs(w.radius));
            if (!finite(k.omega)) k.omega = 0;
            w.omega_ = k.omega;
            w.rpm_ = k.omega * 60.0f / (2.0f * kPi);
            // The remainder keeps the angle within a turn, so it doesn't lose precision on a long
            // drive.
            w.spin_angle_ = std::fmod(w.spin_angle_ + k.omega * dt * kRad2Deg, 360.0f);
            if (!k.grounded) continue;
            Vec3 v = point_v(k);
            // Positive when the wheel's surface outruns the ground, as under power: 100 rad/s at
            // 0.3 m over ground passing at 28 m/s slips by 2 m/s.
            float fwd_slip = k.omega * radius - glm::dot(v, k.f);
            w.grounded_ = true;
            w.compression_ = std::clamp(k.compression, 0.0f, std::max(0.0f, w.suspension_distance));
            // A sleeping car stores no slip, so on waking its curves start from zero slip.
            w.last_forward_slip_ = awake ? fwd_slip : 0.0f;
            w.last_sideways_slip_ = awake ? glm::dot(v, k.s) : 0.0f;
            w.hit_.point = k.hit.point;
            w.hit_.normal = k.n;
            w.hit_.forward_dir = k.f;
            w.hit_.sideways_dir = k.s;
            // The bump stop's total is an impulse, so dividing by dt makes it a force: 10 N·s over
            // 0.02 s is 500 N.
            w.hit_.force = k.load + k.lbump / dt;
            w.hit_.forward_slip = awake ? fwd_slip : 0.0f;
            w.hit_.sideways_slip = awake ? k.side_slip0 : 0.0f;
            w.hit_.collider = k.hit.collider;
            // What the tyre pushes on pushes back.
            if (awake && k.ground && !k.ground->isStaticOrKinematicObject()) {
                // The sum of what this wheel gave the car, negated. An impulse added for the car
                // above has to be added here as well, or the two no longer balance.
                Vec3 j = k.up * (k.load * dt) + k.n * k.lbump + k.f * k.lx + k.s * k.ly;
                k.ground->applyImpulse(bt(-j), bt(k.hit.point) - k.ground->getCenterOfMassPosition());
                k.ground->activate();
            }
        }
        if (awake) {
            Vec3 dl = lin - lin0, da = ang - ang0;
            // A NaN or infinity in one component makes the sum non-finite, and the whole change is
            // then dropped so that it can't reach the Bullet body.
            if (finite(dl.x + dl.y + dl.z + da.x + da.y + da.z)) {
                rb->setLinearVelocity(rb->getLinearVelocity() + bt(dl));
                rb->setAngularVelocity(rb->getAngularVelocity() + bt(da));
            }
        }
    }
}

}  // namespace kel
