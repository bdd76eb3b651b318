#pragma once

// The sentence cut shared by the punctuation fixer and the text formatter: a cut after every
// run of whitespace (line breaks included) that follows ".", "!" or "?". Each piece keeps the
// whitespace that followed its sentence, so concatenating the pieces gives the text back.

#include <unicode/unistr.h>

#include <vector>

namespace SentenceSplitter {

std::vector<icu::UnicodeString> split(const icu::UnicodeString& text);

}  // namespace SentenceSplitter
