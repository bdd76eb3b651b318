#pragma once

// The running application: creates every component in start-up order, wires them into the
// controller, shows the tray icon and bootstraps. Main thread.

#include <QObject>
#include <QString>

#include <memory>

class ApplicationBus;
class Database;

class QuilloApp : public QObject {
    Q_OBJECT

public:
    // What start-up had to do about the history file, for the user to hear of once.
    struct StorageReport {
        // Where a damaged history file was moved; empty when none was.
        QString historyAside;
        // Why no history file could be opened: a window's title and details and the pages'
        // line. Empty while there is a database.
        QString offTitle;
        QString offDetails;
        QString offLine;
    };

    // `database` is open and migrated, or null: history and dictionary are then off, and
    // `report` says why.
    explicit QuilloApp(std::shared_ptr<Database> database, StorageReport report = {});
    ~QuilloApp() override;

    // The start-up sequence: components, controller, bootstrap, tray icon.
    void start();
    // Serves the session-bus interface from the controller and the windows. After start().
    void serveBus(ApplicationBus& bus);

private:
    // The main window on a tab named as the bus names it ("history"), or as it was ("").
    void showMainWindow(const QString& busTab);
    // The notice of a file moved aside, and the window of history and dictionary off.
    void tellAboutStorage();
    // Opens the onboarding window while the controller asks for it, closes it after.
    void showOnboardingIfNeeded();

    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The whole program: checks for a display, then runs the Qt application until "Выход".
int runQuillo(int argc, char** argv);
