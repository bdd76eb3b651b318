/*
 * Builds and runs the whole desktop application. runQuillo checks for a display and picks the Qt
 * platform. It makes a GuardedApplication, which logs and drops exceptions thrown by event
 * handlers, then claims the session-bus name or hands over to the instance that holds it. It opens
 * the history database, builds a QuilloApp and calls start() and then serveBus() before entering
 * the event loop. QuilloApp keeps every component in one Parts struct, whose member order is the
 * construction order and, reversed, the destruction order. start() adds the controller, editor,
 * page factory and tray item on top of those parts, and serveBus relies on the controller that
 * start() made.
 */
#include "ui/QuilloApp.h"

#include "Common/DebugLog.h"
#include "Common/Guarded.h"
#include "core/AppController.h"
#include "core/AppSettings.h"
#include "core/ApplicationBus.h"
#include "core/AudioRecorder.h"
#include "core/DictionaryService.h"
#include "core/HistoryService.h"
#include "core/HotkeyMonitor.h"
#include "core/InterfaceLanguage.h"
#include "core/LoginAutostart.h"
#include "core/MicrophoneAccess.h"
#include "core/ShortcutFallback.h"
#include "core/TranscriberSelector.h"
#include "history/Database.h"
#include "history/HistoryStore.h"
#include "insertion/TextChangeWatcher.h"
#include "insertion/TextInserter.h"
#include "platform/ApplicationId.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/AtspiFrontmostApplication.h"
#include "platform/linux/AtspiThread.h"
#include "platform/linux/DisplayProbe.h"
#include "platform/linux/InsertionBackends.h"
#include "platform/linux/LinuxKeyEventMonitors.h"
#include "platform/linux/LinuxSystemProbe.h"
#include "platform/linux/PortalKeyPoster.h"
#include "platform/linux/PulseAudioServer.h"
#include "platform/linux/QtProcessRunner.h"
#include "platform/linux/SessionType.h"
#include "platform/linux/X11FrontmostApplication.h"
#include "platform/linux/X11KeyboardLocks.h"
#include "transcription/TranscriberFactory.h"
#include "ui/DashboardPage.h"
#include "ui/DictionaryPage.h"
#include "ui/EditAndLearnWindow.h"
#include "ui/ErrorBox.h"
#include "ui/HUDManager.h"
#include "ui/HistoryPage.h"
#include "ui/HomeBar.h"
#include "ui/OnboardingWindow.h"
#include "ui/SettingsPage.h"
#include "ui/StatusItem.h"
#include "ui/SystemStatus.h"
#include "ui/Toasts.h"
#include "ui/WaylandPasteStatus.h"
#include "ui/WindowOpener.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// Maps the backend choice's key tool onto the inserter's own enum, one case per value. The switch
// has no default, so a key tool added to InsertionBackends without a case here leaves
// options.keyTool as Options sets it.
TextInserter::Options insertionOptions(const InsertionBackends& backends) {
    TextInserter::Options options;
    switch (backends.keyTool) {
        case InsertionBackends::KeyTool::none:
            options.keyTool = TextInserter::KeyTool::none;
            break;
        case InsertionBackends::KeyTool::xdotool:
            options.keyTool = TextInserter::KeyTool::xdotool;
            break;
        case InsertionBackends::KeyTool::wtype:
            options.keyTool = TextInserter::KeyTool::wtype;
            break;
    }
    // The poster's name passes through unchanged.
    options.keyPosterName = backends.keyPosterName;
    return options;
}

// Which application is active, as the accessibility thread asks it for itself.
std::unique_ptr<FrontmostApplication> activeApplicationForAccessibility() {
    // Chosen per call from the session type: on Wayland AT-SPI reports the active application,
    // elsewhere X11 does.
    if (currentSession().wayland()) {
        return std::make_unique<AtspiFrontmostApplication>();
    }
    return std::make_unique<X11FrontmostApplication>();
}

// On Wayland the active application comes from AT-SPI, whose calls belong to the accessibility
// thread: everyone else reads the copy that thread keeps.
InsertionBackends withActiveApplication(InsertionBackends backends, AtspiThread& accessibility) {
    // Only under Wayland is the frontmost object that chooseInsertionBackends picked replaced; on
    // X11 the backend's own stays. Taking `backends` by value lets Parts call this inline in a
    // member initializer.
    if (currentSession().wayland()) {
        backends.frontmost = accessibility.activeApplication();
    }
    return backends;
}

}  // namespace

