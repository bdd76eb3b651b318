// The greedy token-and-duration decoder on the fixture's decoder-joint model, fed encoder
// outputs written by hand (one symbol per frame, as the fixture encoder writes them).

#include "Tessaro/ParakeetFixture.h"
#include "Tessaro/TdtDecoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <utility>

using namespace tessaro;
using modelruntime::ElementType;
using modelruntime::MultiArray;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

constexpr int kFrames = 188;

// [1, 1024, T]: frame t is one-hot at its symbol.
MultiArray encoderOutput(const std::vector<int>& symbols, int frames = kFrames) {
    auto array = MultiArray::create({1, 1024, frames}, ElementType::float32);
    EXPECT_TRUE(array.ok());
    for (std::size_t t = 0; t < symbols.size() && t < static_cast<std::size_t>(frames); ++t) {
        array->setValue({0, symbols[t], static_cast<std::int64_t>(t)}, 1.0);
    }
    return *array;
}

TdtDecoderState freshState() {
    auto state = TdtDecoderState::create(2);
    EXPECT_TRUE(state.ok());
    return *state;
}

struct Decoded {
    std::vector<int> ids;
    std::vector<int> frames;
    std::vector<int> durations;
};

TdtWindow window(const std::vector<int>& symbols, int validFrames) {
    TdtWindow w;
    w.encoderOutput = encoderOutput(symbols);
    w.encoderSequenceLength = validFrames;
    w.actualAudioFrames = validFrames;
    return w;
}

ASRResultOr<TdtHypothesis> decode(const TdtWindow& w, TdtDecoderState& state, TdtConfig tdt = {}) {
    ASRConfig config;
    config.tdtConfig = std::move(tdt);
    const auto& models = parakeetfixture::models();
    return TdtDecoderV3(config).decodeWithTimings(w, *models.decoderJoint,
                                                  models.decoderJointFeatures, state);
}

Decoded decodeSymbols(const std::vector<int>& symbols, int validFrames, TdtConfig tdt = {},
                      bool isLastChunk = true) {
    TdtDecoderState state = freshState();
    TdtWindow w = window(symbols, validFrames);
    w.isLastChunk = isLastChunk;
    auto h = decode(w, state, std::move(tdt));
    EXPECT_TRUE(h.ok()) << (h.ok() ? "" : h.error().description());
    if (!h.ok()) {
        return {};
    }
    EXPECT_EQ(h->timestamps.size(), h->ySequence.size());
    EXPECT_EQ(h->tokenConfidences.size(), h->ySequence.size());
    return {h->ySequence, h->timestamps, h->tokenDurations};
}

std::vector<int> s(std::size_t frames, const std::vector<std::pair<int, int>>& marks) {
    return parakeetfixture::symbols(frames, marks);
}

}  // namespace

TEST(TdtDecoder, DurationBinsBlanksAndZeroDurationTokens) {
    struct Case {
        const char* what;
        std::vector<int> symbols;
        std::vector<int> ids;
        std::vector<int> frames;
        std::vector<int> durations;
    };
    const std::vector<Case> cases = {
        {"tokens and blanks of one frame", s(20, {{0, 3}, {2, 4}}), {103, 104}, {0, 2}, {1, 1}},
        // Symbol 40 is a blank of duration index 4: frames 1 to 3 are never looked at.
        {"blank with index 4 jumps 4 frames",
         s(20, {{0, 40}, {1, 3}, {2, 3}, {3, 3}, {4, 1}, {5, 2}}),
         {101, 102},
         {4, 5},
         {1, 1}},
        // Symbol 41 is a blank of index 0, symbol 45 one of index 2: both advance by their
        // own rule (0 -> 1 frame, 2 -> 2 frames).
        {"blank with index 0 moves one frame", s(20, {{0, 41}, {1, 3}}), {103}, {1}, {1}},
        {"blank with index 2 moves two frames", s(20, {{0, 45}, {1, 3}, {2, 4}}), {104}, {2}, {1}},
        {"token of duration 2 skips a frame",
         s(20, {{0, 43}, {1, 3}, {2, 4}}),
         {143, 104},
         {0, 2},
         {2, 1}},
        {"token of duration 4 skips three",
         s(20, {{0, 44}, {1, 1}, {2, 1}, {3, 1}, {4, 2}}),
         {144, 102},
         {0, 4},
         {4, 1}},
        // Duration 0 keeps the frame once; the second symbol there is made to advance.
        {"token of duration 0 on a frame that already emitted",
         s(20, {{3, 42}, {4, 3}}),
         {142, 142, 103},
         {3, 3, 4},
         {0, 1, 1}},
        {"all silence", s(20, {}), {}, {}, {}},
    };
    for (const Case& c : cases) {
        const Decoded d = decodeSymbols(c.symbols, 20);
        EXPECT_EQ(d.ids, c.ids) << c.what;
        EXPECT_EQ(d.frames, c.frames) << c.what;
        EXPECT_EQ(d.durations, c.durations) << c.what;
    }
}

