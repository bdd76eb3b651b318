/*
 * Builds the main window's tab bar over a stack of pages and opens that window on demand. Tabs and
 * pages are added in the same loop over kAllMainTabs, so a tab's index is its page's index and its
 * enum value. WindowOpener makes the window on first opening from the stored factories and keeps
 * it for the following calls.
 */
#include "ui/WindowOpener.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

// The settings case falls out of the switch to the final return, so every path returns a label.
QString tabLabel(MainTab tab) {
    switch (tab) {
        case MainTab::dashboard:
            return QCoreApplication::translate("WindowOpener", "Дашборд");
        case MainTab::history:
            return QCoreApplication::translate("WindowOpener", "История");
        case MainTab::dictionary:
            return QCoreApplication::translate("WindowOpener", "Словарь");
        case MainTab::settings:
            break;
    }
    return QCoreApplication::translate("WindowOpener", "Настройки");
}

// Compares translated labels, so it matches text in the current language; an unknown text gives
// nullopt.
std::optional<MainTab> mainTabFromLabel(const QString& text) {
    for (MainTab tab : kAllMainTabs) {
        if (tabLabel(tab) == text) {
            return tab;
        }
    }
    return std::nullopt;
}

namespace {

const char* tabIconName(MainTab tab) {
    switch (tab) {
        case MainTab::dashboard:
            return "x-office-spreadsheet-symbolic";
        case MainTab::history:
            return "document-open-recent-symbolic";
        case MainTab::dictionary:
            return "accessories-dictionary-symbolic";
        case MainTab::settings:
            break;
    }
    return "emblem-system-symbolic";
}

// The tab bar drawn as one segmented control: joined segments in a rounded frame, the
// current one filled with the selection colour.
QString segmentedStyle() {
    return QStringLiteral(
        "QTabBar::tab {"
        "  padding: 5px 14px; margin: 0; min-width: 96px;"
        "  border: 1px solid palette(mid); border-left: none;"
        "  background: palette(button); color: palette(button-text);"
        "}"
        "QTabBar::tab:first { border-left: 1px solid palette(mid);"
        "  border-top-left-radius: 7px; border-bottom-left-radius: 7px; }"
        "QTabBar::tab:last { border-top-right-radius: 7px; border-bottom-right-radius: 7px; }"
        "QTabBar::tab:selected { background: palette(highlight); color: palette(highlighted-text);"
        "  border-color: palette(highlight); }"
        "QTabBar::tab:hover:!selected { background: palette(midlight); }");
}

}  // namespace

MainWindow::MainWindow(const MainPageFactory& makePage, const HomeBarFactory& makeHomeBar) {
    setWindowTitle(QStringLiteral("Quillo"));
    setMinimumSize(720, 480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tabs_ = new QTabBar(this);
    tabs_->setExpanding(true);
    tabs_->setDrawBase(false);
    tabs_->setDocumentMode(true);
    tabs_->setFocusPolicy(Qt::TabFocus);
    tabs_->setMaximumWidth(520);
    tabs_->setStyleSheet(segmentedStyle());
    pages_ = new QStackedWidget(this);
    for (MainTab tab : kAllMainTabs) {
        tabs_->addTab(QIcon::fromTheme(QString::fromLatin1(tabIconName(tab))), tabLabel(tab));
        // A missing factory, or one that returns nullptr, leaves a centred placeholder that names
        // the tab.
        QWidget* page = makePage ? makePage(tab, pages_) : nullptr;
        if (!page) {
            auto* placeholder =
                new QLabel(QCoreApplication::translate("WindowOpener", "Раздел «%1» ещё не готов.")
                               .arg(tabLabel(tab)),
                           pages_);
            placeholder->setAlignment(Qt::AlignCenter);
            page = placeholder;
        }
        // The page's object name is its tab label, which mainTabFromLabel can turn back into the
        // tab.
        page->setObjectName(tabLabel(tab));
        pages_->addWidget(page);
    }
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 8);
    bar->addStretch();
    bar->addWidget(tabs_);
    bar->addStretch();
    column->addLayout(bar);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);
    column->addWidget(pages_, 1);
    if (QWidget* homeBar = makeHomeBar ? makeHomeBar(this) : nullptr) {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        column->addWidget(line);
        column->addWidget(homeBar);
    }
    // This works because tabs and pages were added in the same order.
    connect(tabs_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);
}

MainTab MainWindow::tab() const {
    // Indexes kAllMainTabs by the tab bar's position, which matches because tabs were added in
    // that array's order.
    return kAllMainTabs[static_cast<std::size_t>(tabs_->currentIndex())];
}

void MainWindow::setTab(MainTab tab) {
    // Relies on the enum's values 0 to 3 matching the order of kAllMainTabs.
    tabs_->setCurrentIndex(static_cast<int>(tab));
}

QWidget* MainWindow::currentPage() const {
    return pages_->currentWidget();
}

WindowOpener::WindowOpener(QObject* parent) : QObject(parent) {}

WindowOpener::~WindowOpener() {
    // The window has no Qt parent, so the opener deletes it; if it was already destroyed, the
    // QPointer is null and delete does nothing.
    delete main_.data();
}

void WindowOpener::openMain(MainTab tab) {
    if (!main_) {
        main_ = new MainWindow(makePage_, makeHomeBar_);
        main_->resize(kWidth, kHeight);
        // Centring happens only when the window is made. For example, with an available area of
        // 1920×1040 at the origin, the centre is (960,520), and subtracting (440,300) places the
        // window at (520,220). Later openings keep wherever the user moved it.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect frame = screen->availableGeometry();
            main_->move(frame.center() - QPoint(kWidth / 2, kHeight / 2));
        }
    }
    main_->setTab(tab);
    main_->show();
    main_->raise();
    main_->activateWindow();
}

void WindowOpener::showMain() {
    // Before the first opening there is no window, so the dashboard is used.
    openMain(main_ ? main_->tab() : MainTab::dashboard);
}
