# A headless race pointed at a damaged copy of the city exits 1 with a message
# naming the file, and runs on an intact copy.
add_test(NAME race_damaged_city
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/app/bad_city/bad_city.sh $<TARGET_FILE:kelvora>
                 ${PROJECT_SOURCE_DIR}/assets ${CMAKE_CURRENT_BINARY_DIR}/bad_city)
set_tests_properties(race_damaged_city PROPERTIES TIMEOUT 300)
