/*
 * Implements the helpers of the value types: names and language support of the model sizes, the
 * language table, clip ranges from the options, the choice of a decoding fallback, and a clock for
 * timings. The functions are independent and keep no state except the table, which is built once
 * on first use.
 */
#include "Sonabel/Models.h"

#include <chrono>
#include <cmath>

namespace sonabel {

std::string_view describe(ModelVariant variant) {
    switch (variant) {
        case ModelVariant::tiny:
            return "tiny";
        case ModelVariant::tinyEn:
            return "tiny.en";
        case ModelVariant::base:
            return "base";
        case ModelVariant::baseEn:
            return "base.en";
        case ModelVariant::small:
            return "small";
        case ModelVariant::smallEn:
            return "small.en";
        case ModelVariant::medium:
            return "medium";
        case ModelVariant::mediumEn:
            return "medium.en";
        case ModelVariant::large:
            return "large";
        case ModelVariant::largev2:
            return "large-v2";
        case ModelVariant::largev3:
            return "large-v3";
    }
    // Reached only for a value outside the enumerators, which the switch does not handle; such
    // values are named base.
    return "base";
}

bool isMultilingual(ModelVariant variant) {
    switch (variant) {
        // Only the four English-only sizes return false; every other value, including one outside
        // the enumerators, counts as multilingual.
        case ModelVariant::tinyEn:
        case ModelVariant::baseEn:
        case ModelVariant::smallEn:
        case ModelVariant::mediumEn:
            return false;
        default:
            return true;
    }
}

const std::vector<std::pair<std::string, std::string>>& Constants::languages() {
    // Built once on the first call, with initialisation that the language makes safe across
    // threads, and returned by reference to every caller.
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"english", "en"},     {"chinese", "zh"},    {"german", "de"},
        {"spanish", "es"},     {"russian", "ru"},    {"korean", "ko"},
        {"french", "fr"},      {"japanese", "ja"},   {"portuguese", "pt"},
        {"turkish", "tr"},     {"polish", "pl"},     {"catalan", "ca"},
        {"dutch", "nl"},       {"arabic", "ar"},     {"swedish", "sv"},
        {"italian", "it"},     {"indonesian", "id"}, {"hindi", "hi"},
        {"finnish", "fi"},     {"vietnamese", "vi"}, {"hebrew", "he"},
        {"ukrainian", "uk"},   {"greek", "el"},      {"malay", "ms"},
        {"czech", "cs"},       {"romanian", "ro"},   {"danish", "da"},
        {"hungarian", "hu"},   {"tamil", "ta"},      {"norwegian", "no"},
        {"thai", "th"},        {"urdu", "ur"},       {"croatian", "hr"},
        {"bulgarian", "bg"},   {"lithuanian", "lt"}, {"latin", "la"},
        {"maori", "mi"},       {"malayalam", "ml"},  {"welsh", "cy"},
        {"slovak", "sk"},      {"telugu", "te"},     {"persian", "fa"},
        {"latvian", "lv"},     {"bengali", "bn"},    {"serbian", "sr"},
        {"azerbaijani", "az"}, {"slovenian", "sl"},  {"kannada", "kn"},
        {"estonian", "et"},    {"macedonian", "mk"}, {"breton", "br"},
        {"basque", "eu"},      {"icelandic", "is"},  {"armenian", "hy"},
        {"nepali", "ne"},      {"mongolian", "mn"},  {"bosnian", "bs"},
        {"kazakh", "kk"},      {"albanian", "sq"},   {"swahili", "sw"},
        {"galician", "gl"},    {"marathi", "mr"},    {"punjabi", "pa"},
        {"sinhala", "si"},     {"khmer", "km"},      {"shona", "sn"},
        {"yoruba", "yo"},      {"somali", "so"},     {"afrikaans", "af"},
        {"occitan", "oc"},     {"georgian", "ka"},   {"belarusian", "be"},
        {"tajik", "tg"},       {"sindhi", "sd"},     {"gujarati", "gu"},
        {"amharic", "am"},     {"yiddish", "yi"},    {"lao", "lo"},
        {"uzbek", "uz"},       {"faroese", "fo"},    {"haitian creole", "ht"},
        {"pashto", "ps"},      {"turkmen", "tk"},    {"nynorsk", "nn"},
        {"maltese", "mt"},     {"sanskrit", "sa"},   {"luxembourgish", "lb"},
        {"myanmar", "my"},     {"tibetan", "bo"},    {"tagalog", "tl"},
        {"malagasy", "mg"},    {"assamese", "as"},   {"tatar", "tt"},
        {"hawaiian", "haw"},   {"lingala", "ln"},    {"hausa", "ha"},
        {"bashkir", "ba"},     {"javanese", "jw"},   {"sundanese", "su"},
        {"cantonese", "yue"},
    };
    return table;
}

std::vector<std::pair<int, int>> DecodingOptions::prepareSeekClips(int contentFrames) const {
    std::vector<int> points;
    for (float seconds : clipTimestamps) {
        // Converts seconds to sample indices at 16000 per second, rounded: 1.5 s becomes 24000.
        points.push_back(static_cast<int>(std::lround(seconds * Constants::sampleRate)));
    }
    if (points.empty()) {
        points.push_back(0);
    }
    // An odd count leaves the last clip open, so it ends at contentFrames. Example: {0, 2, 5} s
    // with contentFrames 480000 gives points {0, 32000, 80000, 480000} and clips (0, 32000) and
    // (80000, 480000). No timestamps give the single clip (0, contentFrames).
    if (points.size() % 2 == 1) {
        points.push_back(contentFrames);
    }
    std::vector<std::pair<int, int>> clips;
    for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
        clips.emplace_back(points[i], points[i + 1]);
    }
    return clips;
}

std::optional<DecodingFallback> DecodingFallback::make(const DecodingOptions& options,
                                                       bool isFirstTokenLogProbTooLow,
                                                       float noSpeechProb, float compressionRatio,
                                                       float avgLogProb) {
    // The checks run in this order and the first that holds decides, so a too-low first token wins
    // over silence, and silence wins over the two quality thresholds.
    if (isFirstTokenLogProbTooLow) {
        return DecodingFallback{true, "firstTokenLogProbThreshold"};
    }
    // Each threshold applies only when it is set; a NaN measure fails the comparison and triggers
    // nothing.
    if (options.noSpeechThreshold && noSpeechProb > *options.noSpeechThreshold) {
        // Silence is reported as a record with needsFallback false, so the caller can tell it
        // apart from no finding at all.
        return DecodingFallback{false, "silence"};
    }
    if (options.compressionRatioThreshold &&
        compressionRatio > *options.compressionRatioThreshold) {
        return DecodingFallback{true, "compressionRatioThreshold"};
    }
    if (options.logProbThreshold && avgLogProb < *options.logProbThreshold) {
        return DecodingFallback{true, "logProbThreshold"};
    }
    return std::nullopt;
}

double nowSeconds() {
    using namespace std::chrono;
    // The steady clock's epoch is unspecified, so only the difference between two readings means
    // anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace sonabel
