/*
 * Implements the logit filters and builds the list of filters that one decoding window runs. Each
 * filter works in place on the logits of one position and rules tokens out by writing -infinity.
 * It reads the token list only to learn where in the window it is, by comparing its length with a
 * stored sampleBegin. windowFilters appends filters after the caller's own in a fixed order, so
 * later filters see what earlier ones cleared; the timestamp rules come last among those appended.
 */
#include "Sonabel/LogitsFilter.h"

#include "ModelRuntime/LogitMath.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace sonabel {

namespace logitmath = modelruntime::logitmath;

namespace {
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// Ignores negative ids and ids past the end of the logits, so a token list may name ids the
// vocabulary lacks.
void suppress(std::span<float> logits, int token) {
    if (token >= 0 && static_cast<std::size_t>(token) < logits.size()) {
        logits[token] = kMinusInfinity;
    }
}
}  // namespace

void SuppressTokensFilter::filterLogits(std::span<float> logits, const std::vector<int>&) const {
    for (int token : suppressTokens_) {
        suppress(logits, token);
    }
}

void SuppressBlankFilter::filterLogits(std::span<float> logits,
                                       const std::vector<int>& tokens) const {
    // Acts only when the token list is exactly sampleBegin long, that is, at the first sampled
    // position; before and after that it does nothing.
    if (static_cast<int>(tokens.size()) == sampleBegin_) {
        suppress(logits, specialTokens_.whitespaceToken);
        suppress(logits, specialTokens_.endToken);
    }
}

void TimestampRulesFilter::filterLogits(std::span<float> logits,
                                        const std::vector<int>& tokens) const {
    const int timeBegin = specialTokens_.timeTokenBegin;
    const int count = static_cast<int>(logits.size());
    // The no-timestamps token is cleared at every position, even before sampleBegin.
    suppress(logits, specialTokens_.noTimestampsToken);
    // Nothing more is done before sampling begins, or when timeBegin lies past the logits so that
    // no timestamp token exists.
    if (static_cast<int>(tokens.size()) < sampleBegin_ || timeBegin >= count) {
        return;
    }
    const std::span<const int> sampled(tokens.data() + sampleBegin_,
                                       tokens.size() - static_cast<std::size_t>(sampleBegin_));
    const bool lastWasTimestamp = !sampled.empty() && sampled.back() >= timeBegin;
    // Fewer than two sampled tokens count as a closed pair, so a lone first timestamp must be
    // followed by text.
    const bool penultimateWasTimestamp =
        sampled.size() < 2 || sampled[sampled.size() - 2] >= timeBegin;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp) {
            // A pair is closed: text must follow.
            std::fill(logits.begin() + timeBegin, logits.end(), kMinusInfinity);
        } else {
            // An open timestamp: only timestamps or the end may follow.
            std::fill(logits.begin(), logits.begin() + std::min(specialTokens_.endToken, count),
                      kMinusInfinity);
        }
    }
    // Timestamps never decrease.
    for (auto it = sampled.rbegin(); it != sampled.rend(); ++it) {
        if (*it >= timeBegin) {
            // Example: if sampled ends with [text, timeBegin+10], that timestamp is open, so
            // lowest is timeBegin+10 and the same time may close the pair. After a closed pair
            // ending at timeBegin+10, lowest is timeBegin+11.
            const int lowest = lastWasTimestamp && !penultimateWasTimestamp ? *it : *it + 1;
            std::fill(logits.begin() + timeBegin, logits.begin() + std::min(lowest, count),
                      kMinusInfinity);
            break;
        }
    }
    if (sampled.empty()) {
        // The first token is a timestamp, at most maxInitialTimestampIndex.
        std::fill(logits.begin(), logits.begin() + timeBegin, kMinusInfinity);
        if (maxInitialTimestampIndex_) {
            // A negative limit is read as 0. With a limit of 50, tokens timeBegin to timeBegin+50
            // stay allowed and all above them are cleared.
            const int last = timeBegin + std::max(0, *maxInitialTimestampIndex_);
            if (last + 1 < count) {
                std::fill(logits.begin() + last + 1, logits.end(), kMinusInfinity);
            }
        }
    }
    // Timestamps win when together they are more likely than any single text token. In
    // log space only the timestamp tokens need exponentials; the text side is a maximum.
    const std::span<const float> text(logits.data(), static_cast<std::size_t>(timeBegin));
    const std::span<const float> times(logits.data() + timeBegin,
                                       static_cast<std::size_t>(count - timeBegin));
    const float textMax = logitmath::maximum(text);
    const float timeMax = logitmath::maximum(times);
    // Returns when either side is already fully suppressed; this also keeps -infinity out of the
    // offset passed below.
    if (textMax == kMinusInfinity || timeMax == kMinusInfinity) {
        return;
    }
    // Log-sum-exp of the timestamp logits shifted by timeMax, so that every exponent is at most 0
    // and the sum cannot overflow.
    const double timeLogSum =
        static_cast<double>(timeMax) + std::log(logitmath::sumOfExponentials(times, 1.0f, timeMax));
    if (timeLogSum > static_cast<double>(textMax)) {
        std::fill(logits.begin(), logits.begin() + timeBegin, kMinusInfinity);
    }
}

