// The settings page on a private desktop: its controls write the settings at once, follow
// changes made elsewhere, restart the key monitor (a key typed with xdotool then starts a
// dictation only when it is the new one) and reload the engines; the system section shows
// what the checks found. The whole page is also written as a screenshot (screenshots/).

#include "PageFixtures.h"
#include "core/HotkeyMonitor.h"
#include "core/LoginAutostart.h"
#include "fakes/AudioFakes.h"
#include "fakes/ControllerFakes.h"
#include "fakes/FakeSystemProbe.h"
#include "platform/linux/LinuxKeyEventMonitors.h"
#include "platform/linux/X11RawKeySource.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"
#include "ui/BuildInfo.h"
#include "ui/HelpHint.h"
#include "ui/SettingsPage.h"
#include "ui/SystemStatus.h"
#include "ui/WaylandPasteStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using testenv::screenshotDir;

// Saves what the widget shows as screenshots/<name>.png. ASSERT_NE in a void function returns
// early, so a null widget fails the test and is never grabbed. A failed save is reported under the
// picture's name, and the test goes on.
void screenshot(QWidget* widget, const std::string& name) {
    ASSERT_NE(widget, nullptr) << name;
    // Layouts and repaints that are still posted land before the picture is taken.
    testenv::runQueuedEvents();
    EXPECT_TRUE(
        widget->grab().save(QString::fromStdString((screenshotDir() / (name + ".png")).string())))
        << name;
}

// A settings page over the controller's fakes, a fake sound server and fake system checks.
struct PageRig {
    // Members are built in declaration order, which this list follows: autostart needs
    // autostartDir and system needs probe, both made before them. page is declared last, so it is
    // destroyed first, before the settings, fakes and status it holds references to.
    PageRig()
        : rig(QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string())),
          autostartDir(testenv::freshDir("autostart")),
          autostart(autostartDir, "/usr/bin/quillo"),
          probe(std::make_shared<FakeSystemProbe>()),
          system(probe) {
        // Two microphones with uids the picker stores. The microphone test expects "USB-микрофон"
        // at index 1, right after the system-default entry, and "usb-mic" as the value written
        // when it is picked.
        audio.devices = {{1, "usb-mic", "USB-микрофон"}, {2, "builtin-mic", "Встроенный микрофон"}};
        // The default is a usable key source with a name. The full-page test expects the keySource
        // row to show exactly this name. Tests that need a missing source overwrite access before
        // calling make().
        rig.keyMonitors.access = GlobalKeyAccess::full;
        rig.keyMonitors.sourceName = "X11 XInput2";
    }

    // Makes the controller (with `hotkeys` in place of the fake when given) and the page.
    SettingsPage& make(IHotkeyMonitor* hotkeys = nullptr) {
        rig.realHotkeys = hotkeys;
        rig.make();
        // The cast gives both branches of the conditional the same type, IHotkeyMonitor&. Without
        // it the fake's own type and the interface would not form one reference type for the
        // Services field.
        page = std::make_unique<SettingsPage>(SettingsPage::Services{
            .settings = *rig.settings,
            .engines = *rig.engines,
            .hotkeys = hotkeys ? *hotkeys : static_cast<IHotkeyMonitor&>(rig.hotkeys),
            .keyMonitors = rig.keyMonitors,
            .audio = audio,
            .autostart = autostart,
            .system = system,
            .logFolder = testenv::root() / "state" / "Quillo",
            .openUrl = [this](const QUrl& url) { opened.push_back(url); },
        });
        // A fixed size, so the screenshots taken from this page have the same width on every run.
        page->resize(880, 560);
        page->show();
        // Nothing here needs the window on screen (events are sent to the widgets, pictures are
        // grabbed from them), but a mapped window is what a user has: give the manager its time.
        (void)QTest::qWaitForWindowExposed(page.get(), 10000);
        // The returned reference stays valid as long as the rig lives, since the rig owns the page
        // through a unique_ptr.
        return *page;
    }
    // Returns null on a miss after recording a failure. EXPECT is used because ASSERT cannot
    // return a value, so callers that dereference at once still crash on a missing name. The
    // toggle test checks for null itself.
    template <typename T>
    T* find(const char* name) {
        T* widget = page->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Chooses the option of a picker whose stored value is `raw`, as a user's pick does.
    void choose(const char* picker, const QString& raw) {
        // Looks the option up by its stored data, not its shown text, so the test does not depend
        // on the Russian labels.
        QComboBox* box = find<QComboBox>(picker);
        const int index = box->findData(raw);
        ASSERT_GE(index, 0) << picker << " has no " << raw.toStdString();
        // Qt emits the index-change signal only when the index really changes, so choosing the
        // option that is already current writes nothing.
        box->setCurrentIndex(index);
    }
    // Waits until the system checks have stopped running. It returns false on timeout, and callers
    // wrap it in ASSERT_TRUE.
    bool settled() {
        return testenv::waitUntil([&] { return !system.checking(); });
    }

    ControllerRig rig;
    FakeAudioBackend audio;
    std::filesystem::path autostartDir;
    LoginAutostart autostart;
    // A shared pointer: the test keeps changing the fake's answers while SystemStatus goes on
    // asking it.
    std::shared_ptr<FakeSystemProbe> probe;
    SystemStatus system;
    // URLs the page asked to open are collected here, so nothing is launched on the test machine.
    std::vector<QUrl> opened;
    std::unique_ptr<SettingsPage> page;
};

}  // namespace

