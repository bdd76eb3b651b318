/*
 * Runs the system probe's checks off the main thread and turns the answers into status lines for
 * the pages. start() hands one round at a time to a one-thread pool; the worker fills a
 * SystemReport, and finish() takes it back on the owner thread, stores it, emits the signals and
 * then starts any round merged into pending_ meanwhile. running_, pending_ and report_ are touched
 * only on the owner thread; the worker reads only the copies its lambda captured and posts its
 * result back. The free functions below read a SystemReport and pick a level and a Russian text
 * for each check.
 */
#include "ui/SystemStatus.h"

#include "Common/DebugLog.h"
#include "Common/Guarded.h"
#include "core/OwnerThread.h"

#include <QCoreApplication>
#include <QPointer>

SystemStatus::SystemStatus(std::shared_ptr<SystemProbe> probe, QObject* parent)
    : QObject(parent), probe_(std::move(probe)) {
    // A single worker, so probes never run two at once even if a round were handed over while
    // another still runs.
    pool_.setMaxThreadCount(1);
}

SystemStatus::~SystemStatus() {
    // Blocks the owner thread until a running round's probes return, so a slow probe delays
    // destruction by as long.
    pool_.waitForDone();
}

void SystemStatus::refresh(bool withCapture) {
    start({.withCapture = withCapture});
}

void SystemStatus::enableAccessibility() {
    start({.enableAccessibility = true});
}

void SystemStatus::start(Round round) {
    if (running_) {
        // One round after the running one does everything asked meanwhile.
        Round& next = pending_ ? *pending_ : pending_.emplace();
        // Merging is an OR per flag: refresh(true) followed by enableAccessibility() during the
        // same round leaves pending_ as {withCapture, enableAccessibility}, run once by finish().
        next.withCapture = next.withCapture || round.withCapture;
        next.enableAccessibility = next.enableAccessibility || round.enableAccessibility;
        return;
    }
    running_ = true;
    // A cheap round carries over the last capture answer so that microphoneLine() keeps the
    // previous test instead of going back to unknown; it is copied here because the worker must
    // not read report_.
    std::optional<CaptureProbe> lastCapture = report_.capture;
    const QPointer<SystemStatus> self(this);
    // The probe, the round and the last capture are captured by value, so nothing of this object's
    // state is read on the worker while it runs.
    pool_.start([self, probe = probe_, round, lastCapture] {
        std::optional<std::string> enableFailure;
        // A probe that throws reports nothing known, and the next round may start.
        SystemReport report = common::guarded(
            [&] {
                // Switching the bus on comes first so that the accessibility check of the same
                // round already sees its effect; enableFailure is set only from the probe's return
                // value and stays empty if the call throws.
                if (round.enableAccessibility) {
                    enableFailure = probe->enableAccessibility();
                }
                SystemReport found;
                found.accessibility = probe->accessibility();
                found.capture = round.withCapture ? std::optional(probe->capture()) : lastCapture;
                found.soundServer = probe->soundServer();
                found.pastePath = probe->pastePath();
                found.inputDevices = probe->inputDevices();
                // A report is marked known only when every probe above has returned.
                found.known = true;
                return found;
            },
            [](const std::string& what) {
                DebugLog::log("System: the probe failed — " + what);
                // The fallback is a default report, known false and capture empty, so after a
                // failed round the status lines read as still being checked.
                return SystemReport{};
            });
        postToOwner(self, [self, report = std::move(report), enableFailure] {
            self->finish(report, enableFailure);
        });
    });
}

