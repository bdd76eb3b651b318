// A long run of one Quillo: many dictations in a row on a private desktop (see
// support/QuilloRig.h), each one's outcome checked, and the process's resident memory, threads
// and open files read at regular intervals. tools/soak.sh builds and runs it; it is neither a
// test nor a benchmark, and CI does not run it.
//
//   soak_run [--count N] [--every K] [--first I] [--out DIR] [--quillo-env NAME=VALUE]...
//            [--malloc-info 1 [--trim-first 1]]
//
// --first I begins at dictation I of the mix (to try one part of it). The mix repeats every 50
// dictations: most are `quillo start` / `quillo stop` or two
// `quillo toggle`s around 2-4 s of espeak-ng speech; one in a hundred holds 25 s of it; three
// are cancelled while recording (`quillo cancel`, or Esc as the global key monitor sees it);
// four go to the Whisper engine, chosen on the settings page as a person would (`quillo show
// settings`, the engine choice opened through the accessibility bus, Home and Return) and left
// again for Parakeet the same way (End and Return). Parakeet is the real-size stand-in (random
// weights: its text is whatever it emits); Whisper is the tests' tiny export, whose decoder says "
// Как дела?" for a level-7 sound.
//
// Verified outcome of a dictation: Quillo logged its finalize line, the GTK field grew by
// exactly as many characters as that line says were applied, the old text stayed in front,
// and (Whisper) the growth holds "Как дела?". Of a cancel: Quillo logged the cancel, no
// recording was finished and the field did not change. Quillo returns to idle (its bus State)
// before the next one. Every K dictations (default 50) it prints VmRSS, threads and open
// descriptors; at the end the table, the drift after the first K, and every failure. DIR (default
// ./soak-out) receives outcomes.tsv, samples.tsv and Quillo's log, and memory.tsv: after every
// dictation and engine switch, where Quillo's resident memory lies (the C library's main heap,
// its other threads' heaps, other anonymous mappings, mapped files). To find what moves it:
// --malloc-info 1 also asks the C library for its heaps each time (malloc_info(3) called through
// gdb: heaps, bytes taken from the system, free in the bins, blocks mapped one by one; the XML
// is kept as malloc-<index>-<kind>.xml), --trim-first 1 has it hand its free memory back first
// (malloc_trim(3)), and --quillo-env adds a variable to Quillo's environment (the C library's
// GLIBC_TUNABLES, for one).

#include "core/ApplicationBus.h"
#include "support/QuilloRig.h"
#include "support/TestEnvironment.h"
#include "support/WavBytes.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using benchsupport::QuilloRig;

constexpr const char* kFinalized = "App: finalize appliedLen=";
constexpr const char* kReleased = "App: handleRelease, samples=";
constexpr const char* kPressed = "App: handlePress entered";
constexpr const char* kCancelled = "App: dictation cancelled via Esc";
constexpr const char* kParakeetReady = "Parakeet: state=ready";
constexpr const char* kWhisperReady = "Transcriber: state=ready";
constexpr const char* kWhisperAnswer = "Как дела?";

enum class Kind { startStop, toggle, longHold, cancelCommand, cancelEsc, whisper };

const char* name(Kind kind) {
    switch (kind) {
        case Kind::startStop:
            return "start-stop";
        case Kind::toggle:
            return "toggle";
        case Kind::longHold:
            return "long";
        case Kind::cancelCommand:
            return "cancel-cmd";
        case Kind::cancelEsc:
            return "cancel-esc";
        case Kind::whisper:
            return "whisper";
    }
    return "?";
}

// The mix, by the dictation's place in its block of 50.
Kind kindOf(int index) {
    const int place = index % 50;
    if (place == 7 || place == 36) {
        return Kind::cancelCommand;
    }
    if (place == 23) {
        return Kind::cancelEsc;
    }
    if (place >= 41 && place <= 44) {
        return Kind::whisper;
    }
    if (place == 15 && (index / 50) % 2 == 0) {
        return Kind::longHold;
    }
    return place % 2 == 1 ? Kind::toggle : Kind::startStop;
}