// ---- Texts ----

TEST(SettingsTexts, StatusVersionMicrophoneAndThreshold) {
    // 0.429 gives 42, not 43. The 0.999 case below shows that the percentage drops its fraction.
    EXPECT_EQ(modelStatusText(ModelState::downloading(0.429)), "загрузка 42%");
    EXPECT_EQ(modelStatusText(ModelState::downloading(0.999)), "загрузка 99%")
        << "truncated, never rounded up";
    EXPECT_EQ(modelStatusText(ModelState::error("нет сети")), "Ошибка: нет сети");
    EXPECT_EQ(modelStatusText(ModelState::notLoaded()), "не загружено");
    EXPECT_EQ(modelStatusText(ModelState::loading()), "инициализация");
    EXPECT_EQ(modelStatusText(ModelState::ready()), "готово");

    // An empty device name gives the generic default label. A known name is shown after a dash.
    EXPECT_EQ(defaultInputLabel(""), "Системный (по умолчанию)");
    EXPECT_EQ(defaultInputLabel("Встроенный микрофон"), "Системный — Встроенный микрофон");

    EXPECT_EQ(appVersionText("0.1.0", "eff4f9b123"), "0.1.0 (build eff4f9b123)");
    // With empty version and revision, both fallbacks show, "0.0" and "?".
    EXPECT_EQ(appVersionText("", ""), "0.0 (build ?)");
    // The build passes its own version in: a tree checked out from git knows its revision.
    EXPECT_FALSE(buildVersion().empty());
    EXPECT_FALSE(buildRevision().empty());

    EXPECT_EQ(fuzzyPercentText(0.25), "25%");
    EXPECT_EQ(fuzzyPercentText(0.1), "10%");
    EXPECT_EQ(hotkeyOptionLabel(HotkeyKind::fn, true), "Fn (удержание)");
    EXPECT_EQ(hotkeyOptionLabel(HotkeyKind::fn, false), "Правый Ctrl вместо Fn (удержание)");
}

TEST(SettingsTexts, InputDeviceAdviceNamesTheGroupAndTheLoginStillNeeded) {
    struct Case {
        InputDeviceProbe devices;
        std::string wanted;  // empty: no advice
    };
    // The cases run in order: no devices and all-readable devices need no advice. Unreadable
    // devices in the input group with the user outside it get the usermod command. An uncommon
    // group is named in «». A member whose devices still read as unreadable is told to log in
    // again.
    const Case cases[] = {
        {{.devices = 0, .readable = 0, .group = {}, .member = false}, ""},
        {{.devices = 4, .readable = 4, .group = "input", .member = true}, ""},
        {{.devices = 4, .readable = 0, .group = "input", .member = false},
         "sudo usermod -aG input $USER"},
        {{.devices = 4, .readable = 0, .group = "plugdev", .member = false}, "«plugdev»"},
        // Added to the group, but this login started before: only a new login helps.
        {{.devices = 4, .readable = 0, .group = "input", .member = true}, "войти снова"},
    };
    for (const Case& c : cases) {
        const std::string advice = inputDeviceAdvice(c.devices).toStdString();
        if (c.wanted.empty()) {
            EXPECT_EQ(advice, "");
        } else {
            EXPECT_THAT(advice, HasSubstr(c.wanted));
        }
    }
    // The member case must not tell the user to join a group they are already in.
    EXPECT_THAT(inputDeviceAdvice({.devices = 4, .readable = 0, .group = "input", .member = true})
                    .toStdString(),
                Not(HasSubstr("usermod")));
}

// ---- Key and engines ----

