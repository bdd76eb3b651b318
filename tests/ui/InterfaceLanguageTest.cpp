// The interface in English: every window, page (with its empty and storage-off states), menu
// and floating panel, walked with the English translation installed, carries no Cyrillic in a
// text of Quillo's own; the Russian source texts stay as they were, with their plural forms.
// The data shown is Latin, so that every cell and row can be walked. Screenshots of the English
// windows and panels go to build/screenshots/english-*.png.

#include "HudRig.h"
#include "OnboardingRig.h"
#include "PageFixtures.h"
#include "core/AppSettings.h"
#include "core/AudioDevices.h"
#include "core/InterfaceLanguage.h"
#include "core/LoginAutostart.h"
#include "core/WavReader.h"
#include "fakes/AudioFakes.h"
#include "fakes/ControllerFakes.h"
#include "fakes/FakeSystemProbe.h"
#include "platform/linux/InsertionBackends.h"
#include "platform/linux/SessionType.h"
#include "support/TestEnvironment.h"
#include "ui/DashboardPage.h"
#include "ui/DictionaryPage.h"
#include "ui/EditAndLearnWindow.h"
#include "ui/ErrorBox.h"
#include "ui/HelpHint.h"
#include "ui/HistoryPage.h"
#include "ui/HomeBar.h"
#include "ui/OnboardingWindow.h"
#include "ui/RecordingOverlay.h"
#include "ui/SettingsPage.h"
#include "ui/StatusItem.h"
#include "ui/SystemStatus.h"
#include "ui/Toasts.h"
#include "ui/WaylandPasteStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QThreadPool>

#include <sstream>
#include <string>
#include <vector>

using namespace pagetest;
using ::testing::HasSubstr;

namespace {

// Russian left in a text. Quoted words (“как”, “спасибо” → 🙏) are examples of dictated
// Russian that the help texts explain, and stay as they are.
bool hasCyrillic(const QString& text) {
    // Matches an opening curly quote, any run of characters other than the closing one, and the
    // closing quote. Such spans are removed before the search, so a quoted Russian example such as
    // the group tooltip in the walk test does not count.
    static const QRegularExpression quoted(QStringLiteral("\u201C[^\u201D]*\u201D"));
    // The Cyrillic Unicode block, U+0400 to U+04FF; a single character from it is enough to report
    // the text.
    static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    // QString(text) makes a copy, because remove() changes the string it is called on and `text`
    // is const.
    return QString(text).remove(quoted).contains(cyrillic);
}

// "MainWindow > DashboardPage > QLabel#modelStatus": where a widget sits below the walk's root,
// so that a failure names the widget a fix has to look for.
std::string pathOf(const QObject* object, const QObject* root) {
    // Built from the object upward, with each parent's step put in front. For a QLabel named
    // "greeting" whose parent is a QWidget named "root", the result is "QWidget#root >
    // QLabel#greeting".
    std::string path;
    for (const QObject* o = object; o; o = o->parent()) {
        std::string step = o->metaObject()->className();
        // An object with no name shows its class alone, as "QTabBar" does in the walk test.
        if (!o->objectName().isEmpty()) {
            step += "#" + o->objectName().toStdString();
        }
        path = path.empty() ? step : step + " > " + path;
        // The walk stops once it reaches root. If root is not above the object, it goes on to the
        // top of the parent chain.
        if (o == root) {
            break;
        }
    }
    return path;
}

// Collects every text of Quillo's own that a user reads (or a screen reader reads out) and
// that is still Russian, as "where [what]: text".
class RussianTexts {
public:
    // root_ is used only to shorten the paths in findings; what gets read is chosen by walk() or
    // menu().
    explicit RussianTexts(const QObject* root) : root_(root) {}

    // findChildren searches recursively by default, so every widget below root is visited. Root is
    // put first so that its own title, tooltip and other texts are read too.
    void walk(QWidget* root) {
        QList<QWidget*> widgets = root->findChildren<QWidget*>();
        widgets.prepend(root);
        for (QWidget* w : widgets) {
            widget(w);
        }
    }

    // The menu's own texts and its actions are read through widget(). Submenus are then followed
    // through their actions rather than through the widget tree.
    void menu(QMenu* menu) {
        widget(menu);
        for (QAction* action : menu->actions()) {
            // Skips an action that opens the menu it sits in, and any menu already walked, so a
            // menu reached twice or through a cycle is read only once.
            if (action->menu() && action->menu() != menu &&
                !walkedMenus_.contains(action->menu())) {
                walkedMenus_.insert(action->menu());
                this->menu(action->menu());
            }
        }
    }

    const std::vector<std::string>& found() const { return found_; }
    // When nothing is found this returns "", which is exactly what the tests compare against.
    // Otherwise each finding is on its own line, so a failing EXPECT_EQ lists them all.
    std::string joined() const {
        std::string all;
        for (const std::string& line : found_) {
            all += line + "\n";
        }
        return all;
    }

private:
    // Only texts that hasCyrillic flags are recorded, as "path [what]: text". For example, a
    // Russian label gives "QWidget#root > QLabel#greeting [label]: …".
    void check(const QObject* where, const char* what, const QString& text) {
        if (hasCyrillic(text)) {
            found_.push_back(pathOf(where, root_) + " [" + what + "]: " + text.toStdString());
        }
    }

    // Reads the header of each column, both its display text and its tooltip, and then every cell.
    // Only top-level rows are read, because index() is called without a parent.
    void items(const QAbstractItemView* view) {
        const QAbstractItemModel* model = view->model();
        // A view that has no model has nothing to read.
        if (!model) {
            return;
        }
        for (int c = 0; c < model->columnCount(); ++c) {
            check(view, "header", model->headerData(c, Qt::Horizontal).toString());
            check(view, "header tooltip",
                  model->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString());
        }
        for (int r = 0; r < model->rowCount(); ++r) {
            for (int c = 0; c < model->columnCount(); ++c) {
                const QModelIndex index = model->index(r, c);
                check(view, "cell", index.data(Qt::DisplayRole).toString());
                check(view, "cell tooltip", index.data(Qt::ToolTipRole).toString());
            }
        }
    }