// How long dictation `index` holds the recording.
std::chrono::milliseconds holdOf(int index) {
    switch (kindOf(index)) {
        case Kind::longHold:
            return 25s;
        case Kind::whisper:
            return 4500ms;  // past the sound's second fade
        case Kind::cancelCommand:
        case Kind::cancelEsc:
            return 1500ms;
        case Kind::startStop:
        case Kind::toggle:
            break;
    }
    return std::chrono::milliseconds(2000 + 1000 * (index % 3));
}

struct Outcome {
    int index = 0;
    Kind kind = Kind::startStop;
    bool verified = false;
    double stopToTextS = 0;
    int appliedChars = 0;
    std::string detail;  // what failed, or the pasted text
};

struct Sample {
    int dictations = 0;
    double residentMB = 0;
    int threads = 0;
    int openFiles = 0;
};

// Level 7 of the tiny Whisper export (the mean absolute sample, in 64ths of full scale) for 3 s
// between half-second fades, then 3 s of silence: a fade has no frame louder than the
// plateau, so the whole recording reads level 7 wherever it is cut.
std::filesystem::path writeLevelSevenSound(const std::filesystem::path& dir) {
    constexpr int kRate = 16000;
    constexpr int kFade = kRate / 2;
    constexpr int kPeak = 7 * 512;
    std::vector<std::int16_t> samples;
    for (int i = 0; i < kFade; ++i) {
        samples.push_back(static_cast<std::int16_t>(kPeak * i / kFade));
    }
    samples.resize(samples.size() + 3 * kRate, kPeak);
    for (int i = kFade; i > 0; --i) {
        samples.push_back(static_cast<std::int16_t>(kPeak * i / kFade));
    }
    samples.resize(samples.size() + 3 * kRate, 0);
    testenv::Wav wav;
    wav.data = testenv::pcm16(samples);
    const auto path = dir / "level7.wav";
    std::ofstream(path, std::ios::binary) << wav.bytes();
    return path;
}

std::size_t codePoints(const std::string& utf8) {
    return static_cast<std::size_t>(QString::fromStdString(utf8).toUcs4().size());
}

// The number after "appliedLen=" on the `occurrence`-th finalize line; -1 when absent.
int appliedLength(const std::string& log, std::size_t occurrence) {
    std::size_t at = std::string::npos;
    for (std::size_t seen = 0; seen < occurrence; ++seen) {
        at = log.find(kFinalized, at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) {
            return -1;
        }
    }
    return std::atoi(log.c_str() + at + std::string(kFinalized).size());
}

class Soak {
public:
    explicit Soak(QuilloRig& rig)
        : rig_(rig),
          bus_(QDBusConnection::connectToBus(rig.environment().value("DBUS_SESSION_BUS_ADDRESS"),
                                             "soak")),
          levelSeven_(writeLevelSevenSound(testenv::freshDir("whisper-sound"))) {}

    Sample sample(int dictations) const {
        return {dictations, benchsupport::residentMegabytesOf(rig_.pid()),
                benchsupport::threadsOf(rig_.pid()), benchsupport::openFilesOf(rig_.pid())};
    }

    // Quillo's State property; empty when it does not answer.
    QString state() const {
        QDBusInterface quillo(kApplicationId, kBusObjectPath, kBusInterface, bus_);
        return quillo.property("State").toString();
    }
    bool settled() {
        return testenv::waitUntil([&] { return state() == "idle"; }, 15s);
    }