void SystemStatus::finish(SystemReport report, std::optional<std::string> enableFailure) {
    // Cleared before the signals, so a slot that calls refresh() starts a new round at once
    // instead of merging into pending_.
    running_ = false;
    // Logged only when the optional answer changes: unknown to off or on to off is logged, two
    // equal answers in a row are not.
    if (report.accessibility.busEnabled != report_.accessibility.busEnabled) {
        DebugLog::log(std::string("System: accessibility bus ") +
                      (report.accessibility.busEnabled
                           ? (*report.accessibility.busEnabled ? "on" : "off")
                           : "unknown"));
    }
    report_ = std::move(report);
    if (enableFailure) {
        DebugLog::log("System: could not switch the accessibility bus on: " + *enableFailure);
        // report_ is already updated when this fires, and it fires before changed().
        emit accessibilityFailed(QString::fromStdString(*enableFailure));
    }
    emit changed();
    // The merged round starts only after changed() has gone out for this one; with running_ false,
    // start() runs it instead of queueing it again.
    if (pending_) {
        const Round next = *pending_;
        pending_.reset();
        start(next);
    }
}

// ---- Texts ----

StatusLine accessibilityLine(const SystemReport& report) {
    const AccessibilityProbe& a = report.accessibility;
    // Before the first finished round, or after a round whose probe threw, nothing is known.
    if (!report.known) {
        return {StatusLevel::unknown, QCoreApplication::translate("SystemStatus", "проверяется…")};
    }
    QString desktop;
    // The desktop's own switch is optional and adds no suffix when unknown; the suffix is appended
    // only to the on and off texts below.
    if (a.toolkitSetting) {
        desktop = *a.toolkitSetting
                      ? QCoreApplication::translate("SystemStatus",
                                                    "; в настройках рабочего стола тоже включена")
                      : QCoreApplication::translate("SystemStatus",
                                                    "; в настройках рабочего стола выключена");
    }
    // The round finished but the bus state could not be read, so the probe's failure text is
    // shown.
    if (!a.busEnabled) {
        return {StatusLevel::unknown,
                QCoreApplication::translate("SystemStatus", "не удалось узнать: %1")
                    .arg(QString::fromStdString(a.failure))};
    }
    if (*a.busEnabled) {
        return {StatusLevel::ok, QCoreApplication::translate("SystemStatus", "включена") + desktop};
    }
    return {StatusLevel::missing,
            QCoreApplication::translate("SystemStatus",
                                        "выключена — без неё текст попадёт только в буфер обмена") +
                desktop};
}

QString inputDeviceAdvice(const InputDeviceProbe& devices) {
    // Advice is given only when devices exist and none of them can be read; no devices at all, or
    // one readable device, means nothing to say.
    if (devices.devices == 0 || devices.readable > 0) {
        return {};
    }
    const QString group =
        devices.group.empty() ? QStringLiteral("input") : QString::fromStdString(devices.group);
    // A user who is already a member is only asked to log in again, not given the usermod command.
    if (devices.member) {
        return QCoreApplication::translate(
                   "SystemStatus",
                   "Вы уже в группе «%1», но чтобы читать устройства ввода, "
                   "нужно выйти из системы и войти снова.")
            .arg(group);
    }
    return QCoreApplication::translate(
               "SystemStatus",
               "Устройства ввода /dev/input может читать только группа «%1»: "
               "«sudo usermod -aG %1 $USER», затем выйти из системы и войти снова.")
        .arg(group);
}

