#include "Sonabel/TokenSampler.h"

#include "ModelRuntime/LogitMath.h"
#include "ModelRuntime/MultiArray.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace sonabel {

namespace logitmath = modelruntime::logitmath;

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
    const auto [maximum, best] = logitmath::peak(logits);
    if (!std::isfinite(maximum)) {
        // Everything suppressed (or a logit overflowed): nothing has a finite probability.
        const std::size_t at = maximum > 0 ? best : 0;
        return {static_cast<int>(at), -std::numeric_limits<float>::infinity()};
    }
    // The softmax is never formed: a token's log probability is its scaled logit minus the
    // log of the denominator, taken relative to the largest scaled logit.
    const float top = maximum * scale;
    const double logSum = std::log(logitmath::sumOfExponentials(logits, scale, top));
    const auto logProbOf = [&](std::size_t i) {
        return static_cast<float>(static_cast<double>(logits[i] * scale - top) - logSum);
    };
    if (temperature_ == 0) {
        return {static_cast<int>(best), logProbOf(best)};
    }
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(topK_), n);
    selectTop(logits, k);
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

void GreedyTokenSampler::selectTop(std::span<const float> logits, std::size_t k) {
    // Descending by logit, the lower index first among equal logits; NaN counts as
    // -infinity so that the order stays strict.
    const auto key = [&](int i) {
        const float value = logits[static_cast<std::size_t>(i)];
        return std::isnan(value) ? -std::numeric_limits<float>::infinity() : value;
    };
    const auto before = [&](int a, int b) {
        return key(a) > key(b) || (key(a) == key(b) && a < b);
    };
    const std::size_t n = logits.size();
    order_.clear();
    if (k <= kInsertionLimit) {
        // One pass keeping the best k in order: a value enters only when it beats the
        // k-th so far, which for a vocabulary of logits is rare after the first few.
        order_.reserve(k + 1);
        for (std::size_t i = 0; i < n; ++i) {
            if (order_.size() == k && !before(static_cast<int>(i), order_.back())) {
                continue;
            }
            if (order_.size() == k) {
                order_.pop_back();
            }
            auto at = order_.end();
            while (at != order_.begin() && before(static_cast<int>(i), *(at - 1))) {
                --at;
            }
            order_.insert(at, static_cast<int>(i));
        }
        return;
    }
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), 0);
    std::nth_element(order_.begin(), order_.begin() + static_cast<long>(k - 1), order_.end(),
                     before);
    std::sort(order_.begin(), order_.begin() + static_cast<long>(k), before);
    order_.resize(k);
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
