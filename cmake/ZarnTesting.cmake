# zarn_add_gtest(NAME LABEL <label> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable whose cases are discovered at test time and carry the given label.
include(GoogleTest)

# Sanitizer builds run several times slower: their presets raise this, and every test's time limit
# is multiplied by it (see zarn_scale_test_timeouts).
set(ZARN_TEST_TIME_SCALE 1 CACHE STRING "Multiplier for every test's time limit")

function(zarn_add_gtest name)
    cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main zarn_warnings)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${ZARN_TEST_TIME_SCALE}")
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# zarn_scale_test_timeouts(): called at the end of a test directory's list file; multiplies the time
# limit of every test that directory added (GoogleTest cases are scaled by zarn_add_gtest instead).
function(zarn_scale_test_timeouts)
    if(ZARN_TEST_TIME_SCALE EQUAL 1)
        return()
    endif()
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        get_test_property(${test} TIMEOUT timeout)
        if(NOT timeout)
            set(timeout 1500) # ctest's default limit
        endif()
        math(EXPR timeout "${timeout} * ${ZARN_TEST_TIME_SCALE}")
        set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
    endforeach()
endfunction()
