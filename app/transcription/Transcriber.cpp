/*
 * Cleans recognised text of hallucinated sentences. The text is split into sentences after end
 * punctuation, and each sentence is reduced to a normalised key. A sentence is dropped when its
 * key is a blocklist phrase or contains a fixed credit substring. The blocklist setting goes
 * through the same normalisation, so both sides compare equal whatever their case, outer
 * punctuation or spacing.
 */
#include "transcription/Transcriber.h"

#include "Common/DebugLog.h"
#include "text/Unicode.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>

namespace {

// Characters trimmed from both ends of a phrase or sentence before comparing.
constexpr std::u32string_view kTrimmed = U" \t\n\r.,!?…—–-«»\"'()";

// Signatures the recogniser reproduces from subtitle credits, wherever they occur in a
// sentence. The nickname and the subtitle-editing site are the ones seen most often in
// Russian output.
constexpr std::array<std::string_view, 5> kCreditSubstrings = {
    "dimatorzok", "amara.org", "subtitles by", "редактор субтитров", "корректор а.",
};

// Pairs are replaced until none is left, which collapses any run to one space.
void collapseSpaces(std::string& text) {
    // Searching again from the same index catches the next space of a run: "a   b" loses one space
    // at index 1 to become "a  b", then another to become "a b".
    for (std::size_t at = text.find("  "); at != std::string::npos; at = text.find("  ", at)) {
        text.erase(at, 1);
    }
}

bool isTrimmed(UChar32 c) {
    return kTrimmed.find(static_cast<char32_t>(c)) != kTrimmed.npos;
}

// Built once: ICU regular expressions are expensive to compile and the pattern is fixed.
const icu::RegexPattern* sentenceBreak() {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("(?<=[\\.\\!\\?…])\\s+"), 0, status));
        // A pattern that fails to compile yields null, and splitting then returns the whole text
        // as one piece.
        return U_SUCCESS(status) ? std::move(p) : nullptr;
    }();
    return pattern.get();
}

}  // namespace

std::string Transcriber::normalizedKey(std::string_view text) {
    icu::UnicodeString key = Unicode::toUtf16(Unicode::toLower(text));
    key.findAndReplace(icu::UnicodeString::fromUTF8("ё"), icu::UnicodeString::fromUTF8("е"));

    int32_t start = 0;
    int32_t end = key.length();
    // Trimming steps by code point rather than by UTF-16 unit, so characters outside the basic
    // plane are read whole; "  Thanks for watching!! " becomes "thanks for watching".
    while (start < end && isTrimmed(key.char32At(start))) {
        start = key.moveIndex32(start, 1);
    }
    while (end > start) {
        const int32_t before = key.moveIndex32(end, -1);
        if (!isTrimmed(key.char32At(before))) {
            break;
        }
        end = before;
    }
    std::string out = Unicode::toUtf8(key.tempSubStringBetween(start, end));
    collapseSpaces(out);
    return out;
}

Transcriber::Blocklist Transcriber::parseBlocklist(std::string_view text) {
    Blocklist phrases;
    std::size_t lineStart = 0;
    // The <= lets the piece after the last newline be read. That includes the empty piece after a
    // trailing newline, which the empty check skips, and a \r before each newline is trimmed away
    // by normalizedKey.
    while (lineStart <= text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        }
        const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        if (!line.empty()) {
            std::string key = normalizedKey(line);
            if (!key.empty()) {
                phrases.insert(std::move(key));
            }
        }
        lineStart = lineEnd + 1;
    }
    return phrases;
}

std::vector<std::string> Transcriber::splitSentencesKeepingTrailing(std::string_view text) {
    const icu::UnicodeString u = Unicode::toUtf16(text);
    const icu::RegexPattern* pattern = sentenceBreak();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern ? pattern->matcher(u, status) : nullptr);
    if (!matcher || U_FAILURE(status)) {
        return {Unicode::toUtf8(u)};
    }

    std::vector<std::string> pieces;
    int32_t pieceStart = 0;
    // Each match is the whitespace after an end mark, and each piece runs through it, so "Hi. Bye!
    // Ok" yields "Hi. ", "Bye!  " and "Ok".
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t matchEnd = matcher->end(status);
        pieces.push_back(Unicode::toUtf8(u.tempSubStringBetween(pieceStart, matchEnd)));
        pieceStart = matchEnd;
    }
    // Empty text still yields one empty piece, and text that ends in whitespace after a mark adds
    // no empty last piece.
    if (pieceStart < u.length() || pieces.empty()) {
        pieces.push_back(Unicode::toUtf8(u.tempSubStringBetween(pieceStart, u.length())));
    }
    return pieces;
}

std::string Transcriber::stripHallucinations(std::string_view text,
                                             const Blocklist& sentenceBlocklist) {
    if (text.empty()) {
        return std::string(text);
    }
    std::string kept;
    for (const std::string& piece : splitSentencesKeepingTrailing(text)) {
        const std::string key = normalizedKey(piece);
        // A piece of only punctuation or spaces has an empty key; it is kept, so the text's
        // spacing is unchanged.
        if (key.empty()) {
            kept += piece;
            continue;
        }
        if (sentenceBlocklist.contains(key)) {
            DebugLog::log("Blocklist: dropped sentence \"" +
                          DebugLog::userText(Unicode::characterPrefix(key, 60)) + "\"");
            continue;
        }
        bool credit = false;
        for (std::string_view substring : kCreditSubstrings) {
            // Credits are matched on the lower-cased key, so their capitalisation in the output
            // does not matter.
            credit = credit || key.find(substring) != std::string::npos;
        }
        if (credit) {
            DebugLog::log("Blocklist: dropped (substring) \"" +
                          DebugLog::userText(Unicode::characterPrefix(key, 60)) + "\"");
            continue;
        }
        kept += piece;
    }
    return kept;
}

std::string Transcriber::cleanRecognised(std::string_view text,
                                         const Blocklist& sentenceBlocklist) {
    // Trimming after stripping removes the whitespace a dropped last sentence leaves on the one
    // before it: "Hi. Thanks for watching." reduces to "Hi.".
    std::string out = Unicode::toUtf8(Unicode::trimmed(
        Unicode::toUtf16(stripHallucinations(text, sentenceBlocklist)), Unicode::isWhitespace));
    collapseSpaces(out);
    return out;
}
