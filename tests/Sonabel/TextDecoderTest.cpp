// The decoder loop on the fixture's lookup decoder: prompts, the cache carried position by
// position, sampling, filters, stop rules and the summary.

#include "Sonabel/AudioProcessor.h"
#include "Sonabel/TextDecoder.h"
#include "WhisperFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>

using namespace sonabel;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The special token ids of the multilingual vocabulary as the tokenizer tests confirm them; TIME0
// is the first timestamp token, so TIME0 + n is the n-th timestamp and everything from TIME0 to
// the end of the logits is a timestamp.
constexpr int SOT = 50258, EN = 50259, RU = 50263, TRANSLATE = 50358, TRANSCRIBE = 50359,
              SOP = 50361, NOTS = 50363, TIME0 = 50364, EOT = 50257;

// Takes `a` by value and inserts `b` into the copy, so literal ranges can be combined inline when
// building the expected top-k sets.
std::set<int> united(std::set<int> a, const std::set<int>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Appends `b` to a copy of `a`; nested calls build expected sequences such as start prompt, then
// script, then end token.
std::vector<int> concat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One engine is shared by every test in the suite, so a test that changes decoder fields such as
// isModelMultilingual or logitsFilters must set them back before it ends, or later tests see the
// change.
class Decoder : public ::testing::Test {
protected:
    // release() moves ownership into the static raw pointer, which TearDownTestSuite deletes once
    // after the last test; a null engine makes SetUp fail each test instead of crashing it.
    static void SetUpTestSuite() { engine_ = whisperfixture::engine().release(); }
    static void TearDownTestSuite() { delete engine_; }

    void SetUp() override { ASSERT_TRUE(engine_); }

    // Encoder output of a window at level k/64.
    modelruntime::MultiArray window(int level) {
        // Two seconds of fixture audio at the given level go through padOrTrim, the log-mel
        // features and the encoder in that order, the same path a real window takes before text
        // decoding.
        auto samples = whisperfixture::audio(2.0, level);
        auto padded = AudioProcessor::padOrTrim(samples);
        auto mel = engine_->featureExtractor.logMelSpectrogram(*padded);
        auto encoded = engine_->audioEncoder.encodeFeatures(*mel);
        // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
        // void.
        EXPECT_TRUE(encoded.ok());
        return *encoded;
    }

    // Builds inputs from a lone SOT, then lets prefillDecoderInputs replace the prompt from the
    // options; the StartPrompts test shows the cache is still empty afterwards.
    DecodingInputs prefilled(const DecodingOptions& options) {
        auto inputs = decoder().prepareDecoderInputs({SOT});
        EXPECT_TRUE(inputs.ok());
        EXPECT_TRUE(decoder().prefillDecoderInputs(*inputs, options).ok());
        return std::move(inputs).value();
    }

    // Temperature 0 by default, so the sampler picks the largest logit; topK comes from the
    // options and the end token is EOT.
    DecodingResult decode(int level, const DecodingOptions& options, float temperature = 0) {
        DecodingInputs inputs = prefilled(options);
        GreedyTokenSampler sampler(temperature, EOT, options.topK, 3);
        auto result = decoder().decodeText(window(level), inputs, sampler, options);
        // The message is streamed only when the expectation fails, so error() is read only on an
        // error result.
        EXPECT_TRUE(result.ok()) << result.error().message;
        // A failed decode yields an empty result, so the callers' expectations fail instead of
        // reading an error as a value.
        return result.ok() ? *result : DecodingResult{};
    }

    // Every test reaches the decoder of the one shared engine through this accessor, so any field
    // set through it persists across tests.
    static TextDecoder& decoder() { return engine_->textDecoder; }
    static Sonabel* engine_;
};

Sonabel* Decoder::engine_ = nullptr;

TEST_F(Decoder, DimensionsOfTheLoadedDecoder) {
    // 51865 logits per position, the size every hand-made logits vector below also uses; isMerged
    // means the decoder keeps its own cache in the inputs' merged state.
    EXPECT_EQ(decoder().logitsSize(), 51865);
    EXPECT_TRUE(decoder().isMerged());
    EXPECT_TRUE(decoder().isModelMultilingual);
}

// Each case changes the application options, picks the model kind, and checks both the prompt
// prefill builds and that the cache is still empty.
TEST_F(Decoder, StartPrompts) {
    std::vector<int> longPrompt;
    for (int i = 0; i < 120; ++i) {
        // 120 ids: 1000 to 1099, then twenty copies of 50300.
        longPrompt.push_back(i < 100 ? 1000 + i : 50300);  // the last 20 are special ids
    }
    std::vector<int> kept;
    for (int i = 9; i < 100; ++i) {
        // Ends with 91 ids, 1009 to 1099, which must follow SOP and precede SOT.
        kept.push_back(1000 + i);  // the last 111 are ids 9...119; 100...119 are dropped
    }
    struct Case {
        const char* name;
        std::function<void(DecodingOptions&)> change;
        bool multilingual;
        std::vector<int> prompt;
    };
    // With no change the application options give Russian; "no language" and "auto" both fall back
    // to English, translate swaps the task token, timestamps replaces NOTS with TIME0, an
    // English-only model gets neither language nor task, and a prefix follows NOTS.
    const std::vector<Case> cases = {
        {"russian", [](DecodingOptions&) {}, true, {SOT, RU, TRANSCRIBE, NOTS}},
        {"no language",
         [](DecodingOptions& o) { o.language.reset(); },
         true,
         {SOT, EN, TRANSCRIBE, NOTS}},
        {"auto is no language code",
         [](DecodingOptions& o) { o.language = "auto"; },
         true,
         {SOT, EN, TRANSCRIBE, NOTS}},
        {"translate",
         [](DecodingOptions& o) { o.task = DecodingTask::translate; },
         true,
         {SOT, RU, TRANSLATE, NOTS}},
        {"timestamps",
         [](DecodingOptions& o) { o.withoutTimestamps = false; },
         true,
         {SOT, RU, TRANSCRIBE, TIME0}},
        {"english only", [](DecodingOptions&) {}, false, {SOT, NOTS}},
        {"previous text", [&](DecodingOptions& o) { o.promptTokens = longPrompt; }, true,
         concat(concat({SOP}, kept), {SOT, RU, TRANSCRIBE, NOTS})},
        {"prefix",
         [](DecodingOptions& o) {
             // The special id 50300 in the middle is dropped, so the expected prompt ends with 7,
             // 8.
             o.prefixTokens = std::vector<int>{7, 50300, 8};
         },
         true,
         {SOT, RU, TRANSCRIBE, NOTS, 7, 8}},
    };
    for (const Case& c : cases) {
        DecodingOptions options = whisperfixture::applicationOptions();
        c.change(options);
        // The flag is set only for the prefill and restored before the expectations, so a failing
        // case cannot leave the shared engine English-only.
        decoder().isModelMultilingual = c.multilingual;
        const DecodingInputs inputs = prefilled(options);
        decoder().isModelMultilingual = true;
        EXPECT_THAT(inputs.initialPrompt, ElementsAreArray(c.prompt)) << c.name;
        // Prefill only writes the prompt; no position has been run, so the cache length is zero.
        EXPECT_EQ(inputs.cacheLength.value({0}), 0) << c.name;
    }
}

TEST_F(Decoder, KnownTokens) {
    const std::vector<int> script = whisperfixture::scriptTokens(2);
    const DecodingResult result = decode(2, whisperfixture::applicationOptions());
    // The result holds the forced start prompt, the sampled script and the end token, in that
    // order.
    EXPECT_THAT(result.tokens,
                ElementsAreArray(concat(concat({SOT, RU, TRANSCRIBE, NOTS}, script), {EOT})));
    EXPECT_EQ(result.text,
              "<|startoftranscript|><|ru|><|transcribe|><|notimestamps|> Привет, мир.<|endoftext|>");
    EXPECT_EQ(result.language, "ru");
    EXPECT_EQ(result.noSpeechProb, 0);
    // Streaming fallbackReason is read only on failure, which happens only when a fallback is
    // present.
    EXPECT_FALSE(result.fallback) << result.fallback->fallbackReason;
    EXPECT_GT(result.avgLogProb, -0.1f);
    ASSERT_EQ(result.tokenLogProbs.size(), result.tokens.size());
    // Forced prompt tokens get log probability 0 for their own id, and every token, forced or
    // sampled, has one log-probability entry.
    EXPECT_EQ(result.tokenLogProbs[0].at(SOT), 0.0f);
}

TEST_F(Decoder, TheLanguageInTheCacheSteersTheDecoder) {
    // English in the prompt makes the fixture render a Russian script in English, which is
    // how a model answers when told the wrong language.
    DecodingOptions options = whisperfixture::applicationOptions("en");
    const DecodingResult english = decode(2, options);
    EXPECT_THAT(english.text, ::testing::HasSubstr(" Hello, world."));
    // The reported language follows the prompt's language token, not the audio.
    EXPECT_EQ(english.language, "en");
}

TEST_F(Decoder, PreviousTextPromptIsLeftOutOfTheResult) {
    DecodingOptions options = whisperfixture::applicationOptions();
    options.promptTokens = std::vector<int>{320, 44, 443};
    const DecodingResult result = decode(4, options);
    // The previous-text prompt (SOP and its ids) precedes SOT in the cache but is cut from the
    // result, which starts at SOT.
    EXPECT_THAT(result.tokens,
                ElementsAreArray(concat(
                    concat({SOT, RU, TRANSCRIBE, NOTS}, whisperfixture::scriptTokens(4)), {EOT})));
    // The prompt-sensitive script answers the end token at once behind a prompt.
    const DecodingResult silenced = decode(6, options);
    // Level 6 is the fixture's prompt-sensitive script; even the immediate end keeps the four
    // start tokens.
    EXPECT_THAT(silenced.tokens, ElementsAre(SOT, RU, TRANSCRIBE, NOTS, EOT));
}

TEST_F(Decoder, EndTokenWhileForcingThePromptEndsTheWindow) {
    // Silence answers the end token at every position, also at the forced ones.
    DecodingOptions options = whisperfixture::applicationOptions();
    options.promptTokens = std::vector<int>{320, 44, 443};
    // The prompt here is SOP, 320, 44, 443, then the four start tokens: eight forced positions.
    DecodingInputs inputs = prefilled(options);
    GreedyTokenSampler sampler(0, EOT, 5);
    TranscriptionTimings timings;
    auto result = decoder().decodeText(window(0), inputs, sampler, options, &timings);
    ASSERT_TRUE(result.ok());
    // Had the loop ignored predictions at forced positions it would run through all eight before
    // stopping.
    EXPECT_EQ(timings.totalDecodingLoops, 1) << "the loop must stop at the first forced position";
    EXPECT_THAT(result->tokens, ElementsAre(SOT, RU, TRANSCRIBE, NOTS, EOT));
    EXPECT_EQ(result->text,
              "<|startoftranscript|><|ru|><|transcribe|><|notimestamps|><|endoftext|>");
}

TEST_F(Decoder, RepetitionRunsToTheLengthLimitAndAsksForFallback) {
    const DecodingOptions options = whisperfixture::applicationOptions();
    const DecodingResult result = decode(5, options);
    // 223 tokens in all (the loop stops once more than 222 are held), then the end token.
    ASSERT_EQ(result.tokens.size(), 224u);
    EXPECT_EQ(result.tokens.back(), EOT);
    // The closing EOT was not sampled, so it carries log probability 0 like a forced token.
    EXPECT_EQ(result.tokenLogProbs.back().at(EOT), 0.0f);
    // Repeating one pattern for over 200 tokens compresses far past the 2.4 threshold, so the
    // compression rule decides the fallback.
    EXPECT_GT(result.compressionRatio, 10.0f);
    ASSERT_TRUE(result.fallback);
    EXPECT_TRUE(result.fallback->needsFallback);
    EXPECT_EQ(result.fallback->fallbackReason, "compressionRatioThreshold");

    // The sample length limits the loop too.
    DecodingOptions shorter = options;
    // With a sample length of 10 the loop stops long before the default limit.
    shorter.sampleLength = 10;
    // The four start tokens, positions 3...9 give 7 more, then the end token.
    EXPECT_EQ(decode(5, shorter).tokens.size(), 12u);
}

TEST_F(Decoder, FirstTokenLogProbabilityBelowTheThresholdStopsAtOnce) {
    DecodingOptions options = whisperfixture::applicationOptions();
    // The first sampled token at about -0.016 is below -0.001, so decoding ends right after the
    // start prompt.
    options.firstTokenLogProbThreshold = -0.001f;  // the fixture's first token has about -0.016
    const DecodingResult result = decode(2, options);
    EXPECT_THAT(result.tokens, ElementsAre(SOT, RU, TRANSCRIBE, NOTS, EOT));
    ASSERT_TRUE(result.fallback);
    EXPECT_EQ(result.fallback->fallbackReason, "firstTokenLogProbThreshold");
}

// Flattens the logits of the first prediction only: a prediction the forced prompt throws away.
class FlatFirstPrediction final : public LogitsFilter {
public:
    // The count lives in the filter object, not the window, so one instance flattens exactly one
    // call in its lifetime; mutable because filterLogits is const.
    void filterLogits(std::span<float> logits, const std::vector<int>&) const override {
        if (calls_++ == 0) {
            // With all 51865 logits equal, each token has log probability -ln 51865, about -10.86,
            // far below the -1.5 threshold.
            std::fill(logits.begin(), logits.end(), 0.0f);
        }
    }

private:
    mutable int calls_ = 0;
};

TEST_F(Decoder, TheFirstTokenThresholdJudgesTheFirstTokenThePromptDoesNotForce) {
    DecodingOptions options = whisperfixture::applicationOptions();
    // The application's default threshold, which the flat prediction would fail if it were judged.
    ASSERT_EQ(options.firstTokenLogProbThreshold, -1.5f);
    const DecodingResult clear = decode(2, options);
    ASSERT_FALSE(clear.fallback && clear.fallback->needsFallback);

    // The prediction at the first forced position is as unsure as can be (a flat
    // distribution, about -10.9), but it is thrown away for the prompt's token.
    decoder().logitsFilters = std::vector<std::shared_ptr<LogitsFilter>>{
        std::make_shared<FlatFirstPrediction>()};
    const DecodingResult result = decode(2, options);
    // Reset before the expectations so a failure cannot leave the filter on the shared decoder.
    decoder().logitsFilters.reset();
    // Same tokens and no fallback show the flattened prediction was replaced by the prompt's token
    // and never reached the first-token rule.
    EXPECT_EQ(result.tokens, clear.tokens);
    EXPECT_FALSE(result.fallback && result.fallback->needsFallback)
        << result.fallback->fallbackReason;
}

TEST_F(Decoder, SuppressedTokensAreNeverSampled) {
    DecodingOptions options = whisperfixture::applicationOptions();
    const std::vector<int> script = whisperfixture::scriptTokens(2);
    // The option is spelled supressTokens in the options type.
    options.supressTokens = {script[1]};  // ","
    // The first-token rule is cleared so only the suppression shapes the result.
    options.firstTokenLogProbThreshold.reset();
    const DecodingResult result = decode(2, options);
    EXPECT_THAT(result.tokens, ::testing::Not(::testing::Contains(script[1])));
    // Four start tokens plus the end token plus the script's own count: one token replaces the
    // comma, so the length is unchanged.
    EXPECT_EQ(result.tokens.size(), script.size() + 5) << "another token takes the comma's place";
}

TEST(LogitsFilters, BlankAndLanguageFiltersActAtTheirPositionOnly) {
    SpecialTokens special;
    std::vector<float> logits(51865, 1.0f);
    // Sample begin 2: the filter acts when two tokens are held.
    SuppressBlankFilter blank(special, 2);
    blank.filterLogits(logits, {SOT, RU, TRANSCRIBE});
    // With three tokens the filter leaves the logits alone.
    EXPECT_EQ(logits[220], 1.0f) << "three tokens are past sampleBegin 2";
    blank.filterLogits(logits, {SOT, RU});
    // At its position the blank token 220 and EOT become -infinity while a neighbouring id such as
    // 221 stays.
    EXPECT_TRUE(std::isinf(logits[220]));
    EXPECT_TRUE(std::isinf(logits[EOT]));
    EXPECT_EQ(logits[221], 1.0f);

    std::vector<float> languages(51865, 1.0f);
    // At position 1 every logit outside the given languages becomes -infinity, EOT and ordinary
    // ids alike.
    LanguageLogitsFilter language({EN, RU}, 1);
    language.filterLogits(languages, {SOT});
    EXPECT_EQ(languages[EN], 1.0f);
    EXPECT_EQ(languages[RU], 1.0f);
    EXPECT_TRUE(std::isinf(languages[EOT]));
    EXPECT_TRUE(std::isinf(languages[100]));
}

// The filters of a window: the caller's first, then blank suppression where sampling
// begins, the options' ordinary suppressed tokens (special ones are left to the rules), and
// the timestamp rules unless the window goes without timestamps.
TEST(LogitsFilters, WindowFiltersInOrderAndAtTheirPositions) {
    SpecialTokens special;
    const auto own = std::make_shared<SuppressTokensFilter>(std::vector<int>{7});
    DecodingOptions options;
    options.supressTokens = {100, EOT};
    // The blank filter it builds acts at position 2, as the checks below show.
    const auto filters = windowFilters({own}, special, options, 2, 3, true);
    ASSERT_EQ(filters.size(), 4u);
    // The caller's filter comes first and is the same object, not a copy.
    EXPECT_EQ(filters[0], own);
    EXPECT_TRUE(dynamic_cast<const SuppressBlankFilter*>(filters[1].get()));
    EXPECT_TRUE(dynamic_cast<const SuppressTokensFilter*>(filters[2].get()));
    EXPECT_TRUE(dynamic_cast<const TimestampRulesFilter*>(filters[3].get()));

    std::vector<float> atBegin(51865, 1.0f);
    filters[1]->filterLogits(atBegin, {SOT, RU});
    EXPECT_TRUE(std::isinf(atBegin[220])) << "blank suppressed at position 2";
    std::vector<float> suppressed(51865, 1.0f);
    filters[2]->filterLogits(suppressed, {SOT, RU, TRANSCRIBE});
    EXPECT_TRUE(std::isinf(suppressed[100]));
    // Special ids listed in the options are left to the timestamp rules, so only ordinary ids
    // reach the suppression filter.
    EXPECT_EQ(suppressed[EOT], 1.0f) << "a special token in the options is not suppressed here";

    options.suppressBlank = false;
    options.supressTokens = {EOT};
    options.withoutTimestamps = true;
    // No caller filters, blank suppression off, only special ids to suppress and no timestamps: no
    // filter is built at all.
    EXPECT_TRUE(windowFilters({}, special, options, 2, 3, true).empty());
}

// Sampling begins after three prompt tokens, so the rules judge the tokens from index 3 on.
TEST(LogitsFilters, TimestampRules) {
    // Prompt SOT, RU, TRANSCRIBE (sampling begins at 3), then the sampled tokens. Every
    // token below the timestamps has logit `text`, every timestamp `time`. 1500 timestamps
    // above TIME0 together weigh log(1500) = 7.31 more than one of them.
    struct Case {
        const char* what;
        std::vector<int> sampled;
        std::optional<int> maxInitial;
        float text;
        float time;
        std::vector<int> allowed;
        std::vector<int> suppressed;
    };
    const int T = TIME0;
    const std::vector<Case> cases = {
        {"first token: a timestamp up to the initial limit",
         {},
         50,
         0,
         0,
         {T, T + 50},
         {100, EOT, T + 51}},
        {"first token without a limit", {}, std::nullopt, 0, 0, {T, T + 1400}, {100, EOT}},
        {"a lone first timestamp closes a pair: text follows",
         {T + 5},
         50,
         0,
         -20,
         {100, EOT},
         {T + 5, T + 10}},
        {"after text, timestamps never go back",
         {T + 2, 100},
         50,
         0,
         -20,
         {100, EOT, T + 3, T + 1400},
         {T, T + 2}},
        {"an open timestamp: another timestamp (not earlier) or the end",
         {T, 100, T + 7},
         50,
         0,
         -20,
         {EOT, T + 7, T + 9},
         {100, T + 6}},
        {"a closed pair: text follows",
         {T, 100, T + 7, T + 7},
         50,
         0,
         -20,
         {100, EOT},
         {T + 7, T + 8}},
        {"timestamps together more likely than any text token",
         {T, 100},
         50,
         0,
         0,
         {T + 1},
         {100, EOT}},
        {"text just above the timestamps' sum stays", {T, 100}, 50, -12.6f, -20, {100, T + 1}, {}},
        {"text just below the timestamps' sum goes", {T, 100}, 50, -12.8f, -20, {T + 1}, {100}},
    };
    for (const Case& c : cases) {
        std::vector<int> tokens = {SOT, RU, TRANSCRIBE};
        // The prompt and the case's sampled tokens form the history the rules inspect.
        tokens.insert(tokens.end(), c.sampled.begin(), c.sampled.end());
        std::vector<float> logits(51865, c.text);
        // Every id from T to the end gets the timestamp logit, the rest keep the text logit.
        std::fill(logits.begin() + T, logits.end(), c.time);
        // A fresh filter per case, so no case depends on the one before.
        TimestampRulesFilter(SpecialTokens{}, 3, c.maxInitial, true).filterLogits(logits, tokens);
        // NOTS is suppressed in every case, even when every other token is allowed.
        EXPECT_TRUE(std::isinf(logits[NOTS])) << c.what;
        for (int token : c.allowed) {
            EXPECT_FALSE(std::isinf(logits[static_cast<std::size_t>(token)]))
                << c.what << ": " << token;
        }
        for (int token : c.suppressed) {
            EXPECT_TRUE(std::isinf(logits[static_cast<std::size_t>(token)]))
                << c.what << ": " << token;
        }
    }
    // Still inside the prompt (fewer tokens than sampleBegin): only "no timestamps" goes.
    std::vector<float> logits(51865, 0.0f);
    // Sample begin 4 with only three tokens held: still inside the prompt.
    TimestampRulesFilter(SpecialTokens{}, 4, 50, true).filterLogits(logits, {SOT, RU, TRANSCRIBE});
    EXPECT_TRUE(std::isinf(logits[NOTS]));
    // Counting every -infinity proves nothing but NOTS was touched.
    EXPECT_EQ(std::count_if(logits.begin(), logits.end(), [](float v) { return std::isinf(v); }),
              1);
}

TEST_F(Decoder, ResetEmptiesTheCache) {
    DecodingOptions options = whisperfixture::applicationOptions();
    DecodingInputs inputs = prefilled(options);
    GreedyTokenSampler sampler(0, EOT, 5);
    ASSERT_TRUE(decoder().decodeText(window(8), inputs, sampler, options).ok());
    // The cache holds every decoded position, so after one window it is longer than the four start
    // tokens.
    EXPECT_GT(inputs.merged->length, 4) << "the four start tokens and the script are kept";
    inputs.reset(0, 224);
    EXPECT_EQ(inputs.cacheLength.value({0}), 0);
    EXPECT_EQ(inputs.merged->length, 0);
    // After reset the length, the cache count and the past entries are all empty, so nothing of
    // window 8 can leak into window 9.
    EXPECT_TRUE(inputs.merged->past.empty()) << "a window makes its cross-attention entries anew";
    // Decoding again after the reset gives the second window's script, not a mix.
    auto second = decoder().decodeText(window(9), inputs, sampler, options);
    ASSERT_TRUE(second.ok());
    EXPECT_THAT(second->text, ::testing::HasSubstr(" Второй кусок."));
}

TEST_F(Decoder, DetectLanguageLeavesTheInputsAlone) {
    // An empty language argument leaves the options without a language, so detection has something
    // to decide.
    DecodingOptions options = whisperfixture::applicationOptions({});
    DecodingInputs inputs = prefilled(options);
    GreedyTokenSampler sampler(0, EOT, 5);
    for (const auto& [level, code] :
         std::vector<std::pair<int, std::string>>{{2, "ru"}, {3, "en"}}) {
        // Both calls share one inputs object, so the checks after the loop prove detection writes
        // nothing into it.
        auto detected = decoder().detectLanguage(window(level), inputs, sampler, options);
        ASSERT_TRUE(detected.ok());
        EXPECT_EQ(detected->language, code);
    }
    EXPECT_EQ(inputs.cacheLength.value({0}), 0);
    EXPECT_EQ(inputs.merged->length, 0);
    EXPECT_TRUE(inputs.merged->past.empty());
}

TEST(DecoderFailures, MissingModelOrTokenizer) {
    // A default TextDecoder has no model layout and no tokenizer.
    TextDecoder decoder;
    auto inputs = decoder.prepareDecoderInputs({SOT});
    ASSERT_FALSE(inputs.ok());
    // Preparing checks the layout first and fails with its own kind.
    EXPECT_EQ(inputs.error().kind, WhisperError::Kind::prepareDecoderInputsFailed);
    EXPECT_EQ(inputs.error().message,
              "Unable to prepare the decoder inputs: the decoder's layout is not set");
    DecodingInputs empty;
    // Prefill and decodeText both fail on the missing tokenizer even with empty inputs.
    auto prefill = decoder.prefillDecoderInputs(empty, DecodingOptions{});
    ASSERT_FALSE(prefill.ok());
    EXPECT_EQ(prefill.error().message, "Tokenizer is unavailable");
    GreedyTokenSampler sampler(0, EOT, 5);
    auto decoded = decoder.decodeText({}, empty, sampler, DecodingOptions{});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind, WhisperError::Kind::tokenizerUnavailable);
}

