# A LAN game between two headless processes over 127.0.0.1: a host and a
# client through the menu's lobby to the start of the race.
add_test(NAME lan_lobby_loopback
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/lobby/lobby_loopback.sh $<TARGET_FILE:kelvora>
                 ${CMAKE_CURRENT_BINARY_DIR}/lan_lobby)
set_tests_properties(lan_lobby_loopback PROPERTIES TIMEOUT 120)