TEST(SettingsPage, ANewHotkeyIsWatchedAtOnceAndTheOldOneNoLonger) {
    // A real XInput source on the shared X display, so the keys xdotool sends travel the same way
    // as a user's keys.
    auto source = X11RawKeySource::open();
    ASSERT_TRUE(source) << "XInput 2.1 must be there on Xvfb";
    LinuxKeyEventMonitors monitors(std::move(source));
    HotkeyMonitor hotkeys(monitors, nullptr);
    PageRig r;
    r.rig.settings->setOnboardingDone(true);
    r.make(&hotkeys);
    r.rig.controller->bootstrap();
    const QProcessEnvironment env = testenv::sharedDesktop().environment();
    // Counts recording starts in the controller's journal. Each counted start means the hotkey
    // path fired once.
    auto starts = [&] { return r.rig.journal.count("recorder.start"); };
    auto press = [&](const QString& key) {
        // An ASSERT inside a lambda returns only from the lambda. The failure is still recorded,
        // but the test body goes on.
        ASSERT_EQ(testenv::runProgram("xdotool", {"keydown", key}, env), 0);
    };
    auto release = [&](const QString& key) {
        ASSERT_EQ(testenv::runProgram("xdotool", {"keyup", key}, env), 0);
    };

    // The default key: Right Control on a keyboard that does not report Fn.
    press("Control_R");
    ASSERT_TRUE(testenv::waitUntil([&] { return starts() == 1; }))
        << "the rig does not hear the default key";
    // Cancelling before the release, then waiting for idle, leaves exactly one start on the
    // journal and a quiet controller before the key is switched.
    r.rig.controller->cancelDictation();
    release("Control_R");
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return r.rig.controller->state() == AppController::State::idle(); }));

    // rightOption is stored as the raw value. The physical key behind it is Alt_R, pressed further
    // down.
    r.choose("hotkey", "rightOption");
    EXPECT_EQ(r.rig.settings->hotkeyRaw(), "rightOption");
    EXPECT_EQ(hotkeys.currentHotkey(), HotkeyKind::rightOption);

    // The old key reaches the monitor (it logs every modifier event it handles) and starts
    // nothing.
    testenv::LogCapture log;
    press("Control_R");
    // Without proof that the event arrived, the "no new start" check below would also pass when
    // xdotool's key never got through.
    ASSERT_TRUE(testenv::waitUntil([&] {
        return log.contains("Hotkey: modifiersChanged keyCode=");
    })) << "the key event never reached the monitor";
    release("Control_R");
    EXPECT_EQ(starts(), 1u) << "the old key still starts a recording";

    press("Alt_R");
    EXPECT_TRUE(testenv::waitUntil([&] { return starts() == 2; }))
        << "the new key does not start a recording";
    r.rig.controller->cancelDictation();
    release("Alt_R");
}

TEST(SettingsPage, SwitchingTheEngineOrTheWhisperModelReloadsIt) {
    PageRig r;
    SettingsPage& page = r.make();
    // The row around the model picker. Its visibility is what tells a user whether a Whisper model
    // can be chosen.
    QWidget* modelRow = r.find<QComboBox>("modelName")->parentWidget();
    EXPECT_FALSE(modelRow->isVisible()) << "Parakeet, the default, has no Whisper model to pick";

    r.choose("sttEngine", "sonabel");
    EXPECT_EQ(r.rig.settings->sttEngine(), STTEngine::sonabel);
    EXPECT_EQ(r.rig.journal.count("whisper.reload"), 1u);
    EXPECT_EQ(r.rig.journal.count("parakeet.reload"), 0u);
    EXPECT_TRUE(modelRow->isVisible());
    // The model shown when no model was stored before.
    EXPECT_EQ(r.find<QComboBox>("modelName")->currentData().toString(),
              "large-v3-v20240930_turbo_632MB");

    r.choose("modelName", "medium");
    EXPECT_EQ(r.rig.settings->modelName(), "medium");
    // Each engine or model pick reloads only the engine it concerns: two Whisper reloads so far,
    // no Parakeet one.
    EXPECT_EQ(r.rig.journal.count("whisper.reload"), 2u);

    r.choose("sttEngine", "parakeet");
    EXPECT_EQ(r.rig.journal.count("parakeet.reload"), 1u);
    EXPECT_FALSE(modelRow->isVisible());
    // Back on Whisper, the picker shows the stored model.
    r.rig.settings->setSttEngine(STTEngine::sonabel);
    EXPECT_TRUE(modelRow->isVisible());
    EXPECT_EQ(r.find<QComboBox>("modelName")->currentData().toString(), "medium");
    EXPECT_EQ(r.rig.journal.count("whisper.reload"), 2u) << "a change made elsewhere is only shown";

    // Status and buttons follow the selected engine's state.
    auto* status = r.find<QLabel>("modelStatus");
    auto* loadNow = r.find<QPushButton>("loadNow");
    // The status and the "load now" button follow the Whisper fake because Whisper is the selected
    // engine at this point. Ready disables loading, and a download still in progress leaves it
    // enabled.
    r.rig.whisper.setState(ModelState::ready());
    EXPECT_EQ(status->text(), "готово");
    EXPECT_FALSE(loadNow->isEnabled());
    r.rig.whisper.setState(ModelState::downloading(0.427));
    EXPECT_EQ(status->text(), "загрузка 42%");
    EXPECT_TRUE(loadNow->isEnabled());
    QTest::mouseClick(loadNow, Qt::LeftButton);
    EXPECT_TRUE(r.rig.journal.has("whisper.ensureLoaded"));
    QTest::mouseClick(r.find<QPushButton>("reload"), Qt::LeftButton);
    EXPECT_EQ(r.rig.journal.count("whisper.reload"), 3u);
    (void)page;
}