TEST(TdtDecoder, ConfidencesAreTheJointProbabilities) {
    TdtDecoderState state = freshState();
    auto h = decode(window(s(20, {{0, 3}, {2, 6}, {4, 44}}), 20), state);
    ASSERT_TRUE(h.ok());
    // The softmax of the token logits at the chosen token, computed over all 8193 of them.
    using ::testing::FloatNear;
    EXPECT_THAT(h->tokenConfidences, ElementsAre(FloatNear(0.5f + 3.0f / 256, 1e-5f),
                                                 FloatNear(0.95f, 1e-5f), FloatNear(0.8f, 1e-5f)));
    EXPECT_NEAR(h->score, 0.5f + 3.0f / 256 + 0.95f + 0.8f, 3e-5f);
    EXPECT_EQ(h->lastToken, 144);
}

TEST(TdtDecoder, SymbolsPerStepLimitForcesProgress) {
    TdtConfig one;
    one.maxSymbolsPerStep = 1;
    // With one symbol per frame allowed, every emission jumps one frame further than its
    // duration: the token on frame 1 is passed over.
    EXPECT_EQ(decodeSymbols(s(20, {{0, 3}, {1, 4}, {2, 1}}), 20, one).ids,
              (std::vector<int>{103, 101}));

    TdtConfig two;
    two.maxSymbolsPerStep = 2;
    // The zero-duration token fills the frame's two symbols, then decoding leaps past frame 1.
    const Decoded d = decodeSymbols(s(20, {{0, 42}, {1, 3}, {2, 4}}), 20, two);
    EXPECT_EQ(d.ids, (std::vector<int>{142, 142, 104}));
    EXPECT_EQ(d.frames, (std::vector<int>{0, 0, 2}));

    // The default allows ten: nothing is passed over.
    EXPECT_EQ(decodeSymbols(s(20, {{0, 42}, {1, 3}, {2, 4}}), 20).ids,
              (std::vector<int>{142, 142, 103, 104}));
}

TEST(TdtDecoder, TheHundredFiftyFirstTokenEndsTheWindow) {
    std::vector<int> everyFrame(kFrames, 1);
    const Decoded d = decodeSymbols(everyFrame, kFrames, {}, /*isLastChunk=*/false);
    ASSERT_EQ(d.ids.size(), 150u);
    EXPECT_THAT(d.ids, Each(101));
    EXPECT_EQ(d.frames.back(), 149);
}

TEST(TdtDecoder, DurationIndexOutsideTheBinsFails) {
    TdtConfig fourBins;
    fourBins.durationBins = {0, 1, 2, 3};
    TdtDecoderState state = freshState();
    auto h = decode(window(s(20, {{2, 44}}), 20), state, fourBins);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error().kind, ASRError::Kind::processingFailed);
    EXPECT_EQ(h.error().description(), "ASR processing failed: Duration bin index out of range: 4");
}

TEST(TdtDecoder, TooShortOrLateWindowsYieldNothingAndKeepTheState) {
    TdtDecoderState state = freshState();
    auto one = decode(window(s(20, {{0, 3}}), 1), state);
    ASSERT_TRUE(one.ok());
    EXPECT_THAT(one->ySequence, IsEmpty());
    EXPECT_FALSE(state.lastToken.has_value());
    EXPECT_EQ(state.hiddenState.valueAt(0), 0.0) << "the prediction network must not have run";

    TdtWindow late = window(s(20, {{15, 3}}), 10);
    late.contextFrameAdjustment = 10;
    auto past = decode(late, state);
    ASSERT_TRUE(past.ok());
    EXPECT_THAT(past->ySequence, IsEmpty());
    EXPECT_EQ(state.hiddenState.valueAt(0), 0.0);
}

