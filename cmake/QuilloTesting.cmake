# quillo_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>])
#
# One test file (or a few) registered with CTest as <name>. Label "unit" marks tests that run
# on fakes only (these also run under the sanitizers); "integration" marks tests that start
# real services (Xvfb, D-Bus, a sound server, a local HTTP hub).
#
# The files are not linked into a program of their own: every test of one folder that shares
# a label kind and a main() goes into one program (<folder>_unit_tests,
# <folder>_integration_tests, <folder>_desktop_tests), and CTest runs that program once per
# <name> with --quillo-source=<files>, so only the tests of that entry's files run, in a
# process of their own as before. Linking a program per file cost most of a clean build's time.
# <name> stays a target (it builds the program), so add_dependencies(<name> ...) still works.
find_package(GTest REQUIRED)

function(quillo_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(QUILLO_UNIT_TESTS_ONLY AND NOT "unit" IN_LIST ARG_LABELS)
        return()
    endif()

    get_filename_component(folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
    if("test_gui_main" IN_LIST ARG_LIBS)
        set(kind desktop)
    elseif("unit" IN_LIST ARG_LABELS)
        set(kind unit)
    else()
        set(kind integration)
    endif()
    set(program ${folder}_${kind}_tests)

    set(sources)
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(absolute "${source}" ABSOLUTE)
        list(APPEND sources "${absolute}")
    endforeach()

    get_property(programs DIRECTORY PROPERTY QUILLO_TEST_PROGRAMS)
    if(NOT program IN_LIST programs)
        set_property(DIRECTORY APPEND PROPERTY QUILLO_TEST_PROGRAMS ${program})
        cmake_language(EVAL CODE "cmake_language(DEFER CALL quillo_create_test_program ${program})")
    endif()
    set_property(DIRECTORY APPEND PROPERTY QUILLO_SOURCES_${program} ${sources})
    set_property(DIRECTORY APPEND PROPERTY QUILLO_LIBS_${program} ${ARG_LIBS})

    add_custom_target(${name} ALL)
    add_dependencies(${name} ${program})

    # Every test file of the entry runs in its process; a helper file listed with them (a
    # header, a file without tests) selects nothing.
    set(files)
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(file "${source}" NAME)
        list(APPEND files "${file}")
    endforeach()
    list(JOIN files "," files)
    add_test(NAME ${name} COMMAND ${program} --quillo-source=${files})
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

# Runs at the end of the folder's CMakeLists.txt, once every test of the program is known.
function(quillo_create_test_program program)
    get_property(sources DIRECTORY PROPERTY QUILLO_SOURCES_${program})
    get_property(libs DIRECTORY PROPERTY QUILLO_LIBS_${program})
    list(REMOVE_DUPLICATES sources)
    list(REMOVE_DUPLICATES libs)
    # The object library with main() must come first so that its main() is the one linked.
    if("test_gui_main" IN_LIST libs)
        list(REMOVE_ITEM libs test_gui_main)
        list(PREPEND libs test_gui_main)
    endif()
    add_executable(${program} ${sources})
    target_link_libraries(${program} PRIVATE ${libs} GTest::gtest GTest::gmock)
    target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endfunction()