// ---- Controls bound to settings ----

TEST(SettingsPage, EveryToggleWritesItsSettingAtOnceAndFollowsOtherWriters) {
    PageRig r;
    r.make();
    AppSettings& s = *r.rig.settings;
    // Member pointers let one loop drive every toggle. The setter takes const bool&, as the
    // settings' setters are declared.
    struct Case {
        const char* key;
        bool (AppSettings::*get)() const;
        void (AppSettings::*set)(const bool&);
    };
    const Case cases[] = {
        {"eagerLoad", &AppSettings::eagerLoad, &AppSettings::setEagerLoad},
        {"eagerTranscription", &AppSettings::eagerTranscription,
         &AppSettings::setEagerTranscription},
        {"autoPaste", &AppSettings::autoPaste, &AppSettings::setAutoPaste},
        {"alwaysKeepInClipboard", &AppSettings::alwaysKeepInClipboard,
         &AppSettings::setAlwaysKeepInClipboard},
        {"showResultHUD", &AppSettings::showResultHUD, &AppSettings::setShowResultHUD},
        {"quietMode", &AppSettings::quietMode, &AppSettings::setQuietMode},
        {"punctuationPrompt", &AppSettings::punctuationPrompt, &AppSettings::setPunctuationPrompt},
        {"normalizeNumbers", &AppSettings::normalizeNumbers, &AppSettings::setNormalizeNumbers},
        {"fixPunctuation", &AppSettings::fixPunctuation, &AppSettings::setFixPunctuation},
        {"autoFormat", &AppSettings::autoFormat, &AppSettings::setAutoFormat},
        {"autoEmoji", &AppSettings::autoEmoji, &AppSettings::setAutoEmoji},
        {"fuzzyMatching", &AppSettings::fuzzyMatching, &AppSettings::setFuzzyMatching},
        {"autoLearnCorrections", &AppSettings::autoLearnCorrections,
         &AppSettings::setAutoLearnCorrections},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto* box = r.find<QCheckBox>(c.key);
        ASSERT_NE(box, nullptr);
        const bool before = (s.*c.get)();
        EXPECT_EQ(box->isChecked(), before);
        // The click lands 8 px from the left edge, on the indicator, which a check box always
        // counts as a hit. The widget's centre can fall on empty space right of a short label.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        EXPECT_EQ((s.*c.get)(), !before) << "the click did not reach the setting";
        (s.*c.set)(before);
        EXPECT_EQ(box->isChecked(), before) << "the box does not follow a change made elsewhere";
    }
}

TEST(SettingsPage, QuietModeFuzzyRowConfirmationsAndBlocklist) {
    PageRig r;
    r.make();
    AppSettings& s = *r.rig.settings;

    // Quiet mode greys the result HUD toggle without touching its value.
    auto* hud = r.find<QCheckBox>("showResultHUD");
    s.setQuietMode(true);
    EXPECT_FALSE(hud->isEnabled());
    EXPECT_TRUE(hud->isChecked());
    EXPECT_TRUE(s.showResultHUD());
    s.setQuietMode(false);
    EXPECT_TRUE(hud->isEnabled());

    auto* fuzzyRow = r.page->findChild<QWidget*>("fuzzyThresholdRow");
    ASSERT_NE(fuzzyRow, nullptr);
    EXPECT_TRUE(fuzzyRow->isVisible());
    EXPECT_EQ(r.find<QLabel>("fuzzyThresholdValue")->text(), "25%");
    // The slider works in thousandths of the threshold: 400 stores 0.4, and the label shows 40%.
    r.find<QSlider>("fuzzyThreshold")->setValue(400);
    EXPECT_DOUBLE_EQ(s.fuzzyThreshold(), 0.4);
    EXPECT_EQ(r.find<QLabel>("fuzzyThresholdValue")->text(), "40%");
    s.setFuzzyMatching(false);
    EXPECT_FALSE(fuzzyRow->isVisible());

    auto* confirmations = r.find<QSpinBox>("minConfirmedToApply");
    // The spin box needs focus for the key clicks to reach it.
    confirmations->setFocus();
    QTest::keyClick(confirmations, Qt::Key_Down);
    EXPECT_EQ(s.minConfirmedToApply(), 1) << "the stepper stops at 1";
    // Twelve steps up from any start of 1 or more would pass 10, so the result shows the upper
    // bound and not the step count.
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(confirmations, Qt::Key_Up);
    }
    EXPECT_EQ(s.minConfirmedToApply(), 10) << "the stepper stops at 10";

    auto* editor = r.find<QPlainTextEdit>("hallucinationBlocklist");
    EXPECT_EQ(editor->toPlainText().toStdString(), std::string(kDefaultHallucinationBlocklist));
    // Selecting everything first makes the insertion replace the whole list. Each edit is written
    // to the setting at once.
    editor->selectAll();
    editor->insertPlainText(QStringLiteral("Продолжение следует"));
    EXPECT_EQ(s.hallucinationBlocklist(), "Продолжение следует");
    QTest::mouseClick(r.find<QPushButton>("resetBlocklist"), Qt::LeftButton);
    EXPECT_EQ(s.hallucinationBlocklist(), std::string(kDefaultHallucinationBlocklist));
    EXPECT_EQ(editor->toPlainText().toStdString(), std::string(kDefaultHallucinationBlocklist));
}

