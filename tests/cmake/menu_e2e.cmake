# The menu played end to end in a real window under Xvfb with xdotool: consent,
# garage, level choice, a race to its results, back to the menu; then by keyboard.
add_test(NAME menu_end_to_end
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/e2e/menu_e2e.sh $<TARGET_FILE:kelvora>
                 ${CMAKE_CURRENT_BINARY_DIR}/menu_e2e)
set_tests_properties(menu_end_to_end PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
