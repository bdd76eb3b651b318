#pragma once

// Every user setting and persistent counter, one key each in the user's settings file
// (QSettings' native format, organisation and application "Quillo":
// ~/.config/Quillo/Quillo.conf). Reading returns the stored value or the default while the key
// is absent; writing stores in memory at once and emits changed() once. Main thread. The file
// is written by a thread of its own shortly after a change and at the latest when the
// settings are destroyed (SettingsStore: what a crash can lose, the file's mode, a damaged
// file).

#include "core/SettingsStore.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// ---- Enumerations of the text-valued settings (stored as their raw values) ----

enum class HotkeyKind { fn, rightOption, capsLock };
enum class STTEngine { sonabel, parakeet };
enum class WhisperModelChoice { largeV3TurboQuantized, largeV3Turbo, largeV3, medium, small };

std::string_view rawValue(HotkeyKind kind);
// The hold key in the interface language: as the list of choices names it ("Fn (удержание)")
// and as a sentence names it ("Fn", "правый Alt (AltGr)"). Without a reported Fn key, right
// Ctrl takes its place.
QString hotkeyOptionLabel(HotkeyKind kind, bool fnReported = true);
QString hotkeyKeyName(HotkeyKind kind, bool fnReported = true);
std::optional<HotkeyKind> hotkeyKindFromRaw(std::string_view raw);
std::span<const HotkeyKind> allHotkeyKinds();

std::string_view rawValue(STTEngine engine);
std::string_view displayName(STTEngine engine);  // the Russian source text
QString displayText(STTEngine engine);           // in the interface language
std::optional<STTEngine> sttEngineFromRaw(std::string_view raw);
std::span<const STTEngine> allSTTEngines();

std::string_view rawValue(WhisperModelChoice model);
std::string_view displayName(WhisperModelChoice model);
QString displayText(WhisperModelChoice model);
std::optional<WhisperModelChoice> whisperModelChoiceFromRaw(std::string_view raw);
std::span<const WhisperModelChoice> allWhisperModelChoices();

// Where a Whisper choice's files come from: model-hub repositories in the layout of the
// public ONNX exports (tried in order: the current home first, then an older copy) and the
// precision suffixes of the exported files wanted, in order ("_q4", "_fp16", "" for full
// precision). The display names give the size of what these select; `approximateBytes` is
// that size, as the exports' listings give it, for telling the user what a first load fetches.
struct WhisperModelSource {
    std::span<const std::string_view> repositories;
    std::span<const std::string_view> precisions;
    std::int64_t approximateBytes = 0;
};
WhisperModelSource whisperModelSource(WhisperModelChoice model);

// The five default phrases of "hallucinationBlocklist", one per line, no final line feed.
extern const std::string_view kDefaultHallucinationBlocklist;

