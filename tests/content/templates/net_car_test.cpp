// A race car created over the network: on the other peer it is a copy that only
// follows what its owner sends, whatever Bullet, gravity and its wheels would do.
#include <gtest/gtest.h>

#include <thread>

#include "engine/network/net_fixture.h"
#include "engine/network/net_service.h"
#include "engine/physics/rigid_body.h"
#include "support/world.h"

namespace kel::test {
namespace {

TEST(NetCar, ARaceCarCopyFollowsItsOwnerNotGravityOrItsWheels) {
    World host_world([](Scene& s) { s.create("zzMain").add<NetView>(NetViewId::scene(kMainView)); }, "net_car_host");
    NetSession& host = host_world.engine.add_service(std::make_unique<NetService>()).session();
    host.attach_scene(&host_world.scene());  // the service came after the scene
    ASSERT_TRUE(host.start_server(4, 0));
    NetPeer c1{"c1"};
    auto run_until = [&](auto done) {
        for (int i = 0; i < 3000; ++i) {
            host_world.frame();
            c1.frame();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    ASSERT_TRUE(c1.session.connect("127.0.0.1", host.port()));
    ASSERT_TRUE(run_until([&] { return c1.session.connected(); }));

    const Vec3 in_the_air(3, 5, 7);
    Object* car = c1.session.instantiate("car0", in_the_air, Quat(1, 0, 0, 0));
    ASSERT_NE(car, nullptr);
    NetViewId id = car->get<NetView>()->id();
    ASSERT_TRUE(run_until([&] { return host.find_view(id) != nullptr; }));
    Object& copy = host.find_view(id)->object();

    // Two seconds of physics on the host: the owner's car has not moved (its
    // peer steps no physics), so neither may the copy.
    int frames = 0;
    run_until([&] { return ++frames >= 120; });
    EXPECT_LT(glm::length(copy.position() - in_the_air), 0.01f);
    EXPECT_TRUE(copy.get<RigidBody>()->is_kinematic());

    // The owner moves it; the copy follows.
    car->set_position(in_the_air + Vec3(0, 0, 10));
    ASSERT_TRUE(run_until([&] { return glm::length(copy.position() - car->position()) < 0.01f; }));
}

}  // namespace
}  // namespace kel::test