    // Every widget is first checked for the texts any QWidget carries. After that, the else-if
    // chain reads the texts of the first type in the chain that the widget matches, and no others.
    void widget(QWidget* w) {
        check(w, "title", w->windowTitle());
        check(w, "tooltip", w->toolTip());
        check(w, "status tip", w->statusTip());
        check(w, "accessible name", w->accessibleName());
        check(w, "accessible description", w->accessibleDescription());
        // Action texts are read here too, so a widget's context actions are covered without
        // walking a menu.
        for (QAction* action : w->actions()) {
            check(w, "action", action->text());
            check(w, "action tooltip", action->toolTip());
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            check(w, "label", label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            check(w, "button", button->text());
        } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
            check(w, "placeholder", line->placeholderText());
            check(w, "text", line->text());
        } else if (auto* editor = qobject_cast<QPlainTextEdit*>(w)) {
            // What an editor holds is the user's (or a list of Russian phrases to remove).
            check(w, "placeholder", editor->placeholderText());
        } else if (auto* box = qobject_cast<QComboBox*>(w)) {
            // Each item's text in the picker is checked separately.
            for (int i = 0; i < box->count(); ++i) {
                // The interface's own language is named in that language.
                if (box->objectName() == QLatin1String("interfaceLanguage") &&
                    box->itemData(i).toString() == QLatin1String("ru")) {
                    continue;
                }
                check(w, "item", box->itemText(i));
            }
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                check(w, "tab", tabs->tabText(i));
                check(w, "tab tooltip", tabs->tabToolTip(i));
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            check(w, "group", group->title());
        } else if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
            // A picker's list holds its items, which are read from the picker itself.
            if (!qobject_cast<QComboBox*>(view->parent() ? view->parent()->parent() : nullptr)) {
                items(view);
            }
        } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            // suffix() and prefix() are members of each spin box class rather than of their shared
            // base, so the integer and double spin boxes each have their own branch.
            check(w, "suffix", spin->suffix());
            check(w, "prefix", spin->prefix());
            check(w, "special value", spin->specialValueText());
        } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
            check(w, "suffix", spin->suffix());
            check(w, "prefix", spin->prefix());
            check(w, "special value", spin->specialValueText());
        } else if (auto* progress = qobject_cast<QProgressBar*>(w)) {
            check(w, "progress", progress->text());
        } else if (auto* hint = qobject_cast<HelpHint*>(w)) {
            check(w, "help", hint->text());
        } else if (auto* elided = dynamic_cast<ElidedText*>(w)) {
            check(w, "text", elided->text());
        }
    }

    const QObject* root_;
    // One "path [what]: text" entry per Russian text found, in the order the walk met them.
    std::vector<std::string> found_;
    // Menus already walked through actions, kept so that each submenu is read only once.
    QSet<QMenu*> walkedMenus_;
};

// Walks the whole widget tree under root. An empty result means no Russian text was found.
std::string russianTexts(QWidget* root) {
    RussianTexts texts(root);
    texts.walk(root);
    return texts.joined();
}

// Walks a menu and, through its actions, every submenu.
std::string russianTexts(QMenu* menu) {
    RussianTexts texts(menu);
    texts.menu(menu);
    return texts.joined();
}

// The English translation for the length of a test; Russian (no translation) after it.
struct English {
    // A failed install is recorded but does not stop the test. The destructor goes back to Russian
    // so that the next test starts from the source texts.
    English() { EXPECT_TRUE(installInterfaceLanguage(QStringLiteral("en"))); }
    ~English() { installInterfaceLanguage(QStringLiteral("ru")); }
};

}  // namespace

TEST(InterfaceLanguage, SettingAndDesktopChooseTheLanguage) {
    // Each case gives the setting value, the desktop language and the language expected.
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
    // The locale takes its language from the chosen interface language, not from the desktop.
    EXPECT_EQ(interfaceLocale(QStringLiteral("ru"), QLocale(QLocale::English)).language(),
              QLocale::Russian);
    EXPECT_EQ(interfaceLocale(QStringLiteral("en"), QLocale(QLocale::German)).language(),
              QLocale::English);
    // The desktop's territory is kept: English chosen on an English (United Kingdom) desktop still
    // reports the United Kingdom.
    EXPECT_EQ(
        interfaceLocale(QStringLiteral("en"), QLocale(QLocale::English, QLocale::UnitedKingdom))
            .territory(),
        QLocale::UnitedKingdom);
}

TEST(InterfaceLanguage, RussianTextsStayAndCountWithRussianPlurals) {
    // With "ru" installed there is no translation, so the Russian source texts must come back
    // unchanged.
    ASSERT_TRUE(installInterfaceLanguage(QStringLiteral("ru")));
    EXPECT_EQ(learnedTitle(1), "Добавлено в словарь");
    EXPECT_EQ(learnedTitle(3), "Добавлено в словарь — 3");
    // The count forms: 1 and 21 share one form, 3 takes another, and 25 takes the form that 21
    // also uses. This follows the Russian rule of choosing by the last digits rather than by the
    // whole number.
    EXPECT_EQ(DashboardFormat::bytes(1), "1 байт");
    EXPECT_EQ(DashboardFormat::bytes(3), "3 байта");
    EXPECT_EQ(DashboardFormat::bytes(25), "25 байт");
    EXPECT_EQ(DashboardFormat::bytes(21), "21 байт");
    EXPECT_EQ(hotkeyOptionLabel(HotkeyKind::rightOption), "Правый Alt / AltGr (удержание)");
    EXPECT_EQ(hotkeyKeyName(HotkeyKind::fn, false),
              "правый Ctrl (клавиатура не сообщает о клавише Fn)");
    // The ready toast's subtitle is built from the key name and mentions the held key.
    EXPECT_EQ(readyToastLook(ModelState::ready(), hotkeyKeyName(HotkeyKind::capsLock), {}).subtitle,
              "Зажми Caps Lock в любом приложении");
}

