# Writes OUTPUT, a source file holding the project version (VERSION) and the git revision of
# SOURCE_DIR, at every build; the file changes (and its one object is compiled again) only
# when the revision does. Run as: cmake -DSOURCE_DIR=… -DVERSION=… -DOUTPUT=… -P BuildInfo.cmake
set(revision "")
find_package(Git QUIET)
if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --dirty --abbrev=10
        OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
    if(failed)
        set(revision "")
    endif()
endif()
file(WRITE ${OUTPUT}.new
"// Written by cmake/BuildInfo.cmake at build time.
#include \"ui/BuildInfo.h\"

std::string_view buildVersion() { return \"${VERSION}\"; }
std::string_view buildRevision() { return \"${revision}\"; }
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
