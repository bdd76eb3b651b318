# quillo_public_headers(<target> <prefix> [DIRECTORY <folder>])
#
# Makes the headers of one source folder (default: the calling CMakeLists.txt's folder, not its
# subfolders) reachable as "<prefix>/Header.h" by <target> and by the targets that link it,
# and by nothing else. The tree's includes name the folder ("core/AppController.h",
# "Tessaro/AsrManager.h"); were the tree's root or app/ an include folder, any target could
# include any folder's headers whatever it links, and a layer that reaches upwards would
# compile. Here each library exports only
#
#     ${CMAKE_BINARY_DIR}/include/<target>/<prefix>/Header.h -> <folder>/Header.h
#
# so an include the link lines do not allow fails to compile. The links are symbolic, so an
# edited header needs no new configure; a new or removed header is seen by the next build
# (CONFIGURE_DEPENDS), which configures again.
function(quillo_public_headers target prefix)
    cmake_parse_arguments(ARG "" "DIRECTORY" "" ${ARGN})
    if(ARG_DIRECTORY)
        get_filename_component(folder "${ARG_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    else()
        set(folder "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    set(root "${CMAKE_BINARY_DIR}/include/${target}")
    set(links "${root}/${prefix}")

    file(GLOB headers CONFIGURE_DEPENDS "${folder}/*.h")
    file(MAKE_DIRECTORY "${links}")
    set(wanted)
    foreach(header IN LISTS headers)
        get_filename_component(name "${header}" NAME)
        list(APPEND wanted "${name}")
        set(link "${links}/${name}")
        if(IS_SYMLINK "${link}")
            file(READ_SYMLINK "${link}" current)
            if(current STREQUAL header)
                continue()
            endif()
        endif()
        file(REMOVE "${link}")
        file(CREATE_LINK "${header}" "${link}" SYMBOLIC)
    endforeach()
    # A header removed or moved away must not stay reachable through an old link.
    file(GLOB existing LIST_DIRECTORIES false "${links}/*")
    foreach(link IN LISTS existing)
        get_filename_component(name "${link}" NAME)
        if(NOT name IN_LIST wanted)
            file(REMOVE "${link}")
        endif()
    endforeach()

    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "${root}")
    else()
        target_include_directories(${target} PUBLIC "${root}")
    endif()
endfunction()
