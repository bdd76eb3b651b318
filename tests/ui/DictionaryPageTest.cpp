// The dictionary page on a seeded database: the table and its search and selection, the add
// sheet, deletion (and one the database refuses), and export and import through the file
// dialogs, including a file that will not import.

#include "Common/DebugLog.h"
#include "dictionary/DictionaryFile.h"
#include "support/SupportLogLines.h"
#include "ui/DictionaryPage.h"
#include "ui/PageFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

using namespace pagetest;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
namespace supportlines = testenv::supportlines;

namespace {

QStringList column(const DictionaryPage* page, int c) {
    QStringList out;
    for (int row = 0; row < page->table()->rowCount(); ++row) {
        out << page->table()->item(row, c)->text();
    }
    return out;
}

DictionaryPage* dictionaryPage(WindowWithPage& shown, int rows) {
    auto* page = qobject_cast<DictionaryPage*>(shown.window->currentPage());
    EXPECT_NE(page, nullptr);
    if (page) {
        EXPECT_TRUE(testenv::waitUntil([&] { return page->table()->rowCount() == rows; }))
            << page->table()->rowCount();
    }
    return page;
}

// The page in the main window over the everyday entries, once all five rows are there.
// `prepare` changes the database before the window opens.
struct DictionaryOnScreen {
    explicit DictionaryOnScreen(const std::function<void(SeededData&)>& prepare = {}) {
        data.addEverydayEntries();
        if (prepare) {
            prepare(data);
        }
        shown = std::make_unique<WindowWithPage>(MainTab::dictionary, [this](QWidget* parent) {
            return new DictionaryPage(data.corrections, parent);
        });
        page = dictionaryPage(*shown, 5);
    }

    SeededData data;
    std::unique_ptr<WindowWithPage> shown;  // closed before `data`, whose stores it reads
    DictionaryPage* page = nullptr;
};

// Answers the file dialog the page has open with `file`, as a user typing the name would.
void chooseInDialog(DictionaryPage* page, const fs::path& file) {
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(testenv::waitUntil([&] {
        dialog = page->findChild<QFileDialog*>();
        return dialog && dialog->isVisible();
    }));
    dialog->selectFile(QString::fromStdString(file.string()));
    static_cast<QDialog*>(dialog)->accept();  // QFileDialog keeps its override protected
}

using testenv::readWholeFile;

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::string logText() {
    DebugLog::flush();
    return readWholeFile(DebugLog::defaultLogFile());
}

const char* const kImported = R"([
  {"confirmedCount": 4, "createdAt": "2025-03-01T14:05:09Z", "lastUsedAt": "2026-12-10T08:00:00Z",
   "rejectedCount": 0, "right": "PostgreSQL", "wrong": "постгрес"},
  {"confirmedCount": 1, "contextBefore": "в", "createdAt": "2025-03-01T14:05:09Z",
   "lastUsedAt": "2026-12-09T08:00:00Z", "rejectedCount": 0, "right": "Slack", "wrong": "слак"}
])";

}  // namespace

