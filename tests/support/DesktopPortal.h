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

#include <gtest/gtest.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testenv {

class DesktopPortal {
public:
    static constexpr const char* kControl = "io.github.quillo.test.Portal";

    // `arguments`: "--no-remote-desktop", "--no-registry", "--no-clipboard",
    // "--backend-missing".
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

    // Ends the portal, as a crash or a logout would, and waits until its name is gone.
    bool stop() {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->terminate();
            process_->waitForFinished(5000);
        }
        return waitUntil([] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered(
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
    // How the next shortcut dialog answers: `response` 0 accepts, 1 cancels and 2 refuses the
    // session itself (no backend); with
    // `described`, each shortcut comes back with `trigger` as its description ("" = no key).
    void setShortcutAnswer(unsigned response, const QString& trigger, bool described) const {
        call("SetShortcutAnswer", {response, trigger, described});
    }
    // True: shortcuts are bound as Plasma 5.27 binds them, only when they come with
    // CreateSession; BindShortcuts then binds none.
    void setShortcutsWithSession(bool withSession) const {
        call("SetShortcutsWithSession", {withSession});
    }
    // "grant", "refuse" or "wait": how the next consent dialog answers.
    void setConsent(const QString& consent) const { call("SetConsent", {consent}); }
    // Whether sessions fail as they do while the desktop's backend is not on the bus.
    void setBackendMissing(bool missing) const { call("SetBackendMissing", {missing}); }
    bool answerStart(unsigned response) const {
        return call("AnswerStart", {response}).arguments().value(0).toBool();
    }
    unsigned closeSessions() const {
        return call("CloseSessions", {}).arguments().value(0).toUInt();
    }

    // Whether the next Start grants a clipboard the session asked for.
    void setClipboardConsent(bool granted) const { call("SetClipboardConsent", {granted}); }
    // Whether a session may read its own clipboard content back.
    void setOwnReads(bool allowed) const { call("SetOwnReads", {allowed}); }
    // Whether SelectionOwnerChanged is sent at all.
    void setOwnerNotices(bool sent) const { call("SetOwnerNotices", {sent}); }
    // An application pastes `mimeType`: the serial of the transfer asked of the owning
    // session, 0 when no session owns the clipboard.
    unsigned transfer(const QString& mimeType) const {
        return call("Transfer", {mimeType}).arguments().value(0).toUInt();
    }
    struct Transferred {
        bool done = false;  // SelectionWriteDone came
        bool success = false;
        QByteArray bytes;
    };
    Transferred transferred(unsigned serial) const {
        const QList<QVariant> out = call("Transferred", {serial}).arguments();
        return {out.value(0).toBool(), out.value(1).toBool(), out.value(2).toByteArray()};
    }
    // Another application copies: types and their bytes.
    void copyElsewhere(const QMap<QString, QByteArray>& content) const {
        QVariantMap map;
        for (auto it = content.begin(); it != content.end(); ++it) {
            map.insert(it.key(), it.value());
        }
        call("CopyElsewhere", {map});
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

// A test suite's private session bus with the mocked portal on it. The bus becomes this
// process's session bus: Qt reads the address once, at the first use, so a suite makes one of
// these in SetUpTestSuite, before anything touches the bus, and keeps it to the end.
//
//   static void SetUpTestSuite() { bus_ = new testenv::PortalBus({"--no-remote-desktop"}); }
//   void SetUp() override { ASSERT_TRUE(bus_->up()); }
class PortalBus {
public:
    // Without `portalNow`, the bus comes without a portal, until startPortal().
    explicit PortalBus(const QStringList& portalArguments = {}, bool portalNow = true)
        : desktop_({.sessionBus = true}) {
        if (!desktop_.ok()) {
            return;
        }
        setenv("DBUS_SESSION_BUS_ADDRESS",
               desktop_.environment().value("DBUS_SESSION_BUS_ADDRESS").toUtf8().constData(), 1);
        if (portalNow) {
            startPortal(portalArguments);
        }
    }

    // A portal coming (again) after the bus: one at a time.
    void startPortal(const QStringList& portalArguments = {}) {
        portal_.emplace(desktop_, portalArguments);
    }
    // Whether the portal is gone.
    bool stopPortal() {
        const bool stopped = !portal_ || portal_->stop();
        portal_.reset();
        return stopped;
    }
    bool busUp() const { return desktop_.ok(); }

    // Whether the bus runs and the portal serves on it; the reason when not.
    ::testing::AssertionResult up() const {
        if (!desktop_.ok()) {
            return ::testing::AssertionFailure() << desktop_.error().toStdString();
        }
        if (!portal_ || !portal_->waitUntilUp()) {
            return ::testing::AssertionFailure() << "the mocked portal did not come up";
        }
        return ::testing::AssertionSuccess();
    }

    DesktopPortal& portal() { return *portal_; }
    DesktopSession& desktop() { return desktop_; }

private:
    DesktopSession desktop_;
    std::optional<DesktopPortal> portal_;
};

}  // namespace testenv
