// Trigger and contact events: the pairs touching after a step, compared with
// the pairs of the step before.
#include <algorithm>
#include <array>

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

// The objects told of a pair, each once, in the order they were named.
struct Receivers {
    static constexpr size_t kMax = 16;
    // Only the first n entries hold a value; the rest of the array is left uninitialised.
    std::array<Object*, kMax> list;
    size_t n = 0;
    std::vector<Object*> more;  // past kMax (rare)
    // Null is ignored, so callers can pass the object of a body that may not exist. A collider on
    // its body's own object is offered twice and kept once.
    void add(Object* o) {
        if (!o) return;
        for (size_t i = 0; i < n; ++i)
            if (list[i] == o) return;
        for (Object* m : more)
            if (m == o) return;
        if (n < kMax)
            list[n++] = o;
        else
            more.push_back(o);
    }
    // Into `v`, keeping the handles already there that name the same objects.
    void store(std::vector<Ref<Object>>& v) {
        // Surplus handles are cut first, the remaining slots are set in place and the rest is
        // appended. With 18 objects, 16 come from list and the last two from more at i - n = 0 and
        // 1.
        size_t total = n + more.size();
        if (v.size() > total) v.resize(total);
        for (size_t i = 0; i < total; ++i) {
            Object* o = i < n ? list[i] : more[i - n];
            if (i < v.size())
                set_ref(v[i], o);
            else
                v.emplace_back(o);
        }
        // One Receivers object serves each side of each pair in turn, so it must be left empty or
        // one side's objects would be told of the next pair.
        n = 0;
        more.clear();
    }
};

// Null for a null collider and for one without a body, which Receivers::add then skips.
Object* body_object(const Collider* c) {
    RigidBody* b = c ? c->attached_body() : nullptr;
    return b ? &b->object() : nullptr;
}

// Calls `call` on each running behaviour of each receiver. Handles are resolved one by one at the
// moment of delivery, because an earlier callback may have destroyed, deactivated or marked a
// later receiver.
template <class F>
void deliver(const std::vector<Ref<Object>>& receivers, F&& call) {
    for (const auto& r : receivers) {
        Object* o = r.get();
        if (!o || !o->active() || o->destroy_pending()) continue;
        // Index loop: a receiver may add behaviours.
        for (size_t i = 0; i < o->behaviours().size(); ++i) {
            Behaviour* b = o->behaviours()[i];
            if (b->awoken() && b->active_and_enabled()) call(*b);
            // Tested after each call: a behaviour may switch off or destroy its own object, and
            // the behaviours behind it then hear nothing.
            if (!o->active() || o->destroy_pending()) break;
        }
    }
}

// The step has already resolved the contact, so a dynamic body answers with the velocity saved
// before it. A kinematic body uses the velocity the physics library holds, and a proxy without a
// body counts as standing still.
Vec3 proxy_velocity(const Proxy& p) {
    if (!p.body || !p.object) return Vec3(0);
    if (p.body->is_kinematic()) return vec(static_cast<btRigidBody*>(p.object.get())->getLinearVelocity());
    return p.body->velocity_before_step();
}

}  // namespace

