// The history page on a seeded database: the newest 200 dictations, deleting one (and a
// deletion the database refuses), and a record opened, corrected and saved in the
// edit-and-learn window, which teaches the dictionary.

#include "core/AppController.h"
#include "core/DictionaryService.h"
#include "core/HistoryService.h"
#include "fakes/ControllerFakes.h"
#include "ui/EditAndLearnWindow.h"
#include "ui/HistoryPage.h"
#include "ui/PageFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

using namespace pagetest;
using ::testing::HasSubstr;

namespace {

// A cell with no item reads as a null QString instead of dereferencing null, so a missing row or
// column fails the comparison that uses it rather than crashing the test.
QString cellText(const HistoryPage* page, int row, int column) {
    const QTableWidgetItem* item = page->table()->item(row, column);
    return item ? item->text() : QString();
}

// The row whose text column reads `text`; -1 when none.
int rowShowing(const HistoryPage* page, const QString& text) {
    // Only column 2, the text column ("Текст" among the headers checked below), is compared, and
    // the first matching row wins, so duplicate texts always resolve to the upper row.
    for (int row = 0; row < page->table()->rowCount(); ++row) {
        if (cellText(page, row, 2) == text) {
            return row;
        }
    }
    return -1;
}

// The page's table is not assumed to be filled the moment the window shows, so this waits for at
// least one row; a page of another type records a failure and comes back null, which every caller
// asserts on before use.
HistoryPage* historyPage(WindowWithPage& shown) {
    auto* page = qobject_cast<HistoryPage*>(shown.window->currentPage());
    EXPECT_NE(page, nullptr);
    if (page) {
        EXPECT_TRUE(testenv::waitUntil([&] { return page->table()->rowCount() > 0; }));
    }
    return page;
}

}  // namespace

TEST(HistoryFormat, DurationsAndTimes) {
    // Durations keep one decimal and round half up in this case: 3.46 becomes "3.5с", and whole
    // numbers still show ".0", as 12 becomes "12.0с".
    EXPECT_EQ(HistoryFormat::duration(3.46), "3.5с");
    EXPECT_EQ(HistoryFormat::duration(12), "12.0с");
    EXPECT_EQ(HistoryFormat::duration(0), "0.0с");
    // The time is built in local time and converted to epoch milliseconds, so the formatted result
    // matches the date and time written here on any machine's time zone.
    const QDateTime local(QDate(2026, 12, 14), QTime(9, 5));
    const auto at = Clock::time_point(std::chrono::milliseconds(local.toMSecsSinceEpoch()));
    EXPECT_EQ(HistoryFormat::when(at, QLocale(QLocale::Russian, QLocale::Russia)),
              "14 дек. 2026 г., 09:05");
    EXPECT_EQ(HistoryFormat::when(at, QLocale::c()), "14 Dec 2026, 09:05")
        << "no seconds in a list";
}

// With 205 seeded dictations numbered 0 to 204, newest first puts 204 in row 0 and 5 in row 199;
// numbers 0 to 4 fall outside the 200-row limit.
TEST(HistoryPage, ListsTheNewest200AndOnlyActsOnASelection) {
    SeededData data;
    data.addDictations(205);
    WindowWithPage shown(MainTab::history, [&](QWidget* parent) {
        return new HistoryPage({data.history, {}}, parent);
    });
    HistoryPage* page = historyPage(shown);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->table()->rowCount(), 200);
    EXPECT_EQ(cellText(page, 0, 2), "Запись номер 204.") << "newest first";
    EXPECT_EQ(cellText(page, 199, 2), "Запись номер 5.") << "the five oldest are not listed";
    EXPECT_EQ(cellText(page, 0, 1), "2.5с");
    QStringList headers;
    for (int c = 0; c < page->table()->columnCount(); ++c) {
        headers << page->table()->horizontalHeaderItem(c)->text();
    }
    EXPECT_EQ(headers, QStringList({"Когда", "Длительность", "Текст"}));
    // The doubled ampersand is Qt's escape for a literal "&" in button text, so the button shows
    // "Edit & Learn".
    EXPECT_EQ(page->openButton()->text(), "Открыть в Edit && Learn");

    // Both buttons follow the selection: disabled with none, enabled once row 3 is selected,
    // disabled again after clearing it.
    EXPECT_FALSE(page->openButton()->isEnabled());
    EXPECT_FALSE(page->deleteButton()->isEnabled());
    page->table()->selectRow(3);
    EXPECT_TRUE(page->openButton()->isEnabled());
    EXPECT_TRUE(page->deleteButton()->isEnabled());
    page->table()->clearSelection();
    EXPECT_FALSE(page->openButton()->isEnabled());
}

