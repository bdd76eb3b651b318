#pragma once

// What the tests of the main window's pages share: a seeded database, the pages inside a
// real main window, the settings page's paste rows of a Wayland session, and screenshots
// written into the build tree (screenshots/) to be looked at.

#include "dictionary/CorrectionStore.h"
#include "history/Database.h"
#include "history/HistoryStore.h"
#include "platform/linux/InsertionBackends.h"
#include "platform/linux/SessionType.h"
#include "support/ShownWindow.h"
#include "support/TestEnvironment.h"
#include "ui/SettingsPage.h"
#include "ui/WaylandPasteStatus.h"
#include "ui/WindowOpener.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>
#include <QThreadPool>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

namespace pagetest {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

inline QString settingsFile() {
    return QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string());
}

using testenv::screenshotDir;

// Writes what the widget shows under `name`.png.
inline void screenshot(QWidget* widget, const std::string& name) {
    ASSERT_NE(widget, nullptr) << name;
    // Layouts and repaints that are still posted land before the picture is taken.
    testenv::runQueuedEvents();
    const QPixmap shot = widget->grab();
    EXPECT_TRUE(shot.save(QString::fromStdString((screenshotDir() / (name + ".png")).string())))
        << name;
}

// The warning box a page shows over itself, once it is there; null when none came.
inline QMessageBox* waitForErrorBox(QWidget* page) {
    QMessageBox* box = nullptr;
    testenv::waitUntil([&] {
        box = page->findChild<QMessageBox*>();
        return box && box->isVisible();
    });
    return box;
}

// A database of its own with both stores on it. The dictionary's clock is pinned.
struct SeededData {
    std::shared_ptr<Database> db = [] {
        auto opened = Database::open(testenv::freshDir("pages") / "data.db");
        EXPECT_TRUE(opened.ok());
        return opened.ok() ? opened.value() : nullptr;
    }();
    Clock::time_point now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 1} + 10h;
    HistoryStore history{db};
    CorrectionStore corrections{db, [this] { return now; }};

    // `count` dictations, a minute apart, the newest at `now`; each says its number.
    void addDictations(int count) {
        for (int i = 0; i < count; ++i) {
            TranscriptionRecord r;
            r.rawText = "запись номер " + std::to_string(i);
            r.appliedText = "Запись номер " + std::to_string(i) + ".";
            r.durationSeconds = 1.5 + i % 7;
            r.processingMs = 200 + i;
            r.createdAt = now - std::chrono::minutes(count - 1 - i);
            ASSERT_TRUE(history.add(r).ok());
        }
    }

    struct Spoken {
        const char* text;
        double seconds;
        std::chrono::minutes ago;  // before `now`
    };

    // Dictations whose text came out as spoken.
    void addSpoken(std::initializer_list<Spoken> rows) {
        for (const auto& row : rows) {
            TranscriptionRecord r;
            r.rawText = row.text;
            r.appliedText = row.text;
            r.durationSeconds = row.seconds;
            r.processingMs = 300;
            r.createdAt = now - row.ago;
            ASSERT_TRUE(history.add(r).ok());
        }
    }

    // A few dictations as a person would have them.
    void addEverydayDictations() {
        addSpoken({
            {"Созвон перенесли на четверг, в 15:00. Подготовь, пожалуйста, отчёт по продажам за "
             "ноябрь и "
             "разошли его команде до среды.",
             12.0, 5min},
            {"Купить молоко, хлеб и кофе.", 3.46, 42min},
            {"Привет! Посмотрел твой пул-реквест — в целом всё хорошо, оставил пару комментариев.",
             7.2, 3h},
            {"Kubernetes кластер упал ночью, разбираемся.", 4.1, 26h},
            {"Напомни мне позвонить маме в воскресенье.", 2.8, 50h},
        });
    }

    // Entries with every look of the table: active, not yet, rejected, with context.
    void addEverydayEntries() {
        ASSERT_TRUE(corrections.addManual("кубернетес", "Kubernetes", std::nullopt).ok());
        now += 1s;
        ASSERT_TRUE(corrections.addManual("клод код", "Claude Code", std::nullopt).ok());
        now += 1s;
        ASSERT_TRUE(
            corrections.recordConfirmation("пул реквест", "пул-реквест", std::nullopt).ok());
        now += 1s;
        ASSERT_TRUE(corrections.recordConfirmation("квило", "Quillo", std::string("про")).ok());
        ASSERT_TRUE(corrections.recordConfirmation("квило", "Quillo", std::string("про")).ok());
        now += 1s;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(corrections.recordConfirmation("гит хаб", "GitHub", std::nullopt).ok());
        }
        ASSERT_TRUE(corrections.recordRejection("гит хаб", "GitHub", std::nullopt).ok());
        ASSERT_TRUE(corrections.recordRejection("гит хаб", "GitHub", std::nullopt).ok());
        now += 1s;
    }

    // Makes every deletion from `table` fail inside SQLite, as a locked or damaged file would.
    void refuseDeletionsFrom(const std::string& table) {
        auto made = db->write([&](Connection& c) {
            return c.execute("CREATE TRIGGER \"refuse_delete\" BEFORE DELETE ON \"" + table +
                             "\" BEGIN SELECT RAISE(ABORT, 'deletion refused by the test'); END");
        });
        ASSERT_TRUE(made.ok()) << made.error().message;
    }
};

// The real main window, whose page on `tab` is `make`'s; the other tabs keep placeholders.
struct WindowWithPage {
    template <class Make>
    WindowWithPage(MainTab tab, Make make) {
        opener.setPageFactory([tab, make](MainTab asked, QWidget* parent) -> QWidget* {
            return asked == tab ? make(parent) : nullptr;
        });
        opener.openMain(tab);
        window = opener.mainWindow();
        EXPECT_TRUE(testenv::showUntilExposed(window));
    }

    // A read the page started may still run on the pool, on stores the test owns.
    ~WindowWithPage() { QThreadPool::globalInstance()->waitForDone(); }

    WindowOpener opener;
    MainWindow* window = nullptr;
};

// The paste rows of GNOME on Wayland without the remote-desktop portal: keys through XTest or
// xdotool, which reach X11 windows only, and the clipboard through Quillo's X11 connection.
inline void addGnomeWithoutPortalRows(SettingsPage& page) {
    InsertionBackends backends;
    backends.keyPosterName = "XTest";
    backends.keyTool = InsertionBackends::KeyTool::xdotool;
    backends.clipboardPath = kXWaylandClipboard;
    addWaylandPasteRows(page, backends,
                        SessionType{.kind = SessionType::Kind::wayland,
                                    .compositor = SessionType::Compositor::gnome,
                                    .xwayland = true,
                                    .desktop = "GNOME"});
}

}  // namespace pagetest
