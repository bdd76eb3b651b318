#include "platform/linux/LinuxKeyEventMonitors.h"

#include "Common/DebugLog.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTimer>

namespace {

// Handlers may add or remove monitors while they run, so each dispatch walks a copy.
template <typename Map, typename Call>
void each(const Map& monitors, Call call) {
    const Map copy = monitors;
    for (const auto& [token, handler] : copy) {
        call(handler);
    }
}

}  // namespace

LinuxKeyEventMonitors::LinuxKeyEventMonitors(std::unique_ptr<GlobalKeySource> source,
                                             QObject* parent)
    : QObject(parent), source_(std::move(source)) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        filterInstalled_ = true;
    }
}

LinuxKeyEventMonitors::~LinuxKeyEventMonitors() {
    if (sourceRunning_) {
        source_->stop();
    }
    if (filterInstalled_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

bool LinuxKeyEventMonitors::ensureGlobalSource() {
    if (sourceRunning_) {
        return true;
    }
    if (!source_) {
        return false;
    }
    sourceRunning_ = source_->start([this](const KeyEvent& event) { dispatchGlobal(event); });
    if (!sourceRunning_) {
        DebugLog::log("Hotkey: global key source " + source_->name() + " could not start");
    }
    return sourceRunning_;
}

void LinuxKeyEventMonitors::stopGlobalSourceIfUnused() {
    // Later, not now: the removal may come from a handler that the source is calling.
    QTimer::singleShot(0, this, [this] {
        if (sourceRunning_ && globalDown_.empty() && globalFlags_.empty()) {
            source_->stop();
            sourceRunning_ = false;
        }
    });
}

KeyEventMonitors::Token LinuxKeyEventMonitors::addGlobalKeyDownMonitor(
    std::function<void(const KeyEvent&)> handler) {
    if (!ensureGlobalSource()) {
        return 0;
    }
    globalDown_[++next_] = std::move(handler);
    return next_;
}

KeyEventMonitors::Token LinuxKeyEventMonitors::addGlobalModifierMonitor(
    std::function<void(const KeyEvent&)> handler) {
    if (!ensureGlobalSource()) {
        return 0;
    }
    globalFlags_[++next_] = std::move(handler);
    return next_;
}

KeyEventMonitors::Token LinuxKeyEventMonitors::addLocalKeyDownMonitor(
    std::function<bool(const KeyEvent&)> handler) {
    localDown_[++next_] = std::move(handler);
    return next_;
}

KeyEventMonitors::Token LinuxKeyEventMonitors::addLocalModifierMonitor(
    std::function<void(const KeyEvent&)> handler) {
    localFlags_[++next_] = std::move(handler);
    return next_;
}

void LinuxKeyEventMonitors::removeMonitor(Token token) {
    const bool wasGlobal = globalDown_.erase(token) + globalFlags_.erase(token) > 0;
    localDown_.erase(token);
    localFlags_.erase(token);
    if (wasGlobal) {
        stopGlobalSourceIfUnused();
    }
}

GlobalKeyAccess LinuxKeyEventMonitors::globalAccess() {
    return source_ ? source_->access() : GlobalKeyAccess::unavailable;
}

bool LinuxKeyEventMonitors::reportsFnKey() {
    return source_ && source_->reportsFnKey();
}

std::string LinuxKeyEventMonitors::globalSourceName() {
    return source_ ? source_->name() : "none";
}

std::string LinuxKeyEventMonitors::globalTriggerDescription() {
    return source_ ? source_->triggerDescription() : std::string();
}

bool LinuxKeyEventMonitors::globalKeyRefused() {
    return source_ && source_->refused();
}

void LinuxKeyEventMonitors::dispatchGlobal(const KeyEvent& event) {
    if (event.down) {
        each(globalDown_, [&](const auto& handler) { handler(event); });
    }
    if (modifierFlagOf(event.keyCode) != 0 && !event.repeat) {
        each(globalFlags_, [&](const auto& handler) { handler(event); });
    }
}

bool LinuxKeyEventMonitors::dispatchLocal(const KeyEvent& event) {
    if (modifierFlagOf(event.keyCode) != 0 && !event.repeat) {
        each(localFlags_, [&](const auto& handler) { handler(event); });
    }
    return event.down && dispatchLocalKeyDown(event);
}

bool LinuxKeyEventMonitors::dispatchLocalKeyDown(const KeyEvent& event) {
    bool consumed = false;
    each(localDown_, [&](const auto& handler) { consumed = handler(event) || consumed; });
    return consumed;
}

bool LinuxKeyEventMonitors::eventFilter(QObject* watched, QEvent* event) {
    // Every key from the desktop reaches a window first and is then passed on to a widget;
    // looking at the window's copy only sees each key once.
    if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) ||
        !watched->isWindowType()) {
        return false;
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    KeyEvent local;
    local.down = event->type() == QEvent::KeyPress;
    local.keysym = key->nativeVirtualKey();
    // The native scan code is the X (or xkb) key code: the kernel's plus 8.
    local.keyCode = key->nativeScanCode() >= 8 ? key->nativeScanCode() - 8 : 0;
    if (key->isAutoRepeat()) {
        // A held key repeats its press (on X11 with a release before each); the modifiers
        // did not change, so only the key-down monitors hear of it.
        if (!local.down) {
            return false;
        }
        local.repeat = true;
        local.modifierFlags = localModifiers_.flags();
        return dispatchLocalKeyDown(local);
    }
    local.modifierFlags = localModifiers_.update(local.keyCode, local.down);
    return dispatchLocal(local);
}