TEST(TdtDecoder, StateCarriesAcrossWindows) {
    // The fixture's prediction network counts what it was fed in h and folds every token
    // into c (c = c / 2 + token), so the state shows exactly what was fed to it. The state
    // arrays stand before the last token, which the next step feeds.
    TdtDecoderState state = freshState();

    // Window 1 ends on a token of duration 2 at its second-to-last frame: not emitted, and
    // the window overshoots its end by one frame.
    TdtWindow first = window(s(3, {{0, 3}, {2, 43}}), 3);
    first.isLastChunk = false;
    auto h1 = decode(first, state);
    ASSERT_TRUE(h1.ok());
    EXPECT_EQ(h1->ySequence, (std::vector<int>{103}));
    EXPECT_EQ(state.lastToken, 103);
    EXPECT_EQ(state.timeJump, 1);
    EXPECT_THAT(state.hiddenState.valueAt(0), 1.0) << "blank at the start; 103 comes next";
    EXPECT_FLOAT_EQ(static_cast<float>(state.cellState.valueAt(0)), 8192.0f);
    ASSERT_TRUE(h1->decState.has_value());
    EXPECT_EQ(h1->decState->timeJump, 1);

    // Window 2 starts where the overshoot says (frame 1, so frame 0's token is skipped) and
    // continues the network without starting it again from blank.
    TdtWindow second = window(s(10, {{0, 4}, {1, 1}, {3, 2}}), 10);
    second.globalFrameOffset = 100;
    auto h2 = decode(second, state);
    ASSERT_TRUE(h2.ok());
    EXPECT_EQ(h2->ySequence, (std::vector<int>{101, 102}));
    EXPECT_EQ(h2->timestamps, (std::vector<int>{101, 103}));
    EXPECT_THAT(state.hiddenState.valueAt(0), 3.0);
    EXPECT_FLOAT_EQ(static_cast<float>(state.cellState.valueAt(0)), (8192.0f / 2 + 103) / 2 + 101);
    // The last window leaves no overshoot.
    EXPECT_FALSE(state.timeJump.has_value());
    EXPECT_EQ(state.lastToken, 102);
}

TEST(TdtDecoder, ZeroOvershootWithoutContextStartsAtFrame25) {
    TdtDecoderState state = freshState();
    state.lastToken = 101;
    state.timeJump = 0;
    auto h = decode(window(s(40, {{10, 3}, {30, 4}}), 40), state);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->ySequence, (std::vector<int>{104}));
}

TEST(TdtDecoder, BlankAnswersLeaveTheStateAsItWas) {
    // Every step computes a new state, but only an emitted token keeps it: after a long run
    // of blanks the state still shows just the tokens fed.
    TdtDecoderState state = freshState();
    TdtWindow w = window(s(40, {{0, 3}, {30, 4}}), 40);
    w.isLastChunk = false;
    auto h = decode(w, state);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->ySequence, (std::vector<int>{103, 104}));
    EXPECT_EQ(state.hiddenState.valueAt(0), 2.0) << "blank, then 103; 104 comes next";
    EXPECT_FLOAT_EQ(static_cast<float>(state.cellState.valueAt(1279)), 8192.0f / 2 + 103);
}

TEST(TdtDecoder, FinalFlushEmitsAtTheLastFramesWithinItsAttempts) {
    // A token on the last frame advances past the end: the main loop drops it and the
    // flush finds it. The fixture's logits ignore the network state, so the flush keeps
    // finding it on the last frame (two of every three attempts) until its ten attempts run out.
    const Decoded d = decodeSymbols(s(10, {{2, 1}, {9, 3}}), 10);
    EXPECT_EQ(d.ids, (std::vector<int>{101, 103, 103, 103, 103, 103, 103, 103}));
    EXPECT_THAT(std::vector<int>(d.frames.begin() + 1, d.frames.end()), Each(9));

    // Not the last window: no flush.
    EXPECT_EQ(decodeSymbols(s(10, {{2, 1}, {9, 3}}), 10, {}, false).ids, (std::vector<int>{101}));
}

namespace {

// Answers from a script of (tokens accepted so far, frame) -> answer, blank with duration
// index 1 elsewhere, and counts every question it is asked.
class ScriptedStep final : public TdtStep {
public:
    explicit ScriptedStep(std::map<std::pair<int, int>, Answer> script)
        : script_(std::move(script)) {}

    ASRResultOr<Answer> joint(const EncoderFrameView&, int frame) override {
        ++asked[{accepted, frame}];
        const auto found = script_.find({accepted, frame});
        return found != script_.end() ? found->second : Answer{8192, 0.9f, 1};
    }
    ASRResultOr<void> acceptToken(int) override {
        ++accepted;
        return {};
    }

    int accepted = 0;
    std::map<std::pair<int, int>, int> asked;

private:
    std::map<std::pair<int, int>, Answer> script_;
};

}  // namespace

