# The testbed drawn under Xvfb and its screenshot checked (lit box, shadow,
# screen text, picture size).
pkg_check_modules(KEL_CHECK_STB REQUIRED IMPORTED_TARGET stb)
add_executable(kel_screenshot_check ${CMAKE_CURRENT_SOURCE_DIR}/engine/render/check/screenshot_check.cpp)
target_link_libraries(kel_screenshot_check PRIVATE PkgConfig::KEL_CHECK_STB)
kel_warnings(kel_screenshot_check)
add_test(NAME render_screenshot_testbed
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/engine/render/check/run_screenshot.sh
                 $<TARGET_FILE:kelvora> $<TARGET_FILE:kel_screenshot_check> ${CMAKE_CURRENT_BINARY_DIR}/screenshot)
set_tests_properties(render_screenshot_testbed PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
