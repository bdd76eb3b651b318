/*
 * Runs the full application in a test desktop for end-to-end benchmarks and reads its state from
 * /proc and from its log. The rig's constructor builds the environment in a fixed order: desktop,
 * sound server, spoken fixture, local model hub, GTK text field, then the application. It stops at
 * the first failure, leaving a message in error_. startQuillo writes the settings file before
 * launching, waits for the log to report the model ready, then records idle memory. The free
 * functions read a process's resident memory, thread count, open files and smaps breakdown, and
 * turn a log line's timestamp into a time point.
 */
#include "support/QuilloRig.h"

#include "core/AppSettings.h"
#include "support/ParakeetStandIn.h"
#include "support/QuilloHome.h"
#include "support/TestEnvironment.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

namespace benchsupport {

namespace {

// These are the repository names under which the hub serves the model folder and the test fixture.
constexpr const char* kParakeetRepository = "istupakov/parakeet-tdt-0.6b-v3-onnx";
constexpr const char* kWhisperRepository = "onnx-community/whisper-small";

// Builds paths under /proc for any process, e.g. pid 4242 and "fd" give /proc/4242/fd.
std::filesystem::path procFile(qint64 pid, const char* name) {
    return std::filesystem::path("/proc") / std::to_string(pid) / name;
}

// The number after "`key`:" in /proc/<pid>/status; 0 when absent.
double statusField(qint64 pid, const std::string& key) {
    std::ifstream status(procFile(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        // Matching at position 0 only accepts the key at the start of a line; stod skips the
        // spaces after the colon and stops at the unit.
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1));
        }
    }
    return 0;
}

}  // namespace

std::optional<LogClock::time_point> loggedAt(const std::string& log, const std::string& message,
                                             std::size_t occurrence) {
    // Each search starts one past the previous match, so overlapping matches count. With
    // occurrence 2 and matches at 10 and 40, at ends at 40. With occurrence 0 no search runs and
    // the first line's timestamp is read.
    std::size_t at = 0;
    for (std::size_t seen = 0; seen < occurrence; ++seen) {
        at = log.find(message, seen == 0 ? 0 : at + 1);
        if (at == std::string::npos) {
            return std::nullopt;
        }
    }
    // This steps back to the start of the line holding the match, where the timestamp is; a match
    // on the first line starts at 0.
    const std::size_t lineStart =
        log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    std::tm local{};
    int ms = 0;
    // The line must begin with year-month-day hour:minute:second.milliseconds; any other start
    // gives nullopt.
    if (std::sscanf(log.c_str() + lineStart, "%d-%d-%d %d:%d:%d.%d", &local.tm_year, &local.tm_mon,
                    &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec, &ms) != 7) {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0, so a logged month 3 is stored as 2.
    local.tm_year -= 1900;
    local.tm_mon -= 1;
    // The value -1 lets mktime decide daylight saving itself, since the timestamp is read as local
    // time.
    local.tm_isdst = -1;
    return LogClock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(ms);
}

double residentMegabytesOf(qint64 pid) {
    // This is current resident memory, unlike the peak that VmHWM records.
    return statusField(pid, "VmRSS") / 1024.0;  // the line counts kB
}

int threadsOf(qint64 pid) {
    return static_cast<int>(statusField(pid, "Threads"));
}

// Counts the entries of /proc/<pid>/fd. An error ends the count without a report, so an exited
// process gives 0 or a partial count.
int openFilesOf(qint64 pid) {
    std::error_code failed;
    int count = 0;
    for (std::filesystem::directory_iterator it(procFile(pid, "fd"), failed), end;
         !failed && it != end; it.increment(failed)) {
        ++count;
    }
    return count;
}

ResidentBreakdown residentBreakdownOf(qint64 pid) {
    // glibc reserves each thread heap as a 64 MB-aligned block of 64 MB at most.
    constexpr unsigned long long kHeapAlignment = 64ull << 20;
    ResidentBreakdown breakdown;
    std::ifstream smaps(procFile(pid, "smaps"));
    // region carries over from a mapping's header line to the Rss line listed below it, which is
    // why it lives outside the loop.
    enum class Region { mainHeap, threadHeap, otherAnonymous, file } region = Region::file;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long start = 0;
        unsigned long long end = 0;
        char permissions[8] = {};
        unsigned long long inode = 0;
        int pathAt = 0;
        // Only mapping header lines yield four fields; attribute lines fail at the address range.
        // The %n records where the path begins, and a line ending after the inode leaves path
        // empty.
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %*s %*s %llu %n", &start, &end, permissions,
                        &inode, &pathAt) >= 4) {
            const std::string path =
                pathAt > 0 ? line.substr(static_cast<std::size_t>(pathAt)) : "";
            // [heap] is the main arena; mappings with an inode or an absolute path count as files.
            if (path == "[heap]") {
                region = Region::mainHeap;
            } else if (inode != 0 || (!path.empty() && path[0] == '/')) {
                region = Region::file;
            } else if (path.empty() && start % kHeapAlignment == 0 &&
                       end - start <= kHeapAlignment && permissions[0] == 'r') {
                region = Region::threadHeap;
                ++breakdown.threadHeaps;
            } else {
                region = Region::otherAnonymous;
            }
            continue;
        }
        // Of the attribute lines, only Rss is summed, and its value is in kB.
        if (line.rfind("Rss:", 0) != 0) {
            continue;
        }
        // For example, "Rss: 2048 kB" adds 2 MB to the current region's total.
        const double mb = std::stod(line.substr(4)) / 1024.0;
        switch (region) {
            case Region::mainHeap:
                breakdown.mainHeapMB += mb;
                break;
            case Region::threadHeap:
                breakdown.threadHeapsMB += mb;
                break;
            case Region::otherAnonymous:
                breakdown.otherAnonymousMB += mb;
                break;
            case Region::file:
                breakdown.filesMB += mb;
                break;
        }
    }
    return breakdown;
}

