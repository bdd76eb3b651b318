#pragma once

// The mocked desktop portal of tests/support/desktop_portal.py, started on a test desktop's
// session bus (which must be this process's too), and its test controls. Integration tests
// that link Qt6::DBus.
//
//   testenv::DesktopPortal portal(desktop);
//   ASSERT_TRUE(portal.waitUntilUp());
//   ... use the portal ...
//   EXPECT_THAT(portal.calls(), Contains(Pair("Start", "dialog")));

#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <string>
#include <utility>
#include <vector>

namespace testenv {

class DesktopPortal {
public:
    static constexpr const char* kControl = "io.github.quillo.test.Portal";

    // `arguments`: "--no-remote-desktop", "--no-registry".
    DesktopPortal(DesktopSession& desktop, const QStringList& arguments = {}) {
        const auto script = sourceDir() / "tests" / "support" / "desktop_portal.py";
        process_ = desktop.startHelper(
            "/usr/bin/python3", QStringList{QString::fromStdString(script.string())} + arguments);
    }

    bool waitUntilUp() const {
        return process_ && waitUntil([] {
                   return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                       "org.freedesktop.portal.Desktop");
               });
    }

    // Every portal call so far: (method, detail), oldest first.
    std::vector<std::pair<std::string, std::string>> calls() const {
        std::vector<std::pair<std::string, std::string>> out;
        const QDBusMessage reply = call("Calls", {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return out;
        }
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString name, detail;
            list.beginStructure();
            list >> name >> detail;
            list.endStructure();
            out.emplace_back(name.toStdString(), detail.toStdString());
        }
        list.endArray();
        return out;
    }
    // The details of every call of `method`, oldest first.
    std::vector<std::string> callsOf(const std::string& method) const {
        std::vector<std::string> out;
        for (const auto& [name, detail] : calls()) {
            if (name == method) {
                out.push_back(detail);
            }
        }
        return out;
    }

    // Presses or releases the key bound to a shortcut; how many sessions heard it.
    unsigned pressShortcut(const QString& id, bool down) const {
        return call("PressShortcut", {id, down}).arguments().value(0).toUInt();
    }
    // "grant", "refuse" or "wait": how the next consent dialog answers.
    void setConsent(const QString& consent) const { call("SetConsent", {consent}); }
    bool answerStart(unsigned response) const {
        return call("AnswerStart", {response}).arguments().value(0).toBool();
    }
    unsigned closeSessions() const {
        return call("CloseSessions", {}).arguments().value(0).toUInt();
    }

private:
    static QDBusMessage call(const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kControl, method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message);
    }

    QProcess* process_ = nullptr;
};

}  // namespace testenv