// Members are constructed top to bottom and destroyed bottom to top, so each member may hold
// references to those declared above it. The lambdas capture this Parts and read members such as
// hotkeys, backends, editor and trayShown only when they are called, not while Parts is being
// built.
struct QuilloApp::Parts {
    Parts(std::shared_ptr<Database> db, StorageReport storageReport)
        : database(std::move(db)), report(std::move(storageReport)) {}

    std::shared_ptr<Database> database;  // null: history and dictionary are off
    // Kept for the whole run: tellAboutStorage and the pages' off line read it after start-up.
    StorageReport report;
    // First of the components, because nearly every member below takes a reference to it.
    AppSettings settings;
    PulseAudioServer soundServer;
    // Refers to soundServer and settings, both declared above, so both outlive it.
    AudioRecorder recorder{soundServer, settings};
    // Both engines are made up front. The selector below holds references into these pointers, so
    // they must stay non-null and outlive it.
    std::unique_ptr<ISpeechTranscriber> whisper = makeTranscriber(STTEngine::sonabel, settings);
    std::unique_ptr<ISpeechTranscriber> parakeet = makeTranscriber(STTEngine::parakeet, settings);
    TranscriberSelector engines{settings, *whisper, *parakeet};
    // Gets the same shared database pointer, which may be null when storage is off.
    CorrectionStore correctionStore{database};
    DictionaryService dictionary{correctionStore, settings};
    // Before everything that hands it work, so that it ends after them.
    AtspiThread accessibility{{
        .backend = [](FrontmostApplication& active) -> std::unique_ptr<Accessibility> {
            return std::make_unique<AtspiAccessibility>(active);
        },
        .frontmost = activeApplicationForAccessibility,
        .followActivation = true,
    }};
    // Declared before backends, whose chooser runs programs through it.
    QtProcessRunner processes;
    // The chooser reads the session, the process runner and the stored settings. On Wayland the
    // accessibility thread's active application is then swapped in, which is why accessibility is
    // declared above.
    InsertionBackends backends = withActiveApplication(
        chooseInsertionBackends(currentSession(), processes, settings.store()), accessibility);
    // These dereference the backends' pointers without a check, so every backend choice must
    // supply all three.
    Clipboard& clipboard = *backends.clipboard;
    FrontmostApplication& frontmost = *backends.frontmost;
    KeyPoster& keys = *backends.keys;
    // The inserter reaches the desktop only through the references handed to it here; its key tool
    // and poster name come from the same backend choice.
    TextInserter inserter{{accessibility, clipboard, keys, processes, frontmost, settings},
                          insertionOptions(backends)};
    // Shares the possibly null database with correctionStore; history is off when it is null.
    HistoryStore historyStore{database};
    HistoryService history{historyStore};
    // The key source is chosen once at construction.
    LinuxKeyEventMonitors keyMonitors{chooseGlobalKeySource()};
    // open() may give nothing; hotkeys then receives a null pointer through get().
    std::unique_ptr<X11KeyboardLocks> keyboardLocks = X11KeyboardLocks::open();
    HotkeyMonitor hotkeys{keyMonitors, keyboardLocks.get(), &keys};
    // Before the watcher, which may still ask for the learned toast as it goes.
    HUDManager hud{{
        .settings = settings,
        .engines = engines,
        .hotkeyLabel = [this] { return QString::fromStdString(hotkeys.keyLabel()); },
        .downloadBytes = [this] { return engines.selected().downloadBytes(); },
        .keysRefused =
            [this] {
                // Empty unless the current poster is the portal one and its consent was refused;
                // in that case it is the portal's own text.
                const PortalKeyPoster* portal = backends.currentPortalKeys();
                return portal && portal->consent() == PortalKeyPoster::Consent::refused
                           ? portal->consentText()
                           : QString();
            },
        .openEditor = [this](const TranscriptionRecord& record) { editor->open(record); },
        .trayShown = [this] { return trayShown; },
    }};
    // Learned corrections arrive as structs and are flattened into (wrong, right) pairs for the
    // HUD's learned toast.
    TextChangeWatcher watcher{
        {accessibility, frontmost, dictionary, settings,
         [this](const std::vector<TextChangeWatcher::LearnedCorrection>& learned) {
             std::vector<std::pair<std::string, std::string>> pairs;
             for (const auto& c : learned) {
                 pairs.emplace_back(c.wrong, c.right);
             }
             hud.showLearned(pairs);
         }}};
    // Before the windows, whose settings page reads them until it goes.
    LoginAutostart autostart{LoginAutostart::userFolder(), LoginAutostart::runningExecutable()};
    // The probe shares soundServer by reference, so soundServer must outlive systemStatus, as its
    // earlier declaration ensures.
    SystemStatus systemStatus{std::make_shared<LinuxSystemProbe>(soundServer)};
    WindowOpener windows;
    // A guarded pointer: it turns null by itself when the window deletes itself on close.
    QPointer<OnboardingWindow> onboarding;
    MicrophoneAccess microphone{soundServer};
    // These three are made in start(), not here, because they need the parts above. They are
    // declared last so they are destroyed first. editor stays null until start(), so the HUD's
    // openEditor must not run before then.
    std::unique_ptr<AppController> controller;
    std::unique_ptr<EditAndLearnController> editor;
    std::unique_ptr<StatusItem> statusItem;
    // Set from the tray's show() result in start(); the HUD reads it through its lambda.
    bool trayShown = false;
};