TEST(InterfaceLanguage, EnglishCountsAndKeyNames) {
    const English english;
    EXPECT_EQ(learnedTitle(1), "Added to the dictionary");
    // Above one, the English title moves the count to the front and names the corrections.
    EXPECT_EQ(learnedTitle(3), "3 corrections added to the dictionary");
    EXPECT_EQ(DashboardFormat::bytes(1), "1 byte");
    EXPECT_EQ(DashboardFormat::bytes(3), "3 bytes");
    // 1'500'000 bytes shows as "1.5 MB": decimal megabytes, written with a point.
    EXPECT_EQ(DashboardFormat::bytes(1'500'000), "1.5 MB");
    EXPECT_EQ(hotkeyOptionLabel(HotkeyKind::fn, false), "Right Ctrl instead of Fn (hold)");
    EXPECT_EQ(
        readyToastLook(ModelState::ready(), hotkeyKeyName(HotkeyKind::rightOption), {}).subtitle,
        "Hold Right Alt (AltGr) in any application");
    // Decimals with the English point, not the Russian comma.
    DownloadStatus progress(0.477);
    progress.doneBytes = 310'000'000;
    progress.totalBytes = 650'000'000;
    progress.bytesPerSecond = 4'200'000;
    progress.secondsLeft = 81;
    EXPECT_EQ(downloadProgressText(progress), "310 of 650 MB · 4.2 MB/s · 2 min left");
    // A full disk short of 1'200'000'000 bytes must show "1.2 GB more", with decimal gigabytes and
    // a point.
    const ToastLook full = loadingIndicatorLook(
        ModelState::error("full", {ModelFailure::Kind::diskFull, "/data", 1'200'000'000}), "Fn");
    EXPECT_THAT(full.subtitle.toStdString(), HasSubstr("1.2 GB more"));
}

TEST(InterfaceLanguage, EveryPanelLookIsEnglish) {
    const English english;
    DownloadStatus progress(0.42);
    progress.doneBytes = 250'000'000;
    progress.totalBytes = 600'000'000;
    progress.bytesPerSecond = 3'500'000;
    progress.secondsLeft = 100;
    // The error states cover a hub failure with and without a proxy text, and a full disk with and
    // without a byte count, since each may build a different subtitle.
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
        // The loading look is asked for both with and without a tray.
        for (bool tray : {true, false}) {
            const ToastLook loading = loadingIndicatorLook(state, QStringLiteral("Fn"), tray);
            texts.insert(texts.end(), {loading.title, loading.subtitle});
        }
        // The ready toast is asked for both without a download size and with one of 640'000'000
        // bytes.
        for (std::optional<std::int64_t> bytes :
             {std::optional<std::int64_t>(), std::optional<std::int64_t>(640'000'000)}) {
            const ToastLook ready = readyToastLook(state, QStringLiteral("Fn"), bytes);
            texts.insert(texts.end(), {ready.title, ready.subtitle});
        }
        texts.push_back(loadingIndicatorAction(state));
        texts.push_back(modelStatusText(state));
    }
    texts.push_back(downloadProgressText(progress));
    // Every paste outcome listed here is turned into its result look, and both its title and
    // subtitle are checked.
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
        // Each recorder error is checked through its localized description, the text the problem
        // panel gets.
        const ToastLook look =
            recordingProblemLook(QString::fromStdString(error.localizedDescription));
        texts.insert(texts.end(), {look.title, look.subtitle});
    }
    // Counts of 1, 2 and 5 learned corrections, so that each plural form in English is produced.
    for (std::size_t count : {1u, 2u, 5u}) {
        texts.push_back(learnedTitle(count));
    }
    // Set-aside notices for both files, for the history file only, and for the settings file only;
    // an empty QString stands for a file that was not set aside.
    for (const auto& [history, settings] :
         {std::pair{QStringLiteral("/h.db.1"), QStringLiteral("/s.conf.1")},
          std::pair{QStringLiteral("/h.db.1"), QString()},
          std::pair{QString(), QStringLiteral("/s.conf.1")}}) {
        const ToastLook look = setAsideNoticeLook(history, settings);
        texts.insert(texts.end(), {look.title, look.subtitle});
    }
    // All texts are collected first and then checked one by one, so each Russian text is reported
    // with its own content.
    for (const QString& text : texts) {
        EXPECT_FALSE(hasCyrillic(text)) << text.toStdString();
    }
}

// The walk itself: with no translation installed it finds the Russian of every kind of text it
// reads, and names where each one sits.
TEST(InterfaceLanguage, TheWalkFindsRussianAndNamesTheWidget) {
    // Installing "ru" makes sure the Russian texts below are not translated before they are
    // walked.
    ASSERT_TRUE(installInterfaceLanguage(QStringLiteral("ru")));
    QWidget root;
    root.setObjectName(QStringLiteral("root"));
    auto* label = new QLabel(QStringLiteral("Привет"), &root);
    label->setObjectName(QStringLiteral("greeting"));
    auto* tabs = new QTabBar(&root);
    tabs->addTab(QStringLiteral("Tab"));
    tabs->setTabToolTip(0, QStringLiteral("Вкладка"));
    auto* table = new QTableWidget(1, 1, &root);
    table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("ячейка")));
    auto* group = new QGroupBox(QStringLiteral("Группа"), &root);
    // The quoted word in this tooltip is removed by hasCyrillic, so the group shows up only for
    // its title.
    group->setToolTip(QStringLiteral("“как” stays: it is a quoted example"));
    auto* quiet = new QLabel(QStringLiteral("English only"), &root);
    // This label's text is English, but its accessible name is Russian; the walk must read more
    // than what is shown on screen.
    quiet->setAccessibleName(QStringLiteral("имя"));
    const std::string found = russianTexts(&root);
    EXPECT_THAT(found, HasSubstr("QWidget#root > QLabel#greeting [label]: Привет"));
    EXPECT_THAT(found, HasSubstr("QWidget#root > QTabBar [tab tooltip]: Вкладка"));
    // Only the kind and the text are checked here, since the table's path runs through the view's
    // own inner widgets.
    EXPECT_THAT(found, HasSubstr("[cell]: ячейка"));
    EXPECT_THAT(found, HasSubstr("QGroupBox [group]: Группа"));
    EXPECT_THAT(found, HasSubstr("[accessible name]: имя"));
    EXPECT_THAT(found, ::testing::Not(HasSubstr("quoted example")));

    // A submenu reached only through an action checks that menu() follows actions down to the next
    // level.
    QMenu menu;
    menu.addAction(QStringLiteral("Open"));
    QMenu* sub = menu.addMenu(QStringLiteral("More"));
    sub->addAction(QStringLiteral("Выход"));
    EXPECT_THAT(russianTexts(&menu), HasSubstr("[action]: Выход"));
}

