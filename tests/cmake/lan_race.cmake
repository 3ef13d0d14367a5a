# Network races between headless processes driven by the autopilot: a host and a
# client over 127.0.0.1 to the results; a host and three clients in network
# namespaces, one client killed mid-race (root only; skipped with a message otherwise).
add_test(NAME lan_race_loopback
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/race_net/race_loopback.sh $<TARGET_FILE:kelvora>
                 ${CMAKE_CURRENT_BINARY_DIR}/lan_race)
set_tests_properties(lan_race_loopback PROPERTIES TIMEOUT 300)
add_test(NAME lan_race_netns
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/race_net/race_netns.sh $<TARGET_FILE:kelvora>
                 ${CMAKE_CURRENT_BINARY_DIR}/lan_race_netns)
set_tests_properties(lan_race_netns PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
add_test(NAME lan_race_netns_kill
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/race_net/race_netns.sh $<TARGET_FILE:kelvora>
                 ${CMAKE_CURRENT_BINARY_DIR}/lan_race_netns_kill kill)
set_tests_properties(lan_race_netns_kill PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
