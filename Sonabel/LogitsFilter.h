#pragma once

// Filters that rule tokens out before sampling by setting their logits to -infinity.
// Each sees the logits of one position and the tokens so far.

#include "Sonabel/Models.h"
#include "Sonabel/Tokenizer.h"

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace sonabel {

class LogitsFilter {
public:
    virtual ~LogitsFilter() = default;
    virtual void filterLogits(std::span<float> logits, const std::vector<int>& tokens) const = 0;
};

// The listed tokens, everywhere.
class SuppressTokensFilter : public LogitsFilter {
public:
    explicit SuppressTokensFilter(std::vector<int> suppressTokens)
        : suppressTokens_(std::move(suppressTokens)) {}
    void filterLogits(std::span<float> logits, const std::vector<int>& tokens) const override;

private:
    std::vector<int> suppressTokens_;
};

// A blank or the end as the first sampled token.
class SuppressBlankFilter : public LogitsFilter {
public:
    SuppressBlankFilter(SpecialTokens specialTokens, int sampleBegin)
        : specialTokens_(specialTokens), sampleBegin_(sampleBegin) {}
    void filterLogits(std::span<float> logits, const std::vector<int>& tokens) const override;

private:
    SpecialTokens specialTokens_;
    int sampleBegin_;
};

// The timestamp rules of the Whisper decoder: no "no timestamps" token, timestamps in pairs
// and never decreasing, a limit on the first one, and timestamps forced when they are
// together more likely than any text token.
class TimestampRulesFilter : public LogitsFilter {
public:
    TimestampRulesFilter(SpecialTokens specialTokens, int sampleBegin,
                         std::optional<int> maxInitialTimestampIndex, bool isModelMultilingual)
        : specialTokens_(specialTokens),
          sampleBegin_(sampleBegin),
          maxInitialTimestampIndex_(maxInitialTimestampIndex),
          isModelMultilingual_(isModelMultilingual) {}
    void filterLogits(std::span<float> logits, const std::vector<int>& tokens) const override;

private:
    SpecialTokens specialTokens_;
    int sampleBegin_;
    std::optional<int> maxInitialTimestampIndex_;
    bool isModelMultilingual_;
};

// At sampleBegin, every token that is not a language token (language detection only).
class LanguageLogitsFilter : public LogitsFilter {
public:
    LanguageLogitsFilter(std::set<int> allLanguageTokens, int sampleBegin)
        : allLanguageTokens_(std::move(allLanguageTokens)), sampleBegin_(sampleBegin) {}
    void filterLogits(std::span<float> logits, const std::vector<int>& tokens) const override;

private:
    std::set<int> allLanguageTokens_;
    int sampleBegin_;
};

// The filters of one window, in the order they act: `first` (the caller's own), then blank
// suppression at `sampleBegin` (the first sampled position), the options' suppressed
// ordinary tokens, and the timestamp rules after the `initialPromptIndex` forced tokens
// unless the options go without timestamps.
std::vector<std::shared_ptr<LogitsFilter>> windowFilters(
    std::vector<std::shared_ptr<LogitsFilter>> first, const SpecialTokens& special,
    const DecodingOptions& options, int sampleBegin, int initialPromptIndex, bool multilingual);

}  // namespace sonabel