namespace {

// A history and a dictionary with Latin texts: every row the pages show can then be walked.
void addLatinData(SeededData& data) {
    // Three records with different lengths and ages; 26 * 60 minutes puts the last one more than a
    // day back.
    data.addSpoken({
        {"The call moved to Thursday at 3 pm. Please send the November sales report to the team "
         "before Wednesday.",
         12.0, std::chrono::minutes(5)},
        {"Buy milk, bread and coffee.", 3.46, std::chrono::minutes(42)},
        {"The Kubernetes cluster went down overnight.", 4.1, std::chrono::minutes(26 * 60)},
    });
    // One correction is added by hand; the others come from confirmations and rejections, so rows
    // of each origin are shown.
    ASSERT_TRUE(data.corrections.addManual("kubernetes", "Kubernetes", std::nullopt).ok());
    // The clock moves on by one second between corrections, so each one gets its own time.
    data.now += std::chrono::seconds(1);
    ASSERT_TRUE(
        data.corrections.recordConfirmation("pull request", "pull-request", std::nullopt).ok());
    data.now += std::chrono::seconds(1);
    // Confirmed twice, so its row carries a count above one.
    ASSERT_TRUE(data.corrections.recordConfirmation("quilo", "Quillo", std::string("about")).ok());
    ASSERT_TRUE(data.corrections.recordConfirmation("quilo", "Quillo", std::string("about")).ok());
    data.now += std::chrono::seconds(1);
    // Three confirmations followed by two rejections give this row figures on both sides.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(data.corrections.recordConfirmation("git hub", "GitHub", std::nullopt).ok());
    }
    ASSERT_TRUE(data.corrections.recordRejection("git hub", "GitHub", std::nullopt).ok());
    ASSERT_TRUE(data.corrections.recordRejection("git hub", "GitHub", std::nullopt).ok());
}

// Waits for the page's next `reloaded`, after asking for one: the texts it shows are then the
// ones its figures give.
template <typename Page>
bool reloadedOnce(Page* page) {
    // The spy is set up before reload() is called, so a `reloaded` emitted during the call itself
    // is caught too.
    QSignalSpy reloaded(page, &Page::reloaded);
    page->reload();
    // Returns false if the signal does not arrive before waitUntil gives up.
    return testenv::waitUntil([&] { return !reloaded.isEmpty(); });
}

}  // namespace

// Each page with data, empty, and with history and dictionary off.
TEST(InterfaceLanguage, MainWindowPagesAreEnglishInEveryState) {
    const English english;
    enum class Data { latin, empty, off };
    for (Data data : {Data::latin, Data::empty, Data::off}) {
        // The suffix for screenshot names and the trace: "" for data, "-empty", and "-off", for
        // example "english-history-off".
        const std::string state = data == Data::latin   ? ""
                                  : data == Data::empty ? "-empty"
                                                        : "-off";
        SCOPED_TRACE(state);
        SeededData seeded;
        if (data == Data::latin) {
            addLatinData(seeded);
        }
        // In the off state the pages get stores built on nullptr instead of the seeded ones.
        HistoryStore historyOff{nullptr};
        CorrectionStore correctionsOff{nullptr};
        HistoryStore& history = data == Data::off ? historyOff : seeded.history;
        CorrectionStore& corrections = data == Data::off ? correctionsOff : seeded.corrections;
        // Only the off state passes the page line from storageOffTexts, with busy false; the other
        // states pass an empty QString.
        const QString offLine =
            data == Data::off
                ? storageOffTexts(QDir::homePath() + "/.local/share/Quillo/data.db",
                                  QStringLiteral("unable to open database file"), false)
                      .pageLine
                : QString();
        AppSettings settings(settingsFile());
        // Lifetime figures are set only with data. 3725 seconds is 1 h 2 min 5 s, so the hours,
        // minutes and seconds are all shown.
        if (data == Data::latin) {
            settings.setLifetimeRecordsCount(5);
            settings.setLifetimeAudioSeconds(3725);
            settings.setTotalSubstitutions(12);
            settings.setFuzzySubstitutions(3);
        }
        {
            // Each page lives in its own block, so its window is destroyed before the next one
            // opens.
            DashboardPage* page = nullptr;
            WindowWithPage shown(MainTab::dashboard, [&](QWidget* parent) {
                page = new DashboardPage({settings, corrections, history,
                                          [](STTEngine, const std::string&) {
                                              return std::filesystem::path("/nonexistent");
                                          },
                                          [] { return false; }, [] { return std::string(); },
                                          [] { return true; }, offLine},
                                         parent);
                return page;
            });
            // The walk waits for a reload so that the texts come from the page's figures and not
            // from the state it was built in.
            ASSERT_TRUE(reloadedOnce(page));
            EXPECT_EQ(russianTexts(shown.window), "");
            screenshot(shown.window, "english-dashboard" + state);
        }
        {
            HistoryPage* page = nullptr;
            WindowWithPage shown(MainTab::history, [&](QWidget* parent) {
                page = new HistoryPage({history, {}, offLine}, parent);
                return page;
            });
            ASSERT_TRUE(reloadedOnce(page));
            // Three records with Latin data, none in the empty and off states.
            EXPECT_EQ(page->records().size(), data == Data::latin ? 3u : 0u);
            EXPECT_EQ(russianTexts(shown.window), "");
            screenshot(shown.window, "english-history" + state);
        }
        {
            DictionaryPage* page = nullptr;
            WindowWithPage shown(MainTab::dictionary, [&](QWidget* parent) {
                page = new DictionaryPage(corrections, parent, offLine);
                return page;
            });
            ASSERT_TRUE(reloadedOnce(page));
            EXPECT_EQ(russianTexts(shown.window), "");
            screenshot(shown.window, "english-dictionary" + state);
        }
    }
}

