#include "platform/linux/DisplayProbe.h"

#include "Common/DebugLog.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// A message for the user, in the interface language where one is installed already (the
// display is probed before the application exists: then the Russian source).
std::string text(const char* source, const std::string& detail = {}) {
    QString message = QCoreApplication::translate("DisplayProbe", source);
    if (message.contains(QLatin1String("%1"))) {
        message = message.arg(QString::fromStdString(detail));
    }
    return message.toStdString();
}

}  // namespace

bool graphicalDisplayAvailable(std::string& reason) {
    const char* x = std::getenv("DISPLAY");
    if (x && *x) {
        if (Display* display = XOpenDisplay(nullptr)) {
            XCloseDisplay(display);
            return true;
        }
        reason = text(QT_TRANSLATE_NOOP("DisplayProbe", "дисплей X11 %1 недоступен"), x);
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland) {
        std::filesystem::path socket(wayland);
        if (socket.is_relative()) {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            socket = std::filesystem::path(runtime ? runtime : "") / socket;
        }
        std::error_code ec;
        if (std::filesystem::exists(socket, ec)) {
            return true;
        }
        reason =
            text(QT_TRANSLATE_NOOP("DisplayProbe", "сокет Wayland %1 недоступен"), socket.string());
        return false;
    }
    if (reason.empty()) {
        reason = text(
            QT_TRANSLATE_NOOP("DisplayProbe", "переменные DISPLAY и WAYLAND_DISPLAY не заданы"));
    }
    return false;
}

std::string noDisplayMessage(const std::string& reason) {
    return "Quillo: " +
           text(QT_TRANSLATE_NOOP("DisplayProbe",
                                  "нет графического дисплея (%1); запустите Quillo в сеансе "
                                  "рабочего стола"),
                reason) +
           "\n";
}

namespace {

// What Qt said while the guard was held, first lines only, oldest first.
std::vector<std::string> complaints;
QtMessageHandler previousHandler = nullptr;

void guardHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        // While the application is being made, Qt speaks only of its display and plugins:
        // kept for the one line rather than shown.
        const std::string line = message.section('\n', 0, 0).trimmed().toStdString();
        if (!line.empty() &&
            std::find(complaints.begin(), complaints.end(), line) == complaints.end()) {
            complaints.push_back(line);
        }
        return;
    }
    std::string reason;
    bool waylandPluginMissing = false;
    for (const std::string& complaint : complaints) {
        reason += (reason.empty() ? "" : "; ") + complaint;
        waylandPluginMissing = waylandPluginMissing ||
                               (complaint.find("Could not find the Qt platform plugin \"wayland") !=
                                std::string::npos);
    }
    if (reason.empty()) {
        reason = message.section('\n', 0, 0).trimmed().toStdString();
    }
    if (waylandPluginMissing) {
        reason += text(
            QT_TRANSLATE_NOOP("DisplayProbe", "; модуль Wayland для Qt ставит пакет qt6-wayland"));
    }
    const std::string line = noDisplayMessage(
        text(QT_TRANSLATE_NOOP("DisplayProbe", "Qt не смог открыть дисплей: %1"), reason));
    DebugLog::log("App: " + line.substr(0, line.size() - 1));
    DebugLog::flush();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    // Qt would abort next; nothing of this half-made process is worth its exit handlers.
    (void)context;
    std::_Exit(1);
}

}  // namespace

PlatformStartGuard::PlatformStartGuard() {
    complaints.clear();
    previousHandler = qInstallMessageHandler(guardHandler);
}

PlatformStartGuard::~PlatformStartGuard() {
    qInstallMessageHandler(previousHandler);
}
