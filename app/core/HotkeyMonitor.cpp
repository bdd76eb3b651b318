/*
 * Watches one physical key through a global and a local key-event monitor, both of which feed
 * handle(). handle() drops events the program posted itself and events for other keys. update()
 * turns the key's state into single edges, and isDown_ suppresses the same event seen by the
 * second monitor. Edges reach the press and release handlers through zero-delay timers on this
 * object. A Caps Lock release also schedules switching the lock off, checked once more later.
 * start() always calls stop() first, so monitors and held state never outlive a change of key.
 */
#include "core/HotkeyMonitor.h"

#include "Common/DebugLog.h"
#include "platform/OwnKeyPosting.h"

#include <QPointer>
#include <QTimer>

HotkeyMonitor::HotkeyMonitor(KeyEventMonitors& monitors, KeyboardLocks* locks, KeyPoster* keys,
                             QObject* parent)
    : QObject(parent), monitors_(monitors), locks_(locks), keys_(keys) {}

HotkeyMonitor::~HotkeyMonitor() {
    stop();
}

void HotkeyMonitor::setHandlers(std::function<void()> onPress, std::function<void()> onRelease) {
    onPress_ = std::move(onPress);
    onRelease_ = std::move(onRelease);
}

std::uint32_t HotkeyMonitor::keyCodeFor(HotkeyKind kind, bool fnReported) {
    switch (kind) {
        case HotkeyKind::rightOption:
            return LinuxKey::rightAlt;
        case HotkeyKind::capsLock:
            return LinuxKey::capsLock;
        case HotkeyKind::fn:
            break;
    }
    // Only `fn` reaches here. Example: with kind fn and fnReported false, the watched code is
    // LinuxKey::rightCtrl.
    return fnReported ? LinuxKey::fn : LinuxKey::rightCtrl;
}

std::string HotkeyMonitor::keyNameFor(HotkeyKind kind, bool fnReported) {
    return hotkeyKeyName(kind, fnReported).toStdString();
}

std::string HotkeyMonitor::watchedKeyName() const {
    return keyNameFor(currentHotkey_, fnReported_);
}

std::string HotkeyMonitor::keyLabel() const {
    std::string trigger = monitors_.globalTriggerDescription();
    return trigger.empty() ? watchedKeyName() : trigger;
}

bool HotkeyMonitor::canCreateEventTap() {
    const KeyEventMonitors::Token token =
        monitors_.addGlobalModifierMonitor([](const KeyEvent&) {});
    // A token of 0 means no global monitor could be installed. A successful probe is removed again
    // at once.
    if (token == 0) {
        return false;
    }
    monitors_.removeMonitor(token);
    return true;
}

void HotkeyMonitor::start(HotkeyKind kind) {
    stop();
    currentHotkey_ = kind;
    // Whether Fn is reported is sampled only here, so the watched key code stays fixed until the
    // next start().
    fnReported_ = monitors_.reportsFnKey();
    watchedKeyCode_ = keyCodeFor(kind, fnReported_);
    DebugLog::log("Hotkey: start(" + std::string(rawValue(kind)) + ") — installing monitors");
    DebugLog::log("Hotkey: watching " + watchedKeyName() + ", key code " +
                  std::to_string(watchedKeyCode_) + ", through " + monitors_.globalSourceName());

    // The QPointer lets each callback see whether this monitor still exists; a callback that fires
    // after destruction does nothing.
    QPointer<HotkeyMonitor> self(this);
    globalMonitor_ = monitors_.addGlobalModifierMonitor([self](const KeyEvent& event) {
        if (self) {
            self->handle(event);
        }
    });
    localMonitor_ = monitors_.addLocalModifierMonitor([self](const KeyEvent& event) {
        if (self) {
            self->handle(event);
        }
    });

    // Only the global token decides what is logged; the local monitor is installed and kept either
    // way.
    if (globalMonitor_ != 0) {
        DebugLog::log("Hotkey: global modifiersChanged monitor ACTIVE");
        if (monitors_.globalAccess() == GlobalKeyAccess::degraded) {
            DebugLog::log(
                "Hotkey: global monitor DEGRADED — under XWayland keys are seen only while an "
                "X11 window has the focus; in Wayland applications the key does nothing");
        }
    } else {
        DebugLog::log(
            "Hotkey: no global key source here (no X11 display, no global-shortcuts portal, no "
            "readable /dev/input); the key works only while a Quillo window has the focus");
    }
}

