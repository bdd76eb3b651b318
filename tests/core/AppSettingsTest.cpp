/*
 * Tests AppSettings, a settings store kept in a QSettings native-format file. The tests cover
 * defaults on a new file, values surviving a reopen, repairs done when the file is opened, change
 * signals, and owner-only file permissions. They also cover a writer thread that puts changes on
 * disk. Each test gets its own file from freshSettingsFile. The writer tests pass
 * SettingsWriteOptions whose beforeWrite hook lets HeldDisk count writes or block the writer
 * inside one. sync() flushes pending changes before a test reads the file on disk or reopens it.
 */
#include "core/AppSettings.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>

using ::testing::ElementsAre;

namespace {

// Builds the path of a settings file inside the directory testenv::freshDir gives for "settings",
// so values from one test do not reach another.
QString freshSettingsFile() {
    return QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string());
}

}  // namespace

TEST(AppSettings, FreshInstallReadsEveryDefault) {
    // Nothing has been written to this file, so every getter below reports its default value.
    AppSettings s(freshSettingsFile());
    EXPECT_EQ(s.modelName(), "large-v3-v20240930_turbo_632MB");
    EXPECT_EQ(s.sttEngineRaw(), "parakeet");
    EXPECT_EQ(s.hotkeyRaw(), "fn");
    EXPECT_TRUE(s.autoPaste());
    EXPECT_FALSE(s.alwaysKeepInClipboard());
    EXPECT_TRUE(s.showResultHUD());
    EXPECT_EQ(s.language(), "ru");
    EXPECT_FALSE(s.onboardingDone());
    EXPECT_EQ(s.minConfirmedToApply(), 1);
    EXPECT_FALSE(s.punctuationPrompt());
    EXPECT_TRUE(s.fuzzyMatching());
    EXPECT_DOUBLE_EQ(s.fuzzyThreshold(), 0.25);
    EXPECT_EQ(s.totalSubstitutions(), 0);
    EXPECT_EQ(s.fuzzySubstitutions(), 0);
    EXPECT_FALSE(s.eagerLoad());
    EXPECT_DOUBLE_EQ(s.lastSuccessfulLoadAt(), 0);
    EXPECT_EQ(s.lastSuccessfulModelId(), "");
    EXPECT_EQ(s.inputDeviceUID(), "");
    EXPECT_TRUE(s.normalizeNumbers());
    EXPECT_TRUE(s.autoLearnCorrections());
    EXPECT_FALSE(s.autoEmoji());
    EXPECT_FALSE(s.autoFormat());
    EXPECT_TRUE(s.fixPunctuation());
    EXPECT_TRUE(s.eagerTranscription());
    EXPECT_EQ(s.hallucinationBlocklist(), std::string(kDefaultHallucinationBlocklist));
    EXPECT_FALSE(s.quietMode());
    EXPECT_EQ(s.lifetimeRecordsCount(), 0);
    EXPECT_EQ(s.lifetimeCharactersCount(), 0);
    EXPECT_DOUBLE_EQ(s.lifetimeAudioSeconds(), 0);
    EXPECT_EQ(s.lifetimeProcessingMs(), 0);
    EXPECT_DOUBLE_EQ(s.firstRecordAt(), 0);
    EXPECT_FALSE(s.lifetimeStatsMigrated());
}

TEST(AppSettings, DefaultBlocklistIsTheFivePhrasesByteForByte) {
    // size() counts bytes, so each Cyrillic letter counts as two. The five phrases are joined by
    // newlines, with none after the last one.
    EXPECT_EQ(kDefaultHallucinationBlocklist.size(), 229u);
    EXPECT_EQ(kDefaultHallucinationBlocklist,
              "Продолжение следует\nСпасибо за просмотр\nПодписывайтесь на канал\n"
              "Подписывайтесь на наш канал\nСтавьте лайки и подписывайтесь");
}

