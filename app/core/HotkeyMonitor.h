#pragma once

// Turns one hold-to-talk key, held anywhere on the desktop, into a press and a release,
// each reported once, on the main thread, after the key event's handler has returned.
//
// The key kinds keep the names stored in the settings; here they mean: `rightOption` Right Alt
// (AltGr), `capsLock` Caps Lock, `fn` the Fn key where a keyboard reports it to us (only evdev
// can), else Right Control, so that the default works on every keyboard. Both a global monitor
// (keys sent to other applications) and a local one (keys sent to Quillo) are installed; a key seen
// by both is still reported once. Keys that Quillo posts itself are ignored. After a Caps Lock
// dictation the Caps Lock lock, which the key toggled, is switched back off.
//
// While the key is down, one tap of a key that nothing is bound to is posted: the application
// in front then sees a combination, not a lone modifier, and does not open or focus its menu
// bar on the release (as many do for a lone Alt), which would take the paste's target away.
// The key's own effect is otherwise left alone. Main thread.

#include "core/AppSettings.h"
#include "core/DictationServices.h"
#include "platform/KeyEventMonitors.h"
#include "platform/KeyPoster.h"
#include "platform/KeyboardLocks.h"

#include <QObject>

#include <cstdint>
#include <string>

class HotkeyMonitor : public QObject, public IHotkeyMonitor {
    Q_OBJECT

public:
    // The layout may set the Caps Lock lock again while it handles the release, so the lock
    // is looked at once more this long after it was switched off.
    static constexpr int kCapsLockRecheckMs = 150;

    // `monitors` outlives this object; `locks` may be null (no Caps Lock repair then), and so
    // may `keys` (no tap while the key is held then).
    HotkeyMonitor(KeyEventMonitors& monitors, KeyboardLocks* locks, KeyPoster* keys = nullptr,
                  QObject* parent = nullptr);
    ~HotkeyMonitor() override;

    void setHandlers(std::function<void()> onPress, std::function<void()> onRelease) override;
    // Installs a global monitor that does nothing and removes it again.
    bool canCreateEventTap() override;
    // (Re)installs both monitors for `kind`; a key held meanwhile fires no release.
    void start(HotkeyKind kind) override;
    // Removes both monitors and forgets the held state.
    void stop();

    HotkeyKind currentHotkey() const { return currentHotkey_; }
    bool isDown() const { return isDown_; }
    // The physical key watched since the last start(), as a Linux key code, and its name.
    std::uint32_t watchedKeyCode() const { return watchedKeyCode_; }
    std::string watchedKeyName() const;
    // The key as the user knows it, for the texts that tell them what to hold: the trigger the
    // desktop bound where it chose the key (the global-shortcuts portal), else the watched key.
    std::string keyLabel() const;

    // The physical key a kind means, given whether a keyboard reports its Fn key.
    static std::uint32_t keyCodeFor(HotkeyKind kind, bool fnReported);
    // Its name for the toasts and the log, in the interface language.
    static std::string keyNameFor(HotkeyKind kind, bool fnReported);

private:
    void handle(const KeyEvent& event);
    void update(bool down);
    void switchCapsLockOff(bool recheck);

    KeyEventMonitors& monitors_;
    KeyboardLocks* locks_;
    KeyPoster* keys_;
    std::function<void()> onPress_;
    std::function<void()> onRelease_;
    KeyEventMonitors::Token globalMonitor_ = 0;
    KeyEventMonitors::Token localMonitor_ = 0;
    bool isDown_ = false;
    HotkeyKind currentHotkey_ = HotkeyKind::fn;
    bool fnReported_ = false;
    std::uint32_t watchedKeyCode_ = LinuxKey::rightCtrl;
};
