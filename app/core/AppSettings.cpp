/*
 * Maps the hotkey, engine and model enums to the strings kept in settings and to translated
 * labels, through constexpr tables indexed by each enum's numeric value, and defines the stored
 * settings' getters and setters from the QUILLO_SETTINGS list. Every value passes through a
 * QSettings store as a QVariant, and a missing or unconvertible one yields the setting's fallback.
 * Construction runs two migrations: an unknown model name becomes the 4-bit turbo choice, and the
 * confirmation threshold is set to 1 once, remembered by a flag.
 */
#include "core/AppSettings.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// index() takes the enum's numeric value as the array position, so the enumerators must run 0 to
// N-1 in the order of `cases`. fromRaw is an exact, case-sensitive linear search: "capsLock" gives
// capsLock, "CapsLock" gives nullopt.
template <typename Enum, std::size_t N>
struct EnumTable {
    std::array<Enum, N> cases;
    std::array<std::string_view, N> raw;
    std::array<std::string_view, N> display;

    std::size_t index(Enum value) const { return static_cast<std::size_t>(value); }
    std::optional<Enum> fromRaw(std::string_view text) const {
        for (std::size_t i = 0; i < N; ++i) {
            if (raw[i] == text) {
                return cases[i];
            }
        }
        return std::nullopt;
    }
};

// The one table of the hold keys' names: as the settings list and the dashboard name the
// choice, and (below) as a sentence names the key ("Зажми %1 …").
constexpr EnumTable<HotkeyKind, 3> kHotkeys{
    {HotkeyKind::fn, HotkeyKind::rightOption, HotkeyKind::capsLock},
    {"fn", "rightOption", "capsLock"},
    {QT_TRANSLATE_NOOP("AppSettings", "Fn (удержание)"),
     QT_TRANSLATE_NOOP("AppSettings", "Правый Alt / AltGr (удержание)"),
     QT_TRANSLATE_NOOP("AppSettings", "Caps Lock (удержание)")},
};
// Indexed like kHotkeys; "Fn" and "Caps Lock" are plain literals not marked for translation.
constexpr std::array<const char*, 3> kHotkeyKeyNames{
    "Fn", QT_TRANSLATE_NOOP("AppSettings", "правый Alt (AltGr)"), "Caps Lock"};
// Right Ctrl takes the place of a Fn key that the keyboard does not report.
constexpr const char* kFnStandInOption =
    QT_TRANSLATE_NOOP("AppSettings", "Правый Ctrl вместо Fn (удержание)");
constexpr const char* kFnStandInKeyName =
    QT_TRANSLATE_NOOP("AppSettings", "правый Ctrl (клавиатура не сообщает о клавише Fn)");

// QCoreApplication::translate returns the source text when no translation is installed for the
// AppSettings context.
QString translated(std::string_view source) {
    // The tables hold literals, so their views end in a terminating zero.
    return QCoreApplication::translate("AppSettings", source.data());
}

constexpr EnumTable<STTEngine, 2> kEngines{
    {STTEngine::sonabel, STTEngine::parakeet},
    {"sonabel", "parakeet"},
    {QT_TRANSLATE_NOOP("AppSettings", "Sonabel (Whisper, классический)"),
     QT_TRANSLATE_NOOP("AppSettings", "Parakeet TDT v3 (по умолчанию, быстрый)")},
};

// Positions follow the WhisperModelChoice values; the raw strings are what settings store as the
// model name.
constexpr EnumTable<WhisperModelChoice, 5> kModels{
    {WhisperModelChoice::largeV3TurboQuantized, WhisperModelChoice::largeV3Turbo,
     WhisperModelChoice::largeV3, WhisperModelChoice::medium, WhisperModelChoice::small},
    {"large-v3-v20240930_turbo_632MB", "large-v3-v20240930_turbo", "large-v3-v20240930", "medium",
     "small"},
    {QT_TRANSLATE_NOOP("AppSettings", "large-v3-turbo, 4-bit (рекомендуется, ~632 МБ)"),
     QT_TRANSLATE_NOOP("AppSettings", "large-v3-turbo (full precision, ~1.6 ГБ)"),
     QT_TRANSLATE_NOOP("AppSettings", "large-v3 (макс. качество, без turbo, ~1.5 ГБ)"),
     QT_TRANSLATE_NOOP("AppSettings", "medium (~770 МБ)"),
     QT_TRANSLATE_NOOP("AppSettings", "small (~480 МБ)")},
};

