/*
 * Brings up a throwaway Wayland desktop for integration tests (headless sway, KWin or GNOME Shell)
 * inside a fresh temporary folder, with its own session bus and, for GNOME, a second bus carrying
 * a mocked logind. When the tests run as root, every child runs as a separate system account, so
 * folders are handed to that account and each command is wrapped in setpriv; otherwise the wrapper
 * only replaces the environment. Start-up is one ordered chain in start(): folder, account,
 * runtime folder, session bus, compositor, then the accessibility switch. The first failing step
 * records error_ and ends the chain. Every child is owned in processes_ and stopped newest first
 * when the session is destroyed.
 */
#include "support/WaylandSession.h"

#include "support/DesktopSession.h"
#include "support/TestEnvironment.h"

#include <QDir>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

namespace testenv {

namespace {

constexpr const char* kUser = "quillo-wl";

// Reads the account from the password database; false when it does not exist.
bool lookUpUser(unsigned& uid, unsigned& gid) {
    if (const passwd* entry = getpwnam(kUser)) {
        uid = entry->pw_uid;
        gid = entry->pw_gid;
        return true;
    }
    return false;
}

}  // namespace

// The caller's configuration text goes to startCompositor, which only the sway branch calls;
// desktop_ keeps its default.
WaylandSession::WaylandSession(const std::string& swayConfig) {
    start(swayConfig);
}

// Starts with no extra sway configuration; the chosen desktop decides which branch start() takes.
WaylandSession::WaylandSession(Desktop desktop) : desktop_(desktop) {
    start({});
}

void WaylandSession::start(const std::string& swayConfig) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillo-wayland-XXXXXX").string();
    // mkdtemp fills in the XXXXXX and creates the folder with mode 0700, which is widened below.
    if (!mkdtemp(pattern.data())) {
        error_ = "cannot make the session folder";
        return;
    }
    dir_ = pattern;
    // When running as root, the desktop runs as kUser; otherwise it runs under the caller's own
    // effective ids.
    asOtherUser_ = geteuid() == 0;
    if (asOtherUser_) {
        if (!lookUpUser(uid_, gid_)) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // A system account with no home and no login shell; useradd's result is not checked,
            // and the second look-up decides.
            runProgram("useradd",
                       {"--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                        "/usr/sbin/nologin", kUser},
                       env);
            if (!lookUpUser(uid_, gid_)) {
                error_ = QString("cannot create the user %1").arg(kUser);
                return;
            }
        }
    } else {
        uid_ = geteuid();
        gid_ = getegid();
    }
    // The session's user walks in; the runtime folder is its own and private, as logind makes it.
    std::filesystem::permissions(
        dir_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                  std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                  std::filesystem::perms::others_exec);
    // runtime_ becomes XDG_RUNTIME_DIR for every child; it is owned by the session user and closed
    // to everyone else (mode 0700).
    runtime_ = userDir("run");
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    if (desktop_ == Desktop::sway) {
        // The bus comes first because environment() passes its address to the compositor and to
        // every later program.
        if (!startSessionBus() || !startCompositor(swayConfig)) {
            return;
        }
        // The stand-in keyboard: a virtual keyboard that stays until the session ends.
        QProcess* keyboard = start("wtype", {"-s", "86400000"}, environment());
        // waitForStarted only confirms the launch; the keyboard's own connection to the compositor
        // is not checked.
        if (!keyboard->waitForStarted(5000)) {
            error_ = "wtype did not start";
            return;
        }
    } else if (desktop_ == Desktop::kwin) {
        // KWin and the KDE services keep their state in the home folder, and stop when they
        // cannot write it.
        home_ = userDir("home");
        // Only KWin gets home_; the other desktops use the session folder itself as HOME.
        if (!startSessionBus() || !startKwin()) {
            return;
        }
    } else {
        // The shell names its socket wayland-0 in a runtime folder of its own; the session
        // bus starts the portals with it, as a desktop's session manager tells its bus.
        waylandDisplay_ = "wayland-0";
        if (!startSessionBus() || !startGnomeShell()) {
            return;
        }
    }
    // Switches the accessibility bus on, as a desktop with a screen reader or Quillo's
    // onboarding does; GTK then exposes its widgets.
    QByteArray err;
    // Runs through the wrapper as the session user, so the property is set on this session's own
    // bus.
    if (run("dbus-send",
            {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
             "variant:boolean:true"},
            environment(), nullptr, &err) != 0) {
        // Unlike the other steps, this failure is recorded after the desktop is already up.
        error_ = "cannot switch the accessibility bus on: " + QString::fromUtf8(err);
    }
}