void HotkeyMonitor::stop() {
    if (globalMonitor_ != 0) {
        monitors_.removeMonitor(globalMonitor_);
    }
    if (localMonitor_ != 0) {
        monitors_.removeMonitor(localMonitor_);
    }
    globalMonitor_ = 0;
    localMonitor_ = 0;
    // Forgetting the held state means a key held across a restart fires no release, and its next
    // down counts as a press.
    isDown_ = false;
}

void HotkeyMonitor::handle(const KeyEvent& event) {
    // The unbound-key tap posted in update() returns as a synthetic event, and is dropped before
    // it is even logged.
    if (event.synthetic && OwnKeyPosting::isOwnKey(event.keyCode)) {
        return;  // the tap posted while the key is held
    }
    const bool fnFlag = (event.modifierFlags & ModifierFlag::function) != 0;
    DebugLog::log("Hotkey: modifiersChanged keyCode=" + std::to_string(event.keyCode) + " flags=" +
                  std::to_string(event.modifierFlags) + " fn=" + (fnFlag ? "true" : "false"));
    // The desktop's hold-to-talk shortcut code is accepted alongside the watched key, so either
    // one drives the same press and release.
    if (event.keyCode != watchedKeyCode_ && event.keyCode != LinuxKey::holdToTalkShortcut) {
        return;
    }
    if (event.synthetic && OwnKeyPosting::inProgress()) {
        // Quillo's paste presses and restores modifiers of its own; one of them may be ours.
        DebugLog::log("Hotkey: ignored a key Quillo posted itself");
        return;
    }
    // The key's own press or release decides, not a shared modifier flag: with Right Alt
    // watched, a Left Alt still held must not swallow Right Alt's release.
    update(event.down);
}

void HotkeyMonitor::update(bool down) {
    // Both monitors can report one physical event. An unchanged state is dropped, so each press
    // and release fires once.
    if (down == isDown_) {
        return;
    }
    isDown_ = down;
    DebugLog::log(down ? "Hotkey: PRESS fired" : "Hotkey: RELEASE fired");
    // A desktop shortcut is no key the application in front has seen.
    if (down && keys_ && watchedKeyCode_ != LinuxKey::holdToTalkShortcut &&
        modifierFlagOf(watchedKeyCode_) != 0) {
        keys_->tapUnboundKey();
    }
    // Deferred so that the handlers run after the key event's handler has returned. `down` is
    // captured by value, so the right handler runs even if the state flips again before the timer
    // fires.
    QTimer::singleShot(0, this, [this, down] {
        const std::function<void()>& callback = down ? onPress_ : onRelease_;
        if (callback) {
            callback();
        }
    });
    // locks_ is checked here because switchCapsLockOff() uses it without a null check.
    if (!down && currentHotkey_ == HotkeyKind::capsLock && locks_) {
        QTimer::singleShot(0, this, [this] { switchCapsLockOff(true); });
    }
}

void HotkeyMonitor::switchCapsLockOff(bool recheck) {
    // An unknown lock state (an empty optional) counts as off, so nothing is released.
    if (locks_->capsLockOn().value_or(false)) {
        if (locks_->releaseCapsLock()) {
            DebugLog::log("Hotkey: Caps Lock switched back off after dictation");
        } else {
            DebugLog::log(
                "Hotkey: Caps Lock stays on: the desktop does not let Quillo switch it off");
            // When the desktop refuses the release, no recheck is scheduled.
            return;
        }
    }
    if (recheck) {
        // The first call passes recheck=true and the scheduled one passes false, so the lock is
        // looked at no more than twice per release.
        QTimer::singleShot(kCapsLockRecheckMs, this, [this] { switchCapsLockOff(false); });
    }
}
