# The verdict of a test that planted faults for a check: fails unless the check's error output
# `said` names as many faults (lines matching `pattern`) as were planted, `expected`, and the
# test found no `failures` of its own in what it said.
function(tlm_planted_verdict check said pattern expected failures)
    string(REGEX MATCHALL "${pattern}" reported "${said}")
    list(LENGTH reported count)
    if(NOT count EQUAL expected)
        string(APPEND failures "\n  ${count} faults reported, ${expected} planted")
    endif()
    if(failures)
        message(FATAL_ERROR "${check} misjudged the planted tree:${failures}\n\nIt said:\n${said}")
    endif()
    message(STATUS "${check} reported each of the ${expected} planted faults and no more")
endfunction()
