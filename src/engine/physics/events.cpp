// Trigger and contact events: the pairs touching after a step, compared with
// the pairs of the step before.
#include <algorithm>

#include "engine/core/component.h"
#include "engine/physics/bullet_glue.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigid_body.h"
#include "engine/physics/world.h"

namespace kel {

using namespace physics_detail;

namespace {

// A contact point counts while the shapes are this close (metres).
constexpr float kTouching = 0.01f;

void add_receiver(std::vector<Ref<Object>>& v, Object* o) {
    if (!o) return;
    for (const auto& r : v)
        if (r.get() == o) return;
    v.emplace_back(o);
}

Object* body_object(const Collider* c) {
    RigidBody* b = c ? c->attached_body() : nullptr;
    return b ? &b->object() : nullptr;
}

template <class F>
void deliver(const std::vector<Ref<Object>>& receivers, F&& call) {
    for (const auto& r : receivers) {
        Object* o = r.get();
        if (!o || !o->active() || o->destroy_pending()) continue;
        // Index loop: a receiver may add components.
        for (size_t i = 0; i < o->components().size(); ++i) {
            auto* b = dynamic_cast<Behaviour*>(o->components()[i].get());
            if (b && b->awoken() && b->active_and_enabled()) call(*b);
            if (!o->active() || o->destroy_pending()) break;
        }
    }
}

Vec3 proxy_velocity(const Proxy& p) {
    if (!p.body || !p.object) return Vec3(0);
    if (p.body->is_kinematic()) return vec(static_cast<btRigidBody*>(p.object.get())->getLinearVelocity());
    return p.body->velocity_before_step();
}

struct Touch {
    const Proxy* p[2];
    std::vector<ContactPoint> points;  // side 0's view
};

}  // namespace

void PhysicsWorld::collect_and_deliver_events() {
    std::map<std::pair<uint64_t, uint64_t>, Touch> touching;
    std::map<std::pair<uint64_t, uint64_t>, std::pair<Collider*, Collider*>> overlapping;

    btCollisionDispatcher& d = bt_->dispatcher;
    for (int i = 0; i < d.getNumManifolds(); ++i) {
        btPersistentManifold* m = d.getManifoldByIndexInternal(i);
        const Proxy* pa = proxy_of(m->getBody0());
        const Proxy* pb = proxy_of(m->getBody1());
        if (!pa || !pb || !pa->id || !pb->id || m->getNumContacts() == 0) continue;
        if (pa->trigger || pb->trigger) {
            for (int k = 0; k < m->getNumContacts(); ++k) {
                const btManifoldPoint& pt = m->getContactPoint(k);
                if (pt.getDistance() >= 0) continue;
                Collider* ca = pa->collider_at(pt.m_index0);
                Collider* cb = pb->collider_at(pt.m_index1);
                if (!ca || !cb) continue;
                if (ca->serial_ > cb->serial_) std::swap(ca, cb);
                overlapping.emplace(std::make_pair(ca->serial_, cb->serial_), std::make_pair(ca, cb));
            }
            continue;
        }
        bool swap = pa->id > pb->id;
        auto key = swap ? std::make_pair(pb->id, pa->id) : std::make_pair(pa->id, pb->id);
        Touch* t = nullptr;
        for (int k = 0; k < m->getNumContacts(); ++k) {
            const btManifoldPoint& pt = m->getContactPoint(k);
            if (pt.getDistance() > kTouching) continue;
            if (!t) {
                t = &touching[key];
                t->p[0] = swap ? pb : pa;
                t->p[1] = swap ? pa : pb;
            }
            ContactPoint c;
            Collider* ca = pa->collider_at(pt.m_index0);
            Collider* cb = pb->collider_at(pt.m_index1);
            Vec3 n = vec(pt.m_normalWorldOnB);  // towards body 0
            c.point = (vec(pt.getPositionWorldOnA()) + vec(pt.getPositionWorldOnB())) * 0.5f;
            c.separation = pt.getDistance();
            c.this_collider = swap ? cb : ca;
            c.other_collider = swap ? ca : cb;
            c.normal = swap ? -n : n;
            t->points.push_back(c);
        }
    }

    // Build every event first, deliver after: receivers may change the world.
    struct TriggerEvent {
        bool enter;
        std::vector<Ref<Object>> receivers;
        Ref<Collider> other;
    };
    struct ContactEvent {
        int kind;  // 0 enter, 1 stay, 2 exit
        std::vector<Ref<Object>> receivers;
        Collision collision;
        Ref<Collider> other;
        Ref<RigidBody> other_body;
        Ref<Object> other_object;
    };
    std::vector<TriggerEvent> trigger_events;
    std::vector<ContactEvent> contact_events;

    auto& old_triggers = pairs_->triggers;
    std::map<std::pair<uint64_t, uint64_t>, PairState> new_triggers;
    for (auto& [key, cs] : overlapping) {
        PairState st;
        Collider* c[2] = {cs.first, cs.second};
        for (int s = 0; s < 2; ++s) {
            st.side[s].collider = c[s];
            add_receiver(st.side[s].receivers, &c[s]->object());
            add_receiver(st.side[s].receivers, body_object(c[s]));
        }
        if (!old_triggers.count(key))
            for (int s = 0; s < 2; ++s) trigger_events.push_back({true, st.side[s].receivers, st.side[1 - s].collider});
        new_triggers.emplace(key, std::move(st));
    }
    for (auto& [key, st] : old_triggers) {
        if (new_triggers.count(key)) continue;
        for (int s = 0; s < 2; ++s)
            if (st.side[1 - s].collider) trigger_events.push_back({false, st.side[s].receivers, st.side[1 - s].collider});
    }
    old_triggers = std::move(new_triggers);

    auto& old_contacts = pairs_->contacts;
    std::map<std::pair<uint64_t, uint64_t>, PairState> new_contacts;
    for (auto& [key, t] : touching) {
        PairState st;
        Vec3 v[2] = {proxy_velocity(*t.p[0]), proxy_velocity(*t.p[1])};
        st.relative = v[0] - v[1];
        for (int s = 0; s < 2; ++s) {
            PairSide& side = st.side[s];
            const Proxy& p = *t.p[s];
            if (p.body && !p.single) add_receiver(side.receivers, &p.body->object());
            for (const ContactPoint& cp : t.points) {
                Collider* own = s == 0 ? cp.this_collider : cp.other_collider;
                if (own) add_receiver(side.receivers, &own->object());
            }
            Collider* first = s == 0 ? t.points.front().this_collider : t.points.front().other_collider;
            side.collider = first;
            side.body = (p.body && !p.single) ? p.body : nullptr;
            side.object = first ? &first->object() : (p.body ? &p.body->object() : nullptr);
        }
        int kind = old_contacts.count(key) ? 1 : 0;
        for (int s = 0; s < 2; ++s) {
            ContactEvent e;
            e.kind = kind;
            e.receivers = st.side[s].receivers;
            e.other = st.side[1 - s].collider;
            e.other_body = st.side[1 - s].body;
            e.other_object = st.side[1 - s].object;
            e.collision.relative_velocity = s == 0 ? st.relative : -st.relative;
            e.collision.contacts.reserve(t.points.size());
            for (const ContactPoint& cp : t.points) {
                if (s == 0) {
                    e.collision.contacts.push_back(cp);
                } else {
                    ContactPoint q = cp;
                    std::swap(q.this_collider, q.other_collider);
                    q.normal = -cp.normal;
                    e.collision.contacts.push_back(q);
                }
            }
            contact_events.push_back(std::move(e));
        }
        new_contacts.emplace(key, std::move(st));
    }
    for (auto& [key, st] : old_contacts) {
        if (new_contacts.count(key)) continue;
        for (int s = 0; s < 2; ++s) {
            ContactEvent e;
            e.kind = 2;
            e.receivers = st.side[s].receivers;
            e.other = st.side[1 - s].collider;
            e.other_body = st.side[1 - s].body;
            e.other_object = st.side[1 - s].object;
            e.collision.relative_velocity = s == 0 ? st.relative : -st.relative;
            contact_events.push_back(std::move(e));
        }
    }
    old_contacts = std::move(new_contacts);

    for (auto& e : trigger_events) {
        deliver(e.receivers, [&](Behaviour& b) {
            Collider* other = e.other.get();
            if (!other) return;
            if (e.enter)
                b.on_trigger_enter(*other);
            else
                b.on_trigger_exit(*other);
        });
    }
    for (auto& e : contact_events) {
        e.collision.collider = e.other.get();
        e.collision.rigid_body = e.other_body.get();
        e.collision.object = e.other_object.get();
        deliver(e.receivers, [&](Behaviour& b) {
            if (e.kind == 0)
                b.on_collision_enter(e.collision);
            else if (e.kind == 1)
                b.on_collision_stay(e.collision);
            else
                b.on_collision_exit(e.collision);
        });
    }
}

}  // namespace kel