TEST(DictionaryPage, TableSearchAndSelection) {
    DictionaryOnScreen on;
    SeededData& data = on.data;
    DictionaryPage* page = on.page;
    ASSERT_NE(page, nullptr);
    // Most recently used first.
    EXPECT_EQ(column(page, 0),
              QStringList({"гит хаб", "квило", "пул реквест", "клод код", "кубернетес"}));
    EXPECT_EQ(column(page, 2), QStringList({"—", "про", "—", "—", "—"}));
    EXPECT_EQ(column(page, 3), QStringList({"3", "2", "1", "3", "3"}));
    EXPECT_EQ(column(page, 4), QStringList({"2", "0", "0", "0", "0"}));
    // "Активно" needs two confirmations whatever the applier's minimum: «пул реквест» (1) is
    // not marked, nor «гит хаб», rejected too often.
    std::vector<bool> marked;
    for (int row = 0; row < 5; ++row) {
        marked.push_back(page->table()->item(row, 5)->data(Qt::UserRole).toBool());
    }
    EXPECT_EQ(marked, std::vector<bool>({false, true, false, true, true}));
    EXPECT_EQ(page->totalLabel()->text(), "Всего: 5");
    EXPECT_FALSE(page->deleteButton()->isEnabled());
    EXPECT_FALSE(page->clearSelectionButton()->isVisibleTo(page));
    EXPECT_TRUE(page->selectAllButton()->isVisibleTo(page));
    screenshot(on.shown->window, "dictionary");

    // The query is lower-cased and found in `wrong`, or in the lower-cased `right`.
    // QTest types ASCII only; setText() sends the same textChanged as typing.
    page->searchField()->setText("КУБ");
    EXPECT_EQ(column(page, 0), QStringList({"кубернетес"}));
    page->setSearch("KUB");
    EXPECT_EQ(column(page, 1), QStringList({"Kubernetes"}));
    page->setSearch("нет такого");
    EXPECT_EQ(page->table()->rowCount(), 0);
    EXPECT_FALSE(page->selectAllButton()->isVisibleTo(page));
    EXPECT_EQ(page->totalLabel()->text(), "Всего: 5") << "the total counts every entry";
    page->setSearch("");

    page->table()->selectRow(1);
    EXPECT_EQ(page->deleteButton()->text(), "Удалить");
    EXPECT_TRUE(page->deleteButton()->isEnabled());
    EXPECT_TRUE(page->clearSelectionButton()->isVisibleTo(page));
    QTest::mouseClick(page->selectAllButton(), Qt::LeftButton);
    EXPECT_EQ(page->deleteButton()->text(), "Удалить выбранное (5)");
    QTest::mouseClick(page->clearSelectionButton(), Qt::LeftButton);
    EXPECT_TRUE(page->selection().empty());
    EXPECT_FALSE(page->deleteButton()->isEnabled());

    // A selection hidden by the search still counts, and is deleted with the rest.
    page->setSearch("о");
    ASSERT_EQ(column(page, 0), QStringList({"квило", "клод код"}));
    QTest::mouseClick(page->selectAllButton(), Qt::LeftButton);
    page->setSearch("гит");
    page->table()->selectRow(0);
    EXPECT_EQ(page->deleteButton()->text(), "Удалить выбранное (3)");
    page->setSearch("");
    page->table()->setFocus();
    QTest::keyClick(page->table(), Qt::Key_Delete);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->table()->rowCount() == 2; }));
    EXPECT_EQ(column(page, 0), QStringList({"пул реквест", "кубернетес"}));
    EXPECT_EQ(data.corrections.allOrdered().size(), 2u);
    EXPECT_EQ(page->totalLabel()->text(), "Всего: 2");
}

TEST(DictionaryPage, TheAddSheetAddsAManualEntry) {
    const struct {
        const char* wrong;
        const char* right;
        bool allowed;
    } cases[] = {
        {"клод код", "Claude Code", true}, {"Test", "test", false},  // the same after lower-casing
        {"  ", "Claude Code", false},      {"клод код", " \n", false}, {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddCorrectionSheet::canAdd(c.wrong, c.right), c.allowed)
            << c.wrong << " → " << c.right;
    }

    SeededData data;
    WindowWithPage shown(MainTab::dictionary, [&](QWidget* parent) {
        return new DictionaryPage(data.corrections, parent);
    });
    auto* page = qobject_cast<DictionaryPage*>(shown.window->currentPage());
    ASSERT_NE(page, nullptr);
    page->showAddSheet();
    auto* sheet = page->findChild<AddCorrectionSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->wrongField()->placeholderText(), "клод код");
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    sheet->wrongField()->setText("  Докер ");
    QTest::keyClicks(sheet->rightField(), "Docker");
    QTest::keyClicks(sheet->contextField(), "  ");
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    screenshot(sheet, "dictionary-add-sheet");
    // Return in a field presses "Добавить".
    QTest::keyClick(sheet->rightField(), Qt::Key_Return);
    ASSERT_TRUE(testenv::waitUntil([&] { return page->table()->rowCount() == 1; }));
    const auto entries = data.corrections.allOrdered();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].wrong, "докер");
    EXPECT_EQ(entries[0].right, "Docker");
    EXPECT_EQ(entries[0].contextBefore, std::nullopt);
    EXPECT_EQ(entries[0].confirmedCount, 3);
}

