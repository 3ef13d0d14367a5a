# Network races between headless processes driven by the autopilot, to the
# results, run side by side (they wait far more than they compute).
#
# Over 127.0.0.1: a host and a client; and a host and a client with a hostile
# client beside them that sends bad, cut and random messages and floods.
add_executable(kel_hostile_peer ${CMAKE_CURRENT_SOURCE_DIR}/net_hostile/hostile_peer.cpp)
pkg_check_modules(KEL_HOSTILE_ENET REQUIRED IMPORTED_TARGET libenet)
target_link_libraries(kel_hostile_peer PRIVATE kel_game PkgConfig::KEL_HOSTILE_ENET)
kel_warnings(kel_hostile_peer)
set(KEL_RACE_NET ${CMAKE_CURRENT_SOURCE_DIR}/app/race_net)
add_test(NAME lan_race_loopback
         COMMAND bash ${KEL_RACE_NET}/side_by_side.sh ${CMAKE_CURRENT_BINARY_DIR}/lan_race
                 plain ${KEL_RACE_NET}/race_loopback.sh $<TARGET_FILE:kelvora> @OUT@ ::
                 hostile ${CMAKE_CURRENT_SOURCE_DIR}/net_hostile/hostile_race.sh $<TARGET_FILE:kelvora>
                 $<TARGET_FILE:kel_hostile_peer> @OUT@)
set_tests_properties(lan_race_loopback PROPERTIES TIMEOUT 300)
# A host and three clients in network namespaces, each set on a private LAN of
# its own (root only; skipped with a message otherwise): to the results; with
# one client killed mid-race; over links with delay, jitter and loss, measuring
# how far each device shows the other cars from their owners' positions.
add_executable(kel_pos_compare ${KEL_RACE_NET}/pos_compare.cpp)
kel_warnings(kel_pos_compare)
add_test(NAME lan_race_netns
         COMMAND bash ${KEL_RACE_NET}/side_by_side.sh ${CMAKE_CURRENT_BINARY_DIR}/lan_race_netns
                 plain ${KEL_RACE_NET}/race_netns.sh $<TARGET_FILE:kelvora> @OUT@ ::
                 kill ${KEL_RACE_NET}/race_netns.sh $<TARGET_FILE:kelvora> @OUT@ kill ::
                 lossy ${KEL_RACE_NET}/race_netns.sh $<TARGET_FILE:kelvora> @OUT@ lossy $<TARGET_FILE:kel_pos_compare>)
set_tests_properties(lan_race_netns PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