// Deletes the first row of `page`, whose database refuses it: the warning the page shows is
// English.
template <typename Page>
void expectEnglishRefusedDeletion(Page* page, const std::string& shot) {
    // The table must be filled before row 0 can be selected.
    ASSERT_TRUE(reloadedOnce(page));
    page->table()->selectRow(0);
    // The click asks the store to delete a row it will refuse. waitForErrorBox returns the warning
    // the page shows, or nullptr if none appears.
    QTest::mouseClick(page->deleteButton(), Qt::LeftButton);
    QMessageBox* box = waitForErrorBox(page);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(russianTexts(box), "");
    screenshot(box, shot);
    // The box is accepted so that it does not outlive the page.
    box->accept();
}

// The warning a page shows over itself when the database refuses a deletion.
TEST(InterfaceLanguage, ThePagesErrorBoxesAreEnglish) {
    const English english;
    {
        SeededData data;
        addLatinData(data);
        // Deletions from the "transcriptions" table are refused, so the history page gets an error
        // back.
        data.refuseDeletionsFrom("transcriptions");
        HistoryPage* page = nullptr;
        WindowWithPage shown(MainTab::history, [&](QWidget* parent) {
            page = new HistoryPage({data.history, {}}, parent);
            return page;
        });
        expectEnglishRefusedDeletion(page, "english-history-delete-failed");
    }
    {
        SeededData data;
        addLatinData(data);
        data.refuseDeletionsFrom("corrections");
        DictionaryPage* page = nullptr;
        WindowWithPage shown(MainTab::dictionary, [&](QWidget* parent) {
            page = new DictionaryPage(data.corrections, parent);
            return page;
        });
        expectEnglishRefusedDeletion(page, "english-dictionary-delete-failed");
    }
}

