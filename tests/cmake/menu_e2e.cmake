# The menu played end to end in a real window under Xvfb with xdotool: consent,
# garage, level choice, a race to its results, back to the menu; then by keyboard.
add_test(NAME menu_end_to_end
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/e2e/menu_e2e.sh $<TARGET_FILE:kelvora>
                 ${CMAKE_CURRENT_BINARY_DIR}/menu_e2e)
# Its race runs on the wall clock and the software rasteriser needs a core beside
# the game's: sharing them with another test, the frame rate falls to a few a
# second and the autopilot, which decides once a frame, can lose every try.
set_tests_properties(menu_end_to_end PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900 PROCESSORS 2)