TEST(SettingsPage, MicrophonesComeFromTheSoundServerWithTheDefaultsName) {
    PageRig r;
    r.make();
    auto* devices = r.find<QComboBox>("inputDeviceUID");
    // Three entries: the system-default entry plus the two fake devices. The list fills after
    // make() returns, hence the wait.
    ASSERT_TRUE(testenv::waitUntil([&] { return devices->count() == 3; }));
    EXPECT_EQ(devices->itemText(0), "Системный — Встроенный микрофон");
    // The default entry stores an empty uid, which stands for "use the system default".
    EXPECT_EQ(devices->itemData(0).toString(), "");
    EXPECT_EQ(devices->itemText(1), "USB-микрофон");
    devices->setCurrentIndex(1);
    EXPECT_EQ(r.rig.settings->inputDeviceUID(), "usb-mic");

    // A microphone plugged in later, and no default any more: "Обновить список" reads again.
    r.audio.devices.push_back({3, "headset", "Гарнитура"});
    // Without a default device, the first entry loses the device name and falls back to the
    // generic label.
    r.audio.defaultDevice.reset();
    // The spy is made before the click, so a reload that finishes quickly is still counted.
    QSignalSpy shown(r.page.get(), &SettingsPage::inputDevicesShown);
    QTest::mouseClick(r.find<QPushButton>("refreshDevices"), Qt::LeftButton);
    ASSERT_TRUE(shown.wait(3000));
    EXPECT_EQ(devices->count(), 4);
    EXPECT_EQ(devices->itemText(0), "Системный (по умолчанию)");
    EXPECT_EQ(devices->currentData().toString(), "usb-mic") << "the chosen microphone stays chosen";

    // Unplugged, the chosen one stays chosen and the list says it is missing.
    r.audio.devices.erase(r.audio.devices.begin());
    QTest::mouseClick(r.find<QPushButton>("refreshDevices"), Qt::LeftButton);
    ASSERT_TRUE(shown.wait(3000));
    EXPECT_EQ(devices->currentText(), "usb-mic (не подключён)");
    EXPECT_EQ(r.rig.settings->inputDeviceUID(), "usb-mic");
}

TEST(SettingsPage, HelpShowsAfterTwoHundredMillisecondsOfHover) {
    PageRig r;
    r.make();
    const QList<HelpHint*> hints = r.page->findChildren<HelpHint*>();
    // The page is expected to carry many help hints. The loop picks the engine hint by its opening
    // words, and the last match wins.
    ASSERT_GT(hints.size(), 20);
    HelpHint* hint = nullptr;
    for (HelpHint* h : hints) {
        if (h->text().startsWith(QStringLiteral("Какой движок"))) {
            hint = h;
        }
    }
    ASSERT_NE(hint, nullptr);
    const QPointF centre = QPointF(hint->rect().center());
    auto enter = [&] {
        // An enter event needs the position in the widget, in its window and on screen. All three
        // come from the hint's centre.
        QEnterEvent event(centre, hint->mapTo(hint->window(), centre), hint->mapToGlobal(centre));
        QApplication::sendEvent(hint, &event);
    };
    auto leave = [&] {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(hint, &event);
    };

    // Passing over in less than 200 ms shows nothing, also once the 200 ms have passed: the
    // wait past the delay is the behaviour under test.
    enter();
    leave();
    // Spins 100 ms past the delay, so a timer that survived the leave would have fired by then.
    testenv::spin(std::chrono::milliseconds(HelpHint::kDelayMs + 100));
    EXPECT_FALSE(hint->bubbleShown());

    // Resting shows it, not before the delay (a coarse timer may fire up to 5 % early).
    enter();
    QElapsedTimer rested;
    rested.start();
    ASSERT_TRUE(testenv::waitUntil([&] { return hint->bubbleShown(); }));
    // With a 200 ms delay, the lower bound is 190 ms.
    EXPECT_GE(rested.elapsed(), HelpHint::kDelayMs * 95 / 100) << "shown before 200 ms";
    EXPECT_LE(hint->bubble()->width(), HelpHint::kBubbleMaxWidth);
    const QLabel* text = hint->bubble()->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_THAT(text->text().toStdString(), HasSubstr("~5× быстрее"));
    EXPECT_THAT(text->text().toStdString(), Not(HasSubstr("CoreML")));
    screenshot(hint->bubble(), "settings-help-bubble");
    leave();
    // Leaving hides the bubble at once, with no delay on the way out.
    EXPECT_FALSE(hint->bubbleShown());
}

