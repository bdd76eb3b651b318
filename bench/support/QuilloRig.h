#pragma once

// The real program on a private desktop, as the desktop tests start it, for the programs that
// measure whole dictations: Xvfb with openbox and a session bus, a private sound server whose
// microphone hears whatever is played into it, a local model hub serving the real-size
// Parakeet stand-in (bench/support/ParakeetStandIn.h) as the public export (and, on request,
// the tests' tiny Whisper export as the model "small"), the GTK test field, and `quillo` with
// a home of its own, Parakeet selected and loaded at start. Quillo fetches the stand-in from
// the hub as on a first run. Main thread; needs a QCoreApplication.

#include "support/DesktopSession.h"
#include "support/LocalModelHub.h"
#include "support/SoundServer.h"
#include "support/TextFieldApp.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace benchsupport {

using LogClock = std::chrono::system_clock;

// The moment of the `occurrence`-th (from 1) line of `log` holding `message`: Quillo's log
// stamps each line "YYYY-MM-DD HH:MM:SS.mmm" in local time.
std::optional<LogClock::time_point> loggedAt(const std::string& log, const std::string& message,
                                             std::size_t occurrence);

// A process's resident memory (VmRSS) in MB, its thread count and its open descriptors, read
// from /proc; zero when the process is gone.
double residentMegabytesOf(qint64 pid);
int threadsOf(qint64 pid);
int openFilesOf(qint64 pid);

// Where a process's resident memory lies, from /proc/<pid>/smaps, in MB: the C library's main
// heap, the heaps it gives other threads (64 MB-aligned anonymous mappings), other anonymous
// mappings (large blocks the C library maps one by one, thread stacks, the runtime's own), and
// mapped files. All zero when the process is gone.
struct ResidentBreakdown {
    double mainHeapMB = 0;
    double threadHeapsMB = 0;
    int threadHeaps = 0;
    double otherAnonymousMB = 0;
    double filesMB = 0;
};
ResidentBreakdown residentBreakdownOf(qint64 pid);

class QuilloRig {
public:
    struct Options {
        // Recognition while recording (the setting's default).
        bool eagerTranscription = true;
        // Serve tests/fixtures/whisper-onnx as the Whisper model "small" and select it for
        // the Whisper engine (Parakeet stays the engine at start).
        bool serveWhisper = false;
        // Speech for the microphone: espeak-ng's sentence repeated this many times.
        int speechRepeats = 10;
        // Variables added to Quillo's environment, as "NAME=VALUE" (to try the C library's
        // or the runtime's settings on the real program).
        std::vector<std::string> extraEnvironment{};
    };

    explicit QuilloRig(Options options);
    ~QuilloRig();
    QuilloRig(const QuilloRig&) = delete;
    QuilloRig& operator=(const QuilloRig&) = delete;

    // Empty once everything runs and Parakeet is ready; else why not.
    const std::string& error() const { return error_; }

    const testenv::DesktopSession& desktop() const { return desktop_; }
    testenv::SoundServer& sound() { return sound_; }
    testenv::TextFieldApp& field() { return *field_; }
    const testenv::SpokenFixture& speech() const { return speech_; }
    const std::filesystem::path& home() const { return home_; }
    // The environment Quillo runs in (its home, the desktop, the sound server, the hub).
    const QProcessEnvironment& environment() const { return env_; }
    qint64 pid() const { return quillo_.processId(); }
    bool running() const { return quillo_.state() != QProcess::NotRunning; }

    double modelFileMegabytes() const { return modelBytes_ / (1024.0 * 1024.0); }
    // VmRSS once the model had loaded and Quillo had idled a few seconds.
    double idleResidentMegabytes() const { return idleResidentMB_; }

    std::string log() const;
    std::size_t occurrences(const std::string& message) const;
    // `quillo <name>` against the running Quillo; its exit status (-1 when it hung).
    int command(const char* name) const;

private:
    bool serveModels(const Options& options);
    void startQuillo(const Options& options);

    testenv::DesktopSession desktop_;
    testenv::SoundServer sound_;
    std::filesystem::path home_;
    testenv::SpokenFixture speech_;
    std::unique_ptr<testenv::LocalModelHub> hub_;
    std::unique_ptr<testenv::TextFieldApp> field_;
    QProcessEnvironment env_;
    QProcess quillo_;
    std::string error_;
    double modelBytes_ = 0;
    double idleResidentMB_ = 0;
};

}  // namespace benchsupport