TEST(DictionaryPage, ImportedRowsAreShownAndABrokenFileChangesNothing) {
    DictionaryOnScreen on;
    SeededData& data = on.data;
    DictionaryPage* page = on.page;
    ASSERT_NE(page, nullptr);

    const fs::path folder = testenv::freshDir("import");
    writeText(folder / "good.json", kImported);
    page->importJSON();
    chooseInDialog(page, folder / "good.json");
    ASSERT_TRUE(testenv::waitUntil([&] { return page->table()->rowCount() == 7; }));
    EXPECT_THAT(column(page, 0).join('|').toStdString(), HasSubstr("постгрес"));
    EXPECT_THAT(column(page, 1).join('|').toStdString(), HasSubstr("Slack"));
    EXPECT_EQ(page->totalLabel()->text(), "Всего: 7");
    EXPECT_EQ(page->findChild<QMessageBox*>(), nullptr);

    // The second entry lacks "right": nothing of the file is taken, and the user is told where.
    const auto before = data.corrections.allOrdered();
    std::string broken = kImported;
    broken.replace(broken.find("\"right\": \"Slack\", "), 18, "");
    writeText(folder / "broken.json", broken);
    page->importJSON();
    chooseInDialog(page, folder / "broken.json");
    QMessageBox* box = waitForErrorBox(page);
    ASSERT_NE(box, nullptr) << "a failed import must not look like one that worked";
    EXPECT_EQ(box->text(), "Не удалось импортировать словарь");
    EXPECT_EQ(box->informativeText(), "entry 2: \"right\" is missing");
    screenshot(box, "dictionary-import-failed");
    box->accept();
    EXPECT_THAT(logText(), HasSubstr(std::string(supportlines::kDictionaryImportFailed) +
                                     "entry 2: \"right\" is missing"));
    EXPECT_EQ(data.corrections.allOrdered(), before);
    EXPECT_EQ(page->table()->rowCount(), 7);
}

TEST(DictionaryPage, ExportWritesTheWholeDictionaryAndAFailureIsShown) {
    DictionaryOnScreen on;
    DictionaryPage* page = on.page;
    ASSERT_NE(page, nullptr);
    page->setSearch("кубер");  // what is filtered out is exported all the same

    const fs::path folder = testenv::freshDir("export");
    page->exportJSON();
    {
        QFileDialog* dialog = page->findChild<QFileDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_THAT(dialog->selectedFiles().join('|').toStdString(),
                    HasSubstr("quillo-dictionary.json"));
    }
    std::optional<QString> failure;
    QObject::connect(page, &DictionaryPage::exported, page, [&](const QString& f) { failure = f; });
    chooseInDialog(page, folder / "mine.json");
    ASSERT_TRUE(testenv::waitUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, "");
    const auto decoded = DictionaryFile::decode(readWholeFile(folder / "mine.json"));
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(decoded->size(), 5u);

    // A folder where the file should be: the write fails, and the user hears of it. The
    // dialog itself would open such a folder rather than accept it, so it is given as chosen.
    fs::create_directories(folder / "taken.json");
    page->exportJSON();
    {
        QFileDialog* dialog = page->findChild<QFileDialog*>();
        ASSERT_NE(dialog, nullptr);
        emit dialog->fileSelected(QString::fromStdString((folder / "taken.json").string()));
        dialog->close();
    }
    QMessageBox* box = waitForErrorBox(page);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Не удалось экспортировать словарь");
    EXPECT_FALSE(box->informativeText().isEmpty());
    box->accept();
    EXPECT_THAT(logText(), HasSubstr(supportlines::kDictionaryExportFailed));
}

TEST(DictionaryPage, ADeletionTheDatabaseRefusesIsShownAndTheRowsStay) {
    DictionaryOnScreen on([](SeededData& data) { data.refuseDeletionsFrom("corrections"); });
    DictionaryPage* page = on.page;
    ASSERT_NE(page, nullptr);
    page->table()->selectRow(0);
    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
    QMessageBox* box = waitForErrorBox(page);
    ASSERT_NE(box, nullptr) << "the failure must reach the user";
    EXPECT_EQ(box->text(), "Не удалось удалить запись словаря");
    EXPECT_THAT(box->informativeText().toStdString(), HasSubstr("deletion refused by the test"));
    box->accept();
    // Whatever the page still had under way has finished and reached it.
    QThreadPool::globalInstance()->waitForDone();
    testenv::runQueuedEvents();
    EXPECT_EQ(page->table()->rowCount(), 5);
    EXPECT_THAT(logText(), HasSubstr(supportlines::kDictionaryDeleteFailed));
}