TEST(AppSettings, EveryTypeSurvivesAReopen) {
    const QString file = freshSettingsFile();
    // Holds commas, a semicolon, quotes, a newline, a tab, a percent sign and non-ASCII letters.
    // The file format has to escape all of these for the text to come back unchanged.
    const std::string tricky = "a, b; \"c\"\nвторая строка = ё\t%d";
    {
        AppSettings s(file);
        s.setSttEngineRaw("sonabel");
        s.setAutoPaste(false);
        s.setFuzzyThreshold(0.4);
        s.setLifetimeProcessingMs(9'000'000'000LL);  // beyond 32 bits
        s.setHallucinationBlocklist(tricky);
        s.setInputDeviceUID("alsa_input.usb-Blue_Yeti-00.analog-stereo");
        s.sync();
    }
    AppSettings s(file);
    EXPECT_EQ(s.sttEngineRaw(), "sonabel");
    EXPECT_FALSE(s.autoPaste());
    EXPECT_DOUBLE_EQ(s.fuzzyThreshold(), 0.4);
    EXPECT_EQ(s.lifetimeProcessingMs(), 9'000'000'000LL);
    EXPECT_EQ(s.hallucinationBlocklist(), tricky);
    EXPECT_EQ(s.inputDeviceUID(), "alsa_input.usb-Blue_Yeti-00.analog-stereo");
}

TEST(AppSettings, ClearedBlocklistStaysEmpty) {
    const QString file = freshSettingsFile();
    {
        AppSettings s(file);
        // An empty string is a stored value, not a missing key, so the reopen below must not bring
        // back the default list.
        s.setHallucinationBlocklist("");
        s.sync();
    }
    EXPECT_EQ(AppSettings(file).hallucinationBlocklist(), "");
}

TEST(AppSettings, UnknownModelNameIsRepairedAtStart) {
    const QString file = freshSettingsFile();
    {
        // Plain QSettings writes the raw keys before AppSettings ever opens the file, which is the
        // state that opening has to repair.
        QSettings raw(file, QSettings::NativeFormat);
        raw.setValue("modelName", "large-v2");
        raw.setValue("sttEngine", "nonexistent");  // unknown texts other than the model stay
    }
    // The constructor replaces a model name that matches no Whisper choice with the default. Any
    // other unknown text, such as this engine name, is left untouched.
    AppSettings s(file);
    EXPECT_EQ(s.modelName(), "large-v3-v20240930_turbo_632MB");
    EXPECT_EQ(s.sttEngineRaw(), "nonexistent");
}

TEST(AppSettings, KnownModelNameIsKept) {
    const QString file = freshSettingsFile();
    {
        QSettings raw(file, QSettings::NativeFormat);
        raw.setValue("modelName", "medium");
    }
    EXPECT_EQ(AppSettings(file).modelName(), "medium");
}

TEST(AppSettings, ConfirmationThresholdIsResetOnceOnly) {
    const QString file = freshSettingsFile();
    {
        QSettings raw(file, QSettings::NativeFormat);
        raw.setValue("minConfirmedToApply", 3);
    }
    {
        // On the first open, the stored 3 becomes 1 and a marker key is written. On the next open
        // the marker is found, so the 2 set here is kept rather than reset again.
        AppSettings s(file);
        EXPECT_EQ(s.minConfirmedToApply(), 1);
        EXPECT_TRUE(s.store().value(AppSettings::kMinConfirmedMigratedKey).toBool());
        s.setMinConfirmedToApply(2);
        s.sync();
    }
    EXPECT_EQ(AppSettings(file).minConfirmedToApply(), 2);
}

TEST(AppSettings, OneChangeSignalPerWriteWithItsKey) {
    AppSettings s(freshSettingsFile());
    // changed carries the key name as its first argument. Setters do not compare against the
    // current value, so the repeated true below emits a second signal.
    QSignalSpy spy(&s, &AppSettings::changed);
    s.setAutoEmoji(true);
    s.setAutoEmoji(true);  // the same value again is still a write
    s.setLanguage("en");
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toString(), "autoEmoji");
    EXPECT_EQ(spy.at(1).at(0).toString(), "autoEmoji");
    EXPECT_EQ(spy.at(2).at(0).toString(), "language");
}

TEST(AppSettings, UnreadableValueReadsAsDefault) {
    const QString file = freshSettingsFile();
    {
        QSettings raw(file, QSettings::NativeFormat);
        // Text that does not convert to the expected number reads as that key's default: 0.25 for
        // the threshold and 0 for the count.
        raw.setValue("fuzzyThreshold", "not a number");
        raw.setValue("lifetimeRecordsCount", "many");
    }
    AppSettings s(file);
    EXPECT_DOUBLE_EQ(s.fuzzyThreshold(), 0.25);
    EXPECT_EQ(s.lifetimeRecordsCount(), 0);
}

TEST(AppSettings, SharedFileIsUnderXdgConfigHome) {
    // With no file given, the store's path is built under testenv::root(), as
    // config/<name>/<name>.conf.
    AppSettings s;
    EXPECT_EQ(s.store().fileName().toStdString(),
              (testenv::root() / "config" / "Quillo" / "Quillo.conf").string());
}

// One picker row: the text stored in the file and the label shown to the user.
struct EnumRow {
    std::string raw;
    std::string display;
};

TEST(SettingsEnumerations, HotkeyKindsInPickerOrder) {
    std::vector<EnumRow> rows;
    for (HotkeyKind k : allHotkeyKinds()) {
        rows.push_back({std::string(rawValue(k)), hotkeyOptionLabel(k).toStdString()});
        // Each kind must come back unchanged from rawValue followed by hotkeyKindFromRaw. A text
        // outside the three kinds, such as "leftOption", gives nullopt.
        EXPECT_EQ(hotkeyKindFromRaw(rawValue(k)), k);
    }
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].raw, "fn");
    EXPECT_EQ(rows[0].display, "Fn (удержание)");
    EXPECT_EQ(rows[1].raw, "rightOption");
    EXPECT_EQ(rows[1].display, "Правый Alt / AltGr (удержание)");
    EXPECT_EQ(rows[2].raw, "capsLock");
    EXPECT_EQ(rows[2].display, "Caps Lock (удержание)");
    EXPECT_EQ(hotkeyKindFromRaw("leftOption"), std::nullopt);
}

