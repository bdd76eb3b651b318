// The interface in English: every window, page, panel text and menu item, walked with the
// English translation installed, carries no Cyrillic; the Russian source texts stay as they
// were, with their plural forms. Screenshots of the English pages go to build/screenshots/.

#include "PageFixtures.h"
#include "core/AppSettings.h"
#include "core/AudioDevices.h"
#include "core/InterfaceLanguage.h"
#include "core/LoginAutostart.h"
#include "fakes/AudioFakes.h"
#include "fakes/ControllerFakes.h"
#include "fakes/FakeSystemProbe.h"
#include "support/TestEnvironment.h"
#include "ui/DashboardPage.h"
#include "ui/DictionaryPage.h"
#include "ui/HelpHint.h"
#include "ui/HistoryPage.h"
#include "ui/SettingsPage.h"
#include "ui/SystemStatus.h"
#include "ui/Toasts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include <string>
#include <vector>

using namespace pagetest;

namespace {

// Russian left in a text. Quoted words (“как”, “спасибо” → 🙏) are examples of dictated
// Russian that the help texts explain, and stay as they are.
bool hasCyrillic(const QString& text) {
    static const QRegularExpression quoted(QStringLiteral("\u201C[^\u201D]*\u201D"));
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    return QString(text).remove(quoted).contains(cyrillic);
}

// Every text a user reads in `root` and below that is Quillo's own, as "where: text".
// Dictated texts and dictionary entries (table cells) are the user's and stay out; so do the
// language names a language picker shows in their own language.
std::vector<std::string> russianTexts(QWidget* root) {
    std::vector<std::string> found;
    auto check = [&](const QObject* where, const QString& what, const QString& text) {
        if (hasCyrillic(text)) {
            found.push_back(where->metaObject()->className() + std::string(" ") +
                            where->objectName().toStdString() + " " + what.toStdString() + ": " +
                            text.toStdString());
        }
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        check(w, QStringLiteral("title"), w->windowTitle());
        check(w, QStringLiteral("tooltip"), w->toolTip());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            check(w, QStringLiteral("label"), label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            check(w, QStringLiteral("button"), button->text());
        } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
            check(w, QStringLiteral("placeholder"), line->placeholderText());
        } else if (auto* box = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < box->count(); ++i) {
                if (box->objectName() == QLatin1String("interfaceLanguage") &&
                    box->itemData(i).toString() == QLatin1String("ru")) {
                    continue;
                }
                check(w, QStringLiteral("item"), box->itemText(i));
            }
        } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
            for (int c = 0; c < table->columnCount(); ++c) {
                if (QTableWidgetItem* header = table->horizontalHeaderItem(c)) {
                    check(w, QStringLiteral("header"), header->text());
                }
            }
        } else if (auto* hint = qobject_cast<HelpHint*>(w)) {
            check(w, QStringLiteral("help"), hint->text());
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

// The English translation for the length of a test; Russian (no translation) after it.
struct English {
    English() { EXPECT_TRUE(installInterfaceLanguage(QStringLiteral("en"))); }
    ~English() { installInterfaceLanguage(QStringLiteral("ru")); }
};

}  // namespace

TEST(InterfaceLanguage, SettingAndDesktopChooseTheLanguage) {
    const struct {
        std::string setting;
        QLocale::Language desktop;
        const char* wanted;
    } cases[] = {
        {"system", QLocale::Russian, "ru"}, {"system", QLocale::German, "en"},
        {"system", QLocale::English, "en"}, {"ru", QLocale::English, "ru"},
        {"en", QLocale::Russian, "en"},     {"klingon", QLocale::Russian, "ru"},
        {"", QLocale::French, "en"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolvedInterfaceLanguage(c.setting, c.desktop), QLatin1String(c.wanted))
            << c.setting << " on " << QLocale::languageToString(c.desktop).toStdString();
    }
    EXPECT_EQ(interfaceLocale(QStringLiteral("ru"), QLocale(QLocale::English)).language(),
              QLocale::Russian);
    EXPECT_EQ(interfaceLocale(QStringLiteral("en"), QLocale(QLocale::German)).language(),
              QLocale::English);
    EXPECT_EQ(
        interfaceLocale(QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedKingdom))
            .territory(),
        QLocale::UnitedKingdom);
}