// ---- About, autostart and the system section ----

TEST(SettingsPage, AboutShowsTheBuiltVersionAndOpensTheLogFolder) {
    PageRig r;
    r.make();
    // The label uses the same formatter and build values, so it shows the version of the binary
    // under test.
    EXPECT_EQ(r.find<QLabel>("appVersion")->text(),
              appVersionText(buildVersion(), buildRevision()));
    QTest::mouseClick(r.find<QPushButton>("openLogFolder"), Qt::LeftButton);
    // The click goes to the openUrl callback, which records the URL instead of opening a file
    // manager.
    ASSERT_EQ(r.opened.size(), 1u);
    const std::filesystem::path folder = testenv::root() / "state" / "Quillo";
    EXPECT_EQ(r.opened.front(), QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    EXPECT_TRUE(std::filesystem::is_directory(folder))
        << "a folder that does not exist yet cannot be opened";
}

TEST(SettingsPage, LoginAutostartWritesAndRemovesTheEntry) {
    PageRig r;
    r.make();
    auto* box = r.find<QCheckBox>("loginAutostart");
    EXPECT_FALSE(box->isChecked()) << "off by default";
    // Ticking writes the entry file and unticking deletes it. enabled() reads the same state back
    // from disk.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_TRUE(std::filesystem::exists(r.autostart.entryFile()));
    EXPECT_TRUE(r.autostart.enabled());
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_FALSE(std::filesystem::exists(r.autostart.entryFile()));

    // A file where the folder should be (even root cannot write into that): the box stays off
    // and the page says why.
    std::filesystem::remove_all(r.autostartDir);
    std::ofstream(r.autostartDir) << "not a folder";
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_FALSE(box->isChecked());
    bool told = false;
    // Only visible labels count, so a hidden error label left from page construction cannot pass
    // the check.
    for (QLabel* label : r.page->findChildren<QLabel*>()) {
        told = told || (label->isVisible() &&
                        label->text().startsWith(QStringLiteral("Не удалось изменить автозапуск")));
    }
    EXPECT_TRUE(told);
}

TEST(SettingsPage, SystemSectionShowsWhatIsMissingAndSwitchesAccessibilityOn) {
    PageRig r;
    // The answers are set before make(), so the page's first check already finds accessibility,
    // the paste path and the key tool missing.
    r.probe->set([](FakeSystemProbe::Answers& a) {
        a.accessibility = {.busEnabled = false, .toolkitSetting = false, .failure = {}};
        a.pastePath = {
            .xtest = false, .uinputWritable = false, .keyTool = {}, .keyToolName = "xdotool"};
    });
    r.rig.keyMonitors.access = GlobalKeyAccess::unavailable;
    SettingsPage& page = r.make();
    ASSERT_TRUE(r.settled());
    // settled() waits only for the checks to finish. The row reflects their result a moment later,
    // so it needs its own wait.
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return page.systemRow("accessibility")->level() == StatusLevel::missing; }));

    EXPECT_EQ(page.systemRow("keySource")->level(), StatusLevel::missing);
    EXPECT_THAT(page.systemRow("keySource")->text().toStdString(),
                HasSubstr("sudo usermod -aG input $USER"));
    EXPECT_EQ(page.systemRow("pastePath")->level(), StatusLevel::missing);
    EXPECT_THAT(page.systemRow("pastePath")->text().toStdString(),
                HasSubstr("установите пакет «xdotool»"));
    // The sound-server row is ok and names the default microphone it found.
    EXPECT_EQ(page.systemRow("soundServer")->level(), StatusLevel::ok);
    EXPECT_THAT(page.systemRow("soundServer")->text().toStdString(),
                HasSubstr("Встроенный микрофон"));
    auto* advice = r.find<QLabel>("shortcutAdvice");
    EXPECT_TRUE(advice->isVisible()) << "no key source: the desktop-shortcut advice is due";
    EXPECT_THAT(advice->text().toStdString(), HasSubstr("quillo toggle"));
    // sway can bind the key's press and release apart, so there the hold works as a hold.
    EXPECT_THAT(advice->text().toStdString(),
                HasSubstr("bindsym --release КЛАВИША exec quillo stop"));

    // Extra rows for other checks go into the same section.
    StatusRow* extra =
        page.addSystemRow(QStringLiteral("Портал"), QStringLiteral("Проверка для примера."));
    extra->setLine({StatusLevel::warning, QStringLiteral("ожидает согласия")});
    // The scroll area's content keeps its old size until asked to grow. Without this, the added
    // row would be cut off in the picture.
    r.page->findChild<QScrollArea*>()->widget()->adjustSize();
    screenshot(r.page->findChild<QScrollArea*>()->widget(), "settings-page-missing");

    auto* enable = r.find<QPushButton>("enableAccessibility");
    ASSERT_TRUE(enable->isVisible());
    QTest::mouseClick(enable, Qt::LeftButton);
    EXPECT_TRUE(testenv::waitUntil(
        [&] { return page.systemRow("accessibility")->level() == StatusLevel::ok; }));
    // One click asks the probe once. After an ok answer, the button hides.
    EXPECT_EQ(r.probe->enables(), 1);
    EXPECT_FALSE(enable->isVisible());

    // When switching on fails, the page says why.
    r.probe->set([](FakeSystemProbe::Answers& a) {
        // Bus off again, and the next switch-on fails with this message.
        a.accessibility.busEnabled = false;
        a.enableFailure = "служба доступности (at-spi2-core) не ответила";
    });
    // A fresh check is needed for the page to see the bus off again and bring back an enabled
    // button.
    r.system.refresh();
    ASSERT_TRUE(testenv::waitUntil([&] { return enable->isVisible() && enable->isEnabled(); }));
    QTest::mouseClick(enable, Qt::LeftButton);
    bool told = false;
    ASSERT_TRUE(testenv::waitUntil([&] {
        for (QLabel* label : r.page->findChildren<QLabel*>()) {
            // told stays true once found. The wait goes on until a visible label carries the
            // failure text.
            told = told ||
                   (label->isVisible() && label->text().contains(QStringLiteral("не ответила")));
        }
        return told;
    }));
}