    // Chooses `engine` ("sonabel" or "parakeet") on the settings page and waits until its
    // model is ready; empty on success, else what went wrong.
    std::string switchEngine(const std::string& engine) {
        const bool toWhisper = engine == "sonabel";
        const char* ready = toWhisper ? kWhisperReady : kParakeetReady;
        const std::string chosen = "Settings: engine set to " + engine;
        const std::size_t readyBefore = rig_.occurrences(ready);
        const std::size_t chosenBefore = rig_.occurrences(chosen);
        if (runQuillo({"show", "settings"}) != 0) {
            return "`quillo show settings` failed";
        }
        const std::optional<QString> window = quilloWindow();
        if (!window) {
            return "no Quillo window showed";
        }
        if (xdotool({"windowactivate", "--sync", *window}) != 0) {
            return "the Quillo window could not be activated";
        }
        QByteArray out;
        const auto script =
            testenv::sourceDir() / "bench" / "support" / "atspi_open_engine_choice.py";
        if (testenv::runProgram("/usr/bin/python3",
                                {QString::fromStdString(script.string()), "quillo", "Parakeet"},
                                rig_.desktop().environment(), &out, nullptr, 20000) != 0) {
            return "the engine choice: " + out.trimmed().toStdString();
        }
        // The engines are listed Whisper first; the open list takes the keys.
        testenv::spin(500ms);
        xdotool({"key", toWhisper ? "Home" : "End"});
        xdotool({"key", "Return"});
        if (!testenv::waitUntil([&] { return rig_.occurrences(chosen) > chosenBefore; }, 10s)) {
            return "the settings page did not take the choice (" + out.trimmed().toStdString() +
                   ")";
        }
        const bool loaded =
            testenv::waitUntil([&] { return rig_.occurrences(ready) > readyBefore; }, 5min);
        // Closed as a person closes it; Quillo stays in the tray.
        xdotool({"windowactivate", "--sync", *window});
        xdotool({"key", "alt+F4"});
        testenv::waitUntil([&] { return !quilloWindow(); }, 5s);
        return loaded ? "" : "the " + engine + " model did not become ready";
    }

