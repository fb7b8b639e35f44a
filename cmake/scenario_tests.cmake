# One CTest test per scenario of a scenario script, each with its own time limit.
#   tlb7_add_scenario_tests(PREFIX e2e_ COMMAND bash script.sh SCENARIOS name:seconds ...
#                           PROPERTIES LABELS e2e RESOURCE_LOCK display ...)
# adds the test <PREFIX><name> running COMMAND <name>, TIMEOUT seconds and the
# other properties given.
function(tlb7_add_scenario_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX" "COMMAND;SCENARIOS;PROPERTIES")
  foreach(entry ${arg_SCENARIOS})
    string(REPLACE ":" ";" parts ${entry})
    list(GET parts 0 name)
    list(GET parts 1 limit)
    add_test(NAME ${arg_PREFIX}${name} COMMAND ${arg_COMMAND} ${name})
    set_tests_properties(${arg_PREFIX}${name} PROPERTIES TIMEOUT ${limit} ${arg_PROPERTIES})
  endforeach()
endfunction()
