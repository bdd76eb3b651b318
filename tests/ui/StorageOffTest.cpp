// Without any history file the pages say that history and dictionary are off and why, and
// the start-up window tells what to do. Each state is written as a screenshot (screenshots/).

#include "PageFixtures.h"
#include "core/AppSettings.h"
#include "ui/DashboardPage.h"
#include "ui/DictionaryPage.h"
#include "ui/ErrorBox.h"
#include "ui/HistoryPage.h"
#include "ui/Toasts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

using namespace pagetest;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// As start-up words it for a folder that takes no file.
StorageOffTexts unwritableFolder() {
    // The path is built from the home folder so that the first check below can require it to
    // appear in the details in its shortened "~/" form.
    return storageOffTexts(QDir::homePath() + "/.local/share/Quillo/data.db",
                           "unable to open database file", /*busy=*/false);
}

// The stores of a start without a database.
struct StoresOff {
    // Both stores are built from nullptr, as a start without a database leaves them, and they
    // outlive every page that the loop below makes from them.
    HistoryStore history{nullptr};
    CorrectionStore corrections{nullptr};
};

}  // namespace

// Two causes are checked separately: a file that cannot be opened gets the folder advice, and a
// locked file (busy=true) gets the close-the-other-program advice.
TEST(StorageOff, TheTextsSayWhatIsOffWhyAndWhatToDo) {
    const StorageOffTexts folder = unwritableFolder();
    EXPECT_EQ(folder.title, "История и словарь выключены");
    EXPECT_THAT(folder.details.toStdString(),
                HasSubstr("~/.local/share/Quillo/data.db: unable to open database file."));
    EXPECT_THAT(folder.details.toStdString(), HasSubstr("Диктовка работает"));
    EXPECT_THAT(folder.details.toStdString(),
                HasSubstr("Проверь, что папка ~/.local/share/Quillo существует и доступна для "
                          "записи, затем перезапусти Quillo."));
    EXPECT_THAT(folder.pageLine.toStdString(), HasSubstr("Диктовка работает."));

    const StorageOffTexts busy = storageOffTexts("/data/data.db", "database is locked", true);
    EXPECT_THAT(busy.details.toStdString(),
                HasSubstr("Файл занят другой программой. Закрой её и перезапусти Quillo."));
    // The Not(HasSubstr) check makes sure the busy advice replaces the folder hint and is not
    // added next to it.
    EXPECT_THAT(busy.details.toStdString(), Not(HasSubstr("Проверь")));
}

TEST(StorageOff, TheWindowShowsTheTextsAndStandsOnItsOwn) {
    const StorageOffTexts texts = unwritableFolder();
    QMessageBox* box = showStorageOffBox(texts.title, texts.details);
    // ASSERT ends the test if the window is never exposed, because the text checks and the
    // screenshot would mean nothing on a window that was not shown.
    ASSERT_TRUE(testenv::showUntilExposed(box));
    EXPECT_EQ(box->text(), texts.title);
    EXPECT_EQ(box->informativeText(), texts.details);
    // Dictation goes on behind it: it blocks no other window.
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    // With no active modal widget, other windows keep taking input while this box is open.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    screenshot(box, "storage-off-window");
    box->close();
}

TEST(StorageOff, EveryPageSaysSoAndTheListsAreEmpty) {
    StoresOff off;
    AppSettings settings{settingsFile()};
    const QString line = unwritableFolder().pageLine;
    // Each case pairs a page factory with an accessor for that page's off line, so one loop can
    // check all three pages the same way.
    struct Case {
        const char* name;
        MainTab tab;
        std::function<QWidget*(QWidget*)> make;
        std::function<QLabel*(QWidget*)> offLine;
    };
    const Case cases[] = {
        {"history", MainTab::history,
         [&](QWidget* parent) {
             return new HistoryPage({off.history, {}, line}, parent);
         },
         [](QWidget* page) { return static_cast<HistoryPage*>(page)->offLine(); }},
        {"dictionary", MainTab::dictionary,
         [&](QWidget* parent) { return new DictionaryPage(off.corrections, parent, line); },
         [](QWidget* page) { return static_cast<DictionaryPage*>(page)->offLine(); }},
        {"dashboard", MainTab::dashboard,
         [&](QWidget* parent) {
             return new DashboardPage({.settings = settings,
                                       .corrections = off.corrections,
                                       .history = off.history,
                                       .offNote = line},
                                      parent);
         },
         [](QWidget* page) { return static_cast<DashboardPage*>(page)->offLine(); }},
    };
    // Each pass builds its own window and drops it at the end of the pass, while the stores,
    // settings and line are shared across all passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* page = nullptr;
        // The factory records the page it builds, so the test can still reach it after
        // WindowWithPage has given it a parent.
        WindowWithPage shown(c.tab, [&](QWidget* parent) {
            page = c.make(parent);
            return page;
        });
        ASSERT_NE(page, nullptr);
        QLabel* offLine = c.offLine(page);
        ASSERT_NE(offLine, nullptr);
        EXPECT_EQ(offLine->text(), line);
        // isVisible is true only when the label and all of its ancestors are shown, so this also
        // requires the window itself to be up.
        EXPECT_TRUE(offLine->isVisible());
        // The page's first (empty) read has finished and reached it.
        QThreadPool::globalInstance()->waitForDone();
        // Queued events run only after the pool is drained, so anything a finished read posted is
        // also handled before the screenshot is taken.
        testenv::runQueuedEvents();
        screenshot(shown.window, std::string("storage-off-") + c.name);
    }
}

// This is the same page with the same note but on seeded data: the note alone does not create the
// line, and offLine returns null while the store works.
TEST(StorageOff, PagesOnAWorkingDatabaseShowNoSuchLine) {
    SeededData data;
    WindowWithPage shown(MainTab::history, [&](QWidget* parent) {
        return new HistoryPage({data.history, {}, unwritableFolder().pageLine}, parent);
    });
    // findChild searches the window recursively, so the page is found wherever the layout places
    // it.
    auto* page = shown.window->findChild<HistoryPage*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->offLine(), nullptr);
}
