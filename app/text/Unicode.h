#pragma once

// UTF-8 helpers shared by every text-handling library. A "character" here is what the
// user sees as one: an extended grapheme cluster (so "й" written as и + combining
// breve, or a flag emoji, counts once). Every function accepts invalid UTF-8 and
// treats each bad byte as U+FFFD; none of them throws.

#include <cstddef>
#include <string>
#include <string_view>

namespace Unicode {

// The input with every ill-formed sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);

// Number of grapheme clusters in the text.
std::size_t characterCount(std::string_view text);

// The first `count` grapheme clusters of the text (all of it when shorter).
std::string characterPrefix(std::string_view text, std::size_t count);

// Full Unicode lower-casing (root locale), e.g. "ПРИВЕТ" → "привет".
std::string toLower(std::string_view text);

}  // namespace Unicode
