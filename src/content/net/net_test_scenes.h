#pragma once
namespace kel::content {
// "net_test_client" and "net_test_server": the loopback connection test screens,
// and "net_master_test": a server that registers with the master server and
// shows its connection messages.
inline constexpr const char* kNetTestClientScene = "net_test_client";
inline constexpr const char* kNetTestServerScene = "net_test_server";
inline constexpr const char* kNetMasterTestScene = "net_master_test";
void register_net_test_scenes();
}  // namespace kel::content