// Only builds the parts; nothing is shown until start().
QuilloApp::QuilloApp(std::shared_ptr<Database> database, StorageReport report)
    : parts_(std::make_unique<Parts>(std::move(database), std::move(report))) {}

// After this body, parts_ is destroyed and its members go in reverse order, beginning with
// statusItem, editor and controller.
QuilloApp::~QuilloApp() {
    // The pages read the stores on the pool; those reads end before the stores do.
    QThreadPool::globalInstance()->waitForDone();
    // A top-level window outlives nothing it reads: it goes before the parts do.
    delete parts_->onboarding.data();
}

void QuilloApp::start() {
    Parts& p = *parts_;
    // The dictionary service fills both the applier and the corrections roles; every other
    // collaborator is a Parts member that outlives the controller.
    p.controller = std::make_unique<AppController>(AppController::Collaborators{
        .recorder = p.recorder,
        .engines = p.engines,
        .applier = p.dictionary,
        .inserter = p.inserter,
        .history = p.history,
        .corrections = p.dictionary,
        .settings = p.settings,
        .hotkeys = p.hotkeys,
        .watcher = p.watcher,
        .hud = p.hud,
        .microphone = p.microphone,
        .keyMonitors = p.keyMonitors,
        .clipboard = p.clipboard,
        .frontmost = p.frontmost,
        .textSteps = standardTextSteps(),
        .learnFromEdit = DictionaryService::learner(),
    });
    // The HUD gets the controller before bootstrap, so anything it shows from then on can reach
    // it.
    p.hud.setController(p.controller.get());
    // Built on the controller; the HUD's, history page's and tray's "open record" actions
    // dereference it.
    p.editor = std::make_unique<EditAndLearnController>(*p.controller);
    // Connected before bootstrap, so a change of onboardingNeeded during bootstrap opens or closes
    // the window.
    connect(p.controller.get(), &AppController::onboardingNeededChanged, this,
            [this] { showOnboardingIfNeeded(); });
    p.controller->bootstrap();
    // Also called once directly, so the window matches the state bootstrap left even if no change
    // signal was emitted.
    showOnboardingIfNeeded();
    // Assessed once here only to log the advice; the dashboard and settings page assess it again
    // each time they need it.
    if (const ShortcutFallback fallback =
            ShortcutFallback::assess(p.keyMonitors.globalAccess(), currentSession().wayland());
        fallback.needed) {
        DebugLog::log(fallback.logLine());
    }

    // The window opener calls this with a tab and the parent to build it in, and the parent owns
    // the returned page. `p` is captured by reference; it stays valid while parts_ lives.
    p.windows.setPageFactory([&p](MainTab tab, QWidget* parent) -> QWidget* {
        switch (tab) {
            case MainTab::dashboard:
                return new DashboardPage(
                    {.settings = p.settings,
                     .corrections = p.correctionStore,
                     .history = p.historyStore,
                     .fnKeyReported = [&p] { return p.keyMonitors.reportsFnKey(); },
                     .boundTrigger = [&p] { return p.keyMonitors.globalTriggerDescription(); },
                     .keyHeard =
                         [&p] {
                             // True exactly when the key monitors need no shortcut fallback in
                             // this session.
                             return !ShortcutFallback::assess(p.keyMonitors.globalAccess(),
                                                              currentSession().wayland())
                                         .needed;
                         },
                     .offNote = p.report.offLine},
                    parent);
            // Selecting a record opens the edit window through the editor that start() made above.
            case MainTab::history:
                return new HistoryPage(
                    {p.historyStore,
                     [&p](const TranscriptionRecord& record) { p.editor->open(record); },
                     p.report.offLine},
                    parent);
            case MainTab::dictionary:
                return new DictionaryPage(p.correctionStore, parent, p.report.offLine);
            case MainTab::settings: {
                auto* page =
                    new SettingsPage({.settings = p.settings,
                                      .engines = p.engines,
                                      .hotkeys = p.hotkeys,
                                      .keyMonitors = p.keyMonitors,
                                      .audio = p.soundServer,
                                      .autostart = p.autostart,
                                      .system = p.systemStatus,
                                      .logFolder = DebugLog::defaultLogFile().parent_path(),
                                      .openUrl = {}},
                                     parent);
                // The Wayland paste rows are added to the finished page, so SettingsPage itself
                // knows nothing of the backends.
                addWaylandPasteRows(*page, p.backends, currentSession());
                return page;
            }
        }
        // Reached only for a tab value outside the cases above.
        return nullptr;
    });

    // The tray's actions open a record in the editor or the main window on a tab.
    p.statusItem = std::make_unique<StatusItem>(
        *p.controller, p.engines,
        StatusItem::Actions{
            .openRecord = [&p](const TranscriptionRecord& record) { p.editor->open(record); },
            .openMain = [&p](MainTab tab) { p.windows.openMain(tab); },
        });
    StatusItem* item = p.statusItem.get();
    // The tray's quit ends the event loop, and runQuillo then returns exec()'s status.
    connect(item, &StatusItem::quitRequested, qApp, &QCoreApplication::quit);
    // The return value decides below whether the main window has to stand in for the tray.
    p.trayShown = item->show();
    // Runs whether or not a tray icon appeared.
    tellAboutStorage();
    if (p.trayShown) {
        DebugLog::log("App: tray icon shown");
        return;
    }
    // Stock GNOME has no tray: the main window is Quillo's home, with the menu's entries at its
    // foot, and starting Quillo shows it (unless onboarding is what the user must see first).
    DebugLog::log("App: no system tray on this desktop; the main window carries the menu");
    // The home bar keeps a raw pointer to the tray item, which stays valid while statusItem lives.
    p.windows.setHomeBarFactory([item](QWidget* parent) { return new HomeBar(*item, parent); });
    // While onboarding is needed, that window is already up, and the main window waits.
    if (!p.controller->onboardingNeeded()) {
        showMainWindow(QString());
    }
}

