// How soon a press starts the recording, through a real sound server of the bench's own:
// from recorder.start() to the first sample handed to the recorder (wall-clock time), over 20
// presses, median and worst. The baseline, in the same run, is the bare capture stream: the
// backend's openCapture() on the calling thread up to its first delivered buffer, which no
// recorder can beat.
//
// The microphone hears a sample counter (see testenv::CounterPlayer), so each press also tells
// how much of what was played after the press is missing from the recording's start
// ("lost_ms"): the part of a syllable spoken at the press that the user would lose. A negative
// figure would mean samples from before the press were kept.

#include "core/AudioRecorder.h"
#include "platform/linux/PulseAudioServer.h"
#include "support/RatioMain.h"
#include "support/SoundServer.h"
#include "support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPresses = 20;

struct Rig {
    std::unique_ptr<testenv::SoundServer> server;
    std::unique_ptr<testenv::CounterPlayer> counter;
    std::unique_ptr<PulseAudioServer> pulse;
    std::unique_ptr<AppSettings> settings;
};

Rig& rig() {
    static int argc = 1;
    static char name[] = "bench_press_to_speech";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Rig r = [] {
        Rig made;
        made.server = std::make_unique<testenv::SoundServer>();
        setenv("PULSE_SERVER", made.server->address().toUtf8().constData(), 1);
        // The default input, as most users record: no device stored in the settings.
        made.server->pactl({"set-default-source", testenv::SoundServer::kExactMicrophone});
        made.counter = std::make_unique<testenv::CounterPlayer>(*made.server);
        made.pulse = std::make_unique<PulseAudioServer>();
        made.settings = std::make_unique<AppSettings>(
            QString::fromStdString((testenv::freshDir("bench") / "Quillo.conf").string()));
        // As at start-up: the first press does not pay for the connection.
        made.pulse->defaultInput();
        return made;
    }();
    return r;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(benchmark::State& state, std::vector<double> firstMs, std::vector<double> lostMs) {
    if (firstMs.empty() || lostMs.empty()) {
        state.SkipWithError("no press delivered a sample");
        return;
    }
    std::sort(firstMs.begin(), firstMs.end());
    std::sort(lostMs.begin(), lostMs.end());
    state.counters["median_ms"] = firstMs[firstMs.size() / 2];
    state.counters["worst_ms"] = firstMs.back();
    state.counters["lost_median_ms"] = lostMs[lostMs.size() / 2];
    state.counters["lost_worst_ms"] = lostMs.back();
    state.counters["lost_least_ms"] = lostMs.front();
}

bool checkRig(benchmark::State& state, Rig& r) {
    if (!r.server->ok() || !r.counter->ok()) {
        state.SkipWithError(
            (r.server->ok() ? r.counter->error() : r.server->error()).toStdString().c_str());
        return false;
    }
    return true;
}

void BM_BareStreamConnect(benchmark::State& state) {
    Rig& r = rig();
    if (!checkRig(state, r)) {
        return;
    }
    std::vector<double> firstMs, lostMs;
    for (auto _ : state) {
        std::atomic<bool> arrived = false;
        std::atomic<float> firstValue = -1;
        Clock::time_point firstAt;
        const std::int64_t pressedAt = r.counter->playingNow();
        const auto t0 = Clock::now();
        {
            auto stream = r.pulse->openCapture({}, [&](std::span<const float> samples) {
                if (!arrived && !samples.empty()) {
                    firstAt = Clock::now();
                    firstValue = samples[0];
                    arrived = true;
                }
            });
            while (stream && !arrived && Clock::now() - t0 < std::chrono::seconds(2)) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
        if (!arrived) {
            state.SkipWithError("the bare stream delivered nothing");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(firstAt - t0).count());
        firstMs.push_back(ms(firstAt - t0));
        const std::int64_t first = testenv::CounterPlayer::decode(firstValue);
        if (first >= 0 && pressedAt >= 0) {
            lostMs.push_back(static_cast<double>(first - pressedAt) / 16.0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    report(state, firstMs, lostMs);
}
BENCHMARK(BM_BareStreamConnect)
    ->Iterations(kPresses)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PressToFirstSample(benchmark::State& state) {
    Rig& r = rig();
    if (!checkRig(state, r)) {
        return;
    }
    AudioRecorder recorder(*r.pulse, *r.settings);
    std::vector<double> firstMs, lostMs;
    for (auto _ : state) {
        const std::int64_t pressedAt = r.counter->playingNow();
        const auto t0 = Clock::now();
        recorder.start();
        Samples samples;
        // The start hands its stream to this thread through the event loop.
        while (samples.empty() && Clock::now() - t0 < std::chrono::seconds(2)) {
            QCoreApplication::processEvents();
            samples = recorder.currentSamples();
            // Polled as the bare stream is, so that the two figures compare.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const auto firstAt = Clock::now();
        testenv::waitUntil([&] { return recorder.capturing(); });
        recorder.cancel();
        if (samples.empty()) {
            state.SkipWithError("the recorder received nothing");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(firstAt - t0).count());
        firstMs.push_back(ms(firstAt - t0));
        const std::int64_t first = testenv::CounterPlayer::decode(samples[0]);
        if (first >= 0 && pressedAt >= 0) {
            lostMs.push_back(static_cast<double>(first - pressedAt) / 16.0);
        }
        testenv::spin(std::chrono::milliseconds(50));
    }
    report(state, firstMs, lostMs);
}
BENCHMARK(BM_PressToFirstSample)
    ->Iterations(kPresses)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

QUILLO_BENCHMARK_MAIN({{"BM_PressToFirstSample/iterations:20/manual_time",
                        "BM_BareStreamConnect/iterations:20/manual_time"}})
