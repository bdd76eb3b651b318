#pragma once

// The Whisper transcriber, and the pieces both transcribers share: the published model
// state and the hallucination blocklist. A recogniser fed silence or noise sometimes
// produces whole sentences learned from subtitled videos ("thanks for watching",
// subtitle credits); the blocklist drops such sentences, but only where a whole sentence
// matches, so a phrase inside a longer sentence is never cut out.

#include "core/ModelState.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

class Transcriber {
public:
    using ModelState = ::ModelState;

    // Normalised phrases: lower case, "ё" as "е", outer punctuation and spaces trimmed,
    // inner runs of spaces collapsed.
    using Blocklist = std::set<std::string>;

    // The blocklist setting (one phrase per line) as a set of normalised phrases; empty
    // lines and lines that normalise to nothing are left out. Pure; any thread.
    static Blocklist parseBlocklist(std::string_view text);

    // Splits after every ".", "!", "?" or "…" that is followed by whitespace; each piece
    // keeps the whitespace that ends it, so joining the pieces gives the text back.
    // Pure; any thread.
    static std::vector<std::string> splitSentencesKeepingTrailing(std::string_view text);

    // The text without the sentences whose normalised form is in `sentenceBlocklist` or
    // contains one of the fixed subtitle-credit substrings. Logs each dropped sentence.
    // Any thread.
    static std::string stripHallucinations(std::string_view text,
                                           const Blocklist& sentenceBlocklist);

    // What both transcribers hand the controller: the text without blocklisted sentences,
    // trimmed of white space and line breaks at both ends, runs of spaces collapsed to one.
    // Logs each dropped sentence. Any thread.
    static std::string cleanRecognised(std::string_view text, const Blocklist& sentenceBlocklist);

    // The normalised key of a phrase or sentence, as used by the two operations above.
    static std::string normalizedKey(std::string_view text);
};
