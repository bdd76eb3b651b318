// Quillo's session-bus name and interface, on a private session bus: one owner at a time, a
// name freed with its owner, each method reaching its action, and the State property with
// its change signal.

#include "core/ApplicationBus.h"
#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <future>
#include <thread>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Collects the State values announced by PropertiesChanged.
class PropertyChanges : public QObject {
    Q_OBJECT

public:
    // Filled in arrival order; the State test reads it through a reference and waits for its size
    // to grow.
    std::vector<QString> states;

public slots:
    // Matches the argument list of org.freedesktop.DBus.Properties.PropertiesChanged and ignores
    // the invalidated-property list. Signals for another interface on the same path, or ones that
    // change something other than State, are not recorded.
    void take(const QString& interface, const QVariantMap& changed, const QStringList&) {
        if (interface == QLatin1String(kBusInterface) && changed.contains("State")) {
            states.push_back(changed.value("State").toString());
        }
    }
};

// One DesktopSession is shared by the whole suite, so each test names its connections differently
// ("first", "service2", "client3"…). QDBusConnection::connectToBus hands back the already open
// connection when a name is reused, so reusing one would share a connection between tests.
class ApplicationBusTest : public ::testing::Test {
protected:
    // The session is started once for the suite and asked for a private session bus, so every
    // claim here happens on that bus.
    static void SetUpTestSuite() { desktop_ = new testenv::DesktopSession({.sessionBus = true}); }
    // Resetting to nullptr after the delete keeps a later suite start from seeing a dangling
    // pointer.
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }

    // Every test stops here, printing the session's own error text, when the private bus could not
    // be started.
    void SetUp() override { ASSERT_TRUE(desktop_->ok()) << desktop_->error().toStdString(); }

    // A connection of its own, as another process would have.
    static QDBusConnection connect(const QString& name) {
        // The address comes from the session's environment, not from the process's default session
        // bus. Each connection therefore joins the private bus as if it were a separate process.
        return QDBusConnection::connectToBus(
            desktop_->environment().value("DBUS_SESSION_BUS_ADDRESS"), name);
    }

    // Calls the running Quillo from another thread, as a separate `quillo` would, while this
    // thread serves the call.
    static BusCallResult callFromAnotherThread(const QDBusConnection& client, const QString& method,
                                               const QVariantList& arguments = {}) {
        // The lambda captures by reference. That works because this function does not return
        // before the future is ready and read.
        std::future<BusCallResult> answer = std::async(
            std::launch::async, [&] { return callRunningQuillo(client, method, arguments, 3000); });
        // The future is polled through waitUntil instead of blocking in get(). The call is served
        // on this thread, so a blocking get() would leave it unanswered until callRunningQuillo's
        // timeout.
        testenv::waitUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        // Reached only once the result is ready, so get() does not block here.
        return answer.get();
    }

    // Owned by the fixture: created in SetUpTestSuite and deleted in TearDownTestSuite.
    static testenv::DesktopSession* desktop_;
};

testenv::DesktopSession* ApplicationBusTest::desktop_ = nullptr;

}  // namespace

// A first claim wins and a second connection is told taken. The loser's end must not release the
// winner's name, so a third claimer is still refused. Only after the owner is gone does the third
// claim succeed.
TEST_F(ApplicationBusTest, OneOwnerAtATimeAndTheNameDiesWithIt) {
    auto first = std::make_unique<ApplicationBus>(connect("first"));
    EXPECT_EQ(first->claim(), ApplicationBus::Claim::claimed);
    {
        // Kept in an inner scope so its destructor runs before the third claim.
        ApplicationBus second(connect("second"));
        EXPECT_EQ(second.claim(), ApplicationBus::Claim::taken);
    }
    // The loser withdrew nothing of the winner's.
    ApplicationBus third(connect("third"));
    EXPECT_EQ(third.claim(), ApplicationBus::Claim::taken);

    // Both the owning object and its named connection are closed before third retries the same
    // claim on its existing bus object.
    first.reset();
    QDBusConnection::disconnectFromBus("first");
    EXPECT_EQ(third.claim(), ApplicationBus::Claim::claimed);
}

TEST_F(ApplicationBusTest, WithoutABusNothingIsClaimedAndTheCallerIsTold) {
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/quillo-bus"), "none");
    ApplicationBus bus(none);
    EXPECT_EQ(bus.claim(), ApplicationBus::Claim::noBus);
    // A noBus claim carries a non-empty failure text for the caller to show.
    EXPECT_FALSE(bus.failure().isEmpty());

    // The same dead connection used as a caller yields noBus rather than notRunning, again with a
    // message.
    const BusCallResult result = callRunningQuillo(none, QStringLiteral("ToggleDictation"));
    EXPECT_EQ(result.kind, BusCallResult::Kind::noBus);
    EXPECT_FALSE(result.message.empty());
}

TEST_F(ApplicationBusTest, WithNobodyOwningTheNameACallSaysNotRunning) {
    // The bus is up but nothing owns the name, which the caller reports as notRunning.
    const BusCallResult result =
        callRunningQuillo(connect("lonely"), QStringLiteral("ToggleDictation"));
    EXPECT_EQ(result.kind, BusCallResult::Kind::notRunning) << result.message;
}