TEST(GreedyTokenSampler, TemperatureZeroPicksTheLargestLogitWhateverTopK) {
    const std::vector<float> logits = {0.5f, 3.0f, -std::numeric_limits<float>::infinity(), 2.9f};
    for (int topK : {1, 2, 5}) {
        GreedyTokenSampler sampler(0, 9, topK);
        // At temperature zero the top-k setting cannot change the pick: index 1, the largest
        // logit, for k 1, 2 and 5.
        const auto choice = sampler.sample(logits);
        EXPECT_EQ(choice.token, 1);
        // The -infinity entry adds exp(-inf) = 0 to the sum, so the log probability is 3 -
        // ln(1.649 + 20.086 + 18.174), about -0.687.
        const double expected = 3.0 - std::log(std::exp(0.5) + std::exp(3.0) + std::exp(2.9));
        EXPECT_NEAR(choice.logProb, expected, 1e-5);
    }
}

TEST(GreedyTokenSampler, AboveZeroDrawsOnlyAmongTheTopK) {
    const std::vector<float> logits = {1.0f, 1.1f, 0.9f, 1.05f, -5.0f};
    std::map<int, int> seen;
    // The top two logits are 1.1 at index 1 and 1.05 at index 3; over 400 draws only these appear
    // and each more than 100 times.
    GreedyTokenSampler sampler(1.0f, 9, 2, 11);
    for (int i = 0; i < 400; ++i) {
        seen[sampler.sample(logits).token] += 1;
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_GT(seen[1], 100);
    EXPECT_GT(seen[3], 100);
    // With k 1 only index 1 is left, whatever the temperature.
    GreedyTokenSampler one(1.0f, 9, 1, 11);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(one.sample(logits).token, 1);
    }
    // The log probability is that of the temperature-scaled distribution.
    GreedyTokenSampler hot(0.5f, 9, 1);
    double sum = 0;
    for (float v : logits)
        sum += std::exp(v / 0.5);
    // At 0.5 each logit is doubled before the softmax, so the winner's log probability is 2.2
    // minus the log of the sum of exp(2v).
    EXPECT_NEAR(hot.sample(logits).logProb, 1.1 / 0.5 - std::log(sum), 1e-4);
}