    Outcome dictate(int index) {
        Outcome outcome;
        outcome.index = index;
        outcome.kind = kindOf(index);
        const Kind kind = outcome.kind;
        const bool cancel = kind == Kind::cancelCommand || kind == Kind::cancelEsc;
        const std::string before = rig_.field().text();
        const std::size_t presses = rig_.occurrences(kPressed);
        const std::size_t releases = rig_.occurrences(kReleased);
        const std::size_t finalizes = rig_.occurrences(kFinalized);
        const std::size_t cancels = rig_.occurrences(kCancelled);

        if (!rig_.field().activate()) {
            outcome.detail = "the GTK field could not be brought to the front";
            return outcome;
        }
        rig_.sound().play(kind == Kind::whisper ? levelSeven_ : rig_.speech().playable);
        testenv::spin(300ms);
        const bool byToggle = kind == Kind::toggle || kind == Kind::whisper;
        if (rig_.command(byToggle ? "toggle" : "start") != 0 ||
            !testenv::waitUntil([&] { return rig_.occurrences(kPressed) > presses; }, 10s)) {
            rig_.sound().stopPlaying();
            outcome.detail = "no dictation began";
            return outcome;
        }
        testenv::spin(holdOf(index));

        if (cancel) {
            if (kind == Kind::cancelCommand) {
                rig_.command("cancel");
            } else {
                xdotool({"key", "Escape"});
            }
            const bool logged =
                testenv::waitUntil([&] { return rig_.occurrences(kCancelled) > cancels; }, 10s);
            rig_.sound().stopPlaying();
            // Whatever a cancel wrongly let through would land within this time.
            testenv::spin(1500ms);
            const std::string after = rig_.field().text();
            if (!logged) {
                outcome.detail = "no cancel logged";
            } else if (rig_.occurrences(kReleased) != releases ||
                       rig_.occurrences(kFinalized) != finalizes) {
                outcome.detail = "the cancelled recording was recognised";
            } else if (after != before) {
                outcome.detail = "the field changed to «" + after + "»";
            } else if (!settled()) {
                outcome.detail = "not idle after the cancel: " + state().toStdString();
            } else {
                outcome.verified = true;
            }
            if (!outcome.verified) {
                recover();
            }
            return outcome;
        }

        const auto stopSent = std::chrono::steady_clock::now();
        const int stopped = rig_.command(byToggle ? "toggle" : "stop");
        const bool finalized =
            stopped == 0 &&
            testenv::waitUntil([&] { return rig_.occurrences(kFinalized) > finalizes; }, 120s);
        rig_.sound().stopPlaying();
        if (!finalized) {
            outcome.detail = stopped != 0 ? "the stop command failed" : "no finalize line";
            recover();
            return outcome;
        }
        outcome.appliedChars = appliedLength(rig_.log(), finalizes + 1);
        if (outcome.appliedChars <= 0) {
            outcome.detail =
                "nothing recognised (appliedLen=" + std::to_string(outcome.appliedChars) + ")";
            settled();
            return outcome;
        }
        std::string after;
        const bool grew = testenv::waitUntil(
            [&] {
                after = rig_.field().text();
                return codePoints(after) >= codePoints(before) + outcome.appliedChars;
            },
            30s);
        outcome.stopToTextS =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - stopSent).count();
        const bool idle = settled();
        after = rig_.field().text();
        const std::string added =
            after.size() >= before.size() ? after.substr(before.size()) : std::string();
        outcome.detail = added;
        if (!grew) {
            outcome.detail = "the field holds «" + after + "», " +
                             std::to_string(outcome.appliedChars) + " characters were applied";
        } else if (after.compare(0, before.size(), before) != 0) {
            outcome.detail = "the old text changed: «" + after + "»";
        } else if (codePoints(added) != static_cast<std::size_t>(outcome.appliedChars)) {
            outcome.detail = "the field grew by «" + added + "», not by " +
                             std::to_string(outcome.appliedChars) + " characters";
        } else if (kind == Kind::whisper && added.find(kWhisperAnswer) == std::string::npos) {
            outcome.detail = "Whisper pasted «" + added + "»";
        } else if (!idle) {
            outcome.detail = "not idle after the paste: " + state().toStdString();
        } else {
            outcome.verified = true;
        }
        // The paste's clipboard is given back before the next dictation copies it.
        testenv::spin(300ms);
        return outcome;
    }

private:
    // Leaves whatever a failed dictation left behind, so the next one starts from idle.
    void recover() {
        rig_.sound().stopPlaying();
        if (state() == "recording") {
            rig_.command("cancel");
        }
        settled();
    }

    int runQuillo(const QStringList& arguments) const {
        return testenv::runProgram(testenv::quilloExecutable(), arguments, rig_.environment(),
                                   nullptr, nullptr, 15000);
    }
    int xdotool(const QStringList& arguments) const {
        return testenv::runProgram("xdotool", arguments, rig_.desktop().environment(), nullptr,
                                   nullptr, 15000);
    }
    // Quillo's showing main window, as xdotool names it.
    std::optional<QString> quilloWindow() const {
        QByteArray out;
        if (testenv::runProgram("xdotool",
                                {"search", "--onlyvisible", "--pid", QString::number(rig_.pid()),
                                 "--name", "^Quillo$"},
                                rig_.desktop().environment(), &out) != 0) {
            return std::nullopt;
        }
        const QByteArray first = out.split('\n').first().trimmed();
        return first.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromLatin1(first));
    }

    QuilloRig& rig_;
    QDBusConnection bus_;
    std::filesystem::path levelSeven_;
};

struct Arguments {
    int count = 500;
    int every = 50;
    int first = 0;  // where in the mix to begin (to try a part of it)
    std::filesystem::path out = "soak-out";
    // Also ask the C library for its heaps after every dictation (through gdb; slow).
    bool mallocInfo = false;
    bool trimFirst = false;  // with mallocInfo: malloc_trim(3) in the process before each look
    std::vector<std::string> quilloEnvironment;  // "NAME=VALUE", added to Quillo's
};