WaylandSession::~WaylandSession() {
    // Newest first, so programs stop before the bus and the compositor they were started on.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        QProcess& process = **it;
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(2000);
            }
        }
    }
    // The QProcess objects are destroyed only after every one has exited or been killed.
    processes_.clear();
    // Setting QUILLO_KEEP_TEST_DIR keeps the folder, with its logs and configs, for inspection.
    if (!dir_.empty() && !std::getenv("QUILLO_KEEP_TEST_DIR")) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::filesystem::path WaylandSession::userDir(const std::string& name) const {
    const std::filesystem::path path = dir_ / name;
    // Created as the test's own user and then handed over, so the session user can write in it.
    std::filesystem::create_directories(path);
    giveToUser(path);
    return path;
}

void WaylandSession::giveToUser(const std::filesystem::path& path) const {
    if (!asOtherUser_) {
        return;
    }
    std::error_code ignored;
    // lchown changes a link itself rather than its target, so links into system folders, such as
    // those in bus-services, leave those files alone; errors are ignored.
    lchown(path.c_str(), uid_, gid_);
    if (std::filesystem::is_directory(path, ignored)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
            lchown(entry.path().c_str(), uid_, gid_);
        }
    }
}

QProcessEnvironment WaylandSession::environment() const {
    // Built from nothing rather than from the test's environment, so only these variables reach
    // the session's programs.
    QProcessEnvironment env;
    env.insert("PATH", "/usr/local/bin:/usr/bin:/bin");
    env.insert("HOME", QString::fromStdString((home_.empty() ? dir_ : home_).string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime_.string()));
    env.insert("DBUS_SESSION_BUS_ADDRESS", busAddress_);
    env.insert("XDG_SESSION_TYPE", "wayland");
    if (desktop_ == Desktop::kwin) {
        // What a Plasma login sets: the portal frontend picks its KDE backend by it, and Qt
        // programs draw as Wayland clients (there is no X display).
        env.insert("XDG_CURRENT_DESKTOP", "KDE");
        env.insert("KDE_FULL_SESSION", "true");
        env.insert("KDE_SESSION_VERSION", "5");
        env.insert("QT_QPA_PLATFORM", "wayland");
    } else {
        env.insert("XDG_CURRENT_DESKTOP", desktop_ == Desktop::sway ? "sway" : "GNOME");
    }
    env.insert("LANG", "C.UTF-8");
    // Stays empty until a socket has been found (or, for GNOME, named ahead), so programs started
    // before the compositor get no WAYLAND_DISPLAY.
    if (!waylandDisplay_.isEmpty()) {
        env.insert("WAYLAND_DISPLAY", waylandDisplay_);
    }
    // Filled in only for the GNOME desktop with X11, from the shell's log.
    if (!xDisplay_.isEmpty()) {
        env.insert("DISPLAY", xDisplay_);
        env.insert("XAUTHORITY", xAuthority_);
    }
    if (!systemBusAddress_.isEmpty()) {
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", systemBusAddress_);
    }
    return env;
}

void WaylandSession::wrap(const QString& program, const QStringList& arguments,
                          const QProcessEnvironment& env, QString& wrappedProgram,
                          QStringList& wrappedArguments) const {
    // setpriv executes the program in place, so that the process a test holds is the program's.
    wrappedArguments.clear();
    // Without root the command is "env -i KEY=VALUE ... program args", for example env -i HOME=...
    // PATH=... sway -c <config>. As root, setpriv comes first and switches to the account's user
    // and group ids and drops the supplementary groups.
    if (asOtherUser_) {
        wrappedProgram = "setpriv";
        wrappedArguments << "--reuid" << QString::number(uid_) << "--regid" << QString::number(gid_)
                         << "--clear-groups"
                         << "--"
                         << "env"
                         << "-i";
    } else {
        wrappedProgram = "env";
        wrappedArguments << "-i";
    }
    // Each variable becomes one KEY=VALUE argument, so values need no shell quoting.
    for (const QString& key : env.keys()) {
        wrappedArguments << key + "=" + env.value(key);
    }
    wrappedArguments << program << arguments;
}

