# The GL renderer's draw tests need a display: run them under Xvfb (skipped without it).
add_test(NAME gl_static_draws_under_xvfb
         COMMAND bash -c "command -v xvfb-run >/dev/null || exit 77; xvfb-run -a -s '-screen 0 640x360x24' \"$0\" --gtest_brief=1"
                 $<TARGET_FILE:test_engine_render_gl>)
set_tests_properties(gl_static_draws_under_xvfb PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
