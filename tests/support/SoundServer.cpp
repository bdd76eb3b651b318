/*
 * Runs a private PulseAudio daemon for one test program and gives tests ways to play into it and
 * judge what a recorder heard. The constructor writes a startup script once; launch() starts the
 * daemon from it, waits until pactl answers, starts two parec listeners that hold the null sinks
 * to short blocks, and polls until they do; kill() and restart() reuse the same script and socket.
 * CounterPlayer feeds a counter stream into the exact sink from a PulseAudio threaded main loop,
 * sharing its State with that loop under the loop lock. makeSpokenFixture builds reference speech
 * with espeak-ng and sox, and bestCorrelation and windowedCorrelation find how closely a recording
 * matches it.
 */
#include "support/SoundServer.h"

#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

namespace testenv {

namespace {

// Asks `done` every 10 ms until it holds or `timeoutMs` have passed; whether it held. For the
// daemon's own state, which no event of this process announces.
template <typename Done>
bool pollUntil(Done done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Once time is up, `done` is asked one last time, so a state reached during the final
        // sleep still counts; the calling thread is blocked throughout and handles no events.
        if (timer.elapsed() > timeoutMs) {
            return done();
        }
        QThread::msleep(10);
    }
    return true;
}

}  // namespace

SoundServer::SoundServer() {
    // The script and socket live under this folder for the server's whole life, so restart()
    // brings back the same address and devices.
    dir_ = freshDir("pulse");
    const std::filesystem::path runtime = dir_ / "run";
    std::filesystem::create_directories(runtime);
    const std::filesystem::path socket = runtime / "native";
    address_ = QString::fromStdString("unix:" + socket.string());

    script_ = dir_ / "quillo.pa";
    {
        // The stream is closed at the end of this block, so the script is flushed before
        // pulseaudio reads it.
        std::ofstream out(script_);
        out << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string()
            << "\n"
            << "load-module module-null-sink sink_name=" << kSink
            << " sink_properties=device.description=QuilloNull\n"
            << "load-module module-remap-source master=" << kSink
            << ".monitor source_name=" << kMicrophone << " source_properties='device.description=\""
            << kMicrophoneDescription << "\"'\n"
            << "load-module module-null-source max_latency_msec=20 source_name=" << kQuietMicrophone
            << " description=QuilloQuiet\n"
            // Same format as the recorder's streams: nothing is resampled or requantised.
            << "load-module module-null-sink sink_name=" << kExactSink
            << " format=float32le rate=16000 channels=1"
            << " sink_properties=device.description=QuilloExact\n"
            << "load-module module-remap-source master=" << kExactSink
            << ".monitor source_name=" << kExactMicrophone
            << " source_properties=device.description=QuilloExactMic\n"
            << "set-default-source " << kMicrophone << "\n";
    }
    // A failed launch is kept in error_, which ok() reports; the return value is only used by
    // restart().
    launch();
}