void QuilloApp::tellAboutStorage() {
    Parts& p = *parts_;
    // Only the start that moved a file says so: the next one finds a healthy file.
    p.hud.showSetAsideNotice(p.report.historyAside, p.settings.setAsideFile());
    // Storage is off only when runQuillo passed no database; offTitle and offDetails were then
    // filled there.
    if (!p.database) {
        showStorageOffBox(p.report.offTitle, p.report.offDetails);
    }
}

void QuilloApp::showOnboardingIfNeeded() {
    Parts& p = *parts_;
    // Once onboarding is no longer needed, an open window is closed; WA_DeleteOnClose deletes it,
    // and the QPointer turns null.
    if (!p.controller->onboardingNeeded()) {
        if (p.onboarding) {
            p.onboarding->close();
        }
        return;
    }
    // At most one onboarding window exists; later calls only show and raise it again.
    if (!p.onboarding) {
        p.onboarding = new OnboardingWindow({.controller = *p.controller,
                                             .settings = p.settings,
                                             .engines = p.engines,
                                             .hotkeys = p.hotkeys,
                                             .keyMonitors = p.keyMonitors,
                                             .system = p.systemStatus});
        // The Wayland note is added after construction, as the settings page's paste rows are.
        addWaylandPasteNote(*p.onboarding, p.backends, currentSession());
        // Needed so that closing the window frees it and the QPointer empties, letting the next
        // call build a fresh one.
        p.onboarding->setAttribute(Qt::WA_DeleteOnClose);
        p.onboarding->resize(600, 640);
        DebugLog::log("App: showing onboarding");
    }
    // Show, raise and activate together, so the window comes to the front even when it was already
    // open behind others.
    p.onboarding->show();
    p.onboarding->raise();
    p.onboarding->activateWindow();
}

