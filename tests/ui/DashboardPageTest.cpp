// The dashboard page: the texts of its cards, the figures it reads from a seeded database,
// the settings file and the model folder, and its refreshing.

#include "core/AppSettings.h"
#include "ui/DashboardPage.h"
#include "ui/PageFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <fstream>

using namespace pagetest;
namespace fs = std::filesystem;

namespace {

// A file of `size` bytes that really takes its blocks on disk.
void writeFileOfSize(const fs::path& file, std::size_t size) {
    // The parent folder is created first so that nested names such as "onnx/decoder.onnx" can be
    // opened; a size of 0 still leaves an empty file, since the loop never runs.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    const std::string chunk(4096, 'x');
    // Writes whole 4096-byte chunks and cuts the last one to what remains. For 300'000 bytes that
    // is 73 full chunks (299'008 bytes) and then 992; for 10 bytes it is a single write of 10.
    for (std::size_t written = 0; written < size; written += chunk.size()) {
        out.write(chunk.data(),
                  static_cast<std::streamsize>(std::min(chunk.size(), size - written)));
    }
}

// Holds everything a DashboardPage reads: seeded stores, a settings file, a model folder path and
// the values its callbacks return. The callbacks capture `this`, so a test can change a field
// after make() and the page sees it on its next reload. The rig must outlive the page it makes.
struct DashboardRig {
    SeededData data;
    AppSettings settings{settingsFile()};
    // Only the path is built, not the folder, so a test that writes nothing there sees the page
    // report "0 байт" for the model.
    fs::path modelFolder = testenv::freshDir("models") / "parakeet-tdt-0.6b-v3";
    // Atomic because the folder callback may run on a pool thread while the test reads the flag on
    // the main thread.
    std::atomic<bool> measuredOnMainThread{false};
    // These defaults (Fn reported, no desktop trigger, key heard) give the plain "Fn (удержание)"
    // label that the fresh-install test expects.
    bool fnReported = true;
    std::string trigger;
    bool keyHeard = true;

    DashboardPage* make(QWidget* parent) {
        // Besides the settings and both stores, the page gets four callbacks: the model folder,
        // then fnReported, trigger and keyHeard.
        return new DashboardPage({settings, data.corrections, data.history,
                                  [this](STTEngine, const std::string&) {
                                      // Flags any folder lookup made on the GUI thread, so tests
                                      // can assert that it happens elsewhere. Engine and model
                                      // name are ignored: the folder returned is always the rig's.
                                      if (QThread::currentThread() == qApp->thread()) {
                                          measuredOnMainThread = true;
                                      }
                                      return modelFolder;
                                  },
                                  [this] { return fnReported; }, [this] { return trigger; },
                                  [this] { return keyHeard; }},
                                 parent);
    }
};

// Waits for the page's next set of figures.
bool nextReload(DashboardPage* page) {
    // The single-shot connection drops itself after the first `reloaded`, so one call waits for
    // exactly one reload.
    bool done = false;
    QObject::connect(
        page, &DashboardPage::reloaded, page, [&] { done = true; }, Qt::SingleShotConnection);
    // False if no `reloaded` comes within waitUntil's default wait.
    return testenv::waitUntil([&] { return done; });
}

}  // namespace

