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

#include "core/AppSettings.h"
#include "support/DesktopSession.h"
#include "support/LocalModelHub.h"
#include "support/ParakeetStandIn.h"
#include "support/QuilloHome.h"
#include "support/RatioMain.h"
#include "support/SoundServer.h"
#include "support/TestEnvironment.h"
#include "support/TextFieldApp.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::system_clock;
using testenv::LocalModelHub;

constexpr const char* kParakeetRepository = "istupakov/parakeet-tdt-0.6b-v3-onnx";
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

// The moment of the `occurrence`-th (from 1) log line holding `message`: the log stamps each
// line "YYYY-MM-DD HH:MM:SS.mmm" in local time.
std::optional<Clock::time_point> loggedAt(const std::string& log, const std::string& message,
                                          std::size_t occurrence) {
    std::size_t at = 0;
    for (std::size_t seen = 0; seen < occurrence; ++seen) {
        at = log.find(message, seen == 0 ? 0 : at + 1);
        if (at == std::string::npos) {
            return std::nullopt;
        }
    }
    const std::size_t lineStart =
        log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    std::tm local{};
    int ms = 0;
    if (std::sscanf(log.c_str() + lineStart, "%d-%d-%d %d:%d:%d.%d", &local.tm_year, &local.tm_mon,
                    &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec, &ms) != 7) {
        return std::nullopt;
    }
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    local.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(ms);
}

double residentMegabytes(qint64 pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;  // the line counts kB
        }
    }
    return 0;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One dictation's times, in seconds.
struct Timing {
    double releaseToText = 0;
    double stopToText = 0;
};

// Everything the dictations need, started on first use and kept for the whole run.
class Rig {
public:
    Rig()
        : desktop_({.windowManager = true, .sessionBus = true, .accessibility = true}),
          home_(testenv::freshDir("quillo-home")) {
        if (!desktop_.ok()) {
            error_ = "no test desktop: " + desktop_.error().toStdString();
            return;
        }
        if (!sound_.ok()) {
            error_ = "no sound server: " + sound_.error().toStdString();
            return;
        }
        speech_ = testenv::makeSpokenFixture(testenv::freshDir("speech"), 10);
        if (speech_.samples.empty()) {
            error_ = "espeak-ng or sox could not make the speech";
            return;
        }
        if (!serveStandIn()) {
            return;
        }
        field_ = std::make_unique<testenv::TextFieldApp>(
            desktop_,
            testenv::TextFieldApp::Options{
                .toolkit = testenv::TextFieldApp::Toolkit::gtk, .mode = "entry", .text = ""});
        if (!field_->ok()) {
            error_ = "the GTK field: " + field_->error();
            return;
        }
        startQuillo();
    }

    ~Rig() {
        if (quillo_.state() != QProcess::NotRunning) {
            quillo_.terminate();
            if (!quillo_.waitForFinished(10000)) {
                quillo_.kill();
                quillo_.waitForFinished(2000);
            }
        }
    }

    const std::string& error() const { return error_; }
    double modelFileMegabytes() const { return modelBytes_ / (1024.0 * 1024.0); }
    double idleResidentMegabytes() const { return idleResidentMB_; }
    double residentMegabytes() const { return ::residentMegabytes(quillo_.processId()); }
    int dictations() const { return dictations_; }
    std::size_t lastTextLength() const { return lastText_.size(); }