// Runs after a step. It flattens the library's contact manifolds into lists, sorts them by pair,
// and compares the pairs with those of the last step to make enter, stay and exit events, which go
// out at the end.
void PhysicsWorld::collect_and_deliver_events() {
    Pairs& pairs = *pairs_;
    std::vector<TouchPoint>& touch = pairs.touch_points;
    std::vector<Overlap>& overlaps = pairs.overlaps;
    std::vector<TouchRun>& runs = pairs.touch_runs;
    touch.clear();
    overlaps.clear();
    runs.clear();
    // Numbers reports in the order they were found. It breaks ties between equal keys, since
    // std::sort does not keep the order of equal elements by itself.
    uint32_t seq = 0;

    btCollisionDispatcher& d = bt_->dispatcher;
    for (int i = 0; i < d.getNumManifolds(); ++i) {
        btPersistentManifold* m = d.getManifoldByIndexInternal(i);
        const Proxy* pa = proxy_of(m->getBody0());
        const Proxy* pb = proxy_of(m->getBody1());
        // The library keeps a manifold while two bounding boxes overlap, so one without contact
        // points is normal and means no touch.
        if (!pa || !pb || !pa->id || !pb->id || m->getNumContacts() == 0) continue;
        if (pa->trigger || pb->trigger) {
            for (int k = 0; k < m->getNumContacts(); ++k) {
                const btManifoldPoint& pt = m->getContactPoint(k);
                // A trigger needs real penetration: a distance of 0 or more does not count,
                // whereas solid contacts below are accepted up to kTouching.
                if (pt.getDistance() >= 0) continue;
                Collider* ca = pa->collider_at(pt.m_index0);
                Collider* cb = pb->collider_at(pt.m_index1);
                if (!ca || !cb) continue;
                // The lower serial goes first, so a pair has one key whichever way the manifold
                // lists it: serials 9 and 4 give {4, 9}.
                if (ca->serial_ > cb->serial_) std::swap(ca, cb);
                overlaps.push_back({{ca->serial_, cb->serial_}, seq++, {ca, cb}});
            }
            continue;
        }
        // Contacts are keyed by proxy and not by collider, so several touching children of one
        // compound make a single pair. Ids 7 and 3 give the key {3, 7}, and side 0 is then body 1
        // of the manifold.
        bool swap = pa->id > pb->id;
        auto key = swap ? std::make_pair(pb->id, pa->id) : std::make_pair(pa->id, pb->id);
        const size_t run_start = touch.size();
        const uint32_t run_seq = seq;
        for (int k = 0; k < m->getNumContacts(); ++k) {
            const btManifoldPoint& pt = m->getContactPoint(k);
            if (pt.getDistance() > kTouching) continue;
            TouchPoint& t = touch.emplace_back();
            t.key = key;
            t.seq = seq++;
            t.p[0] = swap ? pb : pa;
            t.p[1] = swap ? pa : pb;
            ContactPoint& c = t.c;
            Collider* ca = pa->collider_at(pt.m_index0);
            Collider* cb = pb->collider_at(pt.m_index1);
            Vec3 n = vec(pt.m_normalWorldOnB);  // towards body 0
            // The midpoint between the two surfaces is the same from either side, so swapping does
            // not affect it.
            c.point = (vec(pt.getPositionWorldOnA()) + vec(pt.getPositionWorldOnB())) * 0.5f;
            c.separation = pt.getDistance();
            c.this_collider = swap ? cb : ca;
            c.other_collider = swap ? ca : cb;
            // Points are stored from side 0's view and the normal must point towards side 0. After
            // a swap that is body 1, hence the sign change.
            c.normal = swap ? -n : n;
        }
        // A manifold whose points were all too far apart adds no run, and its pair counts as not
        // touching.
        if (touch.size() > run_start)
            runs.push_back({key, run_seq, static_cast<uint32_t>(run_start), static_cast<uint32_t>(touch.size() - run_start)});
    }
    // By pair, and within a pair in the order the manifolds gave them.
    auto by_key = [](const auto& a, const auto& b) { return a.key != b.key ? a.key < b.key : a.seq < b.seq; };
    // Points of one manifold come together with growing `seq`: ordering whole
    // manifolds orders the points.
    if (!std::is_sorted(runs.begin(), runs.end(), by_key)) {
        std::sort(runs.begin(), runs.end(), by_key);
        std::vector<TouchPoint>& sorted = pairs.sorted_points;
        sorted.clear();
        // Copies whole runs in key order: a run of 3 points at 0 followed by a lower-keyed run of
        // 2 at 3 becomes points 3, 4, 0, 1, 2. The offsets in runs describe the old layout and
        // must not be used afterwards.
        for (const TouchRun& r : runs) sorted.insert(sorted.end(), touch.begin() + r.first, touch.begin() + r.first + r.count);
        touch.swap(sorted);
    }
    // Brings equal keys together, which the duplicate test below depends on.
    std::sort(overlaps.begin(), overlaps.end(), by_key);

    // Build every event first, deliver after: receivers may change the world.
    // A receiver that steps the world again gets fresh lists; these stay ours.
    std::vector<TriggerEvent> trigger_events;
    std::vector<ContactEvent> contact_events;
    trigger_events.swap(pairs.trigger_events);
    contact_events.swap(pairs.contact_events);
    // The swapped-in vectors still hold events of an earlier step, kept for their storage. Only
    // the entries below these counts belong to this step.
    size_t trigger_count = 0, contact_count = 0;
    auto trigger_event = [&](bool enter, const std::vector<Ref<Object>>& receivers, const Ref<Collider>& other) {
        if (trigger_count == trigger_events.size()) trigger_events.emplace_back();
        TriggerEvent& e = trigger_events[trigger_count++];
        e.enter = enter;
        set_refs(e.receivers, receivers);
        set_ref(e.other, other);
    };
    // Kind is 0 for enter, 1 for stay and 2 for exit. Side s receives the event and side 1 - s is
    // what it reports. The returned reference holds only until the next call, which may grow the
    // vector.
    auto contact_event = [&](int kind, const PairState& st, int s) -> ContactEvent& {
        if (contact_count == contact_events.size()) contact_events.emplace_back();
        ContactEvent& e = contact_events[contact_count++];
        e.kind = kind;
        set_refs(e.receivers, st.side[s].receivers);
        set_ref(e.other, st.side[1 - s].collider);
        set_ref(e.other_body, st.side[1 - s].body);
        set_ref(e.other_object, st.side[1 - s].object);
        e.collision.relative_velocity = s == 0 ? st.relative : -st.relative;
        // A reused event still carries old points; exit events add none and rely on this to be
        // empty.
        e.collision.contacts.clear();
        return e;
    };

    Receivers receivers;
    PairList& old_triggers = pairs.triggers;
    PairList& new_triggers = pairs.next_triggers;
    new_triggers.count = 0;
    for (size_t i = 0; i < overlaps.size(); ++i) {
        const Overlap& ov = overlaps[i];
        // Several points or manifolds can report the same two colliders; sorting has put them side
        // by side.
        if (i > 0 && overlaps[i - 1].key == ov.key) continue;  // the first report of a pair stands
        PairState& st = new_triggers.add(ov.key);
        st.relative = Vec3(0);
        for (int s = 0; s < 2; ++s) {
            PairSide& side = st.side[s];
            set_ref(side.collider, ov.c[s]);
            set_ref(side.body, static_cast<RigidBody*>(nullptr));
            set_ref(side.object, static_cast<Object*>(nullptr));
            side.velocity = Vec3(0);
            // Both the collider's own object and its body's object are told, so a script on either
            // one hears the trigger.
            receivers.add(&ov.c[s]->object());
            receivers.add(body_object(ov.c[s]));
            receivers.store(side.receivers);
        }
        // Triggers have no stay event: a pair already present in the last step produces nothing
        // here.
        if (!old_triggers.contains(ov.key))
            for (int s = 0; s < 2; ++s) trigger_event(true, st.side[s].receivers, st.side[1 - s].collider);
    }
    for (size_t i = 0; i < old_triggers.count; ++i) {
        const auto& [key, st] = old_triggers.items[i];
        if (new_triggers.contains(key)) continue;
        // The exit callback takes the other collider by reference, so a side whose counterpart is
        // gone gets no exit.
        for (int s = 0; s < 2; ++s)
            if (st.side[1 - s].collider) trigger_event(false, st.side[s].receivers, st.side[1 - s].collider);
    }
    // Must follow the exit loop, which still needs the old list, and precede delivery, so that a
    // nested step compares with this step's pairs.
    std::swap(pairs.triggers, pairs.next_triggers);

    PairList& old_contacts = pairs.contacts;
    PairList& new_contacts = pairs.next_contacts;
    new_contacts.count = 0;
    // Each pass takes one pair, the points from i up to end. Keys A, A, A, B, B give the groups 0
    // to 3 and 3 to 5, with the end excluded.
    for (size_t i = 0; i < touch.size();) {
        size_t end = i + 1;
        while (end < touch.size() && touch[end].key == touch[i].key) ++end;
        const TouchPoint& t = touch[i];
        PairState& st = new_contacts.add(t.key);
        Vec3 v[2] = {proxy_velocity(*t.p[0]), proxy_velocity(*t.p[1])};
        st.relative = v[0] - v[1];
        for (int s = 0; s < 2; ++s) {
            PairSide& side = st.side[s];
            const Proxy& p = *t.p[s];
            if (p.body && !p.single) receivers.add(&p.body->object());
            // Each touching child collider's object is told besides the body, so two children in
            // contact can make three receivers.
            for (size_t k = i; k < end; ++k) {
                Collider* own = s == 0 ? touch[k].c.this_collider : touch[k].c.other_collider;
                if (own) receivers.add(&own->object());
            }
            receivers.store(side.receivers);
            // The first point's collider stands for the whole side. It is kept in the pair state
            // because an exit event has no points to take it from.
            Collider* first = s == 0 ? t.c.this_collider : t.c.other_collider;
            set_ref(side.collider, first);
            set_ref(side.body, (p.body && !p.single) ? p.body : nullptr);
            set_ref(side.object, first ? &first->object() : (p.body ? &p.body->object() : nullptr));
            side.velocity = Vec3(0);
        }
        int kind = old_contacts.contains(t.key) ? 1 : 0;
        for (int s = 0; s < 2; ++s) {
            ContactEvent& e = contact_event(kind, st, s);
            for (size_t k = i; k < end; ++k) {
                const ContactPoint& cp = touch[k].c;
                if (s == 0) {
                    e.collision.contacts.push_back(cp);
                } else {
                    // Side 1 gets a mirrored copy, with colliders exchanged and the normal
                    // reversed; position and separation stay as they are.
                    ContactPoint q = cp;
                    std::swap(q.this_collider, q.other_collider);
                    q.normal = -cp.normal;
                    e.collision.contacts.push_back(q);
                }
            }
        }
        i = end;
    }
    for (size_t i = 0; i < old_contacts.count; ++i) {
        const auto& [key, st] = old_contacts.items[i];
        if (new_contacts.contains(key)) continue;
        // The state dates from the last step in which the pair touched, including its relative
        // velocity. Unlike a trigger exit, this one is sent even when the other side is gone.
        for (int s = 0; s < 2; ++s) contact_event(2, st, s);
    }
    std::swap(pairs.contacts, pairs.next_contacts);

    for (size_t i = 0; i < trigger_count; ++i) {
        TriggerEvent& e = trigger_events[i];
        deliver(e.receivers, [&](Behaviour& b) {
            // Resolved for each behaviour, since the one before may have destroyed the other
            // collider.
            Collider* other = e.other.get();
            if (!other) return;
            if (e.enter)
                b.on_trigger_enter(*other);
            else
                b.on_trigger_exit(*other);
        });
    }
    for (size_t i = 0; i < contact_count; ++i) {
        ContactEvent& e = contact_events[i];
        // Resolved just before delivery, so what earlier events destroyed shows up as null.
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
    // Keep the storage for the next step (unless a nested step left its own).
    if (pairs.trigger_events.empty()) pairs.trigger_events.swap(trigger_events);
    if (pairs.contact_events.empty()) pairs.contact_events.swap(contact_events);
}

}  // namespace kel
