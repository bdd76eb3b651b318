#pragma once

// A private PulseAudio daemon for one test program: its socket lives in a temporary runtime
// folder, it has a null sink ("quillo_null") and a test microphone ("quillo_test_mic", the
// null sink's monitor remapped as a real source) that hears whatever is played into the
// sink. A second microphone ("quillo_quiet_mic", a null source) hears nothing. A third pair,
// "quillo_exact" and "quillo_exact_mic", runs in the recorder's own format (16 kHz mono float),
// so that what is played there reaches a recording bit for bit. Integration tests only.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace testenv {

class SoundServer {
public:
    static constexpr const char* kSink = "quillo_null";
    static constexpr const char* kMicrophone = "quillo_test_mic";
    static constexpr const char* kMicrophoneDescription = "Тестовый микрофон Quillo";
    static constexpr const char* kQuietMicrophone = "quillo_quiet_mic";
    static constexpr const char* kExactSink = "quillo_exact";
    static constexpr const char* kExactMicrophone = "quillo_exact_mic";

    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ok() const { return error_.isEmpty(); }
    // Whether the daemon is up (false after kill(), true again after restart()).
    bool running() const;
    const QString& error() const { return error_; }

    // "unix:/…/native": what PULSE_SERVER must hold for a client to reach this daemon.
    const QString& address() const { return address_; }
    // The calling process's environment pointing at this daemon.
    QProcessEnvironment environment() const;

    // Runs pactl against this daemon; true when it succeeded.
    bool pactl(const QStringList& arguments, QByteArray* out = nullptr) const;
    // Plays a sound file into the null sink, in the background, until stopPlaying(); true once
    // the sound server plays it.
    bool play(const std::filesystem::path& file);
    // Whether a stream plays into a sink now (not corked).
    bool playing() const;
    void stopPlaying();

    // Ends the daemon at once, as a crash would; its clients see the connection drop.
    void kill();
    // Starts the daemon again on the same socket, with the same devices; true once it answers.
    bool restart();

private:
    bool launch();
    // Both null sinks render in blocks of a few milliseconds, as their listeners ask.
    bool rendersInSmallBlocks() const;

    std::filesystem::path dir_;
    std::filesystem::path script_;
    QString address_;
    QString error_;
    std::unique_ptr<QProcess> daemon_;
    std::unique_ptr<QProcess> player_;
    std::unique_ptr<QProcess> keeper_;
    std::unique_ptr<QProcess> exactKeeper_;
};

// Plays a sample counter into the exact sink while it lives: played sample n has the value
// (n mod 2^20) / 2^20, so each sample of a recording of the exact microphone says which played
// sample it is, and therefore when it was played.
class CounterPlayer {
public:
    static constexpr std::int64_t kPeriod = std::int64_t{1} << 20;

    explicit CounterPlayer(const SoundServer& server);
    ~CounterPlayer();
    CounterPlayer(const CounterPlayer&) = delete;
    CounterPlayer& operator=(const CounterPlayer&) = delete;

    // Connected and playing; else error() says why.
    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    // The index of the sample the sink plays at this moment, from fresh timing information
    // (a round trip to the server); -1 when the server did not answer.
    std::int64_t playingNow();
    // How often the server ran out of counter to play (and played silence instead). Any thread.
    int underflows() const;
    // The counter a recorded sample holds (the played index modulo kPeriod); -1 when the
    // sample is not a counter value.
    static std::int64_t decode(float sample);

    struct State;

private:
    std::unique_ptr<State> state_;
    QString error_;
};

// Speech made by espeak-ng, as mono 32-bit float samples at 16000 per second, and the same
// speech as a WAV file repeated `repeats` times (to play while a test records). Empty
// samples when espeak-ng or sox failed.
struct SpokenFixture {
    std::vector<float> samples;      // the whole played file, as the recorder should hear it
    std::filesystem::path playable;  // WAV file of those samples
};
SpokenFixture makeSpokenFixture(const std::filesystem::path& dir, int repeats);

// The best Pearson correlation between `recorded` and an equally long stretch of `reference`
// at any offset.
double bestCorrelation(const std::vector<float>& recorded, const std::vector<float>& reference);

// The median, over consecutive windows of `recorded`, of each window's best correlation with
// the reference. A loaded test machine may make the player skip a few milliseconds, which
// shifts everything after the skip; each window finds its own offset.
double windowedCorrelation(const std::vector<float>& recorded, const std::vector<float>& reference,
                           std::size_t windowSamples);

}  // namespace testenv