void QuilloApp::showMainWindow(const QString& busTab) {
    WindowOpener& windows = parts_->windows;
    // As opening the tray menu does: a dictation may well follow.
    parts_->engines.selected().ensureLoaded();
    // indexOf gives -1 for an empty or unknown name; for example ShowWindow with "" lands in
    // showMain() below.
    const qsizetype index = busTabNames().indexOf(busTab);
    // A name listed by the bus beyond kAllMainTabs' size also falls back to showMain() rather than
    // indexing past the array.
    if (index < 0 || static_cast<std::size_t>(index) >= kAllMainTabs.size()) {
        windows.showMain();  // no tab named: the one it had
        return;
    }
    // The bus names the tabs in the window's own order.
    windows.openMain(kAllMainTabs[static_cast<std::size_t>(index)]);
}

void QuilloApp::serveBus(ApplicationBus& bus) {
    // A raw pointer that start() must already have set; it lives in Parts for the rest of the run.
    AppController* controller = parts_->controller.get();
    // Each action goes straight to the controller or the window; quit is deferred by a zero-length
    // timer.
    bus.setActions({
        .showWindow = [this](const QString& tab) { showMainWindow(tab); },
        .startDictation = [controller] { controller->startDictation(); },
        .stopDictation = [controller] { controller->stopDictation(); },
        .toggleDictation = [controller] { controller->toggleDictation(); },
        .cancelDictation = [controller] { controller->cancelDictation(); },
        // After the reply has gone out: the caller learns that Quillo heard it.
        .quit =
            [] {
                DebugLog::log("App: quit requested over the session bus");
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            },
    });
    // The current state is pushed once here, and the connection below pushes each later change.
    bus.setState(busStateName(controller->state()));
    // The bus is the connection's context, so the connection ends when the bus object is
    // destroyed.
    connect(controller, &AppController::stateChanged, &bus,
            [&bus, controller] { bus.setState(busStateName(controller->state())); });
}

namespace {

// Slots, timers, workers' results and D-Bus replies all reach the main thread through
// notify(). An exception thrown by one of them is logged and the event dropped: Quillo goes
// on to the next event instead of ending, and the user's next press is served.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;

    // Returns QApplication::notify's own result, or false once the failure handler has logged the
    // exception.
    bool notify(QObject* receiver, QEvent* event) override {
        return common::guarded([&] { return QApplication::notify(receiver, event); },
                               [](const std::string& what) {
                                   DebugLog::log("App: an event handler failed — " + what);
                                   return false;
                               });
    }
};

// Another Quillo owns the bus name: it is asked to show its window, and this one ends.
int handOverToRunningQuillo() {
    // Asks the running instance for ShowWindow with an empty tab, which it serves by showing its
    // main window on the tab it had.
    const BusCallResult shown =
        callRunningQuillo(QDBusConnection::sessionBus(), QStringLiteral("ShowWindow"), {QString()});
    // Any result but ok means the other instance holds the name but gave no useful answer. This
    // process then exits with status 1 after printing the reason to stderr.
    if (shown.kind != BusCallResult::Kind::ok) {
        DebugLog::log("App: another Quillo is running but did not answer: " + shown.message);
        // Flushed because the process ends right after returning.
        DebugLog::flush();
        const QString line =
            QCoreApplication::translate("QuilloApp",
                                        "другой экземпляр Quillo уже запущен, но не ответил (%1)")
                .arg(QString::fromStdString(shown.message));
        std::fprintf(stderr, "Quillo: %s\n", line.toStdString().c_str());
        // No QuilloApp is built in this process on either path.
        return 1;
    }
    DebugLog::log("App: another Quillo is running; asked it to show its window");
    DebugLog::flush();
    return 0;
}

}  // namespace

