# A hostile client against a running host over 127.0.0.1: bad, cut and random
# messages and floods in the lobby and during the race; a real player still
# joins and both race to the results.
add_executable(kel_hostile_peer ${CMAKE_CURRENT_SOURCE_DIR}/net_hostile/hostile_peer.cpp)
pkg_check_modules(KEL_HOSTILE_ENET REQUIRED IMPORTED_TARGET libenet)
target_link_libraries(kel_hostile_peer PRIVATE kel_game PkgConfig::KEL_HOSTILE_ENET)
kel_warnings(kel_hostile_peer)
add_test(NAME lan_race_hostile
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/net_hostile/hostile_race.sh $<TARGET_FILE:kelvora>
                 $<TARGET_FILE:kel_hostile_peer> ${CMAKE_CURRENT_BINARY_DIR}/lan_race_hostile)
set_tests_properties(lan_race_hostile PROPERTIES TIMEOUT 300)