TEST(InterfaceLanguage, RussianTextsStayAndCountWithRussianPlurals) {
    ASSERT_TRUE(installInterfaceLanguage(QStringLiteral("ru")));
    EXPECT_EQ(learnedTitle(1), "Добавлено в словарь");
    EXPECT_EQ(learnedTitle(3), "Добавлено в словарь — 3");
    EXPECT_EQ(DashboardFormat::bytes(1), "1 байт");
    EXPECT_EQ(DashboardFormat::bytes(3), "3 байта");
    EXPECT_EQ(DashboardFormat::bytes(25), "25 байт");
    EXPECT_EQ(DashboardFormat::bytes(21), "21 байт");
    EXPECT_EQ(hotkeyOptionLabel(HotkeyKind::rightOption), "Правый Alt / AltGr (удержание)");
    EXPECT_EQ(hotkeyKeyName(HotkeyKind::fn, false),
              "правый Ctrl (клавиатура не сообщает о клавише Fn)");
    EXPECT_EQ(readyToastLook(ModelState::ready(), hotkeyKeyName(HotkeyKind::capsLock), {}).subtitle,
              "Зажми Caps Lock в любом приложении");
}

TEST(InterfaceLanguage, EnglishCountsAndKeyNames) {
    const English english;
    EXPECT_EQ(learnedTitle(1), "Added to the dictionary");
    EXPECT_EQ(learnedTitle(3), "3 corrections added to the dictionary");
    EXPECT_EQ(DashboardFormat::bytes(1), "1 byte");
    EXPECT_EQ(DashboardFormat::bytes(3), "3 bytes");
    EXPECT_EQ(DashboardFormat::bytes(1'500'000), "1.5 MB");
    EXPECT_EQ(hotkeyOptionLabel(HotkeyKind::fn, false), "Right Ctrl instead of Fn (hold)");
    EXPECT_EQ(
        readyToastLook(ModelState::ready(), hotkeyKeyName(HotkeyKind::rightOption), {}).subtitle,
        "Hold Right Alt (AltGr) in any application");
}