// The sizes in the display names above are those of the files these select: the turbo
// encoder and decoder in 4 bits, the turbo in half precision, large-v3 and medium in 8 bits,
// small in half precision.
constexpr std::string_view kTurboRepos[] = {"onnx-community/whisper-large-v3-turbo"};
// Each list is handed to WhisperModelSource as a span; which entry is used first is up to the code
// reading it.
constexpr std::string_view kLargeRepos[] = {"onnx-community/whisper-large-v3",
                                            "Xenova/whisper-large-v3"};
constexpr std::string_view kMediumRepos[] = {"onnx-community/whisper-medium",
                                             "Xenova/whisper-medium"};
constexpr std::string_view kSmallRepos[] = {"onnx-community/whisper-small", "Xenova/whisper-small"};
constexpr std::string_view kFourBit[] = {"_q4", "_quantized"};
constexpr std::string_view kHalf[] = {"_fp16", ""};
constexpr std::string_view kEightBit[] = {"_quantized", "_int8"};

QString qKey(const char* key) {
    return QString::fromLatin1(key);
}

QVariant toVariant(const std::string& v) {
    return QString::fromStdString(v);
}
QVariant toVariant(bool v) {
    return v;
}
// Passed as qlonglong so QVariant keeps the full 64 bits.
QVariant toVariant(std::int64_t v) {
    return QVariant::fromValue<qlonglong>(v);
}
QVariant toVariant(double v) {
    return v;
}

template <typename T>
T fromVariant(const QVariant& v, const T& fallback);

template <>
std::string fromVariant(const QVariant& v, const std::string& fallback) {
    // An invalid variant (no stored key) gives the fallback; any stored value is converted by Qt
    // without a check.
    return v.isValid() ? v.toString().toStdString() : fallback;
}
template <>
bool fromVariant(const QVariant& v, const bool& fallback) {
    return v.isValid() ? v.toBool() : fallback;
}
template <>
std::int64_t fromVariant(const QVariant& v, const std::int64_t& fallback) {
    bool ok = false;
    // ok is false for a missing key and for text that is not a number: stored "12" gives 12,
    // stored "abc" gives the fallback.
    const qlonglong n = v.toLongLong(&ok);
    return ok ? n : fallback;
}
template <>
double fromVariant(const QVariant& v, const double& fallback) {
    bool ok = false;
    const double n = v.toDouble(&ok);
    return ok ? n : fallback;
}

}  // namespace

// One phrase per line, with no newline after the last.
const std::string_view kDefaultHallucinationBlocklist =
    "Продолжение следует\n"
    "Спасибо за просмотр\n"
    "Подписывайтесь на канал\n"
    "Подписывайтесь на наш канал\n"
    "Ставьте лайки и подписывайтесь";

std::string_view rawValue(HotkeyKind kind) {
    return kHotkeys.raw[kHotkeys.index(kind)];
}
QString hotkeyOptionLabel(HotkeyKind kind, bool fnReported) {
    if (kind == HotkeyKind::fn && !fnReported) {
        return translated(kFnStandInOption);
    }
    return translated(kHotkeys.display[kHotkeys.index(kind)]);
}
QString hotkeyKeyName(HotkeyKind kind, bool fnReported) {
    if (kind == HotkeyKind::fn && !fnReported) {
        return translated(kFnStandInKeyName);
    }
    return translated(kHotkeyKeyNames[kHotkeys.index(kind)]);
}
std::optional<HotkeyKind> hotkeyKindFromRaw(std::string_view raw) {
    return kHotkeys.fromRaw(raw);
}
std::span<const HotkeyKind> allHotkeyKinds() {
    // The spans view the constexpr tables, so they stay valid for the whole run.
    return kHotkeys.cases;
}

