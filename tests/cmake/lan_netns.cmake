# LAN discovery between devices in network namespaces on a private bridge
# (root only; skipped with a message otherwise).
add_executable(kel_lan_node ${CMAKE_CURRENT_SOURCE_DIR}/game/net/lan_node/lan_node.cpp)
target_link_libraries(kel_lan_node PRIVATE kel_game)
kel_warnings(kel_lan_node)
foreach(scenario announce_heard election)
  add_test(NAME lan_netns_${scenario}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/game/net/lan_node/lan_netns_test.sh ${scenario}
                   $<TARGET_FILE:kel_lan_node> ${CMAKE_CURRENT_BINARY_DIR}/lan_netns)
  set_tests_properties(lan_netns_${scenario} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 90)
endforeach()