bool SoundServer::launch() {
    // Cleared first, so a successful restart() makes ok() true again.
    error_.clear();
    const std::filesystem::path runtime = dir_ / "run";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("HOME", QString::fromStdString(dir_.string()));
    // With DBus and DISPLAY removed, the daemon cannot reach the desktop session's bus or X
    // display.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("DISPLAY");
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessEnvironment(env);
    daemon_->setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the log of an earlier run when restart() launches again.
    daemon_->setStandardOutputFile(QString::fromStdString((dir_ / "pulseaudio.log").string()),
                                   QIODevice::Append);
    // "-n" skips the default script and "-F" loads ours; "--daemonize=no" keeps the daemon as this
    // QProcess's child, so kill() reaches it, and "--exit-idle-time=-1" keeps it up with no
    // clients.
    daemon_->start("pulseaudio",
                   {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                    "--disallow-module-loading=no", "--log-target=stderr", "-F",
                    QString::fromStdString(script_.string())});
    if (!daemon_->waitForStarted(5000)) {
        error_ = "pulseaudio did not start";
        return false;
    }
    bool up = false;
    // Up to 100 tries, 100 ms apart (about ten seconds), stopping early when the daemon has
    // already exited.
    for (int i = 0; i < 100 && !up; ++i) {
        up = pactl({"info"});
        if (!up && daemon_->state() == QProcess::NotRunning) {
            break;
        }
        if (!up) {
            QThread::msleep(100);
        }
    }
    if (!up) {
        error_ = "pulseaudio did not come up; see " +
                 QString::fromStdString((dir_ / "pulseaudio.log").string());
        return false;
    }
    // An idle null sink renders in blocks of up to two seconds, and a stream that arrives
    // meanwhile waits for the block to end; a microphone starts within milliseconds. A
    // low-latency listener on the sink's monitor keeps it rendering in small blocks. (Not on
    // the test microphone itself: the server moves such a listener along with the default.)
    for (auto* keeper : {&keeper_, &exactKeeper_}) {
        // On restart() the listeners of the previous launch are ended first; their daemon is gone.
        if (*keeper) {
            (*keeper)->kill();
            (*keeper)->waitForFinished(2000);
        }
    }
    keeper_ = std::make_unique<QProcess>();
    // environment() sets PULSE_SERVER, so parec records from this daemon and not the desktop's.
    keeper_->setProcessEnvironment(environment());
    // What parec records is thrown away; only its 20 ms latency request matters.
    keeper_->setStandardOutputFile(QProcess::nullDevice());
    keeper_->start("parec", {QString("--device=") + kSink + ".monitor", "--latency-msec=20"});
    exactKeeper_ = std::make_unique<QProcess>();
    exactKeeper_->setProcessEnvironment(environment());
    exactKeeper_->setStandardOutputFile(QProcess::nullDevice());
    exactKeeper_->start("parec",
                        {QString("--device=") + kExactSink + ".monitor", "--latency-msec=20"});
    if (!keeper_->waitForStarted(5000) || !exactKeeper_->waitForStarted(5000)) {
        error_ = "parec did not start";
        return false;
    }
    // The block that was under way when the listeners came still runs to its end: wait until
    // both sinks render in small blocks.
    if (!pollUntil([&] { return rendersInSmallBlocks(); }, 5000)) {
        error_ = "the null sinks still render in long blocks";
        return false;
    }
    return true;
}

// A sink counts when its configured latency is at most 20 ms and at most 50 ms are left, e.g.
// "Latency: 12000 usec, configured 20000 usec" counts while "configured 2000000 usec" does not;
// both named sinks must count.
bool SoundServer::rendersInSmallBlocks() const {
    // pactl prints, per sink, its "Name:" and later "Latency: <left> usec, configured <asked>
    // usec": a null sink's latency is the time left of the block it renders now.
    QByteArray out;
    if (!pactl({"list", "sinks"}, &out)) {
        return false;
    }
    static const QRegularExpression latency(
        QStringLiteral("Latency: (\\d+) usec, configured (\\d+) usec"));
    int small = 0;
    QString sink;
    for (const QString& line : QString::fromUtf8(out).split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("Name: "))) {
            // The name stays in force for the "Latency:" line that follows it in the same sink's
            // block.
            sink = trimmed.mid(6);
        } else if (const QRegularExpressionMatch m = latency.match(trimmed);
                   m.hasMatch() && (sink == kSink || sink == kExactSink)) {
            const long long left = m.captured(1).toLongLong();
            const long long asked = m.captured(2).toLongLong();
            small += asked <= 20'000 && left <= 50'000 ? 1 : 0;
        }
    }
    return small == 2;
}

bool SoundServer::playing() const {
    QByteArray out;
    // Any sink input that is not corked counts, a CounterPlayer stream as well as player_.
    return pactl({"list", "sink-inputs"}, &out) && out.contains("Corked: no");
}

bool SoundServer::running() const {
    return daemon_ && daemon_->state() != QProcess::NotRunning;
}

// The daemon gets SIGKILL with no terminate first, as a crash would; dir_ and script_ stay for
// restart().
void SoundServer::kill() {
    stopPlaying();
    if (daemon_) {
        daemon_->kill();
        daemon_->waitForFinished(3000);
    }
    for (auto* keeper : {&keeper_, &exactKeeper_}) {
        if (*keeper) {
            (*keeper)->kill();
            (*keeper)->waitForFinished(2000);
        }
    }
}

bool SoundServer::restart() {
    kill();
    return launch();
}

