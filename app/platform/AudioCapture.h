#pragma once

// The sound server as the recorder sees it: the input devices it offers, its default one, and
// capture streams that deliver mono 32-bit float samples at 16000 per second, converted by
// the server. A real backend talks to PulseAudio (or PipeWire serving its protocol); tests
// use a fake.

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// An error of the audio domain "Quillo.Audio". `description` is the technical text written
// to the log; `localizedDescription` is what the user is shown, in Russian: what is wrong,
// a colon, then what to do next ("Микрофон недоступен: …"). The panels show the part before
// the first ": " as their title.
struct AudioError {
    static constexpr const char* kDomain = "Quillo.Audio";

    // The codes the recorder itself reports; from serverErrorBase on, the code is the base
    // plus the sound server's own error number.
    enum Code : int {
        noActiveInput = 1,      // the server offers no source to record from
        formatUnavailable = 2,  // the server refuses the 16 kHz mono float stream
        noSuchDevice = 3,       // the source asked for by name is not there (unplugged)
        noSoundServer = 20,     // nothing answers on the sound server's socket, or it went away
        accessDenied = 21,      // the server (or a sandbox in front of it) refuses capture
        captureBroken = 22,     // the capture path failed inside Quillo while recording
        serverErrorBase = 1000,
    };

    int code = 0;
    std::string description;
    std::string localizedDescription;

    bool operator==(const AudioError&) const = default;

    // The message for the user, in the interface language.
    static std::string text(const char* source, int number = 0) {
        QString message = QCoreApplication::translate("AudioCapture", source);
        if (message.contains(QLatin1String("%1"))) {
            message = message.arg(number);
        }
        return message.toStdString();
    }

    static AudioError noActiveInputFound() {
        return {noActiveInput, "No active microphone input found.",
                text(QT_TRANSLATE_NOOP(
                    "AudioCapture",
                    "Микрофон недоступен: подключи микрофон или выбери вход в настройках звука, "
                    "затем нажми клавишу снова."))};
    }
    static AudioError deviceMissing(const std::string& uid) {
        return {noSuchDevice, "No source named " + uid,
                text(QT_TRANSLATE_NOOP(
                    "AudioCapture",
                    "Микрофон недоступен: выбранный вход отключён. Подключи его или выбери "
                    "другой в настройках, затем нажми клавишу снова."))};
    }
    static AudioError soundServerMissing(const std::string& detail) {
        return {noSoundServer, "No sound server (" + detail + ")",
                text(QT_TRANSLATE_NOOP(
                    "AudioCapture",
                    "Звуковой сервер недоступен: запусти PulseAudio или PipeWire (Quillo "
                    "подключится сам), затем нажми клавишу снова."))};
    }
    static AudioError formatRefused(const std::string& detail) {
        return {formatUnavailable,
                "The 16 kHz mono float capture format was refused (" + detail + ")",
                text(QT_TRANSLATE_NOOP(
                    "AudioCapture",
                    "Микрофон недоступен: звуковой сервер не принял формат записи 16 кГц моно. "
                    "Выбери другой вход в настройках звука."))};
    }
    static AudioError captureDenied(const std::string& detail) {
        return {accessDenied, "Audio capture was refused (" + detail + ")",
                text(QT_TRANSLATE_NOOP(
                    "AudioCapture",
                    "Нет доступа к микрофону: разреши запись звука в настройках системы, затем "
                    "нажми клавишу снова."))};
    }
    static AudioError brokenInside(const std::string& detail) {
        return {captureBroken, "Capture failed inside Quillo (" + detail + ")",
                text(QT_TRANSLATE_NOOP(
                    "AudioCapture",
                    "Запись прервана: внутренняя ошибка записи. Нажми клавишу снова."))};
    }
    // The server failed to start the stream with its own error number.
    static AudioError streamFailed(int serverError, const std::string& detail) {
        return {serverErrorBase + serverError,
                "Capture stream failed (" + std::to_string(serverError) + "): " + detail,
                text(QT_TRANSLATE_NOOP("AudioCapture",
                                       "Запись не началась: звуковой сервер ответил ошибкой %1. "
                                       "Нажми клавишу снова."),
                     serverError)};
    }
};

// A value or an AudioError.
template <typename T>
class AudioResult {
public:
    AudioResult(T value) : v_(std::move(value)) {}
    AudioResult(AudioError error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const AudioError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, AudioError> v_;
};

// One input device. `uid` is the persistent id kept in the settings (the source name);
// `deviceID` is the server's current index of it, which changes when the device comes back.
struct AudioInputDevice {
    std::uint32_t deviceID = 0;
    std::string uid;
    std::string name;

    bool operator==(const AudioInputDevice&) const = default;
};

// A running capture. Destroying it stops the capture; once the destructor has returned no
// further buffer is delivered.
class AudioCaptureStream {
public:
    virtual ~AudioCaptureStream() = default;

    // Waits, at most `limit`, until the samples captured up to this moment but still on
    // their way through the server have been delivered. The end of what the user said is
    // the part most likely to be still on its way when the key goes up.
    virtual void drain(std::chrono::milliseconds limit) { (void)limit; }
};

class AudioCaptureBackend {
public:
    // Receives each captured buffer, on the backend's capture thread. It may throw: the
    // backend stops that stream and reports the exception as an error.
    using SampleSink = std::function<void(std::span<const float> samples)>;
    // Told, once and on the backend's capture thread, that a running stream ended by itself
    // (the server went away, the device was unplugged, the sink threw); no buffer follows.
    using FailureSink = std::function<void(const AudioError& error)>;
    // Told, on a backend thread, that the sound server went away (with the error a press
    // would meet now) or that it is back (no error). Each change is told once.
    using PresenceSink = std::function<void(const std::optional<AudioError>& lost)>;

    static constexpr double kCaptureRate = 16000.0;

    virtual ~AudioCaptureBackend() = default;

    // Every device that can be recorded from, in the server's order. Any thread.
    virtual AudioResult<std::vector<AudioInputDevice>> inputDevices() = 0;
    // The server's default input, or none when it has no source at all. Any thread.
    virtual AudioResult<std::optional<AudioInputDevice>> defaultInput() = 0;
    // Starts capturing from the device with that uid (empty: the server's default) and hands
    // every buffer to `sink` until the stream is destroyed. Returns once the server has
    // accepted the stream, or with its error: noSuchDevice when the uid names no source,
    // noActiveInput when the default is asked for and there is none. Only samples captured
    // after the call are delivered. Any thread.
    virtual AudioResult<std::unique_ptr<AudioCaptureStream>> openCapture(
        const std::string& uid, SampleSink sink, FailureSink onFailure = {}) = 0;
    // Watches the server while no stream is open too, and tells `sink` when it goes away and
    // when it is back, until another sink replaces it; an empty sink ends the reports. Once
    // this returns, no earlier sink is running or called again. A backend that cannot watch
    // never calls the sink. Any thread.
    virtual void watchServer(PresenceSink sink) { (void)sink; }
};