// X(type, getter, setter, key, default) for every setting, in declaration order.
#define QUILLO_SETTINGS(X)                                                                      \
    X(std::string, modelName, setModelName, "modelName",                                        \
      std::string("large-v3-v20240930_turbo_632MB"))                                            \
    X(std::string, sttEngineRaw, setSttEngineRaw, AppSettings::kSttEngineKey,                   \
      std::string("parakeet"))                                                                  \
    X(std::string, hotkeyRaw, setHotkeyRaw, "hotkey", std::string("fn"))                        \
    X(bool, autoPaste, setAutoPaste, "autoPaste", true)                                         \
    X(bool, alwaysKeepInClipboard, setAlwaysKeepInClipboard, "alwaysKeepInClipboard", false)    \
    X(bool, showResultHUD, setShowResultHUD, "showResultHUD", true)                             \
    X(std::string, language, setLanguage, "language", std::string("ru"))                        \
    X(bool, onboardingDone, setOnboardingDone, "onboardingDone", false)                         \
    X(std::int64_t, minConfirmedToApply, setMinConfirmedToApply, "minConfirmedToApply",         \
      std::int64_t{1})                                                                          \
    X(bool, punctuationPrompt, setPunctuationPrompt, "punctuationPrompt", false)                \
    X(bool, fuzzyMatching, setFuzzyMatching, "fuzzyMatching", true)                             \
    X(double, fuzzyThreshold, setFuzzyThreshold, "fuzzyThreshold", 0.25)                        \
    X(std::int64_t, totalSubstitutions, setTotalSubstitutions, "totalSubstitutions",            \
      std::int64_t{0})                                                                          \
    X(std::int64_t, fuzzySubstitutions, setFuzzySubstitutions, "fuzzySubstitutions",            \
      std::int64_t{0})                                                                          \
    X(bool, eagerLoad, setEagerLoad, "eagerLoad", false)                                        \
    X(double, lastSuccessfulLoadAt, setLastSuccessfulLoadAt, "lastSuccessfulLoadAt", 0.0)       \
    X(std::string, lastSuccessfulModelId, setLastSuccessfulModelId, "lastSuccessfulModelId",    \
      std::string())                                                                            \
    X(std::string, inputDeviceUID, setInputDeviceUID, "inputDeviceUID", std::string())          \
    X(bool, normalizeNumbers, setNormalizeNumbers, "normalizeNumbers", true)                    \
    X(bool, autoLearnCorrections, setAutoLearnCorrections, "autoLearnCorrections", true)        \
    X(bool, autoEmoji, setAutoEmoji, "autoEmoji", false)                                        \
    X(bool, autoFormat, setAutoFormat, "autoFormat", false)                                     \
    X(bool, fixPunctuation, setFixPunctuation, "fixPunctuation", true)                          \
    X(bool, eagerTranscription, setEagerTranscription, "eagerTranscription", true)              \
    X(std::string, hallucinationBlocklist, setHallucinationBlocklist, "hallucinationBlocklist", \
      std::string(kDefaultHallucinationBlocklist))                                              \
    X(bool, quietMode, setQuietMode, "quietMode", false)                                        \
    X(std::int64_t, lifetimeRecordsCount, setLifetimeRecordsCount, "lifetimeRecordsCount",      \
      std::int64_t{0})                                                                          \
    X(std::int64_t, lifetimeCharactersCount, setLifetimeCharactersCount,                        \
      "lifetimeCharactersCount", std::int64_t{0})                                               \
    X(double, lifetimeAudioSeconds, setLifetimeAudioSeconds, "lifetimeAudioSeconds", 0.0)       \
    X(std::int64_t, lifetimeProcessingMs, setLifetimeProcessingMs, "lifetimeProcessingMs",      \
      std::int64_t{0})                                                                          \
    X(double, firstRecordAt, setFirstRecordAt, "firstRecordAt", 0.0)                            \
    X(bool, lifetimeStatsMigrated, setLifetimeStatsMigrated, "lifetimeStatsMigrated", false)    \
    X(std::string, keyPostingPath, setKeyPostingPath, "keyPostingPath", std::string("auto"))    \
    X(std::string, interfaceLanguage, setInterfaceLanguage, "interfaceLanguage",                \
      std::string("system"))

class AppSettings : public QObject {
    Q_OBJECT

public:
    // Keys kept in the same file but not settings of their own.
    static constexpr const char* kMinConfirmedMigratedKey = "minConfirmedMigrated";
    static constexpr const char* kRecentPasteTextsKey = "recentPasteTexts";
    static constexpr const char* kSttEngineKey = "sttEngine";

    // The user's settings file. Runs the model-name repair and the one-time reset.
    AppSettings();
    // A settings file at `filePath` (tests); same repair and reset.
    explicit AppSettings(const QString& filePath, SettingsWriteOptions options = {});
    // Writes what is still pending.
    ~AppSettings() override;

#define QUILLO_DECLARE_SETTING(type, getter, setter, key, fallback) \
    type getter() const;                                            \
    void setter(const type& value);
    QUILLO_SETTINGS(QUILLO_DECLARE_SETTING)
#undef QUILLO_DECLARE_SETTING

    // "sttEngine" as an engine: a text that names none (an older or mistyped value) selects
    // Whisper. Only TranscriberSelector turns it into a transcriber.
    STTEngine sttEngine() const;
    void setSttEngine(STTEngine engine);

    // The underlying settings file, for the few keys kept outside the table above.
    SettingsStore& store() {
        return store_;
    }

    // Blocks until every change is in the file (the file is written on its own shortly after a
    // change). For quitting and tests: it waits for the disk.
    void sync();

    // Where the unreadable file found at start was moved ("Quillo.conf.damaged-2026-12-14-
    // 211500"); empty when the file was fine.
    const QString& setAsideFile() const {
        return store_.setAsideFile();
    }

signals:
    // Once per write of any setting, with its key.
    void changed(const QString& key);

private:
    AppSettings(std::function<std::unique_ptr<QSettings>()> open, SettingsWriteOptions options);
    void runConstructionMigrations();

    SettingsStore store_;
};
