# Under the sanitizers, leaks inside system libraries are suppressed by name
# (tests/lsan.supp). The GL driver is unloaded before the leak check runs, which
# leaves its allocations without a library name to match; the windowed runs
# keep it loaded, and then what it holds is still reachable and not reported.
if(KEL_SANITIZE)
  find_file(KEL_GL_DRIVER swrast_dri.so PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri /usr/lib/dri NO_DEFAULT_PATH)
  function(kel_sanitize_test_environment)
    get_property(tests DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY TESTS)
    foreach(t ${tests})
      set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
      # A sanitized game runs at about 0.4 of real time: the long whole-program
      # drives need more than their usual limit.
      get_property(limit TEST ${t} PROPERTY TIMEOUT)
      if(limit)
        math(EXPR limit "${limit} * 3")
        set_property(TEST ${t} PROPERTY TIMEOUT ${limit})
      endif()
      if(KEL_GL_DRIVER)
        set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "LD_PRELOAD=${KEL_GL_DRIVER}" "ASAN_OPTIONS=verify_asan_link_order=0")
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL kel_sanitize_test_environment)
endif()