// Order matters: display check, Qt platform, application object, language, bus claim, database,
// then the app and the event loop.
int runQuillo(int argc, char** argv) {
    std::string reason;
    // `reason` is filled with why no display can be used.
    if (!graphicalDisplayAvailable(reason)) {
        // A core application is enough to say why in the interface language.
        const QCoreApplication speaker(argc, argv);
        installInterfaceLanguageFromSettings();
        // The reason is built again now that the translator is installed, so the printed message
        // uses the interface language.
        reason.clear();
        graphicalDisplayAvailable(reason);
        std::fputs(noDisplayMessage(reason).c_str(), stderr);
        return 1;
    }
    // Qt picks its platform from the environment once, when the application is made; a user's
    // own choice stays.
    const bool throughXWayland =
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && currentSession().panelsNeedXWayland();
    if (throughXWayland) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // Alive exactly while the application object is made, and released right after.
    auto platformGuard = std::make_unique<PlatformStartGuard>();
    GuardedApplication application(argc, argv);
    platformGuard.reset();
    if (throughXWayland) {
        DebugLog::log(
            "App: windows through XWayland: the compositor has no layer shell to keep "
            "the panels in place and out of the keyboard focus");
    }
    QApplication::setApplicationName(QStringLiteral("Quillo"));
    QApplication::setOrganizationName(QStringLiteral("Quillo"));
    // The app lives in the tray and on the bus, so closing its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    // Before any window is made: texts are translated when they are built.
    installInterfaceLanguageFromSettings();
    // A themed icon named by the application id is preferred, with the bundled SVG of the same
    // name as the fallback.
    QApplication::setWindowIcon(QIcon::fromTheme(
        QString::fromLatin1(kApplicationId),
        QIcon(QStringLiteral(":/icons/%1.svg").arg(QString::fromLatin1(kApplicationId)))));

    // One Quillo per session: two would both watch the key and both paste.
    ApplicationBus bus(QDBusConnection::sessionBus());
    // The claim must come before the database and the app, so a second start builds nothing.
    switch (bus.claim()) {
        case ApplicationBus::Claim::claimed:
            break;
        case ApplicationBus::Claim::taken:
            // Hands over and exits without opening the database or showing anything.
            return handOverToRunningQuillo();
        // Without a session bus the app still runs, but it cannot detect a second instance.
        case ApplicationBus::Claim::noBus:
            DebugLog::log(
                "App: no session bus (" + bus.failure().toStdString() +
                "); a second Quillo cannot be noticed and `quillo toggle` cannot reach this one");
            break;
    }

    // A history that cannot be used never stops dictation: a damaged file is moved aside for a
    // fresh one, and without any file Quillo runs with history and dictionary off.
    const std::filesystem::path databaseFile = AppPaths::databaseFile();
    // Reports damage and failure separately: a damaged file may be set aside and replaced, while a
    // failure leaves no database at all. setAside is empty when nothing was moved.
    DatabaseStart database = Database::openOrSetAside(databaseFile);
    QuilloApp::StorageReport report;
    if (database.damage) {
        DebugLog::log("App: history file " + databaseFile.string() + " is damaged (" +
                      database.damage->message + ")" +
                      (database.setAside.empty()
                           ? std::string()
                           : "; moved aside as " + database.setAside.string() +
                                 ", a fresh one takes its place"));
        // Non-empty only when the file was actually moved; tellAboutStorage shows it once.
        report.historyAside = QString::fromStdString(database.setAside.string());
    }
    // A failure leaves database.database null, and QuilloApp then runs with history and dictionary
    // off.
    if (database.failure) {
        const std::string message = Database::openFailureMessage(databaseFile, *database.failure);
        DebugLog::log("App: " + message + "; history and dictionary are off");
        const QString line =
            QCoreApplication::translate("QuilloApp", "%1; история и словарь выключены")
                .arg(QString::fromStdString(message));
        std::fprintf(stderr, "Quillo: %s\n", line.toStdString().c_str());
        // SQLite keeps the primary result code in the low byte of an extended one, so masking with
        // 0xff groups variants together. For example SQLITE_BUSY_SNAPSHOT (517) masks to 5,
        // SQLITE_BUSY, so the texts treat it as busy.
        const StorageOffTexts texts =
            storageOffTexts(QString::fromStdString(databaseFile.string()),
                            QString::fromStdString(database.failure->message),
                            (database.failure->code & 0xff) == SQLITE_BUSY ||
                                (database.failure->code & 0xff) == SQLITE_LOCKED);
        report.offTitle = texts.title;
        report.offDetails = texts.details;
        report.offLine = texts.pageLine;
    }
    // The start-up lines reach the log before any window appears.
    DebugLog::flush();

    // Ownership of the database moves into the app, and the report is copied into Parts.
    QuilloApp app(std::move(database.database), std::move(report));
    app.start();
    app.serveBus(bus);
    // exec() returns the status that quit set. The app is destroyed on return, after the final
    // flush.
    const int status = QApplication::exec();
    DebugLog::flush();
    return status;
}
