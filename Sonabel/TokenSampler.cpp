#include "Sonabel/TokenSampler.h"

#include "ModelRuntime/MultiArray.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace sonabel {

GreedyTokenSampler::GreedyTokenSampler(float temperature, int eotToken, int topK,
                                       std::optional<std::uint32_t> seed)
    // The temperature is kept in half precision, as the fallback list computes it.
    : temperature_(modelruntime::halfToFloat(modelruntime::floatToHalf(temperature))),
      eotToken_(eotToken),
      topK_(std::max(1, topK)),
      random_(seed ? *seed : std::random_device{}()) {}

GreedyTokenSampler::Choice GreedyTokenSampler::sample(std::span<const float> logits) {
    const std::size_t n = logits.size();
    if (n == 0) {
        return {eotToken_, 0};
    }
    const float scale = temperature_ != 0 ? 1.0f / temperature_ : 1.0f;
    float maximum = -std::numeric_limits<float>::infinity();
    std::size_t best = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (logits[i] > maximum) {
            maximum = logits[i];
            best = i;
        }
    }
    if (!std::isfinite(maximum)) {
        return {static_cast<int>(best), -std::numeric_limits<float>::infinity()};
    }
    // log of the softmax denominator, relative to the largest scaled logit. Single
    // precision terms (each at most 1) summed in blocks keep this pass cheap: it runs over
    // the whole vocabulary at every position.
    const float top = maximum * scale;
    double sum = 0;
    constexpr std::size_t kBlock = 1024;
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t end = std::min(n, start + kBlock);
        float block = 0;
        for (std::size_t i = start; i < end; ++i) {
            block += std::exp(logits[i] * scale - top);
        }
        sum += block;
    }
    const double logSum = std::log(sum);
    const auto logProbOf = [&](std::size_t i) {
        return static_cast<float>(static_cast<double>(logits[i] * scale - top) - logSum);
    };
    if (temperature_ == 0) {
        return {static_cast<int>(best), logProbOf(best)};
    }
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(topK_), n);
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), 0);
    std::partial_sort(order_.begin(), order_.begin() + static_cast<long>(k), order_.end(),
                      [&](int a, int b) { return logits[a] > logits[b]; });
    double kept = 0;
    scratch_.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
        scratch_[i] = static_cast<float>(std::exp(static_cast<double>(logProbOf(order_[i]))));
        kept += scratch_[i];
    }
    const double target = std::uniform_real_distribution<double>(0.0, 1.0)(random_) * kept;
    double running = 0;
    std::size_t chosen = k - 1;
    for (std::size_t i = 0; i < k; ++i) {
        running += scratch_[i];
        if (running >= target) {
            chosen = i;
            break;
        }
    }
    return {order_[chosen], logProbOf(order_[chosen])};
}

SamplingResult GreedyTokenSampler::update(std::vector<int> tokens, std::span<const float> logits,
                                          std::vector<float> logProbs) {
    const Choice choice = sample(logits);
    tokens.push_back(choice.token);
    logProbs.push_back(choice.logProb);
    return {std::move(tokens), std::move(logProbs), choice.token == eotToken_};
}

SamplingResult GreedyTokenSampler::finalize(std::vector<int> tokens,
                                            std::vector<float> logProbs) const {
    if (tokens.empty() || tokens.back() != eotToken_) {
        tokens.push_back(eotToken_);
        logProbs.push_back(0);
    }
    return {std::move(tokens), std::move(logProbs), true};
}

}  // namespace sonabel
