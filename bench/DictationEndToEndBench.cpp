// A dictation in the real program, from the key's release to the text in the field, with the
// real-size Parakeet stand-in (tools/make_parakeet_standin.py, about 0.6 G parameters, 8-bit
// matrix products) as the default engine's model.
//
// What the desktop tests start, started once for the whole run: Xvfb with openbox and a
// session bus, a private sound server whose microphone hears a WAV of speech played into it,
// a local model hub serving the stand-in as the public Parakeet export, the GTK test field,
// and `quillo` with a home of its own (Parakeet, loaded at start, recognition while recording
// on). Quillo fetches the stand-in from the hub at start, as on a first run.
//
//   BM_BareEncoderWindow/15     the bare encoder on one 15 s window of the stand-in, in this
//                               process, on as many runtime threads as Quillo takes (wall
//                               clock; Quillo idles meanwhile);
//   BM_ReleaseToText/S          dictations of S seconds (`quillo start`, S seconds of speech,
//                               `quillo stop`): from Quillo's log line of the release to the
//                               field reporting its new text. The time is the median over
//                               the dictations (counters: the fastest and slowest, and the
//                               median from the moment `quillo stop` was sent);
//                               30 s against 3 s: the goal is at most 1.5, since what was
//                               recognised while held is not recognised again;
//                               each against the bare encoder window;
//   BM_ResidentMemory           Quillo's resident memory (VmRSS) idle once the model loaded,
//                               and after 20 dictations (those above counted), against the
//                               stand-in set's file size + 300 MB (goal: at most 1) and
//                               against each other (goal: flat, about 1).
//
// The stand-in's weights are random, so the text is whatever tokens it emits for the speech;
// a dictation counts once any text lands. Run it whole: the memory figure counts the
// dictations run before it. QUILLO_E2E_DICTATIONS sets how many dictations each length gets
// (default 3); QUILLO_E2E_EAGER_TRANSCRIPTION=0 turns recognition while recording off, for
// the wait as it was before (the 30 s dictation then waits for all of its recognition).

#include "support/ParakeetStandIn.h"
#include "support/QuilloRig.h"
#include "support/RatioMain.h"
#include "support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = benchsupport::LogClock;
using benchsupport::loggedAt;

constexpr int kDictationsForMemory = 20;