TEST(SettingsEnumerations, EnginesInPickerOrder) {
    ASSERT_EQ(allSTTEngines().size(), 2u);
    EXPECT_EQ(rawValue(allSTTEngines()[0]), "sonabel");
    EXPECT_EQ(displayName(STTEngine::sonabel), "Sonabel (Whisper, классический)");
    EXPECT_EQ(rawValue(allSTTEngines()[1]), "parakeet");
    EXPECT_EQ(displayName(STTEngine::parakeet), "Parakeet TDT v3 (по умолчанию, быстрый)");
    // Lookup is case-sensitive, so capitalised text matches no engine.
    EXPECT_EQ(sttEngineFromRaw("Parakeet"), std::nullopt);  // raw values are exact
}

TEST(SettingsEnumerations, WhisperModelsInPickerOrder) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (WhisperModelChoice m : allWhisperModelChoices()) {
        rows.emplace_back(rawValue(m), displayName(m));
        EXPECT_EQ(whisperModelChoiceFromRaw(rawValue(m)), m);
    }
    // ElementsAre checks both the count and the order of the rows. The first row is the default
    // that unknown model names are repaired to.
    EXPECT_THAT(
        rows,
        ElementsAre(
            std::pair<std::string, std::string>{"large-v3-v20240930_turbo_632MB",
                                                "large-v3-turbo, 4-bit (рекомендуется, ~632 МБ)"},
            std::pair<std::string, std::string>{"large-v3-v20240930_turbo",
                                                "large-v3-turbo (full precision, ~1.6 ГБ)"},
            std::pair<std::string, std::string>{"large-v3-v20240930",
                                                "large-v3 (макс. качество, без turbo, ~1.5 ГБ)"},
            std::pair<std::string, std::string>{"medium", "medium (~770 МБ)"},
            std::pair<std::string, std::string>{"small", "small (~480 МБ)"}));
}