    // One dictation of `length` seconds; nullopt (with error() set) when no text landed.
    std::optional<Timing> dictate(std::chrono::seconds length) {
        const std::size_t presses = occurrences("App: handlePress entered");
        const std::size_t releases = occurrences("App: handleRelease, samples=");
        if (!field_->activate()) {
            error_ = "the GTK field could not be brought to the front";
            return std::nullopt;
        }
        sound_.play(speech_.playable);
        testenv::spin(std::chrono::milliseconds(300));
        if (command("start") != 0 ||
            !testenv::waitUntil([&] { return occurrences("App: handlePress entered") > presses; },
                                std::chrono::seconds(10))) {
            error_ = "`quillo start` began no dictation\n" + log();
            sound_.stopPlaying();
            return std::nullopt;
        }
        testenv::spin(length);
        const Clock::time_point stopSent = Clock::now();
        const int stopped = command("stop");
        std::optional<Clock::time_point> landed;
        if (stopped == 0) {
            testenv::waitUntil(
                [&] {
                    if (field_->text() != lastText_) {
                        landed = Clock::now();
                    }
                    return landed.has_value();
                },
                std::chrono::seconds(120));
        }
        sound_.stopPlaying();
        const std::string quilloLog = log();
        const auto released = loggedAt(quilloLog, "App: handleRelease, samples=", releases + 1);
        if (!landed || !released) {
            error_ = "no text landed in the field after `quillo stop`\n" + quilloLog;
            return std::nullopt;
        }
        lastText_ = field_->text();
        ++dictations_;
        // Quillo settles (the paste's clipboard restored, back to idle) before the next one.
        testenv::waitUntil([&] { return occurrences("App: finalize appliedLen=") >= releases + 1; },
                           std::chrono::seconds(10));
        testenv::spin(std::chrono::milliseconds(1500));
        return Timing{seconds(*landed - *released), seconds(*landed - stopSent)};
    }

private:
    // The stand-in set, hard-linked (the hub serves no link out of its folder) into the hub as
    // the public export's repository.
    bool serveStandIn() {
        const auto folder = benchsupport::parakeetStandInFolder();
        const auto hubRoot = testenv::freshDir("hub");
        const auto repository = hubRoot / kParakeetRepository;
        std::filesystem::create_directories(repository);
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().filename() == "stand-in-version") {
                continue;
            }
            const auto target = repository / entry.path().filename();
            std::error_code linkFailed;
            std::filesystem::create_hard_link(entry.path(), target, linkFailed);
            if (linkFailed) {
                std::filesystem::copy_file(entry.path(), target);
            }
            modelBytes_ += static_cast<double>(entry.file_size());
        }
        hub_ = std::make_unique<LocalModelHub>(hubRoot);
        if (!hub_->ok()) {
            error_ = "the local model hub did not start";
            return false;
        }
        return true;
    }

    void startQuillo() {
        {
            AppSettings settings(
                QString::fromStdString((home_ / "config" / "Quillo" / "Quillo.conf").string()));
            settings.setSttEngineRaw("parakeet");
            settings.setEagerLoad(true);
            const char* eager = std::getenv("QUILLO_E2E_EAGER_TRANSCRIPTION");
            settings.setEagerTranscription(!eager || std::string(eager) != "0");
            settings.setOnboardingDone(true);
            settings.sync();
        }
        env_ = testenv::withHome(desktop_.environment(), home_);
        env_.insert("PULSE_SERVER", sound_.address());
        env_.insert("REGISTRY_URL", QString::fromStdString(hub_->url()));
        for (const char* name : LocalModelHub::clientVariables()) {
            env_.remove(name);
        }
        quillo_.setProcessEnvironment(env_);
        quillo_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        quillo_.start(testenv::quilloExecutable(), {});
        if (!quillo_.waitForStarted(5000)) {
            error_ = "quillo did not start";
            return;
        }
        // Fetching 0.6 G weights from the hub and loading them.
        if (!testenv::waitUntil(
                [&] {
                    return occurrences("Parakeet: state=ready") > 0 ||
                           occurrences("Parakeet: load FAILED") > 0 ||
                           quillo_.state() == QProcess::NotRunning;
                },
                std::chrono::minutes(10)) ||
            occurrences("Parakeet: state=ready") == 0) {
            error_ = "the stand-in never became ready\n" + log();
            return;
        }
        // Whatever the load leaves to do (the engine's warm-up) is done before idle is read.
        testenv::spin(std::chrono::seconds(5));
        idleResidentMB_ = residentMegabytes();
    }

    std::string log() const {
        return testenv::readWholeFile(home_ / "state" / "Quillo" / "quillo.log");
    }
    std::size_t occurrences(const std::string& message) const {
        return testenv::occurrences(log(), message);
    }
    int command(const char* name) const {
        return testenv::runProgram(testenv::quilloExecutable(), {name}, env_, nullptr, nullptr,
                                   15000);
    }

    testenv::DesktopSession desktop_;
    testenv::SoundServer sound_;
    std::filesystem::path home_;
    testenv::SpokenFixture speech_;
    std::unique_ptr<LocalModelHub> hub_;
    std::unique_ptr<testenv::TextFieldApp> field_;
    QProcessEnvironment env_;
    QProcess quillo_;
    std::string error_;
    std::string lastText_;
    double modelBytes_ = 0;
    double idleResidentMB_ = 0;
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
