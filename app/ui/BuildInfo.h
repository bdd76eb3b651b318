#pragma once

// The version this program was built from, written by CMake at build time: the project
// version ("0.1.0") and the git revision of the tree ("eff4f9b123", "-dirty" after it when
// the tree had changes). Either is empty when the build could not tell. Any thread.

#include <string_view>

std::string_view buildVersion();
std::string_view buildRevision();
