# quillo_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
#
# One GoogleTest executable registered with CTest. Label "unit" marks tests that run
# on fakes only (these also run under the sanitizers); "integration" marks tests that
# start real services (Xvfb, D-Bus, a sound server, a local HTTP hub).
find_package(GTest REQUIRED)

function(quillo_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(QUILLO_UNIT_TESTS_ONLY AND NOT "unit" IN_LIST ARG_LABELS)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(environment "QUILLO_SOURCE_DIR=${CMAKE_SOURCE_DIR};QUILLO_BUILD_DIR=${CMAKE_BINARY_DIR}")
    if(QUILLO_SANITIZE)
        list(APPEND environment
            "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan-suppressions.txt")
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "${environment}")
endfunction()