TEST(SettingsPage, ScreenshotOfTheWholePageWithEverythingInPlace) {
    PageRig r;
    r.probe->set([](FakeSystemProbe::Answers& a) {
        a.accessibility = {.busEnabled = true, .toolkitSetting = true, .failure = {}};
        // Readable input devices in a group the user belongs to, so the key source needs no
        // advice.
        a.inputDevices = {.devices = 3, .readable = 3, .group = "input", .member = true};
    });
    // Set before make(), so the page opens on Whisper with its model row showing in the
    // screenshots.
    r.rig.settings->setSttEngine(STTEngine::sonabel);
    SettingsPage& page = r.make();
    ASSERT_TRUE(r.settled());
    ASSERT_TRUE(testenv::waitUntil(
        [&] { return page.systemRow("accessibility")->level() == StatusLevel::ok; }));
    EXPECT_EQ(page.systemRow("keySource")->text(), "X11 XInput2");
    EXPECT_EQ(page.systemRow("pastePath")->level(), StatusLevel::ok);
    // With a working key source, the desktop-shortcut advice stays hidden.
    EXPECT_FALSE(r.find<QLabel>("shortcutAdvice")->isVisible());
    screenshot(&page, "settings-page-window");
    // The scroll area's inner widget holds the whole page. Grabbing it gives the full length, not
    // just the visible part.
    QWidget* content = r.page->findChild<QScrollArea*>()->widget();
    screenshot(content, "settings-page-full");
}

TEST(SettingsPage, AWaylandSessionAddsItsPastePathAndClipboardRows) {
    PageRig r;
    SettingsPage& page = r.make();
    ASSERT_TRUE(r.settled());
    const qsizetype rowsBefore = page.findChildren<StatusRow*>().size();

    // An X11 session has nothing to add.
    InsertionBackends backends;
    addWaylandPasteRows(page, backends,
                        SessionType{.kind = SessionType::Kind::x11, .desktop = "openbox"});
    // Empty backends on X11 add no row at all.
    EXPECT_EQ(page.findChildren<StatusRow*>().size(), rowsBefore);
    EXPECT_FALSE(page.systemRow("pastePath")->isHidden());

    // GNOME without the remote-desktop portal: keys reach X11 windows only, the clipboard goes
    // through Quillo's X11 connection.
    pagetest::addGnomeWithoutPortalRows(page);
    const QList<StatusRow*> rows = page.findChildren<StatusRow*>();
    // The two new rows come last in the children list: the key row second to last, then the
    // clipboard row.
    ASSERT_EQ(rows.size(), rowsBefore + 2);
    // The X11 tools' row would name paths that reach only XWayland windows.
    EXPECT_TRUE(page.systemRow("pastePath")->isHidden());
    EXPECT_EQ(rows[rows.size() - 2]->level(), StatusLevel::warning);
    EXPECT_THAT(rows[rows.size() - 2]->text().toStdString(), HasSubstr("только до окон X11"));
    EXPECT_EQ(rows.back()->level(), StatusLevel::ok);
    EXPECT_THAT(rows.back()->text().toStdString(), HasSubstr("X11"));
    r.page->findChild<QScrollArea*>()->widget()->adjustSize();
    screenshot(rows.back()->parentWidget(), "settings-page-wayland-rows");
}

