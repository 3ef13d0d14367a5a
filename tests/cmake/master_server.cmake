# The master server program answers --help with its options.
add_test(NAME master_server_help COMMAND kelvora-master --help)
set_tests_properties(master_server_help PROPERTIES PASS_REGULAR_EXPRESSION "--port N")
