// A remote car's shown path against its true path: samples at 20 Hz through a
// network that delays, jitters, loses and reorders them, shown at 60 fps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/network/interpolation.h"
#include "net_fixture.h"

namespace kel::test {
namespace {

// A car at 30 m/s on a circle of 60 m: a curve that punishes straight-line guesses.
constexpr double kSpeed = 30, kRadius = 60;
Vec3 true_position(double t) {
    double a = kSpeed * t / kRadius;
    return Vec3(static_cast<float>(kRadius * std::cos(a)), 0, static_cast<float>(kRadius * std::sin(a)));
}
Vec3 true_velocity(double t) {
    double a = kSpeed * t / kRadius;
    return Vec3(static_cast<float>(-kSpeed * std::sin(a)), 0, static_cast<float>(kSpeed * std::cos(a)));
}

struct Link {
    const char* name;
    double delay;
    double jitter;   // uniform 0…jitter added to the delay
    double loss;     // share of samples lost
    int late_every;  // every n-th sample is held back 150 ms more (0: none)
    int lost_run_at; // a run of 3 lost samples starting here (0: none)
    float bound;     // metres from the true path at the time shown
};

TEST(NetInterpolation, TheShownPathStaysNearTheTruePath) {
    const Link links[] = {
        {"steady", 0.0, 0.0, 0.0, 0, 0, 0.05f},
        {"100 ms delay", 0.1, 0.0, 0.0, 0, 0, 0.05f},
        {"100 ms delay, 30 ms jitter", 0.1, 0.03, 0.0, 0, 0, 0.1f},
        {"5 % loss", 0.1, 0.02, 0.05, 0, 0, 0.2f},
        {"a late packet now and then", 0.1, 0.0, 0.0, 17, 0, 0.2f},
        {"three lost in a row (extrapolation)", 0.1, 0.0, 0.0, 0, 60, 0.6f},
    };
    for (const Link& link : links) {
        SCOPED_TRACE(link.name);
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> u(0, 1);
        struct InFlight {
            double arrive;
            NetSample s;
        };
        std::vector<InFlight> flight;
        for (int k = 0; k < 200; ++k) {  // 10 s of samples
            double t = k * 0.05;
            bool lost = u(rng) < link.loss || (link.lost_run_at && k >= link.lost_run_at && k < link.lost_run_at + 3);
            double late = link.late_every && k % link.late_every == 5 ? 0.15 : 0.0;
            double arrive = t + link.delay + u(rng) * link.jitter + late;
            if (!lost) flight.push_back({arrive, {t, true_position(t), Quat(1, 0, 0, 0), true_velocity(t), 0, 0, 0}});
        }
        std::sort(flight.begin(), flight.end(), [](auto& a, auto& b) { return a.arrive < b.arrive; });

        SnapshotBuffer buf;
        size_t next = 0;
        float worst = 0;
        double worst_lag = 0;
        for (int f = 0; f < 60 * 9; ++f) {  // shown at 60 fps
            double now = 0.5 + f / 60.0;
            while (next < flight.size() && flight[next].arrive <= now) {
                buf.push(flight[next].s, flight[next].arrive);
                ++next;
            }
            auto shown = buf.sample(now);
            ASSERT_TRUE(shown.has_value());
            worst = std::max(worst, glm::length(shown->position - true_position(shown->time)));
            worst_lag = std::max(worst_lag, now - shown->time);
        }
        EXPECT_LT(worst, link.bound);
        EXPECT_LT(worst_lag, link.delay + link.jitter + 0.15);  // about 100 ms behind what arrives
    }
}

// Shown ahead by its delay and the network's time, a copy stands near where its
// owner is now; without the lead it trails by the car's speed times that time.
TEST(NetInterpolation, ALeadShowsWhereTheOwnerIsNow) {
    constexpr double kLatency = 0.1, kJitter = 0.02;
    // Turning at a steady rate, so the lead must turn the body as well as move it.
    auto heading = [](double t) { return glm::angleAxis(static_cast<float>(-kSpeed * t / kRadius), Vec3(0, 1, 0)); };
    auto worst_now = [&](double lead, float* worst_turn) {
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(0, kJitter);
        SnapshotBuffer buf;
        buf.lead = lead;
        std::vector<std::pair<double, NetSample>> flight;
        for (int k = 0; k < 200; ++k) {
            double t = k * 0.05;
            flight.push_back({t + kLatency + u(rng), {t, true_position(t), heading(t), true_velocity(t)}});
        }
        std::sort(flight.begin(), flight.end(), [](auto& a, auto& b) { return a.first < b.first; });
        size_t next = 0;
        float worst = 0;
        *worst_turn = 0;
        for (int f = 60; f < 60 * 9; ++f) {
            double now = f / 60.0;
            while (next < flight.size() && flight[next].first <= now) buf.push(flight[next].second, flight[next].first), ++next;
            auto shown = buf.sample(now);
            worst = std::max(worst, glm::length(shown->position - true_position(now)));
            *worst_turn = std::max(*worst_turn, glm::degrees(glm::angle(glm::inverse(heading(now)) * shown->rotation)));
        }
        return worst;
    };
    float turn_without = 0, turn_with = 0;
    const float without = worst_now(0, &turn_without);
    const float with = worst_now(SnapshotBuffer().delay + kLatency, &turn_with);
    EXPECT_GT(without, 5.0f);  // 30 m/s for 0.2 s
    EXPECT_LT(with, 1.0f);
    EXPECT_LT(turn_with, 2.0f);
    EXPECT_GT(turn_without, 4.0f);  // 0.5 rad/s for 0.2 s
}

TEST(NetInterpolation, ExtrapolationStopsAfterItsLimit) {
    SnapshotBuffer buf;
    buf.push({0.0, Vec3(0), Quat(1, 0, 0, 0), Vec3(10, 0, 0)}, 0.0);
    buf.push({0.05, Vec3(0.5f, 0, 0), Quat(1, 0, 0, 0), Vec3(10, 0, 0)}, 0.05);
    auto at = [&](double now) { return buf.sample(now)->position.x; };
    EXPECT_NEAR(at(0.15 + 0.1), 0.5f + 1.0f, 1e-4);                              // 0.1 s past the last sample
    EXPECT_NEAR(at(0.15 + 5.0), 0.5f + 10 * buf.max_extrapolation, 1e-4);  // then it holds
}

TEST(NetInterpolation, ARemoteCopyFollowsItsOwnerAndIsDrivenKinematically) {
    NetPeer host{"host"}, c1{"c1"};
    ASSERT_TRUE(host.session.start_server(4, 0));
    ASSERT_TRUE(join(host, c1));
    Object* car = c1.session.instantiate(kCarTemplate, Vec3(0), Quat(1, 0, 0, 0));
    ASSERT_NE(car, nullptr);
    ASSERT_TRUE(pump({&host, &c1}, [&] { return host.objects_named("car") == 1; }));
    Object& copy = host.session.find_view(car->get<NetView>()->id())->object();
    auto* owner_sync = car->get<NetSync>();
    ASSERT_NE(owner_sync, nullptr);

    // The owner drives along +Z at 10 m/s with its lights on.
    double t0 = kel::clock().real_time;
    car->get<RigidBody>()->set_velocity(Vec3(0, 0, 10));
    owner_sync->flags = 3;
    owner_sync->steer = 12;
    bool close = pump({&host, &c1}, [&] {
        double t = kel::clock().real_time - t0;
        car->set_position(Vec3(0, 0, static_cast<float>(10 * t)));
        return t > 1.0 && std::abs(copy.position().z - car->position().z) < 3.0f;  // ~0.1–0.2 s behind
    });
    EXPECT_TRUE(close) << copy.position().z << " vs " << car->position().z;
    EXPECT_GT(copy.position().z, 5.0f);
    EXPECT_EQ(copy.get<NetSync>()->flags, 3);
    EXPECT_FLOAT_EQ(copy.get<NetSync>()->steer, 12);
    EXPECT_NEAR(copy.get<NetSync>()->velocity().z, 10.0f, 1e-3f);
    EXPECT_TRUE(copy.get<RigidBody>()->is_kinematic());
    EXPECT_FALSE(car->get<RigidBody>()->is_kinematic());
}

}  // namespace
}  // namespace kel::test