QProcess* WaylandSession::start(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& env,
                                const std::filesystem::path& logFile) {
    QString wrapped;
    QStringList args;
    wrap(program, arguments, env, wrapped, args);
    auto process = std::make_unique<QProcess>();
    // With a log file, standard error is merged into standard output and both go to the file;
    // otherwise output stays in the process's own buffers.
    if (!logFile.empty()) {
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardOutputFile(QString::fromStdString(logFile.string()));
    }
    // Returns without waiting for the launch; callers check waitForStarted or wait for a socket
    // themselves.
    process->start(wrapped, args);
    processes_.push_back(std::move(process));
    // The pointer stays valid until the session is destroyed, because processes_ keeps ownership.
    return processes_.back().get();
}

int WaylandSession::run(const QString& program, const QStringList& arguments,
                        const QProcessEnvironment& env, QByteArray* out, QByteArray* err,
                        int timeoutMs) {
    QString wrapped;
    QStringList args;
    wrap(program, arguments, env, wrapped, args);
    // The host's environment reaches only the wrapper (setpriv or env), which discards it with -i
    // before it runs the program.
    return runProgram(wrapped, args, QProcessEnvironment::systemEnvironment(), out, err, timeoutMs);
}

void WaylandSession::stopCompositor() {
    // The compositor stays in processes_; the destructor then skips it because it is no longer
    // running.
    if (compositor_ && compositor_->state() != QProcess::NotRunning) {
        compositor_->terminate();
        if (!compositor_->waitForFinished(5000)) {
            compositor_->kill();
            compositor_->waitForFinished(2000);
        }
    }
}

bool WaylandSession::startSessionBus() {
    // The socket lies inside the private runtime folder, so the address belongs to this session
    // alone.
    const std::filesystem::path socket = runtime_ / "bus";
    busAddress_ = QString::fromStdString("unix:path=" + socket.string());
    QStringList arguments = {"--nofork", "--nopidfile"};
    // KWin's bus gets the custom configuration from writeBusConfig; the others use the standard
    // session configuration with the address given directly.
    if (desktop_ == Desktop::kwin) {
        const std::filesystem::path config = dir_ / "session-bus.conf";
        writeBusConfig(config, socket);
        arguments << "--config-file=" + QString::fromStdString(config.string());
    } else {
        arguments << "--session"
                  << "--address=" + busAddress_;
    }
    QProcess* bus = start("dbus-daemon", arguments, environment());
    // The socket file appearing shows the daemon is listening; waitUntil's default 5 s applies.
    if (!bus->waitForStarted(5000) || !waitUntil([&] { return std::filesystem::exists(socket); })) {
        error_ = "the session bus did not start";
        return false;
    }
    return true;
}

bool WaylandSession::startCompositor(const std::string& swayConfig) {
    const std::filesystem::path config = dir_ / "sway.config";
    {
        std::ofstream out(config);
        // A headless output of fixed size and XWayland off, then the caller's lines, which can add
        // to these settings or override them.
        out << "output HEADLESS-1 resolution 1280x800\n"
            << "xwayland disable\n"
            << swayConfig;
    }
    // Written as the test's user, so it is handed over before sway, running as the session user,
    // reads it.
    giveToUser(config);
    QProcessEnvironment env = environment();
    // Headless backend, no input devices and the software renderer, so sway needs no screen, GPU
    // or input hardware.
    env.insert("WLR_BACKENDS", "headless");
    env.insert("WLR_LIBINPUT_NO_DEVICES", "1");
    env.insert("WLR_RENDERER", "pixman");
    QProcess* sway =
        start("sway", {"-c", QString::fromStdString(config.string())}, env, dir_ / "sway.log");
    // Set before the wait, so stopCompositor still finds the compositor even when the socket never
    // appears.
    compositor_ = sway;
    if (!waitForWaylandSocket(sway)) {
        error_ = "sway did not start: " + QString::fromStdString(compositorLog());
        return false;
    }
    return true;
}