StatusLine keySourceLine(GlobalKeyAccess access, const std::string& sourceName,
                         const SystemReport& report, bool refused) {
    QString name = QString::fromStdString(sourceName);
    // Names beginning with evdev are kept inside a readable label, any name containing portal is
    // replaced as a whole, and others are shown as they stand.
    if (name.startsWith(QLatin1String("evdev"))) {
        name = QCoreApplication::translate("SystemStatus", "устройства ввода (%1)").arg(name);
    } else if (name.contains(QLatin1String("portal"))) {
        name = QCoreApplication::translate("SystemStatus", "портал глобальных сочетаний клавиш");
    }
    // Advice needs a finished round; before that it stays empty.
    const QString advice = report.known ? inputDeviceAdvice(report.inputDevices) : QString();
    switch (access) {
        case GlobalKeyAccess::full:
            return {StatusLevel::ok, name};
        case GlobalKeyAccess::degraded:
            return {StatusLevel::warning,
                    QCoreApplication::translate(
                        "SystemStatus", "%1 — клавиша слышна, только пока в фокусе окно X11. %2")
                        .arg(name, advice)
                        .trimmed()};
        case GlobalKeyAccess::unavailable:
            break;
    }
    // For an unavailable source, a refusal in the desktop's dialog takes precedence over the list
    // of missing routes.
    if (refused) {
        return {StatusLevel::missing,
                QCoreApplication::translate(
                    "SystemStatus",
                    "%1: сочетание для записи отклонено в диалоге рабочего стола или "
                    "оставлено без клавиши.")
                    .arg(name)};
    }
    QString missing = QCoreApplication::translate(
        "SystemStatus",
        "нет: ни XInput2, ни портала глобальных сочетаний, ни доступа к устройствам ввода.");
    if (!advice.isEmpty()) {
        missing += QLatin1Char(' ') + advice;
    }
    return {StatusLevel::missing, missing};
}

StatusLine soundServerLine(const SystemReport& report) {
    if (!report.known) {
        return {StatusLevel::unknown, QCoreApplication::translate("SystemStatus", "проверяется…")};
    }
    const SoundServerProbe& s = report.soundServer;
    // An unreachable server shows the probe's own failure text as the whole line.
    if (!s.reachable) {
        return {StatusLevel::missing, QString::fromStdString(s.failure)};
    }
    // Reachable but with no default source is a warning rather than missing.
    if (s.defaultSource.empty()) {
        return {StatusLevel::warning,
                QCoreApplication::translate("SystemStatus",
                                            "доступен, но не предлагает ни одного микрофона")};
    }
    return {StatusLevel::ok,
            QCoreApplication::translate("SystemStatus", "доступен; микрофон по умолчанию — %1")
                .arg(QString::fromStdString(s.defaultSource))};
}

StatusLine microphoneLine(const SystemReport& report) {
    // Depends on capture, not known: cheap rounds never fill it, so the line stays unknown until a
    // round with the capture test has finished.
    if (!report.capture) {
        return {StatusLevel::unknown, QCoreApplication::translate("SystemStatus", "проверяется…")};
    }
    if (report.capture->accepted) {
        return {StatusLevel::ok, QCoreApplication::translate(
                                     "SystemStatus", "звуковой сервер принял пробную запись")};
    }
    return {StatusLevel::missing, QString::fromStdString(report.capture->failure)};
}

StatusLine pastePathLine(const SystemReport& report) {
    if (!report.known) {
        return {StatusLevel::unknown, QCoreApplication::translate("SystemStatus", "проверяется…")};
    }
    const PastePathProbe& p = report.pastePath;
    const QString tool = QString::fromStdString(p.keyToolName);
    QStringList found;
    // Each available way of pressing Ctrl+V is listed in the order XTest, uinput, key tool; with
    // XTest and the tool present the text reads like XTest, name (path).
    if (p.xtest) {
        found << QStringLiteral("XTest");
    }
    if (p.uinputWritable) {
        found << QStringLiteral("/dev/uinput");
    }
    if (!p.keyTool.empty()) {
        found << QStringLiteral("%1 (%2)").arg(tool, QString::fromStdString(p.keyTool));
    }
    // No route at all is missing, and the package suggested is the key tool's name.
    if (found.isEmpty()) {
        return {StatusLevel::missing,
                QCoreApplication::translate(
                    "SystemStatus",
                    "нечем нажать Ctrl+V: нет XTest, и %1 не установлен — установите пакет «%1»")
                    .arg(tool)};
    }
    QString text = found.join(QStringLiteral(", "));
    // Some route exists but the key tool does not: a warning that there is no fallback.
    if (p.keyTool.empty()) {
        return {StatusLevel::warning,
                text + QCoreApplication::translate("SystemStatus",
                                                   "; запасного пути нет — установите пакет «%1»")
                           .arg(tool)};
    }
    return {StatusLevel::ok, text};
}
