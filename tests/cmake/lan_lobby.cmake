# A LAN game between two headless processes over 127.0.0.1: a host and a
# client through the menu's lobby to the start of the race.
add_test(NAME lan_lobby_loopback
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/lobby/lobby_loopback.sh $<TARGET_FILE:kelvora>
                 ${CMAKE_CURRENT_BINARY_DIR}/lan_lobby)
set_tests_properties(lan_lobby_loopback PROPERTIES TIMEOUT 120)
# The same between two devices in network namespaces, the client finding the
# host by its announcements (root only; skipped with a message otherwise).
add_test(NAME lan_lobby_netns
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/lobby/lobby_netns.sh $<TARGET_FILE:kelvora>
                 ${CMAKE_CURRENT_BINARY_DIR}/lan_lobby_netns)
set_tests_properties(lan_lobby_netns PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