Arguments parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--count") {
            a.count = std::max(1, std::atoi(argv[i + 1]));
        } else if (flag == "--every") {
            a.every = std::max(1, std::atoi(argv[i + 1]));
        } else if (flag == "--first") {
            a.first = std::max(0, std::atoi(argv[i + 1]));
        } else if (flag == "--out") {
            a.out = argv[i + 1];
        } else if (flag == "--malloc-info") {
            a.mallocInfo = std::atoi(argv[i + 1]) != 0;
        } else if (flag == "--trim-first") {
            a.trimFirst = std::atoi(argv[i + 1]) != 0;
        } else if (flag == "--quillo-env") {
            a.quilloEnvironment.emplace_back(argv[i + 1]);
        } else {
            std::fprintf(stderr, "soak_run: unknown flag %s\n", flag.c_str());
            std::exit(2);
        }
    }
    return a;
}

// The C library's own account of its heaps in a stopped `pid`, as malloc_info(3) writes it
// into `file`: gdb calls it in the process. Empty when gdb failed.
struct MallocSummary {
    int heaps = 0;
    double systemMB = 0;  // taken from the system by the heaps
    double freeMB = 0;    // of which free in the heaps' bins
    int mapped = 0;       // blocks mapped one by one
    double mappedMB = 0;
};

// The number in `attribute` of the tag at `tagAt`; 0 when there is none.
double attribute(const std::string& xml, std::size_t tagAt, const char* attribute) {
    if (tagAt == std::string::npos) {
        return 0;
    }
    const std::string key = std::string(attribute) + "=\"";
    const std::size_t at = xml.find(key, tagAt);
    return at == std::string::npos ? 0 : std::atof(xml.c_str() + at + key.size());
}

double sizeMB(const std::string& xml, std::size_t tagAt) {
    return attribute(xml, tagAt, "size") / (1024.0 * 1024.0);
}

// With `trimFirst`, the process first hands its free memory back (malloc_trim(3)), as a try
// of doing so after each dictation.
std::optional<MallocSummary> mallocInfoOf(qint64 pid, const std::filesystem::path& file,
                                          bool trimFirst) {
    const QString path = QString::fromStdString(file.string());
    QStringList gdb{"-batch", "-nx",
                    "-p",     QString::number(pid),
                    "-iex",   "set auto-solib-add off",
                    "-ex",    "sharedlibrary libc.so"};
    if (trimFirst) {
        gdb << "-ex"
            << "call (int)malloc_trim(0)";
    }
    gdb << "-ex"
        << "set $f = (void*)fopen(\"" + path + "\", \"w\")"
        << "-ex"
        << "call (int)malloc_info(0, $f)"
        << "-ex"
        << "call (int)fclose($f)";
    if (testenv::runProgram("gdb", gdb, QProcessEnvironment::systemEnvironment(), nullptr, nullptr,
                            60000) != 0) {
        return std::nullopt;
    }
    const std::string xml = testenv::readWholeFile(file);
    const std::size_t totals = xml.rfind("</heap>");
    if (totals == std::string::npos) {
        return std::nullopt;
    }
    MallocSummary summary;
    for (std::size_t at = xml.find("<heap nr="); at != std::string::npos;
         at = xml.find("<heap nr=", at + 1)) {
        ++summary.heaps;
    }
    summary.freeMB = sizeMB(xml, xml.find("<total type=\"fast\"", totals)) +
                     sizeMB(xml, xml.find("<total type=\"rest\"", totals));
    const std::size_t mmapAt = xml.find("<total type=\"mmap\"", totals);
    summary.mappedMB = sizeMB(xml, mmapAt);
    summary.mapped = static_cast<int>(attribute(xml, mmapAt, "count"));
    summary.systemMB = sizeMB(xml, xml.find("<system type=\"current\"", totals));
    return summary;
}

std::string oneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\t', ' ');
    return text;
}