SoundServer::~SoundServer() {
    stopPlaying();
    for (auto* keeper : {&keeper_, &exactKeeper_}) {
        if (*keeper) {
            (*keeper)->kill();
            (*keeper)->waitForFinished(2000);
        }
    }
    // After kill() the daemon has already ended; otherwise it is asked to terminate and killed
    // only if it has not ended within three seconds.
    if (daemon_ && daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(3000)) {
            daemon_->kill();
            daemon_->waitForFinished(1000);
        }
    }
}

QProcessEnvironment SoundServer::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", address_);
    return env;
}

bool SoundServer::pactl(const QStringList& arguments, QByteArray* out) const {
    // Success means pactl exited with status 0.
    return runProgram("pactl", arguments, environment(), out) == 0;
}

bool SoundServer::play(const std::filesystem::path& file) {
    // Only one player at a time: an earlier one is killed first.
    stopPlaying();
    player_ = std::make_unique<QProcess>();
    player_->setProcessEnvironment(environment());
    // A roomy buffer, so that a loaded machine does not make the player skip.
    player_->start("paplay", {QString("--device=") + kSink, "--latency-msec=200",
                              QString::fromStdString(file.string())});
    // True only when paplay started and some sink input became uncorked within five seconds.
    return player_->waitForStarted(5000) && pollUntil([&] { return playing(); }, 5000);
}

void SoundServer::stopPlaying() {
    if (player_ && player_->state() != QProcess::NotRunning) {
        player_->kill();
        player_->waitForFinished(2000);
    }
    // Reset even when the player had already ended, so the finished QProcess is freed.
    player_.reset();
}

// Shared by the caller's thread and the PulseAudio loop thread: the callbacks run on the loop
// thread, other access takes the loop lock, and `underflows` is atomic so underflows() reads it
// without the lock.
struct CounterPlayer::State {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::int64_t written = 0;  // loop thread only
    std::vector<float> block;
    std::atomic<int> underflows = 0;

    static void onUnderflow(pa_stream*, void* userdata) {
        ++static_cast<State*>(userdata)->underflows;
    }

    // Fills exactly the requested bytes with counter values; e.g. with written = 2^20 + 3 the
    // sample is 3 / 2^20, so every value lies in [0, 1).
    static void onWritable(pa_stream* stream, std::size_t bytes, void* userdata) {
        auto* self = static_cast<State*>(userdata);
        self->block.resize(bytes / sizeof(float));
        for (float& s : self->block) {
            s = static_cast<float>(self->written % kPeriod) / static_cast<float>(kPeriod);
            ++self->written;
        }
        pa_stream_write(stream, self->block.data(), self->block.size() * sizeof(float), nullptr, 0,
                        PA_SEEK_RELATIVE);
    }

