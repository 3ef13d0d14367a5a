# The Debian package made from this build tree (no second compile), installed
# into a fresh root and run from there; skipped with a message when the Debian
# packaging tools are missing. Sanitized builds are never packaged.
if(NOT KEL_SANITIZE AND NOT KEL_FUZZ)
  add_test(NAME package_installs_and_runs
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/dist/package_test.sh ${PROJECT_BINARY_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/package_test)
  set_tests_properties(package_installs_and_runs PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
