/*
 * Posts a paste chord on Wayland by running wtype through the shared ProcessRunner. postChord
 * checks that wtype is installed and builds the argument list with arguments. After delayMs it
 * starts the tool from a timer. An OwnKeyPosting::Scope lives from the start of the run until its
 * result arrives. A failure is logged with the timeout or exit code and the tool's trimmed error
 * text.
 */
#include "platform/linux/WtypeKeyPoster.h"

#include "Common/DebugLog.h"
#include "platform/OwnKeyPosting.h"

#include <QTimer>

#include <memory>

namespace {

// A chord is a handful of events; a tool still running after this is stuck.
constexpr int kToolTimeoutMs = 3000;

}  // namespace

WtypeKeyPoster::WtypeKeyPoster(ProcessRunner& processes, QObject* parent)
    : QObject(parent), processes_(processes) {}

bool WtypeKeyPoster::available() {
    return processes_.isInstalled("wtype");
}

// Presses each modifier, taps the key, then releases the modifiers in reverse, with a -s sleep
// between steps. A negative gap becomes 0. Example: controlShiftV with gap 10 gives -M ctrl -s 10
// -M shift -s 10 -k v -s 10 -m shift -s 10 -m ctrl.
std::vector<std::string> WtypeKeyPoster::arguments(KeyChord chord, int gapMs) {
    std::vector<std::string> modifiers;
    std::string key;
    switch (chord) {
        case KeyChord::controlV:
            modifiers = {"ctrl"};
            key = "v";
            break;
        case KeyChord::controlShiftV:
            modifiers = {"ctrl", "shift"};
            key = "v";
            break;
        case KeyChord::shiftInsert:
            modifiers = {"shift"};
            key = "Insert";
            break;
    }
    const std::string gap = std::to_string(std::max(gapMs, 0));
    std::vector<std::string> out;
    for (const std::string& modifier : modifiers) {
        out.insert(out.end(), {"-M", modifier, "-s", gap});
    }
    out.insert(out.end(), {"-k", key});
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        out.insert(out.end(), {"-s", gap, "-m", *it});
    }
    return out;
}

bool WtypeKeyPoster::postChord(KeyChord chord, int delayMs, int gapMs) {
    if (!available()) {
        DebugLog::log("Paste: wtype is not installed; no keys can be posted on this compositor");
        return false;
    }
    const std::vector<std::string> args = arguments(chord, gapMs);
    // The true return means only that the chord was scheduled; its outcome arrives later and is
    // only logged.
    QTimer::singleShot(std::max(delayMs, 0), this, [this, args, chord] {
        // The virtual keyboard's events are ours until the tool has ended.
        auto ownKeys = std::make_shared<OwnKeyPosting::Scope>();
        // The scope sits in a shared_ptr so the copyable callback can carry it, and it is reset
        // first when the result arrives, before any logging.
        processes_.run(
            "wtype", args, kToolTimeoutMs, [ownKeys, chord](ProcessResult result) mutable {
                ownKeys.reset();
                if (result.succeeded()) {
                    return;
                }
                // A tool that started explains itself on stderr; one that never started has only
                // the runner's error. Trailing newlines and spaces are trimmed off.
                std::string why = result.started ? result.standardError : result.error;
                while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) {
                    why.pop_back();
                }
                DebugLog::log("Paste: wtype could not post " + std::string(toString(chord)) +
                              (result.timedOut
                                   ? " (stopped after " + std::to_string(kToolTimeoutMs) + " ms)"
                                   : " (exit " + std::to_string(result.exitCode) + ")") +
                              (why.empty() ? std::string() : ": " + why));
            });
    });
    return true;
}