void printSample(const Sample& s) {
    std::printf("%10d %10.1f %8d %8d\n", s.dictations, s.residentMB, s.threads, s.openFiles);
    std::fflush(stdout);
}

int run(const Arguments& args) {
    std::filesystem::create_directories(args.out);
    std::printf(
        "soak: starting the desktop, the hub and Quillo (the stand-in may be written "
        "first)\n");
    std::fflush(stdout);
    QuilloRig rig({.eagerTranscription = true,
                   .serveWhisper = true,
                   .speechRepeats = 10,
                   .extraEnvironment = args.quilloEnvironment});
    if (!rig.error().empty()) {
        std::fprintf(stderr, "soak: %s\n", rig.error().c_str());
        return 1;
    }
    Soak soak(rig);
    std::ofstream outcomes(args.out / "outcomes.tsv");
    outcomes << "index\tkind\tverified\tstop_to_text_s\tapplied_chars\tdetail\n";
    std::ofstream samplesFile(args.out / "samples.tsv");
    samplesFile << "dictations\tvmrss_mb\tthreads\topen_files\n";

    // After every dictation: where the resident memory lies (and, when asked, the C library's
    // heaps), to tell what moves it.
    std::ofstream memoryFile(args.out / "memory.tsv");
    memoryFile << "index\tkind\thold_ms\tapplied_chars\tvmrss_mb\tmain_heap_mb\tthread_heaps"
                  "\tthread_heaps_mb\tother_anon_mb\tfiles_mb\tmalloc_heaps\tmalloc_system_mb"
                  "\tmalloc_free_mb\tmapped_blocks\tmapped_mb\n";
    const auto writeMemory = [&](int index, const std::string& kind, long holdMs, int applied) {
        const benchsupport::ResidentBreakdown where = benchsupport::residentBreakdownOf(rig.pid());
        memoryFile << index << '\t' << kind << '\t' << holdMs << '\t' << applied << '\t'
                   << benchsupport::residentMegabytesOf(rig.pid()) << '\t' << where.mainHeapMB
                   << '\t' << where.threadHeaps << '\t' << where.threadHeapsMB << '\t'
                   << where.otherAnonymousMB << '\t' << where.filesMB;
        if (args.mallocInfo) {
            const auto heaps =
                mallocInfoOf(rig.pid(),
                             std::filesystem::absolute(args.out) /
                                 ("malloc-" + std::to_string(index) + "-" + kind + ".xml"),
                             args.trimFirst);
            if (heaps) {
                memoryFile << '\t' << heaps->heaps << '\t' << heaps->systemMB << '\t'
                           << heaps->freeMB << '\t' << heaps->mapped << '\t' << heaps->mappedMB;
            }
        }
        memoryFile << '\n';
        memoryFile.flush();
    };
    writeMemory(-1, "idle", 0, 0);

    std::vector<Sample> samples{soak.sample(0)};
    std::vector<Outcome> failures;
    std::vector<std::string> switchFailures;
    int verified = 0;
    std::printf("soak: Quillo ready, idle VmRSS %.1f MB; %d dictations\n",
                rig.idleResidentMegabytes(), args.count);
    std::printf("%10s %10s %8s %8s\n", "dictations", "VmRSS_MB", "threads", "open_fds");
    printSample(samples.back());
    samplesFile << "0\t" << samples.back().residentMB << '\t' << samples.back().threads << '\t'
                << samples.back().openFiles << '\n';

    const auto started = std::chrono::steady_clock::now();
    for (int done = 0; done < args.count; ++done) {
        const int i = args.first + done;
        if (!rig.running()) {
            std::fprintf(stderr, "soak: Quillo is gone after %d dictations\n", done);
            break;
        }
        const bool whisperNow = kindOf(i) == Kind::whisper;
        const bool whisperBefore = done > 0 && kindOf(i - 1) == Kind::whisper;
        if (whisperNow != whisperBefore) {
            const std::string failed = soak.switchEngine(whisperNow ? "sonabel" : "parakeet");
            outcomes << i << "\tswitch-" << (whisperNow ? "whisper" : "parakeet") << '\t'
                     << (failed.empty() ? 1 : 0) << "\t0\t0\t" << oneLine(failed) << '\n';
            if (!failed.empty()) {
                switchFailures.push_back("before " + std::to_string(i) + ": " + failed);
                std::fprintf(stderr, "soak: switch before %d: %s\n", i, failed.c_str());
            }
            writeMemory(i, whisperNow ? "switch-whisper" : "switch-parakeet", 0, 0);
        }
        const Outcome o = soak.dictate(i);
        outcomes << o.index << '\t' << name(o.kind) << '\t' << (o.verified ? 1 : 0) << '\t'
                 << o.stopToTextS << '\t' << o.appliedChars << '\t' << oneLine(o.detail) << '\n';
        outcomes.flush();
        writeMemory(i, name(o.kind), static_cast<long>(holdOf(i).count()), o.appliedChars);
        if (o.verified) {
            ++verified;
        } else {
            failures.push_back(o);
            std::fprintf(stderr, "soak: dictation %d (%s) failed: %s\n", i, name(o.kind),
                         oneLine(o.detail).c_str());
        }
        if ((done + 1) % args.every == 0) {
            samples.push_back(soak.sample(done + 1));
            printSample(samples.back());
            samplesFile << samples.back().dictations << '\t' << samples.back().residentMB << '\t'
                        << samples.back().threads << '\t' << samples.back().openFiles << '\n';
            samplesFile.flush();
        }
    }
    const double minutes =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60;
    std::filesystem::copy_file(rig.home() / "state" / "Quillo" / "quillo.log",
                               args.out / "quillo.log",
                               std::filesystem::copy_options::overwrite_existing);

    std::printf("\nsoak: %d of %d dictations verified in %.1f min; %zu engine switches failed\n",
                verified, args.count, minutes, switchFailures.size());
    for (const Outcome& f : failures) {
        std::printf("  failed %d (%s): %s\n", f.index, name(f.kind), oneLine(f.detail).c_str());
    }
    for (const std::string& s : switchFailures) {
        std::printf("  switch %s\n", s.c_str());
    }
    if (samples.size() >= 3) {
        const Sample& first = samples[1];
        double drift = 0;
        int threadsLow = first.threads, threadsHigh = first.threads;
        int filesLow = first.openFiles, filesHigh = first.openFiles;
        for (std::size_t k = 1; k < samples.size(); ++k) {
            drift = std::max(drift, std::abs(samples[k].residentMB - first.residentMB));
            threadsLow = std::min(threadsLow, samples[k].threads);
            threadsHigh = std::max(threadsHigh, samples[k].threads);
            filesLow = std::min(filesLow, samples[k].openFiles);
            filesHigh = std::max(filesHigh, samples[k].openFiles);
        }
        std::printf(
            "soak: after the first %d: VmRSS %.1f MB, largest drift %.1f MB (%.2f %%, goal "
            "2 %%); last %.1f MB (%+.2f %%); threads %d..%d; open files %d..%d\n",
            first.dictations, first.residentMB, drift, 100 * drift / first.residentMB,
            samples.back().residentMB,
            100 * (samples.back().residentMB - first.residentMB) / first.residentMB, threadsLow,
            threadsHigh, filesLow, filesHigh);
    }
    return verified == args.count && switchFailures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The quillo program and the stand-in of this build tree, unless told otherwise.
    setenv("QUILLO_BUILD_DIR", QUILLO_BUILD_DIR_DEFAULT, 0);
    const Arguments args = parse(argc, argv);
    testenv::usePrivateHome();
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        status = run(args);
    }
    std::error_code ignored;
    if (!std::getenv("QUILLO_KEEP_TEST_DIR")) {
        std::filesystem::remove_all(testenv::root(), ignored);
    }
    return status;
}