TEST(InterfaceLanguage, EveryPanelLookIsEnglish) {
    const English english;
    DownloadStatus progress(0.42);
    progress.doneBytes = 250'000'000;
    progress.totalBytes = 600'000'000;
    progress.bytesPerSecond = 3'500'000;
    progress.secondsLeft = 100;
    const std::vector<ModelState> states = {
        ModelState::notLoaded(),
        ModelState::loading(),
        ModelState::downloading(progress),
        ModelState::ready(),
        ModelState::error("timeout"),
        ModelState::error("no route", {ModelFailure::Kind::hubUnreachable, "http://proxy:3128"}),
        ModelState::error("no route", {ModelFailure::Kind::hubUnreachable, ""}),
        ModelState::error("full", {ModelFailure::Kind::diskFull, "/home/u/.cache", 1'200'000'000}),
        ModelState::error("full", {ModelFailure::Kind::diskFull, "/home/u/.cache", 0}),
    };
    std::vector<QString> texts;
    for (const ModelState& state : states) {
        for (bool tray : {true, false}) {
            const ToastLook loading = loadingIndicatorLook(state, QStringLiteral("Fn"), tray);
            texts.insert(texts.end(), {loading.title, loading.subtitle});
        }
        for (std::optional<std::int64_t> bytes :
             {std::optional<std::int64_t>(), std::optional<std::int64_t>(640'000'000)}) {
            const ToastLook ready = readyToastLook(state, QStringLiteral("Fn"), bytes);
            texts.insert(texts.end(), {ready.title, ready.subtitle});
        }
        texts.push_back(loadingIndicatorAction(state));
        texts.push_back(modelStatusText(state));
    }
    texts.push_back(downloadProgressText(progress));
    for (PasteOutcome outcome :
         {PasteOutcome::pending, PasteOutcome::pasted, PasteOutcome::pastedNoAutoLearn,
          PasteOutcome::sentUnverified, PasteOutcome::clipboardOnly, PasteOutcome::failed,
          PasteOutcome::notDelivered, PasteOutcome::skipped}) {
        const ToastLook look = resultStatusLook(outcome);
        texts.insert(texts.end(), {look.title, look.subtitle});
    }
    // The press that could not record, with each of the recorder's messages.
    for (const AudioError& error :
         {AudioError::noActiveInputFound(), AudioError::deviceMissing("usb"),
          AudioError::soundServerMissing("x"), AudioError::formatRefused("x"),
          AudioError::captureDenied("x"), AudioError::brokenInside("x"),
          AudioError::streamFailed(7, "x")}) {
        const ToastLook look =
            recordingProblemLook(QString::fromStdString(error.localizedDescription));
        texts.insert(texts.end(), {look.title, look.subtitle});
    }
    for (std::size_t count : {1u, 2u, 5u}) {
        texts.push_back(learnedTitle(count));
    }
    for (const auto& [history, settings] :
         {std::pair{QStringLiteral("/h.db.1"), QStringLiteral("/s.conf.1")},
          std::pair{QStringLiteral("/h.db.1"), QString()},
          std::pair{QString(), QStringLiteral("/s.conf.1")}}) {
        const ToastLook look = setAsideNoticeLook(history, settings);
        texts.insert(texts.end(), {look.title, look.subtitle});
    }
    for (const QString& text : texts) {
        EXPECT_FALSE(hasCyrillic(text)) << text.toStdString();
    }
}

TEST(InterfaceLanguage, MainWindowPagesAreEnglish) {
    const English english;
    SeededData data;
    data.addEverydayDictations();
    data.addEverydayEntries();
    AppSettings settings(settingsFile());
    settings.setLifetimeRecordsCount(5);
    settings.setLifetimeAudioSeconds(3725);
    settings.setTotalSubstitutions(12);
    settings.setFuzzySubstitutions(3);

    {
        WindowWithPage shown(MainTab::dashboard, [&](QWidget* parent) {
            return new DashboardPage(
                {settings, data.corrections, data.history,
                 [](STTEngine, const std::string&) {
                     return std::filesystem::path("/nonexistent");
                 },
                 [] { return false; }, [] { return std::string(); }, [] { return true; }},
                parent);
        });
        QTest::qWait(500);
        EXPECT_EQ(joined(russianTexts(shown.window)), "");
        screenshot(shown.window, "english_dashboard");
    }
    {
        WindowWithPage shown(MainTab::history, [&](QWidget* parent) {
            return new HistoryPage({data.history, {}}, parent);
        });
        QTest::qWait(300);
        EXPECT_EQ(joined(russianTexts(shown.window)), "");
        screenshot(shown.window, "english_history");
    }
    {
        WindowWithPage shown(MainTab::dictionary, [&](QWidget* parent) {
            return new DictionaryPage(data.corrections, parent);
        });
        QTest::qWait(300);
        EXPECT_EQ(joined(russianTexts(shown.window)), "");
        screenshot(shown.window, "english_dictionary");
    }
}

TEST(InterfaceLanguage, SettingsPageIsEnglishWithEveryRow) {
    const English english;
    ControllerRig rig(
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
    rig.keyMonitors.access = GlobalKeyAccess::full;
    rig.keyMonitors.sourceName = "X11 XInput2";
    rig.make();
    FakeAudioBackend audio;
    audio.devices = {{1, "usb-mic", "USB Microphone"}};
    audio.defaultDevice = AudioInputDevice{0, "builtin-mic", "Built-in Microphone"};
    LoginAutostart autostart(testenv::freshDir("autostart"), "/usr/bin/quillo");
    auto probe = std::make_shared<FakeSystemProbe>();
    probe->set(
        [](FakeSystemProbe::Answers& a) { a.soundServer.defaultSource = "Built-in Microphone"; });
    SystemStatus system(probe);
    SettingsPage page(SettingsPage::Services{
        .settings = *rig.settings,
        .engines = *rig.engines,
        .hotkeys = rig.hotkeys,
        .keyMonitors = rig.keyMonitors,
        .audio = audio,
        .autostart = autostart,
        .system = system,
        .logFolder = testenv::root() / "state" / "Quillo",
        .openUrl = [](const QUrl&) {},
    });
    page.resize(880, 700);
    page.show();
    (void)QTest::qWaitForWindowExposed(&page, 10000);
    ASSERT_TRUE(testenv::waitUntil([&] { return !system.checking(); }));
    // The Whisper rows show only with that engine: both engines' rows are walked.
    for (const char* engine : {"parakeet", "sonabel"}) {
        rig.settings->setSttEngineRaw(engine);
        QTest::qWait(100);
        EXPECT_EQ(joined(russianTexts(&page)), "") << engine;
    }
    rig.settings->setInterfaceLanguage("ru");
    auto* note = page.findChild<QLabel*>(QStringLiteral("interfaceLanguageRestart"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(&page)) << "Russian chosen while English is in use";
    EXPECT_EQ(note->text(), "The interface language changes when Quillo restarts.");
    rig.settings->setInterfaceLanguage("en");
    EXPECT_FALSE(note->isVisibleTo(&page));
    screenshot(&page, "english_settings");
}
