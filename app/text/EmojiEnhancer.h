#pragma once

// Appends at most one emoji to a dictated text when it contains a word of greeting, thanks,
// congratulation, laughter and the like. The phrase nearest to the end chooses the emoji; a
// text that already holds that emoji is left alone. The emoji goes before any trailing
// whitespace.
//
// Pure; callable from any thread. Ill-formed UTF-8 comes back repaired (U+FFFD).

#include <string>
#include <string_view>

namespace EmojiEnhancer {

std::string enhance(std::string_view text);

}  // namespace EmojiEnhancer