TEST(GreedyTokenSampler, TopKKeepsTheBestKWithLowerIndexesWinningTies) {
    // Three levels: `best` tokens clearly ahead, then a run of equal logits, then the rest.
    // Draws at a high temperature must stay among the k best, ties going to the lower index.
    struct Case {
        int topK;
        int best;
        std::set<int> allowed;
    };
    const auto range = [](int from, int to) {
        std::set<int> out;
        for (int i = from; i < to; ++i)
            out.insert(i);
        return out;
    };
    const std::vector<Case> cases = {
        {3, 3, range(200, 203)},
        {5, 3, united(range(200, 203), range(0, 2))},
        {70, 70, range(200, 270)},
        {80, 70, united(range(200, 270), range(0, 10))},
    };
    for (const Case& c : cases) {
        std::vector<float> logits(1003, 0.0f);
        for (int i = 200; i < 200 + c.best; ++i)
            logits[static_cast<std::size_t>(i)] = 0.5f;
        // Infinite-negative logits and the NaN at 600 must never be drawn.
        for (int i = 500; i < 1003; ++i)
            logits[static_cast<std::size_t>(i)] = -std::numeric_limits<float>::infinity();
        logits[600] = std::numeric_limits<float>::quiet_NaN();
        // Temperature 4 flattens the distribution so 3000 draws reach every allowed token.
        GreedyTokenSampler sampler(4.0f, 9, c.topK, 17);
        std::set<int> seen;
        for (int i = 0; i < 3000; ++i)
            seen.insert(sampler.sample(logits).token);
        EXPECT_EQ(seen, c.allowed) << "topK " << c.topK;
    }
}