bool WaylandSession::waitForWaylandSocket(QProcess* compositor) {
    // The socket name is the compositor's choice; the runtime folder is private, so the one
    // socket there.
    QString found;
    const bool up = waitUntil(
        [&] {
            for (const QString& name : QDir(QString::fromStdString(runtime_.string()))
                                           .entryList({"wayland-*"}, QDir::System | QDir::Files)) {
                if (!name.endsWith(".lock")) {
                    found = name;
                    return true;
                }
            }
            // A compositor that exits ends the wait early; found is then empty and the result is
            // false.
            return compositor->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(30));
    if (!up || found.isEmpty()) {
        return false;
    }
    // From now on this is the session's WAYLAND_DISPLAY, whatever name it had before.
    waylandDisplay_ = found;
    return true;
}

void WaylandSession::writeBusConfig(const std::filesystem::path& config,
                                    const std::filesystem::path& socket) {
    // The standard session bus, but with every service the system installs on demand except
    // the desktop portal, which the test starts itself.
    const std::filesystem::path services = dir_ / "bus-services";
    std::filesystem::create_directories(services);
    std::error_code ignored;
    // A missing system service folder leaves the folder empty rather than failing, and a link that
    // already exists is skipped the same way.
    for (const auto& entry :
         std::filesystem::directory_iterator("/usr/share/dbus-1/services", ignored)) {
        if (entry.path().filename() != "org.freedesktop.portal.Desktop.service") {
            std::filesystem::create_symlink(entry.path(), services / entry.path().filename(),
                                            ignored);
        }
    }
    std::ofstream out(config);
    // Listens only on the given socket and lets every client own any name, send anywhere and
    // eavesdrop.
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        << " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        << "<busconfig>\n"
        << "  <type>session</type>\n"
        << "  <keep_umask/>\n"
        << "  <listen>unix:path=" << socket.string() << "</listen>\n"
        << "  <auth>EXTERNAL</auth>\n"
        << "  <servicedir>" << services.string() << "</servicedir>\n"
        << "  <policy context=\"default\">\n"
        << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        << "    <allow eavesdrop=\"true\"/>\n"
        << "    <allow own=\"*\"/>\n"
        << "  </policy>\n"
        << "</busconfig>\n";
    out.close();
    // Closed first, so the whole file is on disk before it is handed over.
    giveToUser(config);
}

bool WaylandSession::startKwin() {
    // A copy without the installed binary's file capability, under the name KWin insists on.
    const std::filesystem::path copy = userDir("kwin") / "kwin_wayland";
    std::error_code error;
    // copy_file fails if the copy already exists, which a fresh session folder rules out.
    std::filesystem::copy_file("/usr/bin/kwin_wayland", copy, error);
    if (error) {
        error_ = "cannot copy kwin_wayland: " + QString::fromStdString(error.message());
        return false;
    }
    giveToUser(copy);
    QProcessEnvironment env = environment();
    // KWin hands screenshots only to the callers its desktop files name; the test's own
    // screenshot taker is none of them, and KWin's switch for tests lets it in.
    env.insert("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS", "1");
    QProcess* kwin = start(QString::fromStdString(copy.string()),
                           {"--virtual", "--no-lockscreen", "--width", "1280", "--height", "800"},
                           env, dir_ / "kwin.log");
    compositor_ = kwin;
    if (!waitForWaylandSocket(kwin)) {
        error_ = "kwin_wayland did not start: " + QString::fromStdString(compositorLog());
        return false;
    }
    // KWin is up once its D-Bus interface is, and services started on demand from now on
    // learn the Wayland socket, as a Plasma session's start-up tells its bus.
    const bool up = waitUntil(
        [&] { return nameOwned("org.kde.KWin") || kwin->state() == QProcess::NotRunning; },
        std::chrono::seconds(30));
    // The wait also ends when KWin exits, so the name is checked again to tell the two cases
    // apart.
    if (!up || !nameOwned("org.kde.KWin")) {
        error_ = "kwin_wayland did not finish starting: " + QString::fromStdString(compositorLog());
        return false;
    }
    QByteArray err;
    // --all sends the whole session environment, WAYLAND_DISPLAY included, to the bus for the
    // services it starts later.
    if (run("dbus-update-activation-environment", {"--all"}, environment(), nullptr, &err) != 0) {
        error_ = "cannot tell the session bus the environment: " + QString::fromUtf8(err);
        return false;
    }
    return true;
}

bool WaylandSession::startPortal() {
    // Its output goes to portal.log; a false result leaves error_ untouched, so the caller decides
    // what to do.
    start("/usr/libexec/xdg-desktop-portal", {}, environment(), dir_ / "portal.log");
    return waitUntil([&] { return nameOwned("org.freedesktop.portal.Desktop"); },
                     std::chrono::seconds(30));
}

bool WaylandSession::nameOwned(const char* name, const char* bus) {
    QByteArray out;
    // The exit status is not checked; a failed call leaves out empty, which counts as not owned.
    run("dbus-send",
        {bus, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", QString("string:") + name},
        environment(), &out);
    // dbus-send prints the boolean reply as "boolean true" or "boolean false".
    return out.contains("boolean true");
}

std::string WaylandSession::compositorLog() const {
    const char* name = desktop_ == Desktop::sway   ? "sway.log"
                       : desktop_ == Desktop::kwin ? "kwin.log"
                                                   : "gnome-shell.log";
    std::ifstream in(dir_ / name);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps only the last 3000 characters, so an error message carries the end of the log, where
    // start-up failures show.
    return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

bool WaylandSession::startGnomeShell() {
    // The shell asks logind about its session and seat at start: a second private bus stands
    // in for the system bus, with python-dbusmock's logind on it.
    const std::filesystem::path systemSocket = runtime_ / "system_bus";
    const QString systemAddress = QString::fromStdString("unix:path=" + systemSocket.string());
    // Another dbus-daemon with session settings on its own socket; environment() later hands its
    // address out as DBUS_SYSTEM_BUS_ADDRESS.
    QProcess* systemBus =
        start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--address=" + systemAddress},
              environment());
    if (!systemBus->waitForStarted(5000) ||
        !waitUntil([&] { return std::filesystem::exists(systemSocket); })) {
        error_ = "the stand-in system bus did not start";
        return false;
    }
    // Set only after this bus is up, so the nameOwned calls with "--system" below reach it.
    systemBusAddress_ = systemAddress;
    QProcess* logind = start("/usr/bin/python3", {"-m", "dbusmock", "--template", "logind"},
                             environment(), dir_ / "logind.log");
    // Waits up to 15 s and ends early if the mock exits; the check after the wait decides which
    // happened.
    const bool logindUp = waitUntil(
        [&] {
            return nameOwned("org.freedesktop.login1", "--system") ||
                   logind->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(15));
    if (!logindUp || !nameOwned("org.freedesktop.login1", "--system")) {
        error_ = "the mocked logind did not start";
        return false;
    }

    QStringList arguments = {"--headless", "--wayland", "--virtual-monitor", "1280x800"};
    if (desktop_ == Desktop::gnomeWaylandOnly) {
        // --no-x11 starts the shell without XWayland, so no X display is looked for below.
        arguments << "--no-x11";
    }
    QProcessEnvironment env = environment();
    // The shell's own environment carries no WAYLAND_DISPLAY, while the bus and later programs
    // keep the name set in start().
    env.remove("WAYLAND_DISPLAY");
    QProcess* shell = start("gnome-shell", arguments, env, dir_ / "gnome-shell.log");
    if (!waitForWaylandSocket(shell)) {
        error_ = "gnome-shell did not start: " + QString::fromStdString(compositorLog());
        return false;
    }
    // The shell is up once it says so; its X display (on demand through XWayland) is named in
    // its log: "Using public X11 display :1, …".
    const bool started = waitUntil(
        [&] {
            // The log is read again on each pass; the wait lasts up to 60 s or until the shell
            // exits.
            return readWholeFile(dir_ / "gnome-shell.log").find("GNOME Shell started") !=
                       std::string::npos ||
                   shell->state() == QProcess::NotRunning;
        },
        std::chrono::seconds(60));
    if (!started || shell->state() == QProcess::NotRunning) {
        error_ = "gnome-shell did not finish starting: " + QString::fromStdString(compositorLog());
        return false;
    }
    if (desktop_ == Desktop::gnome) {
        const std::string log = readWholeFile(dir_ / "gnome-shell.log");
        const std::string marker = "Using public X11 display ";
        // For "Using public X11 display :1, …" the display is ":1", the text between the marker
        // and the next comma.
        const auto at = log.find(marker);
        if (at == std::string::npos) {
            error_ = "gnome-shell named no X display";
            return false;
        }
        const auto end = log.find(',', at);
        xDisplay_ =
            QString::fromStdString(log.substr(at + marker.size(), end - at - marker.size()));
        // XWayland lets in only the holders of the cookie the shell wrote for its session.
        for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
            // The cookie's file name begins with this prefix; if several files match, the last one
            // listed wins.
            if (entry.path().filename().string().rfind(".mutter-Xwaylandauth", 0) == 0) {
                xAuthority_ = QString::fromStdString(entry.path().string());
            }
        }
        if (xAuthority_.isEmpty()) {
            error_ = "gnome-shell wrote no XWayland cookie";
            return false;
        }
    }
    return true;
}

}  // namespace testenv