TEST(HistoryPage, DeletingTheSelectedRecordRemovesItsRow) {
    SeededData data;
    data.addEverydayDictations();
    WindowWithPage shown(MainTab::history, [&](QWidget* parent) {
        return new HistoryPage({data.history, {}}, parent);
    });
    HistoryPage* page = historyPage(shown);
    ASSERT_NE(page, nullptr);
    const int row = rowShowing(page, "Купить молоко, хлеб и кофе.");
    ASSERT_GE(row, 0);
    EXPECT_EQ(cellText(page, row, 1), "3.5с");
    // Longer than 80 characters: the first 77 and "...".
    const QString longOne = cellText(page, 0, 2);
    EXPECT_EQ(longOne.size(), 80);
    EXPECT_TRUE(longOne.endsWith("...")) << longOne.toStdString();
    screenshot(shown.window, "history");

    page->table()->selectRow(row);
    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
    // The row count is polled rather than checked at once after the click; five everyday
    // dictations minus the deleted one leaves 4.
    ASSERT_TRUE(testenv::waitUntil([&] { return page->table()->rowCount() == 4; }));
    EXPECT_EQ(rowShowing(page, "Купить молоко, хлеб и кофе."), -1);
    EXPECT_EQ(data.history.recent().size(), 4u);
    EXPECT_EQ(page->findChild<QMessageBox*>(), nullptr);
}

TEST(HistoryPage, ADeletionTheDatabaseRefusesIsShownAndTheRowStays) {
    SeededData data;
    data.addEverydayDictations();
    // Deletions from the "transcriptions" table are refused, so the page's delete must surface the
    // error text shown below instead of dropping the row.
    data.refuseDeletionsFrom("transcriptions");
    WindowWithPage shown(MainTab::history, [&](QWidget* parent) {
        return new HistoryPage({data.history, {}}, parent);
    });
    HistoryPage* page = historyPage(shown);
    ASSERT_NE(page, nullptr);
    page->table()->selectRow(1);
    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
    QMessageBox* box = waitForErrorBox(page);
    ASSERT_NE(box, nullptr) << "the failure must reach the user";
    EXPECT_EQ(box->text(), "Не удалось удалить запись");
    EXPECT_THAT(box->informativeText().toStdString(), HasSubstr("deletion refused by the test"));
    screenshot(box, "history-delete-failed");
    box->accept();
    // Whatever the page still had under way has finished and reached it.
    QThreadPool::globalInstance()->waitForDone();
    testenv::runQueuedEvents();
    // After the box is accepted and pending work drained, both the table and the database still
    // hold all five records.
    EXPECT_EQ(page->table()->rowCount(), 5);
    EXPECT_EQ(data.history.recent().size(), 5u);
}

TEST(HistoryPage, ARecordCorrectedInEditAndLearnTeachesTheDictionary) {
    SeededData data;
    ControllerRig rig(settingsFile());
    rig.settings->setAutoPaste(false);
    HistoryService history(data.history);
    DictionaryService dictionary(data.corrections, *rig.settings);
    rig.realApplier = &dictionary;
    rig.realHistory = &history;
    rig.realCorrections = &dictionary;
    // The real history and dictionary services are given to the rig before make(), and the
    // controller used by the editor comes from that call.
    rig.learn = DictionaryService::learner();
    rig.make();
    EditAndLearnController editor(*rig.controller);

    TranscriptionRecord said;
    said.rawText = "открой гитхаб и посмотри";
    said.appliedText = "Открой гитхаб и посмотри.";
    said.durationSeconds = 2.4;
    said.processingMs = 310;
    said.createdAt = data.now;
    ASSERT_TRUE(data.history.add(said).ok());

    WindowWithPage shown(MainTab::history, [&](QWidget* parent) {
        return new HistoryPage(
            {data.history, [&](const TranscriptionRecord& r) { editor.open(r); }}, parent);
    });
    HistoryPage* page = historyPage(shown);
    ASSERT_NE(page, nullptr);
    page->table()->selectRow(0);
    QTest::mouseClick(page->openButton(), Qt::LeftButton);
    ASSERT_TRUE(editor.window() && editor.window()->isVisible());
    // The editor opens on the applied text, not the raw recognised text, so the user corrects what
    // was actually inserted.
    EXPECT_EQ(editor.view()->editedText(), "Открой гитхаб и посмотри.");

    editor.view()->editor()->setPlainText("Открой GitHub и посмотри.");
    QTest::mouseClick(editor.view()->saveButton(), Qt::LeftButton);
    EXPECT_FALSE(editor.window()->isVisible());

    // Saving the change from "гитхаб" to "GitHub" produces exactly one correction pair, confirmed
    // once.
    const std::vector<CorrectionEntry> learned = data.corrections.allOrdered();
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_EQ(learned[0].wrong, "гитхаб");
    EXPECT_EQ(learned[0].right, "GitHub");
    EXPECT_EQ(learned[0].confirmedCount, 1);
    // The record keeps the corrected text, and the page shows it after a refresh.
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    // The refreshed table may fill later, so the new text in row 0 is polled for.
    ASSERT_TRUE(
        testenv::waitUntil([&] { return cellText(page, 0, 2) == "Открой GitHub и посмотри."; }));
}
