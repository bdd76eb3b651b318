# Installation and the Debian package. `cmake --install` lays out the FHS tree: the program
# in bin/, the desktop files in share/, and ONNX Runtime, which Debian does not package, in
# the private folder lib/quillo that the program's run path names. CPack turns the same tree
# into a .deb.
include(GNUInstallDirs)

set(QUILLO_PRIVATE_LIBDIR lib/quillo)

# The runtime under its soname (the name the program asks the loader for), whatever the file
# the build linked is called; its helper for accelerator providers goes beside it.
get_target_property(quillo_ort_library onnxruntime_lib IMPORTED_LOCATION)
file(REAL_PATH "${quillo_ort_library}" quillo_ort_file)
get_filename_component(quillo_ort_dir "${quillo_ort_library}" DIRECTORY)
install(FILES "${quillo_ort_file}" DESTINATION ${QUILLO_PRIVATE_LIBDIR} RENAME libonnxruntime.so.1)
if(EXISTS "${quillo_ort_dir}/libonnxruntime_providers_shared.so")
    install(FILES "${quillo_ort_dir}/libonnxruntime_providers_shared.so"
            DESTINATION ${QUILLO_PRIVATE_LIBDIR})
endif()

# Installing builds only what is installed, so that packaging after a build of the program
# alone does not start a build of every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillo)
set(CPACK_PACKAGE_VENDOR "Quillo developers")
set(CPACK_PACKAGE_CONTACT "Quillo developers <quillo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "push-to-talk dictation recognised on this computer")
set(CPACK_PACKAGE_DESCRIPTION
    "Hold a key, speak and release: Quillo recognises the speech on this computer with a\n\
Parakeet or Whisper model and pastes the text into the focused field. A desktop shortcut\n\
running `quillo toggle` dictates where the desktop gives no global key.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries the program links, each with the version it was built against (found by
# dpkg-shlibdeps; ONNX Runtime is ours and private), plus what Qt loads rather than links: the
# SVG icon engine and the Wayland platform plugin (the X11 one comes with Qt's GUI library;
# without the Wayland one Quillo cannot start in a session that has no XWayland). The key and
# clipboard tools of wlroots desktops are recommended beside xdotool.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QUILLO_PRIVATE_LIBDIR})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdotool, wtype, wl-clipboard")
include(CPack)