TEST(SettingsPage, TheVirtualKeyboardChoiceStoresItsValueAndSaysWhatItNeeds) {
    PageRig r;
    r.make();
    AppSettings& s = *r.rig.settings;
    auto* box = r.find<QCheckBox>("keyPostingPath");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Вставлять через виртуальную клавиатуру /dev/uinput"));
    // The box maps onto two stored values: checked means "uinput", and unchecked returns to
    // "auto".
    EXPECT_EQ(s.keyPostingPath(), "auto");
    EXPECT_FALSE(box->isChecked());

    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_EQ(s.keyPostingPath(), "uinput");
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_EQ(s.keyPostingPath(), "auto");
    s.setKeyPostingPath("uinput");
    EXPECT_TRUE(box->isChecked()) << "the box does not follow a change made elsewhere";

    // The help hint sits beside the box, under the same parent, so the search starts from there.
    const HelpHint* hint = box->parentWidget()->findChild<HelpHint*>();
    ASSERT_NE(hint, nullptr);
    const std::string help = hint->text().toStdString();
    EXPECT_THAT(help, HasSubstr("доступ на запись к /dev/uinput"));
    EXPECT_THAT(help, HasSubstr("правило udev из пакета Quillo даёт его при следующем входе"));
    EXPECT_THAT(help, HasSubstr("при следующем запуске"));

    // The "Активация" card, where the paste choices are.
    QWidget* card = box->parentWidget()->parentWidget();
    r.page->findChild<QScrollArea*>()->widget()->adjustSize();
    // The label's preferred width plus the hint must fit inside the card. Otherwise the text is
    // drawn cut short.
    EXPECT_LE(box->sizeHint().width() + hint->width(), card->contentsRect().width())
        << "the label is clipped";
    screenshot(card, "settings-page-paste-choices");
}

TEST(SettingsPage, TheVirtualKeyboardIsNamedWhereItIsThePath) {
    PageRig r;
    SettingsPage& page = r.make();
    ASSERT_TRUE(r.settled());
    const qsizetype rowsBefore = page.findChildren<StatusRow*>().size();
    InsertionBackends backends;
    backends.keyPosterName = "uinput";
    backends.keyPath = kUinputKeyPath;
    backends.clipboardPath = kDataControlClipboard;

    // X11 with the user's choice: one row names it.
    addWaylandPasteRows(page, backends,
                        SessionType{.kind = SessionType::Kind::x11, .desktop = "openbox"});
    QList<StatusRow*> rows = page.findChildren<StatusRow*>();
    // On X11 with the uinput key path, exactly one row is added. With empty backends on X11, the
    // other test saw none.
    ASSERT_EQ(rows.size(), rowsBefore + 1);
    EXPECT_EQ(rows.back()->level(), StatusLevel::ok);
    EXPECT_EQ(rows.back()->text(), QStringLiteral("виртуальная клавиатура Quillo (/dev/uinput)"));

    // Wayland: the key row names it.
    addWaylandPasteRows(page, backends,
                        SessionType{.kind = SessionType::Kind::wayland,
                                    .compositor = SessionType::Compositor::other,
                                    .xwayland = false,
                                    .desktop = "weston"});
    rows = page.findChildren<StatusRow*>();
    // Wayland adds two more rows, key and clipboard. The key row is second to last and names the
    // virtual keyboard.
    ASSERT_EQ(rows.size(), rowsBefore + 3);
    EXPECT_EQ(rows[rows.size() - 2]->level(), StatusLevel::ok);
    EXPECT_EQ(rows[rows.size() - 2]->text(),
              QStringLiteral("виртуальная клавиатура Quillo (/dev/uinput)"));
    r.page->findChild<QScrollArea*>()->widget()->adjustSize();
    // Grabs the parent of the new rows, so the picture shows them in their section.
    screenshot(rows.back()->parentWidget(), "settings-page-uinput-rows");
}