std::string_view rawValue(STTEngine engine) {
    return kEngines.raw[kEngines.index(engine)];
}
std::string_view displayName(STTEngine engine) {
    return kEngines.display[kEngines.index(engine)];
}
QString displayText(STTEngine engine) {
    return translated(displayName(engine));
}
std::optional<STTEngine> sttEngineFromRaw(std::string_view raw) {
    return kEngines.fromRaw(raw);
}
std::span<const STTEngine> allSTTEngines() {
    return kEngines.cases;
}

std::string_view rawValue(WhisperModelChoice model) {
    return kModels.raw[kModels.index(model)];
}
std::string_view displayName(WhisperModelChoice model) {
    return kModels.display[kModels.index(model)];
}
QString displayText(WhisperModelChoice model) {
    return translated(displayName(model));
}
std::optional<WhisperModelChoice> whisperModelChoiceFromRaw(std::string_view raw) {
    return kModels.fromRaw(raw);
}
std::span<const WhisperModelChoice> allWhisperModelChoices() {
    return kModels.cases;
}

// The byte counts match the rounded sizes in the display names; the return after the switch covers
// a value outside the enum with the default choice.
WhisperModelSource whisperModelSource(WhisperModelChoice model) {
    switch (model) {
        case WhisperModelChoice::largeV3TurboQuantized:
            return {kTurboRepos, kFourBit, 632'000'000};
        case WhisperModelChoice::largeV3Turbo:
            return {kTurboRepos, kHalf, 1'600'000'000};
        case WhisperModelChoice::largeV3:
            return {kLargeRepos, kEightBit, 1'500'000'000};
        case WhisperModelChoice::medium:
            return {kMediumRepos, kEightBit, 770'000'000};
        case WhisperModelChoice::small:
            return {kSmallRepos, kHalf, 480'000'000};
    }
    return {kTurboRepos, kFourBit, 632'000'000};
}

AppSettings::AppSettings()
    : AppSettings(
          [] {
              // A user-scope store in the platform's native format, named after the application.
              return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                 "Quillo", "Quillo");
          },
          {}) {}

AppSettings::AppSettings(const QString& filePath, SettingsWriteOptions options)
    : AppSettings(
          [filePath] { return std::make_unique<QSettings>(filePath, QSettings::NativeFormat); },
          std::move(options)) {}

AppSettings::AppSettings(std::function<std::unique_ptr<QSettings>()> open,
                         SettingsWriteOptions options)
    : store_(std::move(open), std::move(options)) {
    // Every constructor delegates here, so the migrations run on each construction.
    runConstructionMigrations();
}

AppSettings::~AppSettings() = default;

void AppSettings::sync() {
    store_.sync();
}

void AppSettings::runConstructionMigrations() {
    // A missing or unknown stored model name is replaced by the 4-bit turbo choice.
    if (!whisperModelChoiceFromRaw(modelName())) {
        setModelName(std::string(rawValue(WhisperModelChoice::largeV3TurboQuantized)));
    }
    // The threshold is forced to 1 only while the flag is unset; later values set by the user
    // survive because the flag is then true.
    if (!store_.value(qKey(kMinConfirmedMigratedKey)).toBool()) {
        setMinConfirmedToApply(1);
        store_.setValue(qKey(kMinConfirmedMigratedKey), true);
    }
}

// For each QUILLO_SETTINGS entry: a getter reading through fromVariant with the entry's fallback,
// and a setter that writes and then emits changed with the key, even when the value is the same.
#define QUILLO_DEFINE_SETTING(type, getter, setter, key, fallback)   \
    type AppSettings::getter() const {                               \
        return fromVariant<type>(store_.value(qKey(key)), fallback); \
    }                                                                \
    void AppSettings::setter(const type& value) {                    \
        store_.setValue(qKey(key), toVariant(value));                \
        emit changed(qKey(key));                                     \
    }
QUILLO_SETTINGS(QUILLO_DEFINE_SETTING)
#undef QUILLO_DEFINE_SETTING

STTEngine AppSettings::sttEngine() const {
    // An unrecognised or missing stored engine gives STTEngine::sonabel.
    return sttEngineFromRaw(sttEngineRaw()).value_or(STTEngine::sonabel);
}

void AppSettings::setSttEngine(STTEngine engine) {
    setSttEngineRaw(std::string(rawValue(engine)));
}