TEST(AppSettings, TypedEngineFollowsTheStoredText) {
    struct Case {
        std::string stored;
        STTEngine engine;
    };
    AppSettings s(freshSettingsFile());
    // Only the exact text "parakeet" reads as parakeet. Every other stored text, including an
    // empty one and different case, reads as sonabel, while sttEngineRaw still returns what was
    // stored.
    EXPECT_EQ(s.sttEngine(), STTEngine::parakeet) << "the default";
    // Any text that names no engine is read as Whisper, and kept as it is.
    for (const Case& c :
         {Case{"parakeet", STTEngine::parakeet}, Case{"sonabel", STTEngine::sonabel},
          Case{"nonexistent", STTEngine::sonabel}, Case{"", STTEngine::sonabel},
          Case{"Parakeet", STTEngine::sonabel}}) {
        s.setSttEngineRaw(c.stored);
        EXPECT_EQ(s.sttEngine(), c.engine) << c.stored;
        EXPECT_EQ(s.sttEngineRaw(), c.stored);
    }
    QSignalSpy changed(&s, &AppSettings::changed);
    // The typed setter stores the engine's raw text and emits a single change under the key
    // "sttEngine".
    s.setSttEngine(STTEngine::parakeet);
    EXPECT_EQ(s.sttEngineRaw(), "parakeet");
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.front().front().toString(), "sttEngine");
}

namespace {

unsigned modeOf(const QString& file) {
    struct stat info {};
    // Returns the lower nine permission bits, or 0 when stat fails. A missing file therefore never
    // matches 0600.
    return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

}  // namespace

TEST(AppSettings, AFileQSettingsCannotParseIsMovedAsideAndTheDefaultsApply) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Random bytes: some of their "lines" hold no "=", which is what QSettings refuses.
    std::mt19937 random(7);
    std::string binary;
    for (int i = 0; i < 3000; ++i) {
        binary.push_back(static_cast<char>(random() % 256));
    }
    // For each case the constructor must rename the junk file to a name starting with file +
    // ".damaged-" and keep its bytes intact there. It must also log one line and start from
    // defaults.
    const Case cases[] = {
        {"binary bytes", binary},
        {"a line that is no key", "hello world\nautoPaste=false\n"},
        {"zeros", std::string(4096, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = freshSettingsFile();
        {
            std::ofstream out(file.toStdString(), std::ios::binary);
            out << c.bytes;
        }
        // Collects log output for this scope so the moved-aside message can be checked.
        testenv::LogCapture log;
        {
            AppSettings s(file);
            ASSERT_TRUE(s.setAsideFile().startsWith(file + ".damaged-"))
                << s.setAsideFile().toStdString();
            // Nothing of the junk was taken as a value.
            EXPECT_TRUE(s.autoPaste());
            EXPECT_EQ(s.modelName(), "large-v3-v20240930_turbo_632MB");
            EXPECT_EQ(testenv::readWholeFile(s.setAsideFile().toStdString()), c.bytes);
            EXPECT_TRUE(log.contains("Settings: " + file.toStdString() +
                                     " cannot be read; moved aside as " +
                                     s.setAsideFile().toStdString()));
            // This write recreates a file at the original path. The second open then finds a
            // readable file, sets nothing aside, and sees mode 0600.
            s.setLanguage("en");
        }
        AppSettings again(file);
        EXPECT_TRUE(again.setAsideFile().isEmpty());
        EXPECT_EQ(again.language(), "en");
        EXPECT_EQ(modeOf(file), 0600u);
    }
}

TEST(AppSettings, TheFileIsTheOwnersAloneAfterEveryWrite) {
    // With umask 022, new files would normally get 0644, so 0600 shows that AppSettings sets the
    // mode itself. The old mask is restored at the end.
    const mode_t previous = umask(022);
    // A new file.
    const QString fresh = freshSettingsFile();
    {
        AppSettings s(fresh);
        EXPECT_EQ(modeOf(fresh), 0600u);
        // Writes raw through store() and then syncs. The rewritten file must still be 0600.
        s.store().setValue(AppSettings::kRecentPasteTextsKey, QStringList{"секрет"});
        s.sync();
        EXPECT_EQ(modeOf(fresh), 0600u);
        s.setAutoPaste(false);
    }
    EXPECT_EQ(modeOf(fresh), 0600u);

    // An older file that anyone could read is tightened at start and keeps its values.
    const QString wide = freshSettingsFile();
    {
        QSettings raw(wide, QSettings::NativeFormat);
        raw.setValue("language", "en");
    }
    ::chmod(QFile::encodeName(wide).constData(), 0644);
    {
        AppSettings s(wide);
        EXPECT_EQ(modeOf(wide), 0600u);
        EXPECT_EQ(s.language(), "en");
        EXPECT_TRUE(s.setAsideFile().isEmpty());
        s.setLanguage("auto");
        s.sync();
        EXPECT_EQ(modeOf(wide), 0600u);
    }
    EXPECT_EQ(AppSettings(wide).language(), "auto");
    umask(previous);
}

// ---- The file is written by a thread of its own ----

namespace {

// What the settings file holds on disk right now.
std::string onDisk(const QString& file) {
    return testenv::readWholeFile(file.toStdString());
}

// A disk whose next write stops until release(): the writer thread is held inside the write.
class HeldDisk {
public:
    // beforeWrite runs on the writer thread just before each write and calls write(). The delay is
    // passed on as writeDelay.
    SettingsWriteOptions options(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        return {.writeDelay = delay, .beforeWrite = [this] { write(); }};
    }

    // Arms a hold on whichever write next calls write(). release() disarms it.
    void holdNextWrite() {
        const std::lock_guard lock(mutex_);
        holding_ = true;
    }
    // Whether the writer reached the held write within a few seconds.
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        // Waits up to 10 s for the writer thread to set held_. Returns false if it never arrives.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            holding_ = false;
        }
        // Notifies after unlocking so the blocked writer wakes and sees holding_ cleared.
        changed_.notify_all();
    }
    // A held write that was never released by the test: something it did waited for the disk.
    bool gaveUp() const {
        const std::lock_guard lock(mutex_);
        return gaveUp_;
    }
    int writes() const {
        const std::lock_guard lock(mutex_);
        return writes_;
    }

private:
    // Runs on the writer thread and counts every write. When a hold is armed, it sets held_, wakes
    // waitUntilHeld, and waits up to 10 s for release. On timeout it records gaveUp_ and clears
    // holding_, so later writes pass straight through.
    void write() {
        std::unique_lock lock(mutex_);
        ++writes_;
        if (!holding_) {
            return;
        }
        held_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !holding_; })) {
            gaveUp_ = true;
            holding_ = false;
        }
        held_ = false;
    }

    // mutable so the const getters can lock it. changed_ signals both ways: the writer tells the
    // test it is held, and the test tells the writer it is released.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool held_ = false;
    bool gaveUp_ = false;
    int writes_ = 0;
};

}  // namespace