    // Waits with the loop lock held; the callbacks here only change fields the loop reads.
    template <typename Done>
    bool waitFor(Done done) {
        // Every wait in this class gives up after five seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // The lock is dropped while sleeping so the loop thread can run its callbacks and move
            // the context and stream states on.
            pa_threaded_mainloop_unlock(loop);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            pa_threaded_mainloop_lock(loop);
        }
        return true;
    }

    // The callbacks are cleared under the lock before disconnecting, so none runs on a State being
    // destroyed; the loop is stopped only after unlocking.
    ~State() {
        // Without a loop there is nothing to tear down.
        if (!loop) {
            return;
        }
        pa_threaded_mainloop_lock(loop);
        if (stream) {
            pa_stream_set_write_callback(stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};

CounterPlayer::CounterPlayer(const SoundServer& server) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.loop = pa_threaded_mainloop_new();
    s.context = pa_context_new(pa_threaded_mainloop_get_api(s.loop), "Quillo test counter");
    // The loop thread runs before the lock is taken; everything up to the unlock below happens
    // under it.
    pa_threaded_mainloop_start(s.loop);
    pa_threaded_mainloop_lock(s.loop);
    const QByteArray address = server.address().toUtf8();
    bool ready =
        pa_context_connect(s.context, address.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        s.waitFor([&] {
            // Stops waiting on READY or on a failed or terminated state, which is then reported as
            // not ready.
            return !PA_CONTEXT_IS_GOOD(pa_context_get_state(s.context)) ||
                   pa_context_get_state(s.context) == PA_CONTEXT_READY;
        }) &&
        pa_context_get_state(s.context) == PA_CONTEXT_READY;
    if (ready) {
        // 16 kHz mono float, the same format as the exact sink.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 16000, 1};
        s.stream = pa_stream_new(s.context, "counter", &spec, nullptr);
        pa_stream_set_write_callback(s.stream, &State::onWritable, &s);
        pa_stream_set_underflow_callback(s.stream, &State::onUnderflow, &s);
        pa_buffer_attr attributes;
        // Every field set to all ones means "server default"; only tlength is chosen. 320 samples
        // at 16000 per second are 20 ms.
        std::memset(&attributes, 0xff, sizeof attributes);
        attributes.tlength = 320 * sizeof(float);  // 20 ms: the sink renders in small blocks
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        ready = pa_stream_connect_playback(s.stream, SoundServer::kExactSink, &attributes, flags,
                                           nullptr, nullptr) >= 0 &&
                s.waitFor([&] {
                    const pa_stream_state_t state = pa_stream_get_state(s.stream);
                    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                }) &&
                pa_stream_get_state(s.stream) == PA_STREAM_READY;
    }
    if (!ready) {
        error_ = QString("the counter stream did not start: ") +
                 pa_strerror(pa_context_errno(s.context));
    }
    // Unlocked before polling, because playingNow() takes the loop lock itself.
    pa_threaded_mainloop_unlock(s.loop);
    // Past the prebuffer: the counter is really playing when the constructor returns.
    if (ready && !pollUntil([&] { return playingNow() > 0; }, 5000)) {
        error_ = "the counter stream never started playing";
    }
}

CounterPlayer::~CounterPlayer() = default;

// The played time in microseconds becomes a sample index at 16000 per second; e.g. 1 500 000 µs
// played gives index 24000.
std::int64_t CounterPlayer::playingNow() {
    State& s = *state_;
    if (!s.stream) {
        return -1;
    }
    pa_threaded_mainloop_lock(s.loop);
    std::int64_t index = -1;
    // No operation means the request could not be sent, and the result stays -1.
    if (pa_operation* op = pa_stream_update_timing_info(s.stream, nullptr, nullptr)) {
        const bool answered =
            s.waitFor([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        pa_operation_unref(op);
        pa_usec_t played = 0;
        if (answered && pa_stream_get_time(s.stream, &played) >= 0) {
            index = static_cast<std::int64_t>(played * 16000 / 1'000'000);
        }
    }
    pa_threaded_mainloop_unlock(s.loop);
    return index;
}

int CounterPlayer::underflows() const {
    return state_->underflows.load();
}

std::int64_t CounterPlayer::decode(float sample) {
    const double scaled = static_cast<double>(sample) * static_cast<double>(kPeriod);
    const double rounded = std::round(scaled);
    // A counter value k / 2^20 with k below 2^20 is exact in a float, so its scaled value is a
    // whole number; e.g. 0.25 gives 262144, while a sample scaled to 262144.1 gives -1, as does
    // anything outside [0, 1).
    if (sample < 0 || sample >= 1 || std::fabs(scaled - rounded) > 1e-3) {
        return -1;
    }
    return static_cast<std::int64_t>(rounded);
}

// espeak-ng writes speech.wav, sox turns it into 16 kHz mono playable and a second sox call dumps
// that file as raw floats; any failed step returns with no samples.
SpokenFixture makeSpokenFixture(const std::filesystem::path& dir, int repeats) {
    SpokenFixture fixture;
    const auto speech = dir / "speech.wav";
    const auto raw = dir / "speech.f32";
    fixture.playable = dir / "speech16k.wav";
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString text = "Привет! Это проверка записи с микрофона. Раз, два, три, четыре, пять.";
    if (runProgram("espeak-ng",
                   {"-v", "ru", "-s", "150", "-w", QString::fromStdString(speech.string()), text},
                   env) != 0) {
        return fixture;
    }
    QStringList repeat;
    if (repeats > 1) {
        // sox's repeat effect adds that many extra copies, so the file holds `repeats` copies in
        // all; with `repeats` of one or less it holds one.
        repeat = {"repeat", QString::number(repeats - 1)};
    }
    const QStringList to16k = {"-r", "16000", "-c", "1"};
    if (runProgram("sox",
                   QStringList{QString::fromStdString(speech.string())} + to16k +
                       QStringList{QString::fromStdString(fixture.playable.string())} + repeat,
                   env) != 0 ||
        runProgram(
            "sox",
            QStringList{QString::fromStdString(fixture.playable.string()), "-e", "floating-point",
                        "-b", "32", "-t", "raw", QString::fromStdString(raw.string())},
            env) != 0) {
        return fixture;
    }
    std::ifstream in(raw, std::ios::binary);
    const auto bytes = std::filesystem::file_size(raw);
    // Bytes that do not make a whole float at the end are left out.
    fixture.samples.resize(bytes / sizeof(float));
    in.read(reinterpret_cast<char*>(fixture.samples.data()), static_cast<std::streamsize>(bytes));
    return fixture;
}

namespace {

// One pass of sums; e.g. a = {1, 2, 3} and b = {2, 4, 6} give cov 4, va 2, vb 8 and 4 / sqrt(16) =
// 1. A constant series has no variance and gives 0.
double pearson(const float* a, const float* b, std::size_t n) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sa += a[i];
        sb += b[i];
        saa += static_cast<double>(a[i]) * a[i];
        sbb += static_cast<double>(b[i]) * b[i];
        sab += static_cast<double>(a[i]) * b[i];
    }
    const double cov = sab - sa * sb / n;
    const double va = saa - sa * sa / n;
    const double vb = sbb - sb * sb / n;
    if (va <= 0 || vb <= 0) {
        return 0;
    }
    return cov / std::sqrt(va * vb);
}

std::vector<float> blockMeans(const std::vector<float>& x, std::size_t block) {
    // A tail shorter than a block is dropped: 20 samples in blocks of 8 give two means.
    std::vector<float> out(x.size() / block);
    for (std::size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (std::size_t j = 0; j < block; ++j) {
            sum += x[i * block + j];
        }
        out[i] = sum / static_cast<float>(block);
    }
    return out;
}

}  // namespace

double bestCorrelation(const std::vector<float>& recorded, const std::vector<float>& reference) {
    // 0 when there is nothing to compare or no stretch of the reference is long enough.
    if (recorded.empty() || recorded.size() > reference.size()) {
        return 0;
    }
    // Coarse offsets on block means first, then the exact offset around the best ones.
    constexpr std::size_t kBlock = 8;
    const std::vector<float> r = blockMeans(recorded, kBlock);
    const std::vector<float> x = blockMeans(reference, kBlock);
    std::vector<std::pair<double, std::size_t>> coarse;
    for (std::size_t offset = 0; offset + r.size() <= x.size(); ++offset) {
        coarse.emplace_back(pearson(r.data(), x.data() + offset, r.size()), offset);
    }
    // The five best coarse offsets by correlation come first, highest first.
    std::partial_sort(coarse.begin(), coarse.begin() + std::min<std::size_t>(5, coarse.size()),
                      coarse.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    double best = -1;
    for (std::size_t k = 0; k < std::min<std::size_t>(5, coarse.size()); ++k) {
        // Each coarse offset is refined over 16 samples either side; e.g. block offset 10 gives
        // centre 80 and tries offsets 64 to 96.
        const std::size_t centre = coarse[k].second * kBlock;
        // Clamped at 0 so the unsigned offset does not wrap below the start.
        const std::size_t from = centre >= 2 * kBlock ? centre - 2 * kBlock : 0;
        for (std::size_t offset = from; offset <= centre + 2 * kBlock; ++offset) {
            if (offset + recorded.size() > reference.size()) {
                // Larger offsets would overrun the reference too.
                break;
            }
            best = std::max(best,
                            pearson(recorded.data(), reference.data() + offset, recorded.size()));
        }
    }
    return best;
}

double windowedCorrelation(const std::vector<float>& recorded, const std::vector<float>& reference,
                           std::size_t windowSamples) {
    std::vector<double> scores;
    // Windows do not overlap; a last partial window is skipped, and a recording shorter than one
    // window gives 0.
    for (std::size_t from = 0; from + windowSamples <= recorded.size(); from += windowSamples) {
        const std::vector<float> window(
            recorded.begin() + static_cast<std::ptrdiff_t>(from),
            recorded.begin() + static_cast<std::ptrdiff_t>(from + windowSamples));
        scores.push_back(bestCorrelation(window, reference));
    }
    if (scores.empty()) {
        return 0;
    }
    std::sort(scores.begin(), scores.end());
    // The median; with an even count the upper middle one, e.g. index 2 of four scores.
    return scores[scores.size() / 2];
}

}  // namespace testenv
