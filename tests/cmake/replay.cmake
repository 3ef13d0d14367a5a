# A race recorded headless with the autopilot comes out the same when replayed
# without it, and damaged, cut or foreign replays are refused with one line.
add_test(NAME race_replay
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/replay/replay.sh $<TARGET_FILE:kelvora>
                 ${CMAKE_CURRENT_BINARY_DIR}/replay)
set_tests_properties(race_replay PROPERTIES TIMEOUT 300)