TEST(AppSettings, AWriteNeverWaitsForTheDisk) {
    const QString file = freshSettingsFile();
    HeldDisk disk;
    AppSettings s(file, disk.options());
    // Flushes first, so the hold is armed only for writes that come after this point.
    s.sync();
    disk.holdNextWrite();
    s.setAutoPaste(false);
    ASSERT_TRUE(disk.waitUntilHeld()) << "the change never reached the writer";

    // The writer is stuck inside a write; everything the main thread does still returns.
    s.setLanguage("en");
    s.setLifetimeRecordsCount(41);
    s.store().setValue(AppSettings::kRecentPasteTextsKey, QStringList{"первый", "второй"});
    EXPECT_EQ(s.language(), "en");
    EXPECT_EQ(s.lifetimeRecordsCount(), 41);
    EXPECT_EQ(s.store().value(AppSettings::kRecentPasteTextsKey).toStringList(),
              (QStringList{"первый", "второй"}));
    EXPECT_THAT(onDisk(file), ::testing::Not(::testing::HasSubstr("language=en")));
    disk.release();

    s.sync();
    // gaveUp would be set only if release came more than 10 s after the hold, which would mean the
    // main thread had been blocked.
    EXPECT_FALSE(disk.gaveUp()) << "a write on the main thread waited for the held disk";
    EXPECT_THAT(onDisk(file), ::testing::HasSubstr("autoPaste=false"));
    EXPECT_THAT(onDisk(file), ::testing::HasSubstr("language=en"));
    EXPECT_THAT(onDisk(file), ::testing::HasSubstr("lifetimeRecordsCount=41"));
}