TEST(InterfaceLanguage, SettingsPageIsEnglishWithEveryRow) {
    const English english;
    ControllerRig rig(
        QString::fromStdString((testenv::freshDir("settings") / "Quillo.conf").string()));
    // Full key access and a named key source fill the hotkey rows with their working state.
    rig.keyMonitors.access = GlobalKeyAccess::full;
    rig.keyMonitors.sourceName = "X11 XInput2";
    rig.make();
    FakeAudioBackend audio;
    // The default microphone is not in the device list, so the rows show both a listed device and
    // the default.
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
    ASSERT_TRUE(testenv::showUntilExposed(&page));
    // System checks run after the page is shown; the walk waits for them so that their rows carry
    // their results.
    ASSERT_TRUE(testenv::waitUntil([&] { return !system.checking(); }));
    // The Whisper rows show only with that engine: both engines' rows are walked.
    auto* whisperModel = page.findChild<QComboBox*>(QStringLiteral("modelName"));
    ASSERT_NE(whisperModel, nullptr);
    // In this code "sonabel" is the engine with the Whisper rows visible; "parakeet" hides them.
    for (const char* engine : {"sonabel", "parakeet"}) {
        rig.settings->setSttEngineRaw(engine);
        const bool whisper = std::string(engine) == "sonabel";
        // Setting the engine changes visibility asynchronously, so the walk waits until the rows
        // match the chosen engine before reading.
        ASSERT_TRUE(testenv::waitUntil([&] { return whisperModel->isVisibleTo(&page) == whisper; }))
            << engine;
        EXPECT_EQ(russianTexts(&page), "") << engine;
    }
    // Choosing Russian while English is installed must show the restart note; choosing English
    // again hides it.
    rig.settings->setInterfaceLanguage("ru");
    auto* note = page.findChild<QLabel*>(QStringLiteral("interfaceLanguageRestart"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(&page)) << "Russian chosen while English is in use";
    EXPECT_EQ(note->text(), "The interface language changes when Quillo restarts.");
    rig.settings->setInterfaceLanguage("en");
    EXPECT_FALSE(note->isVisibleTo(&page));
    screenshot(&page, "english-settings");

    // A Wayland session's paste rows, in each of their states.
    addGnomeWithoutPortalRows(page);
    EXPECT_EQ(russianTexts(&page), "");
    QWidget* content = page.findChild<QWidget*>(QStringLiteral("settingsContent"));
    ASSERT_NE(content, nullptr);
    // adjustSize gives the content its full height, so the screenshot shows every row and not just
    // the scrolled view.
    content->adjustSize();
    screenshot(content, "english-settings-full");
    const struct {
        std::string keyPoster;
        InsertionBackends::KeyTool keyTool;
        std::string clipboard;
    } lines[] = {
        {"wtype", InsertionBackends::KeyTool::none, "data-control (wl-copy, wl-paste)"},
        {"XTest", InsertionBackends::KeyTool::xdotool, "data-control (wl-copy, wl-paste)"},
        {"XTest", InsertionBackends::KeyTool::none, "Qt's clipboard"},
        {"uinput", InsertionBackends::KeyTool::none, kXWaylandClipboard},
        {"RemoteDesktop portal", InsertionBackends::KeyTool::none, "portal"},
    };
    // The key and clipboard lines are built for each combination of key poster, key tool and
    // clipboard path, and their texts are checked directly. The line is built again for the
    // failure message.
    for (const auto& line : lines) {
        InsertionBackends other;
        other.keyPosterName = line.keyPoster;
        other.keyTool = line.keyTool;
        other.clipboardPath = line.clipboard;
        EXPECT_FALSE(hasCyrillic(waylandKeysLine(other).text))
            << waylandKeysLine(other).text.toStdString();
        EXPECT_FALSE(hasCyrillic(waylandClipboardLine(other).text))
            << waylandClipboardLine(other).text.toStdString();
    }
}

// Nothing there yet, then everything there, then the notes of a Wayland session.
TEST(InterfaceLanguage, OnboardingWindowIsEnglishInEveryState) {
    const English english;
    const auto probe = std::make_shared<FakeSystemProbe>();
    OnboardingRig r(probe);
    // First everything is missing: capture denied, the accessibility bus off, and no paste path,
    // while global keys are unavailable.
    probe->set([](FakeSystemProbe::Answers& a) {
        a.capture = {.accepted = false, .denied = true, .failure = "refused"};
        a.accessibility.busEnabled = false;
        a.pastePath = {
            .xtest = false, .uinputWritable = false, .keyTool = {}, .keyToolName = "xdotool"};
    });
    r.rig.keyMonitors.access = GlobalKeyAccess::unavailable;
    OnboardingWindow& window = r.show();
    EXPECT_TRUE(r.exposed);
    ASSERT_TRUE(r.settled());
    EXPECT_FALSE(window.microphoneStep()->done());
    EXPECT_EQ(russianTexts(&window), "");
    screenshot(&window, "english-onboarding-missing");

    probe->set([](FakeSystemProbe::Answers& a) {
        a.capture = {.accepted = true, .denied = false, .failure = {}};
        a.accessibility.busEnabled = true;
        a.pastePath = {.xtest = true,
                       .uinputWritable = false,
                       .keyTool = "/usr/bin/xdotool",
                       .keyToolName = "xdotool"};
    });
    r.rig.keyMonitors.access = GlobalKeyAccess::full;
    // Refreshes with the new answers, which now grant everything.
    window.refresh(true);
    // The steps update asynchronously; the walk waits until all three show done.
    ASSERT_TRUE(testenv::waitUntil([&] {
        return window.microphoneStep()->done() && window.accessibilityStep()->done() &&
               window.pasteStep()->done();
    }));
    EXPECT_EQ(russianTexts(&window), "");
    screenshot(&window, "english-onboarding-ready");

    InsertionBackends backends;
    backends.keyPosterName = "RemoteDesktop portal";
    // The note for a Wayland session on GNOME using the RemoteDesktop portal; the test checks that
    // its label exists before walking.
    addWaylandPasteNote(window, backends,
                        SessionType{.kind = SessionType::Kind::wayland,
                                    .compositor = SessionType::Compositor::gnome,
                                    .desktop = "GNOME"});
    ASSERT_NE(window.findChild<QLabel*>(QStringLiteral("waylandCancelNote")), nullptr);
    EXPECT_EQ(russianTexts(&window), "");
    screenshot(&window, "english-onboarding-wayland");
}

// The menu in each state of its status line, and the row that stands in for it where the
// desktop has no tray.
TEST(InterfaceLanguage, TrayMenuAndHomeBarAreEnglish) {
    const English english;
    ControllerRig rig(settingsFile());
    // With auto-paste off, the dictation below ends without waiting for a paste answer.
    rig.settings->setAutoPaste(false);
    AppController& controller = rig.make();
    StatusItem item(controller, *rig.engines, {.openRecord = {}, .openMain = {}});
    // The menu is refreshed and walked for each model state, since its status line changes with
    // the state.
    for (const ModelState& engine :
         {ModelState::notLoaded(), ModelState::downloading(0.42), ModelState::loading(),
          ModelState::ready(), ModelState::error("timeout")}) {
        rig.parakeet.setState(engine);
        item.refresh();
        EXPECT_EQ(russianTexts(item.menu()), "") << describe(engine);
    }
    // Samples are given before the press so that recording starts, then the menu is walked while
    // recording and again after release, while transcribing.
    rig.recorder.samples = Samples(1600, 0.1f);
    rig.hotkeys.press();
    item.refresh();
    EXPECT_EQ(russianTexts(item.menu()), "") << "recording";
    rig.hotkeys.release();
    item.refresh();
    EXPECT_EQ(russianTexts(item.menu()), "") << "transcribing";
    // Answers the pending recognition, then waits for the result so the menu shows its last-result
    // entries.
    rig.pendingRecognitions().front()("Hello there");
    ASSERT_TRUE(testenv::waitUntil([&] { return controller.lastResult().has_value(); }));
    item.refresh();
    EXPECT_EQ(russianTexts(item.menu()), "");
    // adjustSize lays out the menu at its natural size for the screenshot.
    item.menu()->adjustSize();
    screenshot(item.menu(), "english-tray-menu");

    WindowOpener opener;
    // The home bar shares the status item, so the window's row shows the same status as the menu.
    opener.setHomeBarFactory([&](QWidget* parent) { return new HomeBar(item, parent); });
    opener.openMain(MainTab::dashboard);
    ASSERT_TRUE(testenv::showUntilExposed(opener.mainWindow()));
    EXPECT_EQ(russianTexts(opener.mainWindow()), "");
    screenshot(opener.mainWindow(), "english-main-window-home-bar");
}

TEST(InterfaceLanguage, EditAndLearnWindowIsEnglish) {
    const English english;
    ControllerRig rig(settingsFile());
    rig.make();
    EditAndLearnController editor(*rig.controller);
    TranscriptionRecord record;
    record.id = 7;
    // Raw and applied texts differ, so the window has a correction to show.
    record.rawText = "hello quilo how are you";
    record.appliedText = "Hello, Quillo! How are you?";
    record.durationSeconds = 3.9;
    record.processingMs = 412;
    editor.open(record);
    ASSERT_TRUE(editor.window() && testenv::showUntilExposed(editor.window()));
    EXPECT_EQ(russianTexts(editor.window()), "");
    // 3.9 seconds shows as "3 s", so the caption drops the fraction instead of rounding.
    EXPECT_EQ(EditAndLearnView::caption(record), "3 s · 412 ms");
    screenshot(editor.window(), "english-edit-window");
}

// Each kind of floating panel, as the HUD shows it, in each of its states.
TEST(InterfaceLanguage, EveryFloatingPanelIsEnglish) {
    const English english;
    HudRig r(hotkeyKeyName(HotkeyKind::rightOption));
    r.make();
    // Checks a visible panel for Russian and for text that does not fit, then takes its
    // screenshot.
    auto walked = [](FloatingPanel* panel, const std::string& name) {
        ASSERT_TRUE(panel && panel->isVisible()) << name;
        // The layout of the texts just set is done.
        testenv::runQueuedEvents();
        EXPECT_EQ(russianTexts(panel), "") << name;
        // Every line inside the panel: English runs longer than Russian in places.
        for (QLabel* label : panel->findChildren<QLabel*>()) {
            // Hidden labels, empty labels and labels showing a pixmap are skipped; only lines of
            // text are measured.
            if (label->isVisibleTo(panel) && !label->text().isEmpty() && label->pixmap().isNull()) {
                // A wrapping label needs the height its text takes at its current width. Otherwise
                // its size hint is used, so a longer English line shows up as needing more room
                // than it has.
                const int needed = label->wordWrap() ? label->heightForWidth(label->width())
                                                     : label->sizeHint().height();
                EXPECT_LE(needed, label->height()) << name << ": " << label->text().toStdString();
                // Only a label that does not wrap can run past its width.
                if (!label->wordWrap()) {
                    EXPECT_LE(label->sizeHint().width(), label->width())
                        << name << ": " << label->text().toStdString();
                }
            }
        }
        screenshot(panel, "english-" + name);
    };

    DownloadStatus progress(0.477);
    progress.doneBytes = 310'000'000;
    progress.totalBytes = 650'000'000;
    progress.bytesPerSecond = 4'200'000;
    progress.secondsLeft = 81;
    const struct {
        ModelState state;
        std::string name;
    } states[] = {
        {ModelState::notLoaded(), "not-loaded"},
        {ModelState::downloading(progress), "downloading"},
        {ModelState::loading(), "loading"},
        {ModelState::error("the file is damaged"), "error"},
        {ModelState::error(
             "x", {ModelFailure::Kind::hubUnreachable, "https_proxy=http://proxy.example:3128"}),
         "error-hub-unreachable"},
        {ModelState::error("x", {ModelFailure::Kind::diskFull,
                                 "/home/user/.local/share/Tessaro/Models", 1'200'000'000}),
         "error-disk-full"},
    };
    // The test waits until the loading panel's toast shows the title this state gives. Then it
    // walks that panel and the ready panel shown in the same model state.
    for (const auto& s : states) {
        r.rig.parakeet.setState(s.state);
        const QString title =
            loadingIndicatorLook(s.state, hotkeyKeyName(HotkeyKind::rightOption)).title;
        ASSERT_TRUE(testenv::waitUntil([&] {
            auto* toast =
                r.hud->loadingPanel() ? r.hud->loadingPanel()->findChild<StatusToast*>() : nullptr;
            return toast && r.hud->loadingPanel()->isVisible() && toast->title() == title;
        })) << s.name;
        walked(r.hud->loadingPanel(), "loading-" + s.name);
        r.hud->showReady();
        walked(r.hud->readyPanel(), "ready-" + s.name);
    }
    // Finally the ready panel in the ready state, which is the case for its normal look.
    r.rig.parakeet.setState(ModelState::ready());
    r.hud->showReady();
    walked(r.hud->readyPanel(), "ready-ready");

    // Each outcome comes from a whole dictation whose paste is answered with it, so the result
    // panel shows it as a user would see it.
    for (PasteOutcome outcome :
         {PasteOutcome::pastedNoAutoLearn, PasteOutcome::clipboardOnly, PasteOutcome::failed,
          PasteOutcome::sentUnverified, PasteOutcome::notDelivered}) {
        r.dictate("Hello, world", outcome);
        walked(r.hud->resultPanel(), "result-" + std::string(toString(outcome)));
    }
    // With auto-paste off, the outcome becomes skipped. The long text checks that the card cuts it
    // off instead of growing.
    r.rig.settings->setAutoPaste(false);
    r.dictate(
        "A long dictation that does not fit into the three lines of the result card and is "
        "therefore cut at its end with an ellipsis, so that the card does not grow and "
        "cover more of the screen than it takes to read the beginning.");
    // The record reaches the result panel in a post of its own, so the test waits until the title
    // matches the skipped look.
    ASSERT_TRUE(testenv::waitUntil([&] {
        auto* hud = r.hud->resultPanel()->findChild<ResultHUD*>();
        return hud && hud->title() == resultStatusLook(PasteOutcome::skipped).title;
    }));
    walked(r.hud->resultPanel(), "result-skipped");

    const std::vector<std::pair<std::string, std::string>> learned = {{"quilo", "Quillo"},
                                                                      {"git hub", "GitHub"},
                                                                      {"pyton", "Python"},
                                                                      {"jason", "JSON"},
                                                                      {"sequel", "SQL"}};
    // One pair and then all five; the cast turns the count into an iterator offset.
    for (std::size_t n : {1u, 5u}) {
        r.hud->showLearned({learned.begin(), learned.begin() + static_cast<std::ptrdiff_t>(n)});
        walked(r.hud->learnedPanel(), "learned-" + std::to_string(n));
    }

    // Long set-aside paths for both files, so the notice has to fit long lines.
    r.hud->showSetAsideNotice(
        QDir::homePath() + "/.local/share/Quillo/data.db.damaged-2026-12-14-211500",
        QDir::homePath() + "/.config/Quillo/Quillo.conf.damaged-2026-12-14-211500");
    walked(r.hud->noticePanel(), "set-aside-notice");

    const struct {
        std::string name;
        AudioError error;
    } problems[] = {
        {"microphone-missing", AudioError::noActiveInputFound()},
        {"sound-server-gone", AudioError::soundServerMissing("Connection refused")},
        {"microphone-denied", AudioError::captureDenied("Access denied")},
    };
    // A previous problem leaves the controller in its error state, so either idle or error is
    // accepted before the next press.
    for (const auto& p : problems) {
        ASSERT_TRUE(testenv::waitUntil([&] {
            return r.controller().state() == AppController::State::idle() ||
                   r.controller().state().kind == AppController::State::Kind::error;
        }));
        // With a failure set, the press does not record. The state must already be the error with
        // that message when press() returns.
        r.rig.recorder.failure = p.error.localizedDescription;
        r.rig.hotkeys.press();
        ASSERT_EQ(r.controller().state(),
                  AppController::State::error(p.error.localizedDescription));
        walked(r.hud->problemPanel(), "problem-" + p.name);
        // The failure is cleared so that it does not carry over to the next problem.
        r.rig.recorder.failure.reset();
    }
}

TEST(InterfaceLanguage, StorageOffWindowIsEnglish) {
    const English english;
    const StorageOffTexts texts =
        storageOffTexts(QDir::homePath() + "/.local/share/Quillo/data.db",
                        QStringLiteral("unable to open database file"), /*busy=*/false);
    // The box is shown until exposed so that it has its layout before being walked and
    // photographed.
    QMessageBox* box = showStorageOffBox(texts.title, texts.details);
    ASSERT_TRUE(testenv::showUntilExposed(box));
    EXPECT_EQ(russianTexts(box), "");
    screenshot(box, "english-storage-off-window");
    box->close();
    // The busy variant is checked only as texts: its title, its details and its page line.
    const StorageOffTexts busy = storageOffTexts(QStringLiteral("/data/data.db"),
                                                 QStringLiteral("database is locked"), true);
    for (const QString& text : {busy.title, busy.details, busy.pageLine}) {
        EXPECT_FALSE(hasCyrillic(text)) << text.toStdString();
    }
}

// What `quillo transcribe` says about a file it cannot read.
TEST(InterfaceLanguage, WavFileProblemsAreEnglish) {
    const English english;
    // A 12-byte RIFF header: the id, the little-endian size 0x24 (36), and "WAVE". The length is
    // given explicitly because the size field holds zero bytes.
    const std::string riff("RIFF\x24\x00\x00\x00WAVE", 12);
    // Builds a 24-byte "fmt " chunk: its id, a body size of 16, then the encoding, channels,
    // sample rate, byte rate, block alignment and bits per sample.
    auto fmt = [](std::uint16_t encoding, std::uint16_t channels, std::uint32_t rate,
                  std::uint16_t blockAlign, std::uint16_t bits) {
        std::string chunk = "fmt ";
        // Writes `bytes` bytes of v, lowest byte first, as WAV's little-endian fields need.
        auto put = [&](std::uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                chunk.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
            }
        };
        put(16, 4);
        put(encoding, 2);
        put(channels, 2);
        put(rate, 4);
        // The byte rate is the sample rate times the block alignment: 16000 * 2 = 32000 for the
        // valid case.
        put(rate * blockAlign, 4);
        put(blockAlign, 2);
        put(bits, 2);
        return chunk;
    };
    // Each case breaks one thing: a file that ends after "RIFF", the id "RIFX", no fmt chunk, no
    // data chunk, encoding 2, zero channels, a 50 Hz rate, and a block alignment of 3 where one
    // 16-bit channel takes 2 bytes.
    const struct {
        std::string bytes;
        const char* wanted;
    } cases[] = {
        {"RIFF", "too short"},
        {std::string("RIFX\x24\x00\x00\x00WAVE", 12), "not a WAV file"},
        {riff, "no format description"},
        {riff + fmt(1, 1, 16000, 2, 16), "no audio data"},
        {riff + fmt(2, 1, 16000, 2, 16) + std::string("data\0\0\0\0", 8), "not supported"},
        {riff + fmt(1, 0, 16000, 2, 16) + std::string("data\0\0\0\0", 8), "channels"},
        {riff + fmt(1, 1, 50, 2, 16) + std::string("data\0\0\0\0", 8), "Hz"},
        {riff + fmt(1, 1, 16000, 3, 16) + std::string("data\0\0\0\0", 8), "frame"},
    };
    for (const auto& c : cases) {
        // Each case is read from memory. The error must contain the expected words and no
        // Cyrillic.
        std::istringstream in(c.bytes);
        const WavReader::Result result = WavReader::read(in);
        ASSERT_FALSE(result.ok()) << c.wanted;
        EXPECT_THAT(result.error, HasSubstr(c.wanted));
        EXPECT_FALSE(hasCyrillic(QString::fromStdString(result.error))) << result.error;
    }
    // A folder and a missing file go through the path-based read, which has its own messages.
    const WavReader::Result folder = WavReader::read(testenv::freshDir("wav-folder"));
    EXPECT_EQ(folder.error, "this is a folder, not a file");
    const WavReader::Result absent = WavReader::read(testenv::freshDir("wav") / "absent.wav");
    EXPECT_THAT(absent.error, HasSubstr("could not open the file: "));
}
