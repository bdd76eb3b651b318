#pragma once

// Gives dictated Russian text a visible structure: spoken paragraph commands («новый абзац»)
// become blank lines, spoken enumerations («во-первых … во-вторых …», «сначала … потом …
// наконец …») become numbered lists, an announced list («список покупок: …») becomes a
// bulleted list, and a sentence that starts with an action verb followed by three or more
// short objects («купить молоко, хлеб и яйца») becomes a heading with bullets.
//
// Pure; callable from any thread. Ill-formed UTF-8 comes back repaired (U+FFFD).

#include <string>
#include <string_view>

namespace TextFormatter {

std::string format(std::string_view text);

}  // namespace TextFormatter