TEST(AppSettings, TheLastWriteOfAKeyWins) {
    struct Case {
        const char* name;
        std::chrono::milliseconds delay;
        // The first write is held while the later values arrive.
        bool holdFirstWrite;
    };
    // Three timings are tried: each change written at once, changes gathered over 5 ms, and
    // changes arriving while the first write is held. In each one, 301 counter writes and a
    // removal midway must end with 300 on disk and no "gone" key.
    for (const Case& c :
         {Case{"each change written at once", std::chrono::milliseconds(0), false},
          Case{"changes gathered", std::chrono::milliseconds(5), false},
          Case{"changes arriving during a write", std::chrono::milliseconds(0), true}}) {
        SCOPED_TRACE(c.name);
        const QString file = freshSettingsFile();
        HeldDisk disk;
        {
            AppSettings s(file, disk.options(c.delay));
            s.sync();
            if (c.holdFirstWrite) {
                disk.holdNextWrite();
            }
            s.setLifetimeRecordsCount(0);
            s.store().setValue("gone", 1);
            if (c.holdFirstWrite) {
                ASSERT_TRUE(disk.waitUntilHeld());
            }
            for (int i = 1; i <= 300; ++i) {
                s.setLifetimeRecordsCount(i);
                if (i == 150) {
                    // A removal has to reach the file as well. Otherwise the reopen below would
                    // still find the key.
                    s.store().remove("gone");
                }
            }
            // Releases a held write so the destructor, which flushes what is pending, does not sit
            // on the held disk.
            disk.release();
        }
        EXPECT_FALSE(disk.gaveUp());
        AppSettings again(file);
        EXPECT_EQ(again.lifetimeRecordsCount(), 300);
        EXPECT_FALSE(again.store().contains("gone"));
    }
}

TEST(AppSettings, WhatIsPendingIsWrittenWhenTheSettingsGo) {
    const QString file = freshSettingsFile();
    {
        // A delay no test waits out: only the end of the settings writes the change.
        AppSettings s(file,
                      SettingsWriteOptions{.writeDelay = std::chrono::hours(1), .beforeWrite = {}});
        s.sync();
        s.setQuietMode(true);
        s.store().setValue(AppSettings::kRecentPasteTextsKey, QStringList{"последний"});
        EXPECT_THAT(onDisk(file), ::testing::Not(::testing::HasSubstr("quietMode")));
    }
    AppSettings again(file);
    EXPECT_TRUE(again.quietMode());
    EXPECT_EQ(again.store().value(AppSettings::kRecentPasteTextsKey).toStringList(),
              QStringList{"последний"});
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(AppSettings, ChangesGatheredWithinTheDelayAreOneWrite) {
    const QString file = freshSettingsFile();
    HeldDisk disk;
    // The one-hour delay keeps the four counter updates pending. sync then puts them all into
    // exactly one write, counted through beforeWrite.
    AppSettings s(file, disk.options(std::chrono::hours(1)));
    s.sync();
    const int before = disk.writes();
    // The counters of one dictation.
    s.setLifetimeRecordsCount(1);
    s.setLifetimeCharactersCount(120);
    s.setLifetimeAudioSeconds(4.5);
    s.setLifetimeProcessingMs(300);
    s.sync();
    EXPECT_EQ(disk.writes() - before, 1);
    EXPECT_THAT(onDisk(file), ::testing::HasSubstr("lifetimeCharactersCount=120"));
}

TEST(AppSettings, AKeyAnotherProgramWroteIsKept) {
    const QString file = freshSettingsFile();
    AppSettings s(file);
    {
        // Written to the file behind the settings' back, as another Quillo process would.
        QSettings other(file, QSettings::NativeFormat);
        other.setValue("remoteDesktopRestoreToken", "abc");
    }
    s.setLanguage("en");
    s.sync();
    QSettings raw(file, QSettings::NativeFormat);
    EXPECT_EQ(raw.value("remoteDesktopRestoreToken").toString(), "abc");
    EXPECT_EQ(raw.value("language").toString(), "en");
}