TEST(GreedyTokenSampler, FinalizeAppendsTheEndTokenOnce) {
    GreedyTokenSampler sampler(0, 9, 5);
    // The end token 9 is appended only when the tokens do not already end with it, and the log
    // probabilities are then left as they were.
    EXPECT_THAT(sampler.finalize({1, 2}, {-0.5f, -0.5f}).tokens, ElementsAre(1, 2, 9));
    EXPECT_THAT(sampler.finalize({1, 9}, {-0.5f, -0.1f}).logProbs, ElementsAre(-0.5f, -0.1f));
    // Empty input still gets the end token.
    EXPECT_THAT(sampler.finalize({}, {}).tokens, ElementsAre(9));
    // The logits put 1 at index 9, so greedy sampling picks the end token and marks the sequence
    // completed.
    const auto update = sampler.update({4}, std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0});
    EXPECT_THAT(update.tokens, ElementsAre(4, 9));
    EXPECT_TRUE(update.completed);
}

TEST(CompressionRatio, RawDeflateOfLittleEndianTokens) {
    std::vector<int> tokens;
    for (int i = 0; i < 200; ++i) {
        tokens.push_back(i % 2 ? 432 : 446);
    }
    // The same bytes through zlib's own format are 6 bytes longer (header and checksum):
    // the ratio must be over the raw stream.
    std::vector<unsigned char> bytes;
    for (int token : tokens) {
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<unsigned char>(token >> (8 * b)));
    }
    uLongf zlibLength = compressBound(bytes.size());
    std::vector<unsigned char> out(zlibLength);
    ASSERT_EQ(compress2(out.data(), &zlibLength, bytes.data(), bytes.size(), Z_DEFAULT_COMPRESSION),
              Z_OK);
    // zlib's format adds a 2-byte header and a 4-byte checksum, so subtracting 6 leaves the raw
    // deflate length the ratio divides by.
    EXPECT_FLOAT_EQ(compressionRatio(tokens), 800.0f / static_cast<float>(zlibLength - 6));
    // Varied text hardly compresses.
    std::vector<int> varied;
    for (int i = 0; i < 30; ++i)
        varied.push_back(i * 997 % 50000);
    // Thirty spread-out ids barely repeat, keeping the ratio under the 2.4 default threshold.
    EXPECT_LT(compressionRatio(varied), 2.4f);
    // No tokens give a ratio of 0.
    EXPECT_EQ(compressionRatio({}), 0.0f);
}

