#pragma once

// Picks the next token from the decoder's logits: the most likely one at temperature 0,
// otherwise a draw among the top K of the temperature-scaled distribution.

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace sonabel {

struct SamplingResult {
    std::vector<int> tokens;
    std::vector<float> logProbs;
    bool completed = false;
};

class GreedyTokenSampler {
public:
    // `seed`: the draw's random source; a fresh random seed when absent.
    GreedyTokenSampler(float temperature, int eotToken, int topK,
                       std::optional<std::uint32_t> seed = {});

    struct Choice {
        int token = 0;
        float logProb = 0;
    };
    // The next token and its natural-log probability (under the temperature-scaled
    // distribution). `logits` may hold -infinity for suppressed tokens.
    Choice sample(std::span<const float> logits);
    // Appends the sampled token to `tokens` and `logProbs`; completed when it is the end token.
    SamplingResult update(std::vector<int> tokens, std::span<const float> logits,
                          std::vector<float> logProbs);
    // Appends the end token (log probability 0) unless the list already ends with it.
    SamplingResult finalize(std::vector<int> tokens, std::vector<float> logProbs) const;

    float temperature() const { return temperature_; }
    int eotToken() const { return eotToken_; }

private:
    // The k best token indexes into order_, best first.
    void selectTop(std::span<const float> logits, std::size_t k);
    // Up to this k the best are kept by insertion in one pass; beyond it a partial selection.
    static constexpr std::size_t kInsertionLimit = 64;

    float temperature_;
    int eotToken_;
    int topK_;
    std::mt19937 random_;
    std::vector<float> scratch_;
    std::vector<int> order_;
};

}  // namespace sonabel
