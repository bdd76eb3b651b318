#pragma once

// The main window "Quillo": a row of four tabs (dashboard, history, dictionary, settings)
// over the page of the selected one. Made on first opening and kept for the life of the
// process; opening it again switches the tab and brings it to the front. It is an ordinary
// window: while it is open the desktop lists Quillo among its windows, and when it is
// closed only the tray remains. Main thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <utility>

class QStackedWidget;
class QTabBar;

enum class MainTab { dashboard, history, dictionary, settings };

inline constexpr std::array<MainTab, 4> kAllMainTabs = {MainTab::dashboard, MainTab::history,
                                                        MainTab::dictionary, MainTab::settings};
// "Дашборд", "История", "Словарь", "Настройки".
QString tabLabel(MainTab tab);
std::optional<MainTab> mainTabFromLabel(const QString& text);

// Makes the page of one tab, parented to `parent`; nullptr leaves the tab's placeholder.
using MainPageFactory = std::function<QWidget*(MainTab tab, QWidget* parent)>;
// Makes the row below the pages, parented to `parent`: where the desktop has no tray, what
// the tray menu would offer.
using HomeBarFactory = std::function<QWidget*(QWidget* parent)>;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(const MainPageFactory& makePage = {},
                        const HomeBarFactory& makeHomeBar = {});
    MainTab tab() const;
    void setTab(MainTab tab);
    // The page shown for the current tab.
    QWidget* currentPage() const;

private:
    QTabBar* tabs_;
    QStackedWidget* pages_;
};

class WindowOpener : public QObject {
    Q_OBJECT

public:
    static constexpr int kWidth = 880;
    static constexpr int kHeight = 600;

    explicit WindowOpener(QObject* parent = nullptr);
    ~WindowOpener() override;

    // The pages are made when the window first opens, so a user who never opens it pays
    // nothing for them. Set before the first opening.
    void setPageFactory(MainPageFactory makePage) { makePage_ = std::move(makePage); }
    // Where the desktop has no tray, the window is Quillo's home: it carries the menu's other
    // entries too. Set before the first opening.
    void setHomeBarFactory(HomeBarFactory makeHomeBar) { makeHomeBar_ = std::move(makeHomeBar); }

    // Shows the main window on `tab`, in front and active.
    void openMain(MainTab tab);
    // Shows the main window on the tab it had last (the dashboard the first time).
    void showMain();
    MainWindow* mainWindow() const { return main_; }

private:
    MainPageFactory makePage_;
    HomeBarFactory makeHomeBar_;
    QPointer<MainWindow> main_;
};