TEST_F(ApplicationBusTest, EachMethodRunsItsAction) {
    // Each action appends a tag to done, so the final list shows which action ran for which
    // method, and in what order.
    ApplicationBus bus(connect("service"));
    ASSERT_EQ(bus.claim(), ApplicationBus::Claim::claimed);
    std::vector<std::string> done;
    bus.setActions({
        .showWindow = [&](const QString& tab) { done.push_back("show:" + tab.toStdString()); },
        .startDictation = [&] { done.push_back("start"); },
        .stopDictation = [&] { done.push_back("stop"); },
        .toggleDictation = [&] { done.push_back("toggle"); },
        .cancelDictation = [&] { done.push_back("cancel"); },
        .quit = [&] { done.push_back("quit"); },
    });
    // One client connection serves every call, as one separate process would.
    const QDBusConnection client = connect("client");
    for (const char* method :
         {"StartDictation", "StopDictation", "ToggleDictation", "CancelDictation", "Quit"}) {
        const BusCallResult r = callFromAnotherThread(client, method);
        EXPECT_EQ(r.kind, BusCallResult::Kind::ok) << method << ": " << r.message;
    }
    // An empty QString is an accepted tab and reaches showWindow as empty, which shows up as
    // "show:".
    for (const QString& tab :
         {QString(), QStringLiteral("dictionary"), QStringLiteral("settings")}) {
        const BusCallResult r = callFromAnotherThread(client, "ShowWindow", {tab});
        EXPECT_EQ(r.kind, BusCallResult::Kind::ok) << r.message;
    }
    // The list matches the calling order exactly: each method ran its own action once, and no call
    // ran twice.
    EXPECT_THAT(done, ElementsAre("start", "stop", "toggle", "cancel", "quit",
                                  "show:", "show:dictionary", "show:settings"));
}

TEST_F(ApplicationBusTest, AnUnknownTabIsRefusedAndCallsBeforeStartUpFail) {
    ApplicationBus bus(connect("service2"));
    ASSERT_EQ(bus.claim(), ApplicationBus::Claim::claimed);
    const QDBusConnection client = connect("client2");

    // No actions yet: the call is answered with an error rather than left unanswered.
    BusCallResult r = callFromAnotherThread(client, "StartDictation");
    EXPECT_EQ(r.kind, BusCallResult::Kind::failed);
    EXPECT_THAT(r.message, HasSubstr("starting"));

    int shown = 0;
    // Only showWindow is set, since only ShowWindow is called after this point.
    ApplicationBus::Actions actions;
    actions.showWindow = [&](const QString&) { ++shown; };
    bus.setActions(actions);
    // Tab names must match exactly: different case, a name not in busTabNames, and a trailing
    // space are all refused. showWindow never runs for them.
    for (const char* tab : {"Dictionary", "main", "dictionary "}) {
        r = callFromAnotherThread(client, "ShowWindow", {QString::fromLatin1(tab)});
        EXPECT_EQ(r.kind, BusCallResult::Kind::failed) << tab;
        EXPECT_THAT(r.message, HasSubstr("unknown tab")) << tab;
    }
    EXPECT_EQ(shown, 0);
}

TEST_F(ApplicationBusTest, StateIsAPropertyWhoseChangesAreSignalled) {
    ApplicationBus bus(connect("service3"));
    ASSERT_EQ(bus.claim(), ApplicationBus::Claim::claimed);
    QDBusConnection client = connect("client3");

    PropertyChanges changes;
    // Subscribes on the client connection to PropertiesChanged from the application's object path.
    // kApplicationId is used as the sender's bus name.
    ASSERT_TRUE(client.connect(kApplicationId, kBusObjectPath, "org.freedesktop.DBus.Properties",
                               "PropertiesChanged", &changes,
                               SLOT(take(QString, QVariantMap, QStringList))));
    std::vector<QString>& announced = changes.states;

    // Uses Properties.Get asynchronously and pumps events until it finishes, because the object
    // answering it is served on this same thread. An error reply comes back as "error: …" text so
    // it shows in the failed expectation.
    auto readState = [&]() -> QString {
        QDBusMessage get = QDBusMessage::createMethodCall(kApplicationId, kBusObjectPath,
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QString::fromLatin1(kBusInterface) << QStringLiteral("State");
        QDBusPendingCallWatcher watcher(client.asyncCall(get));
        testenv::waitUntil([&] { return watcher.isFinished(); });
        const QDBusMessage reply = watcher.reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            return "error: " + reply.errorMessage();
        }
        // Get's reply holds a QDBusVariant, which is unwrapped twice to reach the plain string.
        return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    };

    // Before any setState the property already reads idle.
    EXPECT_EQ(readState(), "idle");
    bus.setState("recording");
    bus.setState("recording");  // the same name again is no change
    bus.setState("transcribing");
    EXPECT_EQ(readState(), "transcribing");
    // Signals arrive asynchronously, so the test waits for two. A signal for the repeated setState
    // would have placed a second "recording" in the list and failed the match.
    testenv::waitUntil([&] { return announced.size() >= 2; });
    EXPECT_THAT(announced, ElementsAre("recording", "transcribing"));
}

// busStateName keeps only the case: the level 0.42 and the error text do not appear. busTabNames
// lists four tabs in this fixed order.
TEST(ApplicationBusNames, StateNamesAreTheCaseNamesWithoutPayload) {
    using State = AppController::State;
    EXPECT_EQ(busStateName(State::idle()), "idle");
    EXPECT_EQ(busStateName(State::recording(0.42f)), "recording");
    EXPECT_EQ(busStateName(State::transcribing()), "transcribing");
    EXPECT_EQ(busStateName(State::complete()), "complete");
    EXPECT_EQ(busStateName(State::error("микрофон занят")), "error");
    EXPECT_EQ(busTabNames(), (QStringList{"dashboard", "history", "dictionary", "settings"}));
}

#include "ApplicationBusTest.moc"
