#pragma once

// Rewrites numbers in recognised Russian text as plain figures: a number spoken with a scale
// word («2 тысячи 500», «3 миллиона») becomes one figure («2500», «3000000»), thousands
// separators inside figures («1 000 000») disappear, and a full stop right after a number at
// the very end of the text is dropped. Number words without figures («двадцать») stay.
//
// Pure; callable from any thread. Ill-formed UTF-8 comes back repaired (U+FFFD).

#include <string>
#include <string_view>

namespace NumberNormalizer {

std::string normalize(std::string_view text);

}  // namespace NumberNormalizer
