#pragma once
namespace kel::content {
// "net-test-client" and "net-test-server": the loopback connection test screens,
// and "net-master-test": a server that registers with the master server and
// shows its connection messages.
inline constexpr const char* kNetTestClientScene = "net-test-client";
inline constexpr const char* kNetTestServerScene = "net-test-server";
inline constexpr const char* kNetMasterTestScene = "net-master-test";
void register_net_test_scenes();
}  // namespace kel::content