TEST(DashboardFormat, CardTextsForTheEdgeCases) {
    using namespace DashboardFormat;
    // Worked edge cases. 999'949 stays "999.9k" rather than rounding up to a new unit. 59.9 s
    // truncates to "59 сек". 3725 s is 1 h 2 min 5 s, and the seconds are dropped. 999'999 bytes
    // shows as "1.0 МБ" rather than "1000 КБ". averageSpeed(10, 2000) is 10 s of audio over 2 s of
    // work, so "5.0×". An unknown hotkey such as "leftShift" falls back to the Fn label.
    const struct {
        QString shown;
        QString expected;
    } cases[] = {
        {compactNumber(0), "0"},
        {compactNumber(999), "999"},
        {compactNumber(1234), "1.2k"},
        {compactNumber(999'949), "999.9k"},
        {compactNumber(2'500'000), "2.5M"},
        {duration(0), "0 сек"},
        {duration(59.9), "59 сек"},
        {duration(61), "1м 1с"},
        {duration(3599), "59м 59с"},
        {duration(3725), "1ч 2м"},
        {averageSpeed(10, 2000), "5.0×"},
        {averageSpeed(0, 0), "—"},
        {averageSpeed(10, -5), "—"},
        {bytes(0), "0 байт"},
        {bytes(999), "999 байт"},
        {bytes(12'345), "12 КБ"},
        {bytes(999'999), "1.0 МБ"},
        {bytes(8'400'000), "8.4 МБ"},
        {bytes(652'000'000), "652 МБ"},
        {bytes(1'600'000'000), "1.6 ГБ"},
        {shortModelName(STTEngine::sonabel, "large-v3-v20240930_turbo_632MB"),
         "large-v3-turbo, 4-bit"},
        {shortModelName(STTEngine::sonabel, "medium"), "medium"},
        // A name no choice has is shown as stored.
        {shortModelName(STTEngine::sonabel, "openai_whisper-tiny"), "openai_whisper-tiny"},
        {shortModelName(STTEngine::parakeet, "medium"), "Parakeet TDT v3"},
        {hotkeyLabel("fn"), "Fn (удержание)"},
        {hotkeyLabel("rightOption"), "Правый Alt / AltGr (удержание)"},
        {hotkeyLabel("capsLock"), "Caps Lock (удержание)"},
        {hotkeyLabel("leftShift"), "Fn (удержание)"},
        {hotkeyLabel("fn", false), "Правый Ctrl вместо Fn (удержание)"},
        {hotkeyLabel("capsLock", false), "Caps Lock (удержание)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, c.expected);
    }
    // Arguments are total then fuzzy: 2 of 7 is 28.57%, which rounds to 29. A zero total gives 0
    // instead of dividing by zero.
    EXPECT_EQ(fuzzyShare(7, 2), 29);
    EXPECT_EQ(fuzzyShare(0, 0), 0);
    EXPECT_EQ(fuzzyShare(3, 3), 100);

    // Noon UTC is the same day in every time zone a test machine has.
    const auto day =
        std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours(12);
    // The same instant is formatted by each locale's own pattern, so only the locale differs
    // between these two lines.
    EXPECT_EQ(date(day, QLocale(QLocale::Russian, QLocale::Russia)), "14 дек. 2026 г.");
    EXPECT_EQ(date(day, QLocale(QLocale::English, QLocale::UnitedStates)), "Dec 14, 2026");

    // The flag chooses between the long and the fast load; the seeded test sets eager load and
    // expects "Быстрая".
    EXPECT_EQ(nextModelLoad(false).value, "Долгая");
    EXPECT_EQ(nextModelLoad(true).value, "Быстрая (~3 сек)");
    EXPECT_THAT(nextModelLoad(true).subtitle.toStdString(),
                ::testing::HasSubstr("несколько секунд"));
}

TEST(DashboardModelFolder, SizeCountsEveryFileBelowAndNothingForAMissingFolder) {
    const fs::path folder = testenv::freshDir("sized");
    writeFileOfSize(folder / "encoder.onnx", 300'000);
    writeFileOfSize(folder / "onnx" / "decoder.onnx", 100'000);
    writeFileOfSize(folder / "vocab.txt", 10);
    // All three files sum to 300'000 + 100'000 + 10 = 400'010 bytes, which is the lower bound
    // below.
    const std::int64_t size = folderAllocatedBytes(folder);
    // Allocated blocks: at least the bytes written, at most one block group more per file.
    EXPECT_GE(size, 400'010);
    EXPECT_LE(size, 400'010 + 3 * 65'536);
    // A missing folder counts as 0 bytes rather than failing.
    EXPECT_EQ(folderAllocatedBytes(folder / "absent"), 0);

    // The selected engine decides the folder; the Parakeet set is the default.
    EXPECT_EQ(defaultModelFolder(STTEngine::parakeet, "medium").filename(), "parakeet-tdt-0.6b-v3");
    EXPECT_EQ(defaultModelFolder(STTEngine::sonabel, "medium").filename(), "whisper-medium");
    EXPECT_EQ(defaultModelFolder(STTEngine::sonabel, "large-v3-v20240930_turbo").filename(),
              "whisper-large-v3-turbo");
    // A name stored by an older version is read as the default choice.
    EXPECT_EQ(defaultModelFolder(STTEngine::sonabel, "openai_whisper-tiny"),
              defaultModelFolder(STTEngine::sonabel,
                                 std::string(rawValue(WhisperModelChoice::largeV3TurboQuantized))));
}

TEST(DashboardPage, AFreshInstallShowsZerosAndDashes) {
    DashboardRig rig;
    WindowWithPage shown(MainTab::dashboard, [&](QWidget* parent) { return rig.make(parent); });
    auto* page = qobject_cast<DashboardPage*>(shown.window->currentPage());
    ASSERT_NE(page, nullptr);
    // Figures arrive asynchronously. The total card depends on the folder size, so the test waits
    // for it before reading any card.
    ASSERT_TRUE(testenv::waitUntil([&] { return !page->cardValue("Итого").isEmpty(); }));

    EXPECT_EQ(page->cardValue("Всего расшифровок"), "0");
    EXPECT_EQ(page->cardValue("Распознано символов"), "0");
    EXPECT_EQ(page->cardValue("Записано аудио"), "0 сек");
    EXPECT_EQ(page->cardValue("Сред. RTF"), "—");
    EXPECT_EQ(page->cardValue("Первая запись"), "—");
    EXPECT_EQ(page->cardValue("Последняя запись"), "—");
    EXPECT_EQ(page->cardSubtitle("Нечётких (fuzzy)"), "пока ни одной");
    EXPECT_EQ(page->cardValue("Всего записей"), "0");
    // No model folder yet: nothing on disk but the database, and the first load downloads.
    EXPECT_EQ(page->cardValue("Модель Whisper"), "0 байт");
    EXPECT_EQ(page->cardSubtitle("Модель Whisper"), "parakeet-tdt-0.6b-v3");
    const auto databaseBytes = static_cast<std::int64_t>(fs::file_size(rig.data.db->file()));
    EXPECT_EQ(page->cardValue("База данных"), DashboardFormat::bytes(databaseBytes));
    // With no model folder the total is the database file alone.
    EXPECT_EQ(page->cardValue("Итого"), DashboardFormat::bytes(databaseBytes));
    EXPECT_EQ(page->cardValue("Модель"), "Parakeet TDT v3");
    EXPECT_EQ(page->cardValue("Hotkey"), "Fn (удержание)");
    EXPECT_EQ(page->cardValue("Старт приложения"), "Lazy");
    EXPECT_EQ(page->cardValue("Следующая загрузка модели"), "Долгая");
    // Holds only if the page called the folder callback off the GUI thread.
    EXPECT_FALSE(rig.measuredOnMainThread) << "the folder is measured on a pool thread";
    screenshot(shown.window, "dashboard-fresh");
}

TEST(DashboardPage, TheHotkeyCardNamesRightControlWhenNoKeyboardReportsFn) {
    DashboardRig rig;
    // Set before the page is made, so the very first reload already sees no Fn key.
    rig.fnReported = false;
    WindowWithPage shown(MainTab::dashboard, [&](QWidget* parent) { return rig.make(parent); });
    auto* page = qobject_cast<DashboardPage*>(shown.window->currentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return !page->cardValue("Итого").isEmpty(); }));
    EXPECT_EQ(page->cardValue("Hotkey"), "Правый Ctrl вместо Fn (удержание)");
}

TEST(DashboardPage, TheHotkeyCardNamesTheKeyTheDesktopBoundOrSaysItDoesNotWork) {
    DashboardRig rig;
    // A desktop-bound trigger replaces the key named in the settings.
    rig.trigger = "Ctrl+Alt+D";
    WindowWithPage shown(MainTab::dashboard, [&](QWidget* parent) { return rig.make(parent); });
    auto* page = qobject_cast<DashboardPage*>(shown.window->currentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return !page->cardValue("Итого").isEmpty(); }));
    EXPECT_EQ(page->cardValue("Hotkey"), "Ctrl+Alt+D (удержание)");

    // The user declined the desktop's dialog: no key is heard, whatever the setting says.
    rig.keyHeard = false;
    // The callbacks are read on each reload, so keyHeard changes the card only after this reload's
    // `reloaded`.
    page->reload();
    ASSERT_TRUE(nextReload(page));
    EXPECT_EQ(page->cardValue("Hotkey"), "Не работает");
    EXPECT_THAT(page->cardSubtitle("Hotkey").toStdString(), testing::HasSubstr("quillo toggle"));
}

TEST(DashboardPage, ShowsTheSeededFiguresAndFollowsChanges) {
    DashboardRig rig;
    rig.data.addEverydayDictations();
    rig.data.addEverydayEntries();
    AppSettings& s = rig.settings;
    s.setLifetimeRecordsCount(1873);
    s.setLifetimeCharactersCount(2'500'000);
    s.setLifetimeAudioSeconds(3725);
    // 3725 s of audio processed in 745'000 ms gives 3725 / 745 = 5, shown as "5.0×".
    s.setLifetimeProcessingMs(745'000);
    s.setFirstRecordAt(1'760'000'000);  // mid-October 2025
    s.setTotalSubstitutions(7);
    // 2 fuzzy of 7 substitutions gives the "29% от всех" subtitle.
    s.setFuzzySubstitutions(2);
    s.setHotkeyRaw("rightOption");
    s.setEagerLoad(true);
    s.setMinConfirmedToApply(2);
    // Writing the file also creates the folder, so the model card shows its measured size instead
    // of 0.
    writeFileOfSize(rig.modelFolder / "encoder-model.int8.onnx", 600'000);

    WindowWithPage shown(MainTab::dashboard, [&](QWidget* parent) { return rig.make(parent); });
    auto* page = qobject_cast<DashboardPage*>(shown.window->currentPage());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(testenv::waitUntil([&] { return !page->cardValue("Итого").isEmpty(); }));

    EXPECT_EQ(page->cardValue("Всего расшифровок"), "1873");
    EXPECT_EQ(page->cardValue("Распознано символов"), "2.5M");
    EXPECT_EQ(page->cardValue("Записано аудио"), "1ч 2м");
    EXPECT_EQ(page->cardValue("Сред. RTF"), "5.0×");
    EXPECT_EQ(page->cardValue("Первая запись"),
              DashboardFormat::date(Clock::time_point(std::chrono::seconds(1'760'000'000))));
    EXPECT_EQ(page->cardValue("Последняя запись"), DashboardFormat::date(rig.data.now));
    EXPECT_EQ(page->cardValue("Всего записей"), "5");
    // With the threshold at 2: the two manual entries (3 each) and «квило» (2); «гит хаб» is
    // rejected too often and «пул реквест» confirmed once.
    EXPECT_EQ(page->cardValue("Активных"), "3");
    EXPECT_EQ(page->cardValue("Подтверждений"), "12");
    EXPECT_EQ(page->cardValue("Точных"), "5");
    EXPECT_EQ(page->cardSubtitle("Нечётких (fuzzy)"), "29% от всех");
    EXPECT_EQ(page->cardValue("Hotkey"), "Правый Alt / AltGr (удержание)");
    EXPECT_EQ(page->cardValue("Старт приложения"), "С прогревом");
    EXPECT_EQ(page->cardValue("Порог подтверждений"), "2");
    EXPECT_EQ(page->cardValue("Следующая загрузка модели"), "Быстрая (~3 сек)");
    // Measured here the same way the page measures it, so the texts compare exactly.
    const std::int64_t modelBytes = folderAllocatedBytes(rig.modelFolder);
    const auto databaseBytes = static_cast<std::int64_t>(fs::file_size(rig.data.db->file()));
    EXPECT_EQ(page->cardValue("Модель Whisper"), DashboardFormat::bytes(modelBytes));
    EXPECT_EQ(page->cardValue("Итого"), DashboardFormat::bytes(databaseBytes + modelBytes));
    screenshot(shown.window, "dashboard");
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Scrolls to the bottom only for the second screenshot, then back, so later card reads see the
    // page as before.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    screenshot(shown.window, "dashboard-lower");
    scroll->verticalScrollBar()->setValue(0);

    // "Обновить" takes the figures again at once.
    s.setLifetimeRecordsCount(1874);
    ASSERT_TRUE(rig.data.corrections.addManual("джейсон", "JSON", std::nullopt).ok());
    // The refresh button reloads at once, without waiting for the timer.
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    ASSERT_TRUE(nextReload(page));
    EXPECT_EQ(page->cardValue("Всего расшифровок"), "1874");
    // Five seeded entries plus the manual one just added.
    EXPECT_EQ(page->cardValue("Всего записей"), "6");

    // Then the page refreshes itself every 5 s, with no click.
    s.setSttEngine(STTEngine::sonabel);
    s.setModelName("medium");
    ASSERT_TRUE(testenv::waitUntil([&] { return page->cardValue("Модель") == "medium"; }, 7s));
    EXPECT_EQ(page->cardSubtitle("Модель Whisper"), "medium");
    EXPECT_FALSE(rig.measuredOnMainThread);

    // Hidden, it stops: a closed window costs nothing. Its refresh timer ran while it showed
    // and is stopped now; no reload still under way comes in after.
    auto activeTimers = [&] {
        int active = 0;
        for (QTimer* timer : page->findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
            active += timer->isActive() ? 1 : 0;
        }
        return active;
    };
    // While shown, exactly one direct-child timer runs.
    EXPECT_EQ(activeTimers(), 1);
    shown.window->close();
    // Drains pool work and queued signals from before the close, so that the counter connected
    // next sees only reloads started after it.
    QThreadPool::globalInstance()->waitForDone();
    testenv::runQueuedEvents();
    int reloads = 0;
    QObject::connect(page, &DashboardPage::reloaded, page, [&] { ++reloads; });
    EXPECT_EQ(activeTimers(), 0);
    // A second drain: any reload that still arrived now would raise `reloads`.
    QThreadPool::globalInstance()->waitForDone();
    testenv::runQueuedEvents();
    EXPECT_EQ(reloads, 0);
}