// Each step returns with error_ set when it fails, so the later steps never run and their members
// stay empty.
QuilloRig::QuilloRig(Options options)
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
    speech_ = testenv::makeSpokenFixture(testenv::freshDir("speech"), options.speechRepeats);
    if (speech_.samples.empty()) {
        error_ = "espeak-ng or sox could not make the speech";
        return;
    }
    // serveModels sets error_ itself before returning false.
    if (!serveModels(options)) {
        return;
    }
    field_ = std::make_unique<testenv::TextFieldApp>(
        desktop_, testenv::TextFieldApp::Options{
                      .toolkit = testenv::TextFieldApp::Toolkit::gtk, .mode = "entry", .text = ""});
    if (!field_->ok()) {
        error_ = "the GTK field: " + field_->error();
        return;
    }
    // startQuillo reports its own failures through error_.
    startQuillo(options);
}

QuilloRig::~QuilloRig() {
    // The rig first asks for a graceful exit and waits up to 10 s, then kills and waits up to 2 s
    // more, so the application does not outlive the rig.
    if (quillo_.state() != QProcess::NotRunning) {
        quillo_.terminate();
        if (!quillo_.waitForFinished(10000)) {
            quillo_.kill();
            quillo_.waitForFinished(2000);
        }
    }
}

// The stand-in set, hard-linked (the hub serves no link out of its folder) into the hub as
// the public export's repository.
bool QuilloRig::serveModels(const Options& options) {
    const auto folder = parakeetStandInFolder();
    const auto hubRoot = testenv::freshDir("hub");
    const auto repository = hubRoot / kParakeetRepository;
    std::filesystem::create_directories(repository);
    // Hard links avoid duplicating the large weight files, and copy_file is used whenever linking
    // fails. The version file stays out of the repository.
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
        // modelBytes_ sums the sizes of the files served, whether linked or copied.
        modelBytes_ += static_cast<double>(entry.file_size());
    }
    if (options.serveWhisper) {
        testenv::LocalModelHub::addRepository(
            hubRoot, kWhisperRepository,
            testenv::sourceDir() / "tests" / "fixtures" / "whisper-onnx");
    }
    hub_ = std::make_unique<testenv::LocalModelHub>(hubRoot);
    if (!hub_->ok()) {
        error_ = "the local model hub did not start";
        return false;
    }
    return true;
}

void QuilloRig::startQuillo(const Options& options) {
    {
        AppSettings settings(
            QString::fromStdString((home_ / "config" / "Quillo" / "Quillo.conf").string()));
        settings.setSttEngineRaw("parakeet");
        if (options.serveWhisper) {
            settings.setModelName("small");
        }
        settings.setEagerLoad(true);
        settings.setEagerTranscription(options.eagerTranscription);
        settings.setOnboardingDone(true);
        // The soak run finds the settings window's controls by their Russian names.
        settings.setInterfaceLanguage("ru");
        settings.sync();
    }
    env_ = testenv::withHome(desktop_.environment(), home_);
    env_.insert("PULSE_SERVER", sound_.address());
    env_.insert("REGISTRY_URL", QString::fromStdString(hub_->url()));
    // The hub's client variables are taken out of the inherited environment, leaving REGISTRY_URL
    // as the hub's address.
    for (const char* name : testenv::LocalModelHub::clientVariables()) {
        env_.remove(name);
    }
    // Extra assignments come last and so override earlier ones; an entry without '=' is ignored,
    // and "A=" sets A to an empty value.
    for (const std::string& assignment : options.extraEnvironment) {
        const auto equals = assignment.find('=');
        if (equals != std::string::npos) {
            env_.insert(QString::fromStdString(assignment.substr(0, equals)),
                        QString::fromStdString(assignment.substr(equals + 1)));
        }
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
                // The wait also ends early on a failed load or an exited process; only the ready
                // message counts as success, which is checked again after the wait.
                return occurrences("Parakeet: state=ready") > 0 ||
                       occurrences("Parakeet: load FAILED") > 0 ||
                       quillo_.state() == QProcess::NotRunning;
            },
            std::chrono::minutes(10)) ||
        occurrences("Parakeet: state=ready") == 0) {
        // This is reached on timeout, load failure or exit, and the whole log is appended to help
        // diagnose which.
        error_ = "the stand-in never became ready\n" + log();
        return;
    }
    // Whatever the load leaves to do (the engine's warm-up) is done before idle is read.
    testenv::spin(std::chrono::seconds(5));
    idleResidentMB_ = residentMegabytesOf(pid());
}

std::string QuilloRig::log() const {
    // The log is read afresh on each call, so occurrences sees lines written since the previous
    // call.
    return testenv::readWholeFile(home_ / "state" / "Quillo" / "quillo.log");
}

std::size_t QuilloRig::occurrences(const std::string& message) const {
    return testenv::occurrences(log(), message);
}

int QuilloRig::command(const char* name) const {
    // Runs the executable again with one argument and the rig's environment, waits up to 15 s, and
    // returns runProgram's result.
    return testenv::runProgram(testenv::quilloExecutable(), {name}, env_, nullptr, nullptr, 15000);
}

}  // namespace benchsupport