int dictationsPerLength() {
    const char* value = std::getenv("QUILLO_E2E_DICTATIONS");
    return value ? std::max(1, std::atoi(value)) : 3;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

bool eagerTranscription() {
    const char* eager = std::getenv("QUILLO_E2E_EAGER_TRANSCRIPTION");
    return !eager || std::string(eager) != "0";
}

// One dictation's times, in seconds.
struct Timing {
    double releaseToText = 0;
    double stopToText = 0;
};

// Everything the dictations need, started on first use and kept for the whole run.
class Rig {
public:
    Rig() : quillo_({.eagerTranscription = eagerTranscription()}) { error_ = quillo_.error(); }

    const std::string& error() const { return error_; }
    double modelFileMegabytes() const { return quillo_.modelFileMegabytes(); }
    double idleResidentMegabytes() const { return quillo_.idleResidentMegabytes(); }
    double residentMegabytes() const { return benchsupport::residentMegabytesOf(quillo_.pid()); }
    int dictations() const { return dictations_; }
    std::size_t lastTextLength() const { return lastText_.size(); }

    // One dictation of `length` seconds; nullopt (with error() set) when no text landed.
    std::optional<Timing> dictate(std::chrono::seconds length) {
        const std::size_t presses = quillo_.occurrences("App: handlePress entered");
        const std::size_t releases = quillo_.occurrences("App: handleRelease, samples=");
        if (!quillo_.field().activate()) {
            error_ = "the GTK field could not be brought to the front";
            return std::nullopt;
        }
        quillo_.sound().play(quillo_.speech().playable);
        testenv::spin(std::chrono::milliseconds(300));
        if (quillo_.command("start") != 0 ||
            !testenv::waitUntil(
                [&] { return quillo_.occurrences("App: handlePress entered") > presses; },
                std::chrono::seconds(10))) {
            error_ = "`quillo start` began no dictation\n" + quillo_.log();
            quillo_.sound().stopPlaying();
            return std::nullopt;
        }
        testenv::spin(length);
        const Clock::time_point stopSent = Clock::now();
        const int stopped = quillo_.command("stop");
        std::optional<Clock::time_point> landed;
        if (stopped == 0) {
            testenv::waitUntil(
                [&] {
                    if (quillo_.field().text() != lastText_) {
                        landed = Clock::now();
                    }
                    return landed.has_value();
                },
                std::chrono::seconds(120));
        }
        quillo_.sound().stopPlaying();
        const std::string quilloLog = quillo_.log();
        const auto released = loggedAt(quilloLog, "App: handleRelease, samples=", releases + 1);
        if (!landed || !released) {
            error_ = "no text landed in the field after `quillo stop`\n" + quilloLog;
            return std::nullopt;
        }
        lastText_ = quillo_.field().text();
        ++dictations_;
        // Quillo settles (the paste's clipboard restored, back to idle) before the next one.
        testenv::waitUntil(
            [&] { return quillo_.occurrences("App: finalize appliedLen=") >= releases + 1; },
            std::chrono::seconds(10));
        testenv::spin(std::chrono::milliseconds(1500));
        return Timing{seconds(*landed - *released), seconds(*landed - stopSent)};
    }

private:
    benchsupport::QuilloRig quillo_;
    std::string error_;
    std::string lastText_;
    int dictations_ = 0;
};

std::unique_ptr<Rig>& rigSlot() {
    static std::unique_ptr<Rig> rig;
    return rig;
}

Rig* rig(benchmark::State& state) {
    auto& slot = rigSlot();
    if (!slot) {
        slot = std::make_unique<Rig>();
    }
    if (!slot->error().empty()) {
        state.SkipWithError(slot->error().c_str());
        return nullptr;
    }
    return slot.get();
}

// Runs before Quillo starts, so nothing else of the run competes for the cores. The runtime
// keeps its default thread count, which is Quillo's.
void BM_BareEncoderWindow(benchmark::State& state) {
    const tessaro::AsrModels models = benchsupport::loadParakeetStandIn();
    const auto inputs = benchsupport::encoderInputsFor(
        models, benchsupport::speechLikeNoise(static_cast<int>(state.range(0))));
    if (inputs.size() != 1) {
        state.SkipWithError("the input is not one encoder window");
        return;
    }
    for (auto _ : state) {
        if (!benchsupport::encodeAll(models, inputs)) {
            state.SkipWithError("the encoder failed");
            return;
        }
    }
}

void BM_ReleaseToText(benchmark::State& state) {
    Rig* r = rig(state);
    if (!r) {
        return;
    }
    const std::chrono::seconds length(state.range(0));
    std::vector<double> releaseToText;
    std::vector<double> stopToText;
    for (auto _ : state) {
        for (int i = 0; i < dictationsPerLength(); ++i) {
            const auto timing = r->dictate(length);
            if (!timing) {
                state.SkipWithError(r->error().c_str());
                return;
            }
            releaseToText.push_back(timing->releaseToText);
            stopToText.push_back(timing->stopToText);
        }
        state.SetIterationTime(median(releaseToText));
    }
    state.counters["dictations"] = static_cast<double>(releaseToText.size());
    state.counters["fastest_s"] = *std::min_element(releaseToText.begin(), releaseToText.end());
    state.counters["slowest_s"] = *std::max_element(releaseToText.begin(), releaseToText.end());
    state.counters["from_stop_s"] = median(stopToText);
    state.counters["field_chars_total"] = static_cast<double>(r->lastTextLength());
}

void BM_ResidentMemory(benchmark::State& state) {
    Rig* r = rig(state);
    if (!r) {
        return;
    }
    for (auto _ : state) {
        while (r->dictations() < kDictationsForMemory) {
            if (!r->dictate(std::chrono::seconds(3))) {
                state.SkipWithError(r->error().c_str());
                return;
            }
        }
    }
    const double budget = r->modelFileMegabytes() + 300;
    const double after = r->residentMegabytes();
    state.counters["model_files_MB"] = r->modelFileMegabytes();
    state.counters["idle_MB"] = r->idleResidentMegabytes();
    state.counters["after_20_MB"] = after;
    state.counters["idle_over_budget"] = r->idleResidentMegabytes() / budget;
    state.counters["after_20_over_budget"] = after / budget;
    state.counters["after_20_over_idle"] = after / r->idleResidentMegabytes();
}

BENCHMARK(BM_BareEncoderWindow)->Arg(15)->Iterations(3)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ReleaseToText)
    ->Arg(3)
    ->Arg(30)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // The quillo program and the stand-in of this build tree, unless told otherwise.
    setenv("QUILLO_BUILD_DIR", QUILLO_BUILD_DIR_DEFAULT, 0);
    testenv::usePrivateHome();
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        status = benchsupport::runWithRatios(argc, argv,
                                             {{"BM_ReleaseToText/30/iterations:1/manual_time",
                                               "BM_ReleaseToText/3/iterations:1/manual_time"},
                                              {"BM_ReleaseToText/3/iterations:1/manual_time",
                                               "BM_BareEncoderWindow/15/iterations:3/real_time"},
                                              {"BM_ReleaseToText/30/iterations:1/manual_time",
                                               "BM_BareEncoderWindow/15/iterations:3/real_time"}});
        rigSlot().reset();
    }
    std::error_code ignored;
    if (!std::getenv("QUILLO_KEEP_TEST_DIR")) {
        std::filesystem::remove_all(testenv::root(), ignored);
    }
    return status;
}
