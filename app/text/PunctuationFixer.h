#pragma once

// Corrects the end mark of each sentence of recognised Russian text: a sentence closed with
// "." that reads as a question (the particle "ли", or a leading question word) gets "?"; a
// sentence of five or more words closed with "?" that shows no sign of a question gets ".".
// Nothing else in the text changes, except that a changed first sentence loses whitespace
// that stood before it.
//
// Pure; callable from any thread. Ill-formed UTF-8 comes back repaired (U+FFFD).

#include <string>
#include <string_view>

namespace PunctuationFixer {

std::string fix(std::string_view text);

}  // namespace PunctuationFixer
