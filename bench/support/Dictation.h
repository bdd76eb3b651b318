#pragma once

// Dictation-like text of a given length for the text benchmarks: the words of `sentences`,
// taken in order and from the start again as often as needed, joined by single spaces.

#include <sstream>
#include <string>
#include <vector>

namespace bench {

inline std::string dictationWords(const std::vector<std::string>& sentences, int words) {
    std::string text;
    int count = 0;
    for (std::size_t i = 0; count < words; ++i) {
        std::istringstream sentence(sentences[i % sentences.size()]);
        std::string word;
        while (count < words && sentence >> word) {
            if (!text.empty()) {
                text += ' ';
            }
            text += word;
            ++count;
        }
    }
    return text;
}

}  // namespace bench