TEST(TdtDecoder, AFrameIsAskedOncePerState) {
    // The flush goes back to the last frames; with no token in between, the model's answer
    // there is already known and must not be paid for again. After a token it must be.
    struct Case {
        const char* name;
        std::map<std::pair<int, int>, TdtStep::Answer> script;
        std::vector<int> ids;
    };
    const std::vector<Case> cases = {
        {"a token early, blanks to the end", {{{0, 2}, {101, 0.6f, 1}}}, {101}},
        {"the last frame says a token until two were taken",
         {{{0, 9}, {103, 0.6f, 1}}, {{1, 9}, {103, 0.6f, 1}}},
         {103, 103}},
    };
    for (const Case& c : cases) {
        ScriptedStep step(c.script);
        TdtDecoderState state = freshState();
        const TdtWindow w = window(s(10, {}), 10);
        auto h = TdtDecoderV3(ASRConfig{}).decodeWithTimings(w, step, state);
        ASSERT_TRUE(h.ok()) << c.name;
        EXPECT_EQ(h->ySequence, c.ids) << c.name;
        for (const auto& [question, times] : step.asked) {
            EXPECT_EQ(times, 1) << c.name << ": frame " << question.second << " after "
                                << question.first << " tokens";
        }
    }
}

TEST(TdtDecoder, EmitAfterFrameHidesEarlierTokens) {
    TdtDecoderState state = freshState();
    TdtWindow w = window(s(20, {{1, 1}, {5, 2}, {9, 3}}), 20);
    w.globalFrameOffset = 50;
    w.emitTokensAfterGlobalFrame = 55;
    auto h = decode(w, state);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->ySequence, (std::vector<int>{102, 103}));
    EXPECT_EQ(h->timestamps, (std::vector<int>{55, 59}));
}

TEST(TdtDecoder, EncoderLayoutsAndShapeErrors) {
    // [1, T, H] is read as well as [1, H, T].
    auto transposed = MultiArray::create({1, 20, 1024}, ElementType::float32);
    ASSERT_TRUE(transposed.ok());
    transposed->setValue({0, 0, 3}, 1.0);
    transposed->setValue({0, 2, 4}, 1.0);
    TdtWindow w;
    w.encoderOutput = *transposed;
    w.encoderSequenceLength = 20;
    w.actualAudioFrames = 20;
    TdtDecoderState state = freshState();
    auto h = decode(w, state);
    ASSERT_TRUE(h.ok()) << h.error().description();
    EXPECT_EQ(h->ySequence, (std::vector<int>{103, 104}));

    struct Case {
        MultiArray::Shape shape;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{1, 1024}, "Invalid encoder output shape: [1, 1024]"},
        {{2, 1024, 5}, "Unsupported batch dimension: [2, 1024, 5]"},
        {{1, 512, 5}, "Encoder hidden size mismatch: [1, 512, 5], expected 1024"},
    };
    for (const Case& c : cases) {
        auto view =
            EncoderFrameView::make(*MultiArray::create(c.shape, ElementType::float32), 5, 1024);
        ASSERT_FALSE(view.ok());
        EXPECT_EQ(view.error().message, c.message);
    }
    auto view =
        EncoderFrameView::make(*MultiArray::create({1, 1024, 5}, ElementType::float32), 5, 1024);
    ASSERT_TRUE(view.ok());
    std::vector<float> frame(1024);
    EXPECT_EQ(view->copyFrame(5, frame.data(), 1).error().message,
              "Encoder frame index out of range: 5");
}

TEST(TdtDecoderState, AlignedStridesPadTheInnermostAxis) {
    using ANEMemoryUtils::alignedStrides;
    EXPECT_EQ(alignedStrides({1, 1024, 1}), (MultiArray::Shape{16384, 16, 1}));
    EXPECT_EQ(alignedStrides({1, 640, 1}), (MultiArray::Shape{10240, 16, 1}));
    EXPECT_EQ(alignedStrides({2, 1, 640}), (MultiArray::Shape{640, 640, 1}));

    TdtDecoderState state = freshState();
    EXPECT_EQ(state.hiddenState.shape(), (MultiArray::Shape{2, 1, 640}));
    state.hiddenState.fill(3);
    state.lastToken = 5;
    state.timeJump = 2;
    state.reset();
    EXPECT_EQ(state.hiddenState.valueAt(1279), 0.0);
    EXPECT_FALSE(state.lastToken || state.timeJump);
}
