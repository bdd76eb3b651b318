// What the capture path costs per second of audio: each buffer the sound server delivers is
// clamped, measured for the level meter, appended to the sample list under its lock, and
// its level is queued to the main thread and delivered there. The baseline, measured in the
// same run, is the bare minimum of any capture: copying the same buffers into a list.
// Both figures are CPU time per second of 16 kHz audio in 20 ms buffers.

#include "core/AudioRecorder.h"
#include "support/RatioMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <vector>

namespace {

constexpr std::size_t kBufferFrames = 320;  // what the sound server delivers: 20 ms
constexpr std::size_t kBuffersPerSecond = 16000 / kBufferFrames;

// A second of speech-like signal, with peaks over full scale as a resampler produces them.
std::vector<std::vector<float>> oneSecondOfBuffers() {
    std::vector<std::vector<float>> buffers(kBuffersPerSecond, std::vector<float>(kBufferFrames));
    std::size_t n = 0;
    for (auto& buffer : buffers) {
        for (float& s : buffer) {
            s = 1.05f * std::sin(0.07f * static_cast<float>(n)) *
                std::sin(0.0011f * static_cast<float>(n));
            ++n;
        }
    }
    return buffers;
}

// A sound server that accepts every capture and delivers nothing by itself.
class SilentBackend : public AudioCaptureBackend {
public:
    AudioResult<std::vector<AudioInputDevice>> inputDevices() override {
        return std::vector<AudioInputDevice>{};
    }
    AudioResult<std::optional<AudioInputDevice>> defaultInput() override {
        return std::optional<AudioInputDevice>(AudioInputDevice{0, "bench", "bench"});
    }
    AudioResult<std::unique_ptr<AudioCaptureStream>> openCapture(const std::string&, SampleSink,
                                                                 FailureSink) override {
        return std::unique_ptr<AudioCaptureStream>(std::make_unique<AudioCaptureStream>());
    }
};

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_audio_capture";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

void BM_CopyOnly(benchmark::State& state) {
    const auto buffers = oneSecondOfBuffers();
    std::vector<float> samples;
    for (auto _ : state) {
        samples.clear();
        for (const auto& buffer : buffers) {
            samples.insert(samples.end(), buffer.begin(), buffer.end());
        }
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BM_CopyOnly);

void BM_CapturePath(benchmark::State& state) {
    application();
    const auto buffers = oneSecondOfBuffers();
    const auto dir =
        std::filesystem::temp_directory_path() / ("quillo-bench-" + std::to_string(getpid()));
    SilentBackend backend;
    {
        AppSettings settings(QString::fromStdString((dir / "Quillo.conf").string()));
        AudioRecorder recorder(backend, settings);
        float lastLevel = 0;
        recorder.setLevelHandler([&](float level) { lastLevel = level; });
        for (auto _ : state) {
            state.PauseTiming();
            recorder.cancel();
            recorder.start();
            state.ResumeTiming();
            for (const auto& buffer : buffers) {
                recorder.process(buffer);
            }
            // The level reports are part of the path: they are delivered on the main thread.
            QCoreApplication::processEvents();
            benchmark::DoNotOptimize(lastLevel);
        }
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CapturePath);

}  // namespace

QUILLO_BENCHMARK_MAIN({{"BM_CapturePath", "BM_CopyOnly"}})
