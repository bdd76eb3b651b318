#pragma once

// A private PulseAudio daemon for one test program: its socket lives in a temporary runtime
// folder, it has a null sink ("quillo_null") and a test microphone ("quillo_test_mic", the
// null sink's monitor remapped as a real source) that hears whatever is played into the
// sink. A second microphone ("quillo_quiet_mic", a null source) hears nothing. Integration tests
// only.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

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

    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }

    // "unix:/…/native": what PULSE_SERVER must hold for a client to reach this daemon.
    const QString& address() const { return address_; }
    // The calling process's environment pointing at this daemon.
    QProcessEnvironment environment() const;

    // Runs pactl against this daemon; true when it succeeded.
    bool pactl(const QStringList& arguments, QByteArray* out = nullptr) const;
    // Plays a sound file into the null sink, in the background, until stopPlaying().
    bool play(const std::filesystem::path& file);
    void stopPlaying();

private:
    std::filesystem::path dir_;
    QString address_;
    QString error_;
    std::unique_ptr<QProcess> daemon_;
    std::unique_ptr<QProcess> player_;
    std::unique_ptr<QProcess> keeper_;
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