TEST(DecodingFallback, RulesInOrder) {
    DecodingOptions options;  // thresholds 2.4, -1.0, -1.5 and 0.6
    struct Case {
        bool firstTooLow;
        float noSpeech, ratio, avg;
        std::optional<std::pair<bool, std::string>> verdict;
    };
    const std::vector<Case> cases = {
        {true, 0.9f, 3.0f, -2.0f, std::make_pair(true, std::string("firstTokenLogProbThreshold"))},
        {false, 0.9f, 3.0f, -2.0f, std::make_pair(false, std::string("silence"))},
        {false, 0.0f, 3.0f, -2.0f, std::make_pair(true, std::string("compressionRatioThreshold"))},
        {false, 0.0f, 2.4f, -1.2f, std::make_pair(true, std::string("logProbThreshold"))},
        {false, 0.0f, 2.4f, -1.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto fallback =
            DecodingFallback::make(options, c.firstTooLow, c.noSpeech, c.ratio, c.avg);
        ASSERT_EQ(fallback.has_value(), c.verdict.has_value());
        if (fallback) {
            EXPECT_EQ(fallback->needsFallback, c.verdict->first);
            EXPECT_EQ(fallback->fallbackReason, c.verdict->second);
        }
    }
    DecodingOptions none;
    none.compressionRatioThreshold.reset();
    none.logProbThreshold.reset();
    none.noSpeechThreshold.reset();
    // With every threshold cleared and the first token not too low, even extreme values give no
    // verdict.
    EXPECT_FALSE(DecodingFallback::make(none, false, 0.99f, 40.0f, -5.0f));
}

}  // namespace