void LanguageLogitsFilter::filterLogits(std::span<float> logits,
                                        const std::vector<int>& tokens) const {
    if (static_cast<int>(tokens.size()) != sampleBegin_) {
        return;
    }
    // The language tokens are few and sorted: clear the stretches between them.
    const auto count = static_cast<long>(logits.size());
    // Relies on the set's ascending order: clamping `to` at `from` keeps each range forward or
    // empty, never reversed. Example: tokens {5, 7} with 10 logits clear [0,5), [6,7) and then
    // [8,10), leaving 5 and 7. Ids past the end clamp to the count.
    long from = 0;
    for (int token : allLanguageTokens_) {
        const long to = std::clamp<long>(token, from, count);
        std::fill(logits.begin() + from, logits.begin() + to, kMinusInfinity);
        from = std::max(from, std::min<long>(static_cast<long>(token) + 1, count));
    }
    std::fill(logits.begin() + from, logits.end(), kMinusInfinity);
}

std::vector<std::shared_ptr<LogitsFilter>> windowFilters(
    std::vector<std::shared_ptr<LogitsFilter>> first, const SpecialTokens& special,
    const DecodingOptions& options, int sampleBegin, int initialPromptIndex, bool multilingual) {
    std::vector<std::shared_ptr<LogitsFilter>> filters = std::move(first);
    if (options.suppressBlank) {
        filters.push_back(std::make_shared<SuppressBlankFilter>(special, sampleBegin));
    }
    std::vector<int> suppressed;
    for (int token : options.supressTokens) {
        // Only ordinary tokens are kept; ids at or above specialTokenBegin are dropped, so special
        // tokens are never suppressed through the options.
        if (token < special.specialTokenBegin) {
            suppressed.push_back(token);
        }
    }
    if (!suppressed.empty()) {
        filters.push_back(std::make_shared<SuppressTokensFilter>(suppressed));
    }
    if (!options.withoutTimestamps) {
        std::optional<int> maxInitial;
        if (options.maxInitialTimestamp) {
            // Converts seconds to a timestamp index at 0.02 s per step, truncated: 1.0 s gives 50.
            maxInitial = static_cast<int>(*options.maxInitialTimestamp / 0.02f);
        }
        // The timestamp rules take initialPromptIndex as their sampleBegin, while blank
        // suppression uses sampleBegin.
        filters.push_back(std::make_shared<TimestampRulesFilter>(special, initialPromptIndex,
                                                                 maxInitial, multilingual));
    }
    return filters;
}

}  // namespace sonabel
