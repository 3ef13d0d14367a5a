# Each fuzz target replays its seeds and then fuzzes for a few seconds. A build
# without them (gcc, or KEL_FUZZ off) keeps the entries, skipped.
foreach(t settings_reader city_layout_reader level_data net_message replay_reader)
  if(TARGET kel_fuzz_${t})
    set(exe $<TARGET_FILE:kel_fuzz_${t}>)
  else()
    set(exe ${CMAKE_CURRENT_BINARY_DIR}/no-fuzz-target/kel_fuzz_${t})
  endif()
  set(run ${PROJECT_SOURCE_DIR}/fuzz/run_target.sh)
  set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${t})
  add_test(NAME fuzz_${t}_replay COMMAND bash ${run} replay ${exe} ${corpus})
  add_test(NAME fuzz_${t}_run COMMAND bash ${run} run ${exe} ${corpus} ${CMAKE_CURRENT_BINARY_DIR}/fuzz/${t})
  set_tests_properties(fuzz_${t}_replay fuzz_${t}_run PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endforeach()
