# A whole headless free drive in which a scripted driver rams the car into the
# city's walls until it burns, explodes and comes back whole.
add_test(NAME race_wall_crash
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/crash/wall_crash.sh $<TARGET_FILE:kelvora>
                 ${CMAKE_CURRENT_SOURCE_DIR}/app/crash/wall_rams.txt ${CMAKE_CURRENT_BINARY_DIR}/wall_crash)
set_tests_properties(race_wall_crash PROPERTIES TIMEOUT 300)
