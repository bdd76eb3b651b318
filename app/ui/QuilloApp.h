#pragma once

// The running application: creates every component in start-up order, wires them into the
// controller, shows the tray icon and bootstraps. Main thread.

#include <QObject>

#include <memory>

class ApplicationBus;
class Database;

class QuilloApp : public QObject {
    Q_OBJECT

public:
    // `database` is open and migrated.
    explicit QuilloApp(std::shared_ptr<Database> database);
    ~QuilloApp() override;

    // The start-up sequence: components, controller, bootstrap, tray icon.
    void start();
    // Serves the session-bus interface from the controller and the windows. After start().
    void serveBus(ApplicationBus& bus);

private:
    // The main window on a tab named as the bus names it ("history"), or as it was ("").
    void showMainWindow(const QString& busTab);
    // Opens the onboarding window while the controller asks for it, closes it after.
    void showOnboardingIfNeeded();

    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// The whole program: checks for a display, then runs the Qt application until "Выход".
int runQuillo(int argc, char** argv);