namespace kel::test {
namespace {

TEST(NetInterpolation, AnOwnCarStaysDrivableWhenTheHostIsGone) {
    NetPeer host{"host"}, c1{"c1"};
    ASSERT_TRUE(host.session.start_server(4, 0));
    ASSERT_TRUE(join(host, c1));
    Object* car = c1.session.instantiate(kCarTemplate, Vec3(0), Quat(1, 0, 0, 0));
    ASSERT_TRUE(pump({&host, &c1}, [&] { return host.objects_named("car") == 1; }));
    host.session.disconnect();
    ASSERT_TRUE(pump({&host, &c1}, [&] { return c1.has_event("disconnected"); }));
    pump_for({&c1}, 0.1);
    EXPECT_TRUE(car->get<NetView>()->is_mine());
    EXPECT_FALSE(car->get<RigidBody>()->is_kinematic());

    // Joining again, its new objects do not clash with the ones it kept.
    NetPeer host2{"host2"};
    ASSERT_TRUE(host2.session.start_server(4, 0));
    ASSERT_TRUE(join(host2, c1));
    Object* second = c1.session.instantiate(kCarTemplate, Vec3(0), Quat(1, 0, 0, 0));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->get<NetView>()->id(), car->get<NetView>()->id());
    EXPECT_EQ(c1.session.find_view(second->get<NetView>()->id()), second->get<NetView>());
}

}  // namespace
}  // namespace kel::test
