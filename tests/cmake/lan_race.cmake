# Network races between headless processes driven by the autopilot: a host and a
# client over 127.0.0.1 to the results; a host and three clients in network
# namespaces (root only; skipped with a message otherwise).
add_test(NAME lan_race_loopback
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/race_net/race_loopback.sh $<TARGET_FILE:kelvora>
                 ${CMAKE_CURRENT_BINARY_DIR}/lan_race)
set_tests_properties(lan_race_loopback PROPERTIES TIMEOUT 300)
# The namespace races side by side, each on its own private LAN: four devices to
# the results; the same with one client killed mid-race; the same over links
# with delay, jitter and loss, measuring how far each device shows the other
# cars from their owners' positions.
add_executable(kel_pos_compare ${CMAKE_CURRENT_SOURCE_DIR}/app/race_net/pos_compare.cpp)
kel_warnings(kel_pos_compare)
add_test(NAME lan_race_netns
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/race_net/race_netns_all.sh $<TARGET_FILE:kelvora>
                 $<TARGET_FILE:kel_pos_compare> ${CMAKE_CURRENT_BINARY_DIR}/lan_race_netns)
set_tests_properties(lan_race_netns PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
