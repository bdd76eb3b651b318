/*
 * Checks the parts of the Linux system that dictation relies on and reports each as a probe
 * result. Accessibility is read and switched through the `org.a11y.Status` properties on the
 * session bus, or on a bus named in the options, with GNOME's toolkit key read and set through the
 * gsettings tool. Microphone access is tested by opening a capture stream and waiting briefly for
 * samples, and the sound server by asking for its default input. The paste path looks at XTest,
 * /dev/uinput and the key tool for this session, and the input-device probe counts readable event
 * devices and checks membership of their group.
 */
#include "platform/linux/LinuxSystemProbe.h"

#include "platform/linux/SessionType.h"
#include "platform/linux/X11Connection.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUuid>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

namespace {

// Both are in milliseconds: one for each D-Bus call, one for each gsettings run.
constexpr int kBusTimeoutMs = 2000;
constexpr int kToolTimeoutMs = 3000;
const QString kA11yService = QStringLiteral("org.a11y.Bus");
const QString kA11yPath = QStringLiteral("/org/a11y/bus");
const QString kA11yStatus = QStringLiteral("org.a11y.Status");
const QString kGnomeSchema = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeKey = QStringLiteral("toolkit-accessibility");

// gsettings with the arguments; its trimmed output, or none when it is missing or failed
// (no such schema on this desktop).
std::optional<QString> runGsettings(const QStringList& arguments, const QString& busAddress) {
    // An empty path means gsettings is not on PATH, so no setting is read or written.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty()) {
        return std::nullopt;
    }
    QProcess process;
    // Points gsettings at the same bus the probe uses when a bus address was given.
    if (!busAddress.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        process.setProcessEnvironment(env);
    }
    process.start(program, arguments);
    // A timeout, a crash or a non-zero exit are all treated as no answer.
    if (!process.waitForFinished(kToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        // Kills a process still running after the timeout and waits briefly to reap it.
        process.kill();
        process.waitForFinished(500);
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace

LinuxSystemProbe::LinuxSystemProbe(AudioCaptureBackend& audio)
    : LinuxSystemProbe(audio, Options{}) {}

LinuxSystemProbe::LinuxSystemProbe(AudioCaptureBackend& audio, Options options)
    : audio_(audio), options_(std::move(options)) {
    // A unique name per probe keeps connections to different addresses from sharing one name; with
    // no address the shared session bus is used and no name is needed.
    if (!options_.busAddress.isEmpty()) {
        connectionName_ =
            QStringLiteral("quillo-probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
}

LinuxSystemProbe::~LinuxSystemProbe() {
    // Only a connection this probe made by name is closed; the session bus is left open.
    if (!connectionName_.isEmpty()) {
        QDBusConnection::disconnectFromBus(connectionName_);
    }
}

namespace {

// A message for the user, in the interface language.
std::string text(const char* source, const QString& detail = {}) {
    QString message = QCoreApplication::translate("LinuxSystemProbe", source);
    // Only a message with a `%1` placeholder takes the detail; any other comes back translated but
    // unchanged.
    if (message.contains(QLatin1String("%1"))) {
        message = message.arg(detail);
    }
    return message.toStdString();
}

QDBusConnection busFor(const QString& address, const QString& name) {
    if (address.isEmpty()) {
        return QDBusConnection::sessionBus();
    }
    // Made on first use and kept: connectToBus hands back the same connection by name.
    return QDBusConnection::connectToBus(address, name);
}

}  // namespace

AccessibilityProbe LinuxSystemProbe::accessibility() {
    AccessibilityProbe probe;
    QDBusConnection bus = busFor(options_.busAddress, connectionName_);
    if (!bus.isConnected()) {
        probe.failure = text(QT_TRANSLATE_NOOP("LinuxSystemProbe", "нет сеансовой шины D-Bus"));
    } else {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kA11yService, kA11yPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        get << kA11yStatus << QStringLiteral("IsEnabled");
        const QDBusMessage reply = bus.call(get, QDBus::Block, kBusTimeoutMs);
        // Properties.Get returns its value wrapped in a D-Bus variant, hence the unwrapping before
        // `toBool`.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            probe.busEnabled =
                qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
        } else {
            probe.failure = text(QT_TRANSLATE_NOOP("LinuxSystemProbe",
                                                   "служба доступности (at-spi2-core) не "
                                                   "отвечает: %1"),
                                 reply.errorMessage());
        }
    }
    // When gsettings gives no answer, `toolkitSetting` keeps its default.
    if (options_.desktopSetting) {
        if (const auto value = runGsettings({QStringLiteral("get"), kGnomeSchema, kGnomeKey},
                                            options_.busAddress)) {
            probe.toolkitSetting = *value == QLatin1String("true");
        }
    }
    return probe;
}

std::optional<std::string> LinuxSystemProbe::enableAccessibility() {
    QDBusConnection bus = busFor(options_.busAddress, connectionName_);
    if (!bus.isConnected()) {
        return text(QT_TRANSLATE_NOOP("LinuxSystemProbe", "нет сеансовой шины D-Bus"));
    }
    QDBusMessage set = QDBusMessage::createMethodCall(
        kA11yService, kA11yPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Set"));
    // Properties.Set takes its value as a D-Bus variant, so `true` is wrapped rather than sent as
    // a plain boolean.
    set << kA11yStatus << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = bus.call(set, QDBus::Block, kBusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return text(QT_TRANSLATE_NOOP("LinuxSystemProbe",
                                      "служба доступности (at-spi2-core) не ответила: %1"),
                    reply.errorMessage());
    }
    // GNOME keeps its own switch, which its toolkit reads at start; the bus alone would be
    // off again after the next login.
    if (options_.desktopSetting) {
        // Its outcome is ignored: once the bus accepted the change the call reports success.
        runGsettings({QStringLiteral("set"), kGnomeSchema, kGnomeKey, QStringLiteral("true")},
                     options_.busAddress);
    }
    return std::nullopt;
}

CaptureProbe LinuxSystemProbe::capture() {
    struct Heard {
        std::mutex mutex;
        std::condition_variable wake;
        bool any = false;
    };
    // Shared between this frame and the capture callback, so it lives as long as either still
    // holds it.
    auto heard = std::make_shared<Heard>();
    CaptureProbe probe;
    auto stream = audio_.openCapture({}, [heard](std::span<const float> samples) {
        // An empty batch does not count as sound being heard.
        if (samples.empty()) {
            return;
        }
        {
            std::lock_guard lock(heard->mutex);
            heard->any = true;
        }
        // Notifies after the lock is released, so the waiting thread can take it at once.
        heard->wake.notify_all();
    });
    if (!stream) {
        probe.denied = stream.error().code == AudioError::accessDenied;
        probe.failure = stream.error().localizedDescription;
        return probe;
    }
    probe.accepted = true;
    // A stream that opens but never delivers is still an answer about permission: the server
    // took it. The wait only lets the capture be real rather than a formality.
    std::unique_lock lock(heard->mutex);
    // Returns at the first samples or after `captureListen`, whichever comes first; either way
    // `accepted` is already true.
    heard->wake.wait_for(lock, options_.captureListen, [&] { return heard->any; });
    lock.unlock();
    // Closes the stream before the probe returns.
    stream.value().reset();
    return probe;
}

SoundServerProbe LinuxSystemProbe::soundServer() {
    SoundServerProbe probe;
    auto input = audio_.defaultInput();
    if (!input) {
        probe.failure = input.error().localizedDescription;
        return probe;
    }
    probe.reachable = true;
    // The server can be reachable with no default input; `defaultSource` then stays empty.
    if (input.value()) {
        probe.defaultSource = input.value()->name;
    }
    return probe;
}

PastePathProbe LinuxSystemProbe::pastePath() {
    PastePathProbe probe;
    if (x11::DisplayHandle display = x11::openDisplay()) {
        int event = 0;
        int error = 0;
        int major = 0;
        int minor = 0;
        // A non-zero result means the X server offers XTest.
        probe.xtest = XTestQueryExtension(display.get(), &event, &error, &major, &minor);
    }
    // access() checks with the real user and group IDs.
    probe.uinputWritable = ::access("/dev/uinput", W_OK) == 0;
    // The tool the paste's child-process tier would run in this session.
    const SessionType session = currentSession();
    // Example: a Wayland session not running as XWayland gives wtype; X11 or XWayland gives
    // xdotool. `keyTool` is empty when the tool is not on PATH.
    probe.keyToolName = session.wayland() && !session.xwayland ? "wtype" : "xdotool";
    probe.keyTool =
        QStandardPaths::findExecutable(QString::fromStdString(probe.keyToolName)).toStdString();
    return probe;
}

InputDeviceProbe LinuxSystemProbe::inputDevices() {
    InputDeviceProbe probe;
    std::error_code ec;
    gid_t owner = 0;
    bool ownerKnown = false;
    for (const auto& entry : std::filesystem::directory_iterator(options_.inputDir, ec)) {
        // Counts only entries whose names begin with "event".
        if (entry.path().filename().string().rfind("event", 0) != 0) {
            continue;
        }
        ++probe.devices;
        if (::access(entry.path().c_str(), R_OK) == 0) {
            ++probe.readable;
        }
        struct stat info {};
        // The group comes from the first device owned by a group other than root's (gid 0).
        if (!ownerKnown && ::stat(entry.path().c_str(), &info) == 0 && info.st_gid != 0) {
            owner = info.st_gid;
            ownerKnown = true;
        }
    }
    // With no such device, `group` and `member` keep their defaults.
    if (!ownerKnown) {
        return probe;
    }
    if (const group* g = ::getgrgid(owner)) {
        probe.group = g->gr_name;
        // Listed in the group file counts too: the membership then waits only for a new login.
        const passwd* user = ::getpwuid(::getuid());
        // A null user ends the loop without a match.
        for (char** member = g->gr_mem; member && *member && user; ++member) {
            if (std::string_view(*member) == user->pw_name) {
                probe.member = true;
            }
        }
    }
    // A count of zero with a null buffer asks only for how many supplementary groups the process
    // has.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    // If the second call returns a different count the list is not used; `member` keeps what the
    // group file gave.
    if (count > 0 && ::getgroups(count, groups.data()) == count) {
        for (gid_t g : groups) {
            probe.member = probe.member || g == owner;
        }
    }
    return probe;
}
